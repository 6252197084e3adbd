/*
 * Gives each test a new window and resets the globals it shares with other tests: the backend, the
 * link and the last frame. The helpers either drive the window through its handlers and message
 * queue or write its members directly, which spares a test the file and the device.
 */
#include "support/window_fixture.h"

#include <cstring>

void WindowTest::SetUp() {
  ui.Reset();
  g_commLink.Close();
  std::memset(&g_lastFrame, 0, sizeof g_lastFrame);
  dlg = std::make_unique<CQuillonDlg>();
  ASSERT_TRUE(dlg->Create());
}

void WindowTest::TearDown() {
  dlg.reset();
  g_commLink.Close();
  ui.Reset();
}

bool WindowTest::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  return gui::MessageQueue::Instance().ServeUntil(pred, timeoutMs);
}

bool WindowTest::RunToEnd(int timeoutMs) {
  dlg->OnBnClickedUpdate();
  // Without this check a run that never started would satisfy the wait below at once and pass for
  // one that ended.
  if (!dlg->Running()) return false;
  const bool ended = WaitFor([&] { return !dlg->Running(); }, timeoutMs);
  dlg->JoinReader();
  return ended;
}

void WindowTest::SetImage(const std::vector<uint8_t>& data, uint32_t length) {
  // Filled first, so nothing of an earlier, longer image remains behind the new data.
  std::memset(dlg->m_imageData, 0xFF, IMAGE_BUFFER_SIZE);
  if (!data.empty())
    std::memcpy(dlg->m_imageData, data.data(), std::min<size_t>(data.size(), IMAGE_BUFFER_SIZE));
  dlg->m_imageLength = length;
}

LRESULT WindowTest::Deliver(uint8_t command, const std::vector<uint8_t>& payload) {
  g_lastFrame.command = command;
  // The field is one byte wide, so a payload must stay within 255 bytes.
  g_lastFrame.length = static_cast<uint8_t>(payload.size());
  if (!payload.empty()) std::memcpy(g_lastFrame.payload, payload.data(), payload.size());
  // The message carries only the command and the length, so the frame must be in g_lastFrame
  // before it is sent.
  return dlg->SendMessage(WM_LINK_FRAME, command, static_cast<LPARAM>(payload.size()));
}

void WindowTest::SetGeometry(uint32_t flash, uint32_t sector) {
  dlg->m_flashSize = flash;
  dlg->m_sectorSize = sector;
  // 65536 over 1024 gives 64 sectors; a sector size of 0 gives 0 instead of a division by zero.
  dlg->m_sectorCount = sector ? flash / sector : 0;
}

void WindowTest::ExpectEndedByALostLine() {
  EXPECT_FALSE(dlg->Running());
  EXPECT_EQ(Text(IDC_STATUS), "串口已断开，升级中止！");
  EXPECT_FALSE(g_commLink.IsOpen());
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  EXPECT_TRUE(Enabled(IDC_PORT));
  EXPECT_TRUE(Enabled(IDC_LOAD));
  EXPECT_TRUE(ui.boxes.empty());
}

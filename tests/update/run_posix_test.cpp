// Start and stop of a run where the real line is the point: the line state
// a pseudo-terminal keeps, the system's answer to a missing port, and the
// descriptors and threads a run leaves.
#include <dirent.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "res/format.h"
#include "res/texts.h"
#include "support/pty_pair.h"
#include "support/window_fixture.h"

namespace {

const std::vector<uint8_t> kPoll = {0x35, 0x40, 0x01, 0xF0, 0x0F};
const int kLocked[] = {IDC_PORT, IDC_BAUD, IDC_PARITY, IDC_STOPBITS, IDC_COM_LABEL,
                       IDC_BAUD_LABEL, IDC_PARITY_LABEL, IDC_STOPBITS_LABEL, IDC_COM_GROUP};

class RunPosixTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    dlg->m_portCombo.InsertString(0, pty.DevicePath());
    dlg->m_portCombo.SetCurSel(0);
    SetImage(std::vector<uint8_t>(2048, 0x3C), 2048);
  }
  std::vector<uint8_t> Expect(size_t count, int timeoutMs = 3000) {
    std::vector<uint8_t> got;
    WaitFor([&] {
      std::vector<uint8_t> more = pty.ReadNow(count - got.size());
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= count;
    }, timeoutMs);
    return got;
  }
  PtyPair pty;
};

TEST_F(RunPosixTest, AFailedOpenLeavesEverythingIdle) {
  struct Case {
    const char* port;
    std::string text;
  } cases[] = {
      // The channel's text, then why and what to do on a line of its own.
      {"/dev/tarnwick-none", "/dev/tarnwick-none 串口被占用或是不存在\n" + std::string(txt::kPortWhyMissing.zh)},
      // An empty list: the name check refuses the empty name, and the text
      // keeps the name of the attempt before.
      {"", "/dev/tarnwick-none 串口被占用或是不存在\n" + std::string(txt::kPortWhyMissing.zh)},
      {"/dev/tarnwick-other", "/dev/tarnwick-other 串口被占用或是不存在\n" + std::string(txt::kPortWhyMissing.zh)},
      {"", "/dev/tarnwick-other 串口被占用或是不存在\n" + std::string(txt::kPortWhyMissing.zh)},
  };
  for (auto& c : cases) {
    ui.boxes.clear();
    dlg->m_portCombo.ResetContent();
    if (*c.port) {
      dlg->m_portCombo.InsertString(0, c.port);
      dlg->m_portCombo.SetCurSel(0);
    }
    dlg->OnBnClickedUpdate();
    EXPECT_FALSE(dlg->Running());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_EQ(ui.boxes[0].text, c.text);
    EXPECT_EQ(Text(IDC_STATUS), txt::kBlanks);
    EXPECT_EQ(Text(IDC_UPDATE), "Update");
    for (int id : kLocked) EXPECT_TRUE(Enabled(id)) << id;
  }
}

// Update opens the line as the lists show it: the pseudo-terminal's line
// state (one for both ends) is what the channel was handed. A pseudo-terminal
// keeps no parity-enable flag, so the parity shows in the byte's time.
TEST_F(RunPosixTest, UpdateSetsTheLineAsTheListsShow) {
  struct Case {
    const char* baud;  // list texts, trimmed; null: the window's default
    const char* parity;
    const char* stopBits;
    speed_t speed;
    bool odd;
    bool twoStopBits;
    uint32_t byteNs;  // start, 8 data bits, parity, stop bits
  } cases[] = {
      {nullptr, nullptr, nullptr, B115200, false, false, 86805},  // 10 bits at 115200
      {"9600", "Even", "2", B9600, false, true, 1250000},         // 12 bits
      {"1200", "Odd", "1", B1200, true, false, 9166666},          // 11 bits
  };
  auto choose = [](CComboBox& list, const char* text) {
    if (text == nullptr) return;
    for (int i = 0; i < list.GetCount(); ++i)
      if (Trimmed(list.ItemText(i)) == text) list.SetCurSel(i);
    ASSERT_EQ(Trimmed(list.ItemText(list.GetCurSel())), text);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud ? c.baud : "defaults");
    choose(dlg->m_baudCombo, c.baud);
    choose(dlg->m_parityCombo, c.parity);
    choose(dlg->m_stopBitsCombo, c.stopBits);
    dlg->OnBnClickedUpdate();
    ASSERT_TRUE(dlg->Running());
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.MasterFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ(g_commLink.ByteTimeNanos(), c.byteNs);
    dlg->OnBnClickedUpdate();
    ASSERT_FALSE(dlg->Running());
    dlg->JoinReader();
  }
}

// Entries of a /proc folder: open descriptors, or threads.
int CountEntries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}
int OpenFds() { return CountEntries("/proc/self/fd"); }
int Threads() { return CountEntries("/proc/self/task"); }

TEST_F(RunPosixTest, ManyRunsLeaveNoDescriptorOrThreadBehind) {
  dlg->OnBnClickedUpdate();
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
  const int fds = OpenFds(), threads = Threads();
  for (int i = 0; i < 50; ++i) {
    dlg->OnBnClickedUpdate();
    ASSERT_TRUE(dlg->Running());
    if (i % 5 == 0) Expect(kPoll.size());
    dlg->OnBnClickedUpdate();
    ASSERT_FALSE(dlg->Running());
  }
  dlg->JoinReader();
  EXPECT_EQ(OpenFds(), fds);
  EXPECT_EQ(Threads(), threads);
}

}  // namespace

// Start and stop of a run with the reader thread on the test line; the test
// plays the device at the far end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "res/format.h"
#include "res/texts.h"
#include "support/bytes.h"
#include "support/sim_line.h"
#include "support/window_fixture.h"

namespace {

constexpr char kLineName[] = "RUN-LINE";
const std::vector<uint8_t> kPoll = {0x35, 0x40, 0x01, 0xF0, 0x0F};
const std::vector<uint8_t> kIdentify64K = {0x35, 0x40, 0x0E, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x00,
                                           0x04, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8};
const int kLocked[] = {IDC_PORT, IDC_BAUD, IDC_PARITY, IDC_STOPBITS, IDC_COM_LABEL,
                       IDC_BAUD_LABEL, IDC_PARITY_LABEL, IDC_STOPBITS_LABEL, IDC_COM_GROUP};

class RunTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    dlg->m_portCombo.InsertString(0, kLineName);
    dlg->m_portCombo.SetCurSel(0);
    SetImage(std::vector<uint8_t>(2048, 0x3C), 2048);
  }
  // What the tool wrote, serving the window meanwhile, until count bytes came.
  std::vector<uint8_t> Expect(size_t count, int timeoutMs = 3000) {
    std::vector<uint8_t> got;
    WaitFor([&] {
      std::vector<uint8_t> more = line->TakeSent();
      got.insert(got.end(), more.begin(), more.end());
      return got.size() >= count;
    }, timeoutMs);
    return got;
  }
  // A device that never answers: the test speaks for it.
  std::shared_ptr<SimLine> line = SimLine::Create(kLineName, [] {
    SimOptions o;
    o.faults.silent = true;
    return o;
  }());
};

TEST_F(RunTest, StartLocksTheSettingsAndPolls) {
  dlg->m_progress.SetPos(100);  // where the last run left it
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(dlg->Running());
  EXPECT_EQ(Text(IDC_UPDATE), "Close");
  for (int id : kLocked) EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {IDC_UPDATE, IDCANCEL, IDC_FILE_PATH, IDC_STATUS, IDC_CHIP_INFO, IDC_PROGRESS})
    EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_FALSE(Enabled(IDC_LOAD));  // a load would mix two firmwares
  EXPECT_EQ(dlg->UpdateState(), UPD_WAIT_DEVICE);
  EXPECT_EQ(Text(IDC_STATUS), "开始自动复位下位机！重写.....");
  EXPECT_EQ(dlg->m_progress.GetPos(), 0);  // a new run starts from nothing done

  // A silent device is polled, but no faster than every 50 ms.
  auto t0 = std::chrono::steady_clock::now();
  std::vector<uint8_t> polls = Expect(4 * kPoll.size());
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(polls.size(), 4 * kPoll.size());
  for (size_t i = 0; i < polls.size(); i += kPoll.size())
    EXPECT_TRUE(std::equal(kPoll.begin(), kPoll.end(), polls.begin() + i));
  EXPECT_GE(took, std::chrono::milliseconds(140));

  dlg->OnBnClickedUpdate();  // Close
  EXPECT_FALSE(dlg->Running());
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  EXPECT_EQ(Text(IDC_STATUS), txt::kBlanks);
  for (int id : kLocked) EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_TRUE(Enabled(IDC_LOAD));
  EXPECT_EQ(dlg->UpdateState(), UPD_WAIT_DEVICE);
  dlg->JoinReader();
}

// The box takes typing: a typed name (blanks around it dropped) is what
// Update opens, not an entry that is no longer shown.
TEST_F(RunTest, ANameTypedIntoThePortBoxIsTheOneOpened) {
  dlg->m_portCombo.InsertString(1, "/dev/tarnwick-no-such-port");
  dlg->m_portCombo.SetCurSel(1);
  dlg->m_portCombo.UserType(std::string("  ") + kLineName + " ");
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(dlg->Running()) << (ui.boxes.empty() ? std::string() : ui.boxes.back().text);
  EXPECT_EQ(Expect(kPoll.size()), kPoll);  // the poll arrives on the typed port
  dlg->OnBnClickedUpdate();  // Close
  dlg->JoinReader();
}

TEST_F(RunTest, UpdateWithoutAFileStartsNothing) {
  dlg->m_imageLength = 0;
  dlg->OnBnClickedUpdate();
  EXPECT_FALSE(dlg->Running());
  EXPECT_EQ(Text(IDC_STATUS), "尚未添加文件！");
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "尚未添加文件！");
  EXPECT_EQ(ui.boxes[0].type, MB_OK);
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
}

TEST_F(RunTest, FramesReachTheWindowOneAtATimeInOrder) {
  dlg->OnBnClickedUpdate();
  ASSERT_EQ(Expect(kPoll.size()), kPoll);
  // Identify and a status reply in one write, the second split in two.
  std::vector<uint8_t> two = kIdentify64K;
  std::vector<uint8_t> erased = Frame(REPLY_STATUS_02, {ST_ERASED});
  two.insert(two.end(), erased.begin(), erased.begin() + 3);
  line->Inject(two);
  std::vector<uint8_t> erase0 = Frame(CMD_ERASE_SECTOR, {0, 0});
  EXPECT_EQ(Hex(Expect(erase0.size())), Hex(erase0));
  line->Inject(std::vector<uint8_t>(erased.begin() + 3, erased.end()));
  std::vector<uint8_t> program0 = Frame(CMD_PROGRAM_SECTOR, {0, 0});
  EXPECT_EQ(Hex(Expect(program0.size())), Hex(program0));
  EXPECT_EQ(dlg->UpdateState(), ST_ERASED);
  EXPECT_EQ(Text(IDC_CHIP_INFO), "ID: 12-, Flash: 64KB Sector:1024Byte");
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
}

// The window waits as long as the device takes, but after five silent
// seconds it says so and what to check; the next reply brings back the text
// the line had before.
TEST_F(RunTest, ASilentDeviceIsToldAfterFiveSecondsUntilItsNextReply) {
  dlg->OnBnClickedUpdate();
  ASSERT_EQ(Expect(kPoll.size()), kPoll);
  line->Inject(kIdentify64K);
  const std::vector<uint8_t> erase0 = Frame(CMD_ERASE_SECTOR, {0, 0});
  std::vector<uint8_t> got;
  ASSERT_TRUE(WaitFor([&] {
    std::vector<uint8_t> more = line->TakeSent();
    got.insert(got.end(), more.begin(), more.end());
    return std::search(got.begin(), got.end(), erase0.begin(), erase0.end()) != got.end();
  }, 3000));
  const auto asked = std::chrono::steady_clock::now();
  const std::string found = Text(IDC_STATUS);
  ASSERT_EQ(found, Format(txt::Texts().chipInfoOk, 64, 1024));

  ASSERT_TRUE(WaitFor([&] { return Text(IDC_STATUS) != found; }, 15000));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(4900));
  const std::string silent = Text(IDC_STATUS);
  EXPECT_TRUE(silent == Format(txt::kDeviceSilent, 5u) || silent == Format(txt::kDeviceSilent, 6u))
      << silent;
  EXPECT_TRUE(dlg->Running());  // told, not timed out
  EXPECT_TRUE(WaitFor([&] { return Text(IDC_STATUS) != silent; }, 3000)) << "the count goes on";

  line->Inject(Frame(REPLY_STATUS_02, {ST_ERASED}));
  const std::vector<uint8_t> program0 = Frame(CMD_PROGRAM_SECTOR, {0, 0});
  EXPECT_EQ(Hex(Expect(program0.size())), Hex(program0));
  EXPECT_EQ(Text(IDC_STATUS), found);
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
}

TEST_F(RunTest, AFrameWithCommandZeroIsNotDelivered) {
  // Stale content from an earlier frame must not be handed over again.
  g_lastFrame.command = REPLY_STATUS_02;
  g_lastFrame.length = 1;
  g_lastFrame.payload[0] = ST_PROGRAM_FAILED;
  dlg->OnBnClickedUpdate();
  ASSERT_EQ(Expect(kPoll.size()), kPoll);
  line->Inject(Frame(0x00, {ST_ERASED}));
  line->Inject(kIdentify64K);
  std::vector<uint8_t> erase0 = Frame(CMD_ERASE_SECTOR, {0, 0}), got;
  EXPECT_TRUE(WaitFor([&] {
    std::vector<uint8_t> more = line->TakeSent();
    got.insert(got.end(), more.begin(), more.end());
    return std::search(got.begin(), got.end(), erase0.begin(), erase0.end()) != got.end();
  }, 3000));
  EXPECT_TRUE(dlg->Running());
  EXPECT_EQ(dlg->UpdateState(), UPD_START);
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
}

// Exit, Esc and the close box during a run ask first; No (the default)
// keeps the run going, Yes stops it and ends the window.
TEST_F(RunTest, QuittingDuringARunAsksAndYesStopsIt) {
  struct Way {
    const char* what;
    std::function<void()> quit;
  };
  const Way ways[] = {{"Esc", [&] { dlg->KeyDown(VK_ESCAPE); }},
                      {"Exit", [&] { dlg->Click(IDCANCEL); }},
                      {"close box", [&] { dlg->Close(); }}};
  dlg->OnBnClickedUpdate();
  ASSERT_EQ(Expect(kPoll.size()), kPoll);
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    ui.boxes.clear();
    ui.onBox = [](const gui::ShownBox&) { return IDNO; };
    w.quit();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, txt::kQuitDuringRun.zh);
    EXPECT_EQ(ui.boxes[0].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_FALSE(dlg->Ended());
    EXPECT_TRUE(dlg->Running());
    EXPECT_TRUE(g_commLink.IsOpen());
  }
  // The poll goes on: the run was not disturbed.
  ASSERT_EQ(Expect(kPoll.size()), kPoll);
  ui.boxes.clear();
  ui.onBox = [](const gui::ShownBox&) { return IDYES; };
  dlg->KeyDown(VK_ESCAPE);
  EXPECT_EQ(ui.boxes.size(), 1u);
  EXPECT_TRUE(dlg->Ended());
  EXPECT_FALSE(dlg->Running());
  EXPECT_FALSE(g_commLink.IsOpen());
  dlg->DestroyWindow();
  // Idle, the window ends without a question.
  ui.boxes.clear();
  dlg = std::make_unique<CQuillonDlg>();
  ASSERT_TRUE(dlg->Create());
  dlg->Click(IDCANCEL);
  EXPECT_TRUE(dlg->Ended());
  EXPECT_TRUE(ui.boxes.empty());
}

}  // namespace

// A whole update from the Update button to the last text, against the
// simulated boot loader at the other end of the test line.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "res/format.h"
#include "res/texts.h"
#include "support/sim_line.h"
#include "support/window_fixture.h"
#include "update/whole_update_image.h"

namespace {

constexpr char kLineName[] = "WHOLE-LINE";
using whole_update::kFlash;
using whole_update::kSector;

class WholeUpdateTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    image = whole_update::Image();
    SetImage(image, static_cast<uint32_t>(image.size()));
    oldFlash = whole_update::OldFlash();
  }
  // A fresh device with the old flash; change() sets its faults.
  void StartDevice(const std::function<void(SimOptions&)>& change = nullptr) {
    SimOptions o;
    o.flashSize = kFlash;
    o.sectorSize = kSector;
    if (change) change(o);
    ASSERT_EQ(CheckSimOptions(o), "");
    line = SimLine::Create(kLineName, o, oldFlash);
    dlg->m_portCombo.ResetContent();
    dlg->m_portCombo.AddString(kLineName);
    dlg->m_portCombo.SetCurSel(0);
  }
  void ExpectFlashHoldsTheImage() {
    whole_update::ExpectFlashHoldsTheImage(line->Device().Flash(), image, oldFlash);
  }

  std::vector<uint8_t> image, oldFlash;
  std::shared_ptr<SimLine> line;
};

// Faults the tool must ride out: the update still succeeds.
TEST_F(WholeUpdateTest, SucceedsDespiteLineAndDeviceQuirks) {
  const struct Case {
    const char* what;
    std::function<void(SimOptions&)> change;
  } cases[] = {
      {"no fault", nullptr},
      {"status code 2", [](SimOptions& o) { o.statusCode = SimStatusCode::Code02; }},
      {"short identify, polls ignored",
       [](SimOptions& o) {
         o.faults.shortIdentifyFirst = true;
         o.faults.ignorePolls = 3;
       }},
      {"reset after sector 3", [](SimOptions& o) { o.faults.resetAfter = 3; }},
      {"noise and split replies",
       [](SimOptions& o) {
         o.faults.noiseBytes = 7;
         o.faults.splitMs = 3;
       }},
      // A broken identify reply: the next poll is answered.
      {"bad checksum", [](SimOptions& o) { o.faults.badChecksumReply = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartDevice(c.change);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功，用时", 0), 0u) << Text(IDC_STATUS);
    EXPECT_EQ(Text(IDC_CHIP_INFO), "ID: 12-TWSIM, Flash: 64KB Sector:1024Byte");
    EXPECT_EQ(dlg->m_progress.GetPos(), 100);
    EXPECT_FALSE(g_commLink.IsOpen());
    EXPECT_FALSE(line->IsOpen());
    EXPECT_TRUE(ui.boxes.empty());
    ExpectFlashHoldsTheImage();
  }
}

// The bar shows how fast the run goes and how long it has left once a sector
// is done, while the run lasts.
TEST_F(WholeUpdateTest, TheBarShowsRateAndTimeLeftOnceASectorIsDone) {
  StartDevice([](SimOptions& o) { o.baud = 115200; });
  const std::regex pace(R"(^(\d+)% · \d+(\.\d)? (KiB|B)/s · \d+:\d\d$)");
  std::vector<std::string> seen;
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(dlg->Running());
  EXPECT_EQ(dlg->m_progress.GetWindowText(), "");  // the bare percentage until then
  EXPECT_TRUE(WaitFor([&] {
    const std::string t = dlg->m_progress.GetWindowText();
    if (seen.empty() || seen.back() != t) seen.push_back(t);
    return !dlg->Running();
  }, 20000));
  dlg->JoinReader();
  ASSERT_FALSE(seen.empty());
  int partial = 0;
  for (const std::string& t : seen) {
    if (t.empty()) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(t, m, pace)) << t;
    if (std::stoi(m[1]) < 100) ++partial;
  }
  EXPECT_GT(partial, 0) << "no text shown before the end";
  // An ended run's bar shows where it got, not a time left that no longer runs.
  EXPECT_EQ(seen.back(), "");
  EXPECT_EQ(dlg->m_progress.GetPos(), 100);
}

TEST_F(WholeUpdateTest, DeviceErrorsEndTheRunWithTheirText) {
  const struct Case {
    std::function<void(SimOptions&)> fault;
    const char* text;
  } cases[] = {
      {[](SimOptions& o) { o.faults.eraseFailAt = 4; }, "擦除错误：扇区 4"},
      {[](SimOptions& o) { o.faults.programFailAt = 2; }, "编程错误：扇区 2"},
  };
  for (const Case& c : cases) {
    StartDevice(c.fault);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Text(IDC_STATUS), c.text);
    EXPECT_FALSE(g_commLink.IsOpen());
    EXPECT_EQ(Text(IDC_UPDATE), "Update");
    EXPECT_TRUE(Enabled(IDC_PORT));
  }
}

TEST_F(WholeUpdateTest, AnImageLargerThanTheFlashIsNotWritten) {
  std::vector<uint8_t> big(kFlash + 1, 0x00);
  SetImage(big, kFlash + 1);
  StartDevice();
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(WaitFor([&] { return !ui.boxes.empty(); }));
  EXPECT_EQ(ui.boxes[0].text, "数据溢出:  Data(0x10001字节) > Flash(0x10000字节)");
  EXPECT_EQ(dlg->UpdateState(), UPD_OVERFLOW);
  // No Close needed: the run ended after the box, the port is free again.
  ASSERT_TRUE(WaitFor([&] { return !dlg->Running(); }));
  dlg->JoinReader();
  EXPECT_FALSE(g_commLink.IsOpen());
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  EXPECT_TRUE(Enabled(IDC_PORT));
  EXPECT_EQ(Text(IDC_STATUS), ui.boxes[0].text);
  EXPECT_EQ(line->Device().Flash(), oldFlash);
}

TEST_F(WholeUpdateTest, ASilentDeviceWaitsUntilClose) {
  StartDevice([](SimOptions& o) { o.faults.silent = true; });
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(dlg->Running());
  // Polling goes on; nothing else happens.
  EXPECT_FALSE(WaitFor([&] { return !dlg->Running(); }, 300));
  EXPECT_EQ(dlg->UpdateState(), UPD_WAIT_DEVICE);
  EXPECT_EQ(Text(IDC_STATUS), "开始自动复位下位机！重写.....");
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
  EXPECT_GE(line->Device().Polls(), 2u);
  EXPECT_FALSE(dlg->Running());
  EXPECT_EQ(Text(IDC_STATUS), txt::kBlanks);
}

// The device's time is the test's: a device that takes a minute for each
// erase keeps the run waiting on that sector until the test moves its clock
// on, and the whole update then takes no minutes of real time.
TEST_F(WholeUpdateTest, ASlowDeviceIsWaitedForOnTheTestsClock) {
  constexpr SimNanos kEraseNs = 60000 * SIM_NS_PER_MS;
  StartDevice([](SimOptions& o) { o.eraseMs = 60000; });
  line->UseManualClock();
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(WaitFor([&] { return dlg->UpdateState() == UPD_START; }));
  // Erasing sector 0: without the clock moving no answer comes.
  EXPECT_FALSE(WaitFor([&] { return dlg->UpdateState() != UPD_START; }, 200));
  EXPECT_EQ(dlg->m_progress.GetPos(), 0);
  ASSERT_TRUE(WaitFor([&] {
    line->Advance(kEraseNs);
    return !dlg->Running();
  }, 20000));
  dlg->JoinReader();
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u) << Text(IDC_STATUS);
  ExpectFlashHoldsTheImage();
}

// A device whose geometry the tool cannot walk answers every poll: polling goes
// on, the status line says why nothing happens, and the replies are counted.
TEST_F(WholeUpdateTest, AnUnusableGeometryKeepsPollingAndSaysWhy) {
  StartDevice([](SimOptions& o) { o.sectorSize = 1; });  // 65536 sectors: one more than indexes reach
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(WaitFor([&] { return dlg->UnusableIdentifies() >= 5; }, 10000));
  EXPECT_TRUE(dlg->Running());
  EXPECT_EQ(dlg->UpdateState(), UPD_WAIT_DEVICE);
  EXPECT_EQ(Text(IDC_STATUS), "不支持的芯片扇区：每个 1 字节，共 65536 个（最多 65535 个）");
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
  EXPECT_EQ(line->Device().Flash(), oldFlash);
  // A new run counts afresh.
  StartDevice();
  dlg->OnBnClickedUpdate();
  EXPECT_EQ(dlg->UnusableIdentifies(), 0u);
  ASSERT_TRUE(WaitFor([&] { return !dlg->Running(); }, 20000));
  dlg->JoinReader();
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u);
}

// A line that goes away (the device hangs up, an adapter is pulled) ends the
// run at once as Close would, and says so; nothing waits for it.
TEST_F(WholeUpdateTest, ALostLineEndsTheRunAtOnceAndAFreshRunSucceeds) {
  const struct Case {
    const char* what;
    std::function<void(SimOptions&)> device;
    bool pull;         // the test pulls the line, else the device hangs up by itself
    bool afterSector;  // ... once the first sector is in, else at once
  } cases[] = {
      {"hang-up after sector 2", [](SimOptions& o) { o.faults.hangUpAfter = 2; }, false, false},
      {"pulled in mid-run", [](SimOptions& o) { o.eraseMs = 500; }, true, true},
      {"pulled while it is polled", [](SimOptions& o) { o.faults.silent = true; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartDevice(c.device);
    dlg->OnBnClickedUpdate();
    ASSERT_TRUE(dlg->Running());
    bool pulled = false;
    ASSERT_TRUE(WaitFor([&] {
      if (c.pull && !pulled && (!c.afterSector || dlg->m_progress.GetPos() > 0)) {
        line->HangUp();
        pulled = true;
      }
      return !dlg->Running();
    }, 15000)) << "the run waits on a line that is gone";
    dlg->JoinReader();
    ExpectEndedByALostLine();
  }
  StartDevice();
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u);
  ExpectFlashHoldsTheImage();
}

// A device that stops reading after "ready for data" leaves a 32 KiB sector
// in a line that holds less: the write is given up once the bytes have had
// their time on the wire, and the run ends saying so.
TEST_F(WholeUpdateTest, ALineThatStopsTakingBytesEndsTheRun) {
  StartDevice([](SimOptions& o) {
    o.sectorSize = 32768;
    o.faults.stopReadingAt = 0;
  });
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Text(IDC_STATUS), Format(txt::Texts().lineStalled, 0u));
  EXPECT_FALSE(g_commLink.IsOpen());
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  EXPECT_TRUE(Enabled(IDC_PORT));
}

// At 1200 baud the same sector is given minutes: the window must not be held
// in the write meanwhile, and Close ends the run while the bytes stay stuck.
TEST_F(WholeUpdateTest, CloseEndsARunWhoseSectorTheLineDoesNotTake) {
  StartDevice([](SimOptions& o) {
    o.sectorSize = 32768;
    o.faults.stopReadingAt = 0;
  });
  dlg->m_baudCombo.SetCurSel(0);
  ASSERT_EQ(dlg->m_baudCombo.ItemText(0), "  1200");
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(dlg->Running());
  ASSERT_TRUE(WaitFor([&] { return dlg->WritingSector(); }, 10000));
  // The window serves its messages between the pieces of the sector.
  EXPECT_FALSE(WaitFor([&] { return !dlg->WritingSector(); }, 300));
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
  EXPECT_FALSE(dlg->Running());
  EXPECT_FALSE(dlg->WritingSector());
  EXPECT_FALSE(g_commLink.IsOpen());
  EXPECT_EQ(Text(IDC_STATUS), txt::kBlanks);
  EXPECT_TRUE(Enabled(IDC_LOAD));
}

}  // namespace

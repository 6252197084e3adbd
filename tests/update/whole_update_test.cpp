// A whole update from the Update button to the last text, against the
// simulated boot loader running as its own process on a virtual port.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "res/format.h"
#include "res/texts.h"
#include "support/sim_process.h"
#include "support/window_fixture.h"

namespace {

constexpr uint32_t kFlash = 65536;
constexpr uint32_t kSector = 1024;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class WholeUpdateTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    char tmpl[] = "/tmp/tw-update-XXXXXX";
    dir = mkdtemp(tmpl);
    // The window's discovery and the simulator's registration meet here.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // Sectors 0-5 and 9 hold data; 6-8 are blank and must keep the old flash.
    image.assign(10 * kSector, 0xFF);
    for (uint32_t i = 0; i < image.size(); ++i)
      if (i / kSector < 6 || i / kSector == 9) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    SetImage(image, static_cast<uint32_t>(image.size()));
    std::vector<uint8_t> old(kFlash);
    for (uint32_t i = 0; i < kFlash; ++i) old[i] = static_cast<uint8_t>(0xA0 ^ (i >> 4));
    std::ofstream(dir + "/old.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    oldFlash = old;
  }
  void TearDown() override {
    sim.reset();
    WindowTest::TearDown();
    std::system(("rm -rf " + dir).c_str());
  }
  void StartSim(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--flash", std::to_string(kFlash), "--sector",
                                     std::to_string(kSector), "--flash-in", dir + "/old.bin",
                                     "--flash-out", dir + "/flash.bin"};
    for (size_t i = 0; i < extra.size(); ++i) {
      if (extra[i] == "--sector" && i + 1 < extra.size()) args[3] = extra[++i];  // the default's place
      else args.push_back(extra[i]);
    }
    sim = std::make_unique<SimProcess>(args, SimProcess::Env{{"XDG_RUNTIME_DIR", dir}});
    ASSERT_FALSE(sim->DevicePath().empty());
    dlg->m_portCombo.ResetContent();
    dlg->FillPortList();  // the simulator registered its port: discovery lists it
    dlg->m_portCombo.SetCurSel(0);
    ASSERT_EQ(dlg->m_portCombo.ItemText(0), sim->DevicePath());
  }
  // Runs until the run stops by itself.
  bool RunToEnd(int timeoutMs = 20000) {
    dlg->OnBnClickedUpdate();
    if (!dlg->Running()) return false;
    bool ended = WaitFor([&] { return !dlg->Running(); }, timeoutMs);
    dlg->JoinReader();
    return ended;
  }
  // The simulated flash once the simulator has ended.
  std::vector<uint8_t> FinalFlash() {
    sim->Signal(SIGTERM);
    EXPECT_TRUE(sim->Wait(5000).has_value());
    return ReadAll(dir + "/flash.bin");
  }
  void ExpectFlashHoldsTheImage() {
    std::vector<uint8_t> flash = FinalFlash();
    ASSERT_EQ(flash.size(), kFlash);
    for (uint32_t s = 0; s < kFlash / kSector; ++s) {
      const bool data = s < 6 || s == 9;
      const std::vector<uint8_t>& want = data ? image : oldFlash;
      EXPECT_TRUE(std::equal(flash.begin() + s * kSector, flash.begin() + (s + 1) * kSector,
                             want.begin() + s * kSector))
          << "sector " << s << (data ? " (data)" : " (blank: keeps its old content)");
    }
  }

  std::string dir;
  std::vector<uint8_t> image, oldFlash;
  std::unique_ptr<SimProcess> sim;
};

// Faults the tool must ride out: the update still succeeds.
TEST_F(WholeUpdateTest, SucceedsDespiteLineAndDeviceQuirks) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--status-code", "2"},
      {"--short-identify", "--ignore-polls", "3"},
      {"--reset-after", "3"},
      {"--noise", "7", "--split-ms", "3"},
      {"--bad-checksum", "1"},  // a broken identify reply: the next poll is answered
  };
  for (const auto& extra : cases) {
    std::string what;
    for (auto& a : extra) what += a + " ";
    SCOPED_TRACE(what);
    StartSim(extra);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功，用时", 0), 0u) << Text(IDC_STATUS);
    EXPECT_EQ(Text(IDC_CHIP_INFO), "ID: 12-TWSIM, Flash: 64KB Sector:1024Byte");
    EXPECT_EQ(dlg->m_progress.GetPos(), 100);
    EXPECT_FALSE(g_commLink.IsOpen());
    EXPECT_TRUE(ui.boxes.empty());
    ExpectFlashHoldsTheImage();
  }
}

// The bar shows how fast the run goes and how long it has left once a sector
// is done, while the run lasts.
TEST_F(WholeUpdateTest, TheBarShowsRateAndTimeLeftOnceASectorIsDone) {
  StartSim({"--baud", "115200"});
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

// A stable name of a USB adapter is a long link; the window opens it as the
// system does, whatever its length.
TEST_F(WholeUpdateTest, ALongLinkToThePortIsOpened) {
  StartSim({});
  const std::string link = dir + "/usb-Tarnwick_Simulated_Adapter_0123456789-if00-port0";
  ASSERT_EQ(::symlink(sim->DevicePath().c_str(), link.c_str()), 0);
  dlg->m_portCombo.ResetContent();
  dlg->m_portCombo.AddString(link);
  dlg->m_portCombo.SetCurSel(0);
  ASSERT_TRUE(RunToEnd()) << Text(IDC_STATUS);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功，用时", 0), 0u) << Text(IDC_STATUS);
  ExpectFlashHoldsTheImage();
}

TEST_F(WholeUpdateTest, DeviceErrorsEndTheRunWithTheirText) {
  struct Case {
    std::vector<std::string> fault;
    const char* text;
  } cases[] = {
      {{"--fail-erase", "4"}, "擦除错误：扇区 4"},
      {{"--fail-program", "2"}, "编程错误：扇区 2"},
  };
  for (auto& c : cases) {
    StartSim(c.fault);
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
  StartSim({});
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
  EXPECT_EQ(FinalFlash(), oldFlash);
}

TEST_F(WholeUpdateTest, ASilentDeviceWaitsUntilClose) {
  StartSim({"--silent"});
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(dlg->Running());
  // Polling goes on; nothing else happens.
  EXPECT_FALSE(WaitFor([&] { return !dlg->Running(); }, 300));
  EXPECT_EQ(dlg->UpdateState(), UPD_WAIT_DEVICE);
  EXPECT_EQ(Text(IDC_STATUS), "开始自动复位下位机！重写.....");
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
  EXPECT_FALSE(dlg->Running());
  EXPECT_EQ(Text(IDC_STATUS), txt::kBlanks);
}

// A device whose geometry the tool cannot walk answers every poll: polling goes
// on, the status line says why nothing happens, and the replies are counted.
TEST_F(WholeUpdateTest, AnUnusableGeometryKeepsPollingAndSaysWhy) {
  StartSim({"--sector", "1"});  // 65536 sectors: one more than indexes reach
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(WaitFor([&] { return dlg->UnusableIdentifies() >= 5; }, 10000));
  EXPECT_TRUE(dlg->Running());
  EXPECT_EQ(dlg->UpdateState(), UPD_WAIT_DEVICE);
  EXPECT_EQ(Text(IDC_STATUS), "不支持的芯片扇区：每个 1 字节，共 65536 个（最多 65535 个）");
  dlg->OnBnClickedUpdate();
  dlg->JoinReader();
  EXPECT_EQ(FinalFlash(), oldFlash);
  // A new run counts afresh.
  StartSim({});
  dlg->OnBnClickedUpdate();
  EXPECT_EQ(dlg->UnusableIdentifies(), 0u);
  ASSERT_TRUE(WaitFor([&] { return !dlg->Running(); }, 20000));
  dlg->JoinReader();
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u);
}

// A line that goes away (the device hangs up, its process dies, an adapter is
// pulled) ends the run at once as Close would, and says so; nothing waits for it.
TEST_F(WholeUpdateTest, ALostLineEndsTheRunAtOnceAndAFreshRunSucceeds) {
  struct Case {
    const char* what;
    std::vector<std::string> sim;
    bool kill;         // the test kills the simulator, else it hangs up by itself
    bool afterSector;  // ... once the first sector is in, else at once
  } cases[] = {
      {"hang-up after sector 2", {"--hang-up-after", "2"}, false, false},
      {"killed in mid-run", {"--erase-ms", "500"}, true, true},
      {"killed while it is polled", {"--silent"}, true, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartSim(c.sim);
    dlg->OnBnClickedUpdate();
    ASSERT_TRUE(dlg->Running());
    bool killed = false;
    ASSERT_TRUE(WaitFor([&] {
      if (c.kill && !killed && (!c.afterSector || dlg->m_progress.GetPos() > 0)) {
        killed = sim->Signal(SIGKILL);
      }
      return !dlg->Running();
    }, 15000)) << "the run waits on a line that is gone";
    dlg->JoinReader();
    EXPECT_EQ(Text(IDC_STATUS), "串口已断开，升级中止！");
    EXPECT_FALSE(g_commLink.IsOpen());
    EXPECT_EQ(Text(IDC_UPDATE), "Update");
    EXPECT_TRUE(Enabled(IDC_PORT));
    EXPECT_TRUE(Enabled(IDC_LOAD));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(sim->Wait(5000).has_value());
  }
  StartSim({});
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u);
  ExpectFlashHoldsTheImage();
}

// A device that stops reading after "ready for data" leaves a 32 KiB sector
// in a line that holds less: the write is given up once the bytes have had
// their time on the wire, and the run ends saying so.
TEST_F(WholeUpdateTest, ALineThatStopsTakingBytesEndsTheRun) {
  StartSim({"--sector", "32768", "--stop-reading-at", "0"});
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Text(IDC_STATUS), Format(txt::Texts().lineStalled, 0u));
  EXPECT_FALSE(g_commLink.IsOpen());
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  EXPECT_TRUE(Enabled(IDC_PORT));
}

// At 1200 baud the same sector is given minutes: the window must not be held
// in the write meanwhile, and Close ends the run while the bytes stay stuck.
TEST_F(WholeUpdateTest, CloseEndsARunWhoseSectorTheLineDoesNotTake) {
  StartSim({"--sector", "32768", "--stop-reading-at", "0"});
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

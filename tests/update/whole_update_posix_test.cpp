// A whole update from the Update button to the last text, against the
// simulated boot loader running as its own process on a pseudo-terminal:
// what the real line and the process are the point of (discovery, a link to
// the port, a device process that dies).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "link/durations.h"
#include "res/format.h"
#include "res/texts.h"
#include "support/sim_process.h"
#include "support/window_fixture.h"
#include "update/whole_update_image.h"

namespace {

using whole_update::kFlash;
using whole_update::kSector;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class WholeUpdatePtyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    char tmpl[] = "/tmp/tw-update-XXXXXX";
    dir = mkdtemp(tmpl);
    // The window's discovery and the simulator's registration meet here.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    image = whole_update::Image();
    SetImage(image, static_cast<uint32_t>(image.size()));
    oldFlash = whole_update::OldFlash();
    std::ofstream(dir + "/old.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(oldFlash.data()), static_cast<std::streamsize>(oldFlash.size()));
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
  // The simulated flash once the simulator has ended.
  std::vector<uint8_t> FinalFlash() {
    sim->Signal(SIGTERM);
    EXPECT_TRUE(sim->Wait(5000).has_value());
    return ReadAll(dir + "/flash.bin");
  }
  void ExpectFlashHoldsTheImage() { whole_update::ExpectFlashHoldsTheImage(FinalFlash(), image, oldFlash); }

  std::string dir;
  std::vector<uint8_t> image, oldFlash;
  std::unique_ptr<SimProcess> sim;
};

// A stable name of a USB adapter is a long link; the window opens it as the
// system does, whatever its length.
TEST_F(WholeUpdatePtyTest, ALongLinkToThePortIsOpened) {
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

// A device process that dies closes the pseudo-terminal under the run: the
// run ends at once as Close would, and says so; nothing waits for it.
TEST_F(WholeUpdatePtyTest, ADeadDeviceProcessEndsTheRunAndAFreshRunSucceeds) {
  struct Case {
    const char* what;
    std::vector<std::string> sim;
    bool afterSector;  // killed once the first sector is in, else at once
  } cases[] = {
      {"killed in mid-run", {"--erase-ms", "500"}, true},
      {"killed while it is polled", {"--silent"}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartSim(c.sim);
    dlg->OnBnClickedUpdate();
    ASSERT_TRUE(dlg->Running());
    bool killed = false;
    std::chrono::steady_clock::time_point killedAt;
    ASSERT_TRUE(WaitFor([&] {
      if (!killed && (!c.afterSector || dlg->m_progress.GetPos() > 0)) {
        killed = sim->Signal(SIGKILL);
        killedAt = std::chrono::steady_clock::now();
      }
      return !dlg->Running();
    }, 15000)) << "the run waits on a line that is gone";
    // Told by the hang-up, not by the device's silence some seconds later.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killedAt);
    EXPECT_LT(ms.count(), SILENCE_NOTICE_MS / 2) << "ms from the kill to the run's end";
    dlg->JoinReader();
    ExpectEndedByALostLine();
    EXPECT_TRUE(sim->Wait(5000).has_value());
  }
  StartSim({});
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Text(IDC_STATUS).rfind("软件升级成功", 0), 0u);
  ExpectFlashHoldsTheImage();
}

}  // namespace

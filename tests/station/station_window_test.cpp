// The station's window on the headless backend, shown by the station itself
// against tarnwick-sim devices: the tiles, the counts, the failures list, the
// alert, and both ways of closing it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/station_window.h"
#include "gui/headless/headless.h"
#include "res/format.h"
#include "res/texts.h"
#include "support/sim_process.h"

namespace {

using nlohmann::json;
using cli::BoardState;
using cli::CStationDlg;

constexpr uint32_t kSector = 1024;
constexpr int kDeadlineMs = 60000;

// "passed 6   failed 2" of a counts line, without the rate after it, which
// depends on how long the test took.
std::string Counts(const std::string& line) { return line.substr(0, line.rfind("   ")); }

class StationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    image = Pattern(6 * kSector, 11);
    WriteFile(dir / "fw.hex", HexText({{0, image}}));
    gui::Headless().Reset();
    options.run.file = dir / "fw.hex";
    options.run.quiet = true;
    options.logPath = dir / "log";
    options.window = true;
  }
  void TearDown() override { gui::Headless().Reset(); }

  std::string AddSim(const std::vector<std::string>& extra = {}) {
    sims.push_back(std::make_unique<SimProcess>(extra, SimProcess::Env{{"XDG_RUNTIME_DIR", dir.Path()}}));
    EXPECT_FALSE(sims.back()->DevicePath().empty()) << "tarnwick-sim did not start";
    options.ports.push_back(sims.back()->DevicePath());
    return options.ports.back();
  }

  // Runs the station with its window; drive acts on the window while it is open.
  int RunStation(const std::function<void(CStationDlg&)>& drive) {
    gui::Headless().onModal = [&](CDialog& d) { drive(static_cast<CStationDlg&>(d)); };
    return cli::Station(options, [](const std::function<int()>& body) { return body(); });
  }

  // Serves the window until the model it shows satisfies pred.
  static bool ShowsSoon(CStationDlg& dlg, const std::function<bool(const cli::StationModel&)>& pred) {
    return gui::MessageQueue::Instance().ServeUntil([&] { return pred(dlg.Shown()); }, kDeadlineMs);
  }

  static std::string Text(CStationDlg& dlg, int id) { return dlg.GetDlgItem(id)->GetWindowText(); }

  std::vector<json> Log() {
    const std::vector<uint8_t> raw = ReadFile(dir / "log");
    std::vector<json> out;
    std::istringstream in(std::string(raw.begin(), raw.end()));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

  TempDir dir;
  std::vector<uint8_t> image;
  std::vector<std::unique_ptr<SimProcess>> sims;
  cli::ManyOptions options;
};

// Two fixtures: one board passes, one fails at its fourth sector, and a third
// port has no adapter. Each tile shows its state in words and colour, the
// failure is listed (silently, with --quiet), and closing while every port waits
// ends the station at once, cleanly.
TEST_F(StationWindowTest, TwoBoardsAndAnUnpluggedPortThenClosedWhileIdle) {
  const std::string good = AddSim({"--swap-after-finish", "600000"});
  const std::string bad = AddSim({"--fail-erase", "3"});
  options.ports.push_back(dir / "ttyUNPLUGGED");
  bool checked = false;
  const int code = RunStation([&](CStationDlg& dlg) {
    EXPECT_EQ(dlg.GetWindowText(), Format(txt::kStationTitle, "fw.hex"));
    ASSERT_TRUE(ShowsSoon(dlg, [](const cli::StationModel& m) {
      return m.Port(0).passed == 1 && m.Port(0).state == BoardState::Waiting && m.Port(1).failed == 1 &&
             m.Port(2).state == BoardState::Unavailable;
    })) << Text(dlg, cli::TileStateId(0)) << " | " << Text(dlg, cli::TileStateId(1));

    // The passed board has gone: its tile waits, grey, with its count.
    CWnd* waiting = dlg.GetDlgItem(cli::TileStateId(0));
    EXPECT_EQ(waiting->GetWindowText(), std::string(txt::kStationTileWaiting));
    EXPECT_EQ(waiting->BackColor(), cli::TileColor(BoardState::Waiting));
    EXPECT_NE(Text(dlg, cli::TileHeadId(0)).find(Counts(Format(txt::kStationTileCounts, 1u, 0u, 0.0))),
              std::string::npos)
        << Text(dlg, cli::TileHeadId(0));
    EXPECT_EQ(static_cast<CProgressCtrl*>(dlg.GetDlgItem(cli::TileBarId(0)))->GetPos(), 0);

    // The failed one is still in its fixture: red, the reason in words, take it out.
    CWnd* failed = dlg.GetDlgItem(cli::TileStateId(1));
    EXPECT_EQ(failed->BackColor(), cli::TileColor(BoardState::Failed));
    const std::string reason = dlg.Shown().Port(1).reason;
    EXPECT_NE(reason.find('3'), std::string::npos) << reason;
    EXPECT_EQ(failed->GetWindowText().rfind(std::string(txt::kStationTileFail), 0), 0u) << failed->GetWindowText();
    EXPECT_NE(failed->GetWindowText().find(reason), std::string::npos);
    EXPECT_TRUE(ShowsSoon(dlg, [](const cli::StationModel& m) { return m.Port(1).remove; }));
    EXPECT_NE(Text(dlg, cli::TileStateId(1)).find(txt::kStationTileRemove.Get()), std::string::npos);

    // No adapter: dark, and what to do about it.
    CWnd* unplugged = dlg.GetDlgItem(cli::TileStateId(2));
    EXPECT_EQ(unplugged->GetWindowText(), std::string(txt::kStationTileUnavailable));
    EXPECT_EQ(unplugged->BackColor(), cli::TileColor(BoardState::Unavailable));
    EXPECT_NE(Text(dlg, cli::TileHeadId(2)).find(dir / "ttyUNPLUGGED"), std::string::npos);

    // The list below the tiles and the totals.
    const std::string list = Text(dlg, cli::IDC_STATION_FAILURES);
    EXPECT_NE(list.find(bad), std::string::npos) << list;
    EXPECT_NE(list.find(reason), std::string::npos) << list;
    EXPECT_EQ(list.find(good), std::string::npos) << list;
    EXPECT_EQ(Text(dlg, cli::IDC_STATION_TOTALS).rfind(Counts(Format(txt::kCliStationTotals, 1u, 1u, 0.0)), 0),
              0u)
        << Text(dlg, cli::IDC_STATION_TOTALS);
    EXPECT_NE(Text(dlg, cli::IDC_STATION_HEADER).find(dir / "log"), std::string::npos);
    EXPECT_EQ(gui::Headless().alerts, 0) << "--quiet keeps the alert off";

    // Every port waits or cannot run: closed without a question.
    dlg.Close();
    EXPECT_TRUE(gui::Headless().boxes.empty());
    EXPECT_TRUE(dlg.Ended());
    checked = true;
  });
  EXPECT_TRUE(checked);
  EXPECT_EQ(code, cli::CLI_EXIT_UPDATED);
  std::map<std::string, std::string> logged;
  for (const json& l : Log()) logged[l.at("port")] = l.at("outcome");
  EXPECT_EQ(logged, (std::map<std::string, std::string>{{good, "updated"}, {bad, "erase_error"}}));
}

// Eight fixtures at once, two of them failing: each tile counts its own
// board, the totals all eight, the list both failures, newest first.
TEST_F(StationWindowTest, EightBoardsAtOnce) {
  options.run.quiet = false;  // the alert is on, as without --quiet
  for (int i = 0; i < 8; ++i) {
    if (i == 2) AddSim({"--fail-erase", "1"});
    else if (i == 5) AddSim({"--fail-program", "4"});
    else AddSim({"--swap-after-finish", "600000"});
  }
  const int code = RunStation([&](CStationDlg& dlg) {
    ASSERT_TRUE(ShowsSoon(dlg, [](const cli::StationModel& m) {
      for (size_t i = 0; i < 8; ++i) {
        const cli::Fixture& p = m.Port(i);
        const bool done = i == 2 || i == 5 ? p.failed == 1 : p.passed == 1 && p.state == BoardState::Waiting;
        if (!done) return false;
      }
      return true;
    }));
    for (size_t i = 0; i < 8; ++i) {
      const bool fails = i == 2 || i == 5;
      const cli::Fixture& p = dlg.Shown().Port(i);
      EXPECT_EQ(p.passed, fails ? 0u : 1u) << i;
      EXPECT_EQ(p.failed, fails ? 1u : 0u) << i;
      const COLORREF back = dlg.GetDlgItem(cli::TileStateId(i))->BackColor();
      // A passed board has left its fixture (grey); a failed one waits to be taken out (red).
      EXPECT_EQ(back, cli::TileColor(fails ? BoardState::Failed : BoardState::Waiting)) << i;
      EXPECT_EQ(dlg.GetDlgItem(cli::TileHeadId(i))->BackColor(), back) << i;
    }
    ASSERT_EQ(dlg.Shown().Failures().size(), 2u);
    const std::string list = Text(dlg, cli::IDC_STATION_FAILURES);
    for (size_t i : {2u, 5u}) EXPECT_NE(list.find(options.ports[i]), std::string::npos) << list;
    EXPECT_EQ(gui::Headless().alerts, 2);
    EXPECT_EQ(Text(dlg, cli::IDC_STATION_TOTALS).rfind(Counts(Format(txt::kCliStationTotals, 6u, 2u, 0.0)), 0), 0u)
        << Text(dlg, cli::IDC_STATION_TOTALS);
    dlg.Close();
  });
  EXPECT_EQ(code, cli::CLI_EXIT_UPDATED);
  EXPECT_EQ(Log().size(), 8u);
}

// Closing while a board is being flashed asks first, No by default; No keeps
// the station going, Yes ends it as Ctrl-C does: that board is recorded as
// interrupted, and the station ends with 130.
TEST_F(StationWindowTest, ClosedWhileFlashingAsksThenEndsAsCtrlC) {
  AddSim({"--baud", "2400"});
  int answer = IDNO;
  gui::Headless().onBox = [&](const gui::ShownBox&) { return answer; };
  const int code = RunStation([&](CStationDlg& dlg) {
    ASSERT_TRUE(ShowsSoon(dlg, [](const cli::StationModel& m) {
      return m.Port(0).state == BoardState::Flashing && m.Port(0).percent > 0;
    }));
    EXPECT_EQ(Text(dlg, cli::TileStateId(0)), Format(txt::kStationTileFlashing, dlg.Shown().Port(0).percent));
    EXPECT_EQ(dlg.GetDlgItem(cli::TileStateId(0))->BackColor(), cli::TileColor(BoardState::Flashing));
    EXPECT_EQ(static_cast<CProgressCtrl*>(dlg.GetDlgItem(cli::TileBarId(0)))->GetPos(),
              dlg.Shown().Port(0).percent);
    dlg.KeyDown(VK_ESCAPE);
    ASSERT_EQ(gui::Headless().boxes.size(), 1u);
    const gui::ShownBox box = gui::Headless().boxes[0];
    EXPECT_EQ(box.text, std::string(txt::kStationQuitWhileFlashing));
    EXPECT_EQ(box.type & MB_TYPEMASK, MB_YESNO);
    EXPECT_NE(box.type & MB_DEFBUTTON2, 0u) << "No is the default";
    EXPECT_FALSE(dlg.Ended());
    answer = IDYES;
    dlg.Close();
    EXPECT_EQ(gui::Headless().boxes.size(), 2u);
    EXPECT_TRUE(dlg.Ended());
  });
  EXPECT_EQ(code, cli::CLI_EXIT_INTERRUPTED);
  const std::vector<json> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("outcome"), "interrupted");
}

// The window shows at most 16 tiles: more ports are refused before any is opened.
TEST_F(StationWindowTest, MoreThanSixteenPortsAreRefused) {
  for (int i = 0; i < 17; ++i) options.ports.push_back(dir / ("tty" + std::to_string(i)));
  bool shown = false;
  EXPECT_EQ(RunStation([&](CStationDlg&) { shown = true; }), cli::CLI_EXIT_USAGE);
  EXPECT_FALSE(shown);
}

}  // namespace

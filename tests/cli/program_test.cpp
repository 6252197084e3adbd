// The program's faces: the window without arguments, the commands without a
// display, help and version everywhere, and the port list.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "app/quillon_dlg.h"
#include "cli/cli.h"
#include "cli/cli_child.h"
#include "cli/cli_fixture.h"
#include "res/resources.h"
#include "support/sim_process.h"

namespace {

const std::string kDemo = RepoPath("examples/demo-firmware.hex");

// No display at all, and a Qt that would abort if anyone started it.
ChildOptions NoDisplay() {
  ChildOptions o;
  o.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  o.env = {{"QT_QPA_PLATFORM", "xcb"}};
  o.timeoutMs = 10000;
  return o;
}

TEST(CliProgram, CommandsRunWithoutADisplayAndTheBareProgramStillMeansTheWindow) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{"ports"}, 0},
      {{"info", kDemo}, 0},
      {{"flash", "--help"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ChildResult r = RunTarnwick(c.args, NoDisplay());
    EXPECT_EQ(r.code, c.code) << r.err;
  }
  // Without arguments it goes for the window, and says that it has none to open
  // (a platform named in QT_QPA_PLATFORM would be taken as a display).
  ChildOptions bare = NoDisplay();
  bare.env.clear();
  bare.unset.push_back("QT_QPA_PLATFORM");
  const ChildResult r = RunTarnwick({}, bare);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("window"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("flash"), std::string::npos) << r.err;
}

// The window lives in a module the program opens only for the window: the
// commands run without it, the program finds it relative to itself (beside
// it, or in ../lib/tarnwick/ as installed), and a missing or broken module is
// told, not a crash.
TEST(CliProgram, TheWindowsModuleIsOpenedOnlyForTheWindowAndFoundRelativeToTheProgram) {
  namespace fs = std::filesystem;
  const fs::path built = std::string(TW_BIN_DIR) + "/tarnwick-qt.so";
  if (!fs::exists(built)) GTEST_SKIP() << "a build without the window's module";
  TempDir dir;
  fs::create_directories(dir / "bin");
  const std::string program = dir / "bin/tarnwick";
  fs::copy_file(std::string(TW_BIN_DIR) + "/tarnwick", program);
  ChildOptions o;
  o.program = program;
  o.env = {{"QT_QPA_PLATFORM", "offscreen"}};
  o.timeoutMs = 10000;

  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"--help"}, {"info", kDemo}}) {
    SCOPED_TRACE(args.front());
    EXPECT_EQ(RunTarnwick(args, o).code, 0) << "no module needed";
  }
  ChildResult r = RunTarnwick({}, o);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "tarnwick: the window's module tarnwick-qt.so is missing: looked for " + dir / "bin/tarnwick-qt.so" +
                       " and " + dir / "bin/../lib/tarnwick/tarnwick-qt.so" +
                       ". Reinstall tarnwick (cmake --install), or use the command line (tarnwick --help), "
                       "which needs no window.\n");

  WriteFile(dir / "bin/tarnwick-qt.so", std::string("not a module"));
  r = RunTarnwick({}, o);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("tarnwick: the window's module " + dir / "bin/tarnwick-qt.so" + " could not be loaded: "),
            std::string::npos) << r.err;
  fs::remove(dir / "bin/tarnwick-qt.so");

  // As installed: the window opens and stays until it is closed (here: killed).
  fs::create_directories(dir / "lib/tarnwick");
  fs::copy_file(built, dir / "lib/tarnwick/tarnwick-qt.so");
  o.timeoutMs = 3000;
  r = RunTarnwick({}, o);
  EXPECT_TRUE(r.timedOut) << "ended with " << r.code << ": " << r.err;
  EXPECT_EQ(r.err.find("module"), std::string::npos) << r.err;
}

TEST(CliProgram, HelpAndVersionEverywhere) {
  const std::string version = version::Text().substr(0, version::Text().find('\n') + 1);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"flash", "--version"},
                                             {"ports", "--version"}, {"info", "--version"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    const ChildResult r = RunTarnwick(args, NoDisplay());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(version, 0), 0u) << r.out;
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {{"--help"}, {"Without arguments tarnwick opens the window", "flash", "ports", "info"}},
      {{"flash", "--help"},
       {"--port PORT", "--baud N", "--parity none|odd|even", "--stop-bits 1|1.5|2", "--timeout SECONDS",
        "--trace PATH", "--quiet", "--json", "  0  updated", "  1  the device reported an erase or programming error",
        "  2  usage", "  3  the port could not be opened", "  4  the file could not be loaded",
        "  5  the image does not fit", "  6  no answer from the device within --timeout"}},
      {{"info", "--help"}, {"--sector-size N", "--flash-size N", "--image-out PATH"}},
      {{"ports", "--help"}, {"one a line"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ChildResult r = RunTarnwick(c.args, NoDisplay());
    EXPECT_EQ(r.code, 0);
    for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

// The list the window would show, in its order, from the window's own code.
TEST(CliProgram, PortsListsWhatTheWindowLists) {
  TempDir dir;
  std::vector<std::unique_ptr<SimProcess>> sims;
  for (int i = 0; i < 3; ++i) {
    sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{},
                                                SimProcess::Env{{"XDG_RUNTIME_DIR", dir.Path()}}));
    ASSERT_FALSE(sims.back()->DevicePath().empty());
  }
  ChildOptions o;
  o.env = {{"XDG_RUNTIME_DIR", dir.Path()}};
  const ChildResult r = RunTarnwick({"ports"}, o);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> listed;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) listed.push_back(line);

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string before = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
  auto dlg = std::make_unique<CQuillonDlg>();
  ASSERT_TRUE(dlg->Create());
  if (saved) ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  std::vector<std::string> window;
  for (int i = 0; i < dlg->m_portCombo.GetCount(); ++i) window.push_back(dlg->m_portCombo.ItemText(i));
  dlg.reset();

  EXPECT_EQ(listed, window);
  for (const auto& sim : sims)
    EXPECT_NE(std::find(listed.begin(), listed.end(), sim->DevicePath()), listed.end()) << sim->DevicePath();
}

// `tarnwick FILE` goes for the window (here: says there is no display to
// open it on), whether the file is there or not; a bare word that names
// neither a command nor a file is a command mistyped.
TEST(CliProgram, AFileAloneOpensTheWindowAndAMistypedCommandDoesNot) {
  TempDir dir;
  WriteFile(dir / "fw.bin", std::vector<uint8_t>(10, 1));
  ChildOptions o = NoDisplay();
  o.env.clear();
  o.unset.push_back("QT_QPA_PLATFORM");
  o.env.push_back({"TARNWICK_LANG", "en"});
  for (const std::string& file : {dir / "fw.bin", dir / "missing.hex", std::string("missing.hex")}) {
    SCOPED_TRACE(file);
    const ChildResult r = RunTarnwick({file}, o);
    EXPECT_EQ(r.code, 1);
    // A build without a window says so instead: it went for the window all the same.
    EXPECT_TRUE(r.err.find("no display") != std::string::npos ||
                r.err.find("this build has no window") != std::string::npos)
        << r.err;
  }
  const ChildResult typo = RunTarnwick({"flsh"}, o);
  EXPECT_EQ(typo.code, cli::CLI_EXIT_USAGE);
  EXPECT_NE(typo.err.find("flsh: no such command"), std::string::npos) << typo.err;
}

}  // namespace

// The command line's system pieces on Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/system.h"
#include "base/platform.h"

namespace {

// The bar is redrawn in place only on a console: NUL is a character device
// that the C runtime's _isatty calls a terminal.
TEST(CliSystem, OnlyAConsoleIsATerminal) {
  TempDir dir;
  WriteFile(dir / "out.txt", std::string());
  for (const std::string& path : {dir / "out.txt", std::string("NUL")}) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_FALSE(cli::IsTerminal(f)) << path;
    std::fclose(f);
  }
}

// One port under several spellings is one port: given twice, it is refused.
// A colon after a COM name is dropped before the port is opened.
TEST(CliSystem, OnePortUnderSeveralSpellings) {
  const std::vector<std::string> spellings = {"COM7", "com7", "\\\\.\\COM7", "COM7:"};
  for (const std::string& a : spellings)
    for (const std::string& b : spellings) EXPECT_EQ(cli::PortKey(a), cli::PortKey(b)) << a << " " << b;
  EXPECT_NE(cli::PortKey("COM7"), cli::PortKey("COM17"));
  EXPECT_EQ(cli::ResolvePort("COM7:"), "COM7");
  EXPECT_EQ(cli::ResolvePort("com12:"), "com12");
  for (const char* kept : {"COM7", "\\\\.\\NUL", ".\\file:"})
    EXPECT_EQ(cli::ResolvePort(kept), kept);
}

// Ctrl-C only marks the run; a closed console ends the program when the
// handler returns, so the handler holds on until the run is closed.
TEST(CliSystem, AClosedConsoleWaitsForTheRunToCloseCtrlCDoesNot) {
  std::optional<cli::InterruptGuard> guard(std::in_place);
  EXPECT_FALSE(cli::InterruptGuard::Interrupted());
  EXPECT_TRUE(cli::HandleConsoleEvent(CTRL_C_EVENT));
  EXPECT_TRUE(cli::InterruptGuard::Interrupted());
  guard.reset();

  guard.emplace();
  EXPECT_FALSE(cli::InterruptGuard::Interrupted());
  std::atomic<bool> returned{false};
  std::thread console([&returned] {
    EXPECT_TRUE(cli::HandleConsoleEvent(CTRL_CLOSE_EVENT));
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cli::InterruptGuard::Interrupted() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(cli::InterruptGuard::Interrupted());
  EXPECT_FALSE(returned);  // the run still holds the port
  guard.reset();           // the run is closed
  console.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(cli::HandleConsoleEvent(0xFFFF));  // not the console's to take
}

// One file under every spelling Windows takes for it; another file, or one
// that is not there, is never the same.
TEST(CliSystem, SameFileKnowsAFileByItsIdentity) {
  TempDir dir;
  WriteFile(dir / "fw.hex", std::string(":00000001FF\n"));
  WriteFile(dir / "other.hex", std::string(":00000001FF\n"));
  ASSERT_EQ(::CreateDirectoryA((dir / "sub").c_str(), nullptr), TRUE);
  ASSERT_EQ(::CreateHardLinkA((dir / "hard.hex").c_str(), (dir / "fw.hex").c_str(), nullptr), TRUE);
  std::string backslashes = dir / "FW.HEX";
  for (char& c : backslashes)
    if (c == '/') c = '\\';
  const std::string file = dir / "fw.hex";
  struct Case {
    std::string other;
    bool same;
  };
  const std::vector<Case> cases = {
      {file, true},
      {backslashes, true},
      {dir / "sub/../fw.hex", true},
      {dir / "hard.hex", true},
      {dir / "other.hex", false},
      {dir / "missing.hex", false},
      {dir / "sub", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(cli::SameFile(file, c.other), c.same);
    EXPECT_EQ(cli::SameFile(c.other, file), c.same);
  }
}

}  // namespace

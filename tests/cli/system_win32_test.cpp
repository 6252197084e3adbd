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
#include "gui/platform.h"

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

}  // namespace

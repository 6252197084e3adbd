// The command line's system pieces on Windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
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

// The command line's system pieces on Windows.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/system.h"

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

}  // namespace

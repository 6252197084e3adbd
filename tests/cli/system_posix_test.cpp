// The command line's system pieces on Linux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "cli/system.h"

namespace {

TEST(CliUtil, PortLinksLeadToTheirDevice) {
  TempDir dir;
  WriteFile(dir / "device", std::string());
  ASSERT_EQ(::symlink((dir / "device").c_str(), (dir / "by-id").c_str()), 0);
  EXPECT_EQ(cli::ResolvePort(dir / "by-id"), dir / "device");
  EXPECT_EQ(cli::ResolvePort("/dev/ttyTWmissing"), "/dev/ttyTWmissing");
}

// The bar is redrawn in place only for a person: never into a file or a
// character device that is no terminal.
TEST(CliSystem, OnlyATerminalIsATerminal) {
  TempDir dir;
  WriteFile(dir / "out.txt", std::string());
  for (const std::string& path : {dir / "out.txt", std::string("/dev/null")}) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_FALSE(cli::IsTerminal(f)) << path;
    std::fclose(f);
  }
}

}  // namespace

// The station's tests run the station in this process; it starts a process
// per port from its own program, as tarnwick does, so this program is also
// tarnwick's command line when started with a command.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/cli.h"
#include "res/language.h"
#include "res/texts.h"

int main(int argc, char** argv) {
  txt::SetLanguage(txt::UserLanguage());
  if (argc > 1 && std::strcmp(argv[1], "station-port") == 0) return cli::Main(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

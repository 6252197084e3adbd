#include <cstring>
#include <iostream>

#include "app/quillon_app.h"
#include "res/resources.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
    std::cout << "tarnwick " << version::kNumeric << "\n";
    return 0;
  }
  theApp.SetProgramPath(argv[0]);
  std::cerr << "tarnwick: the window and the command line are still coming.\n";
  return 0;
}

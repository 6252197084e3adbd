// Runs the simulated device on a pseudo-terminal, on real time.
#pragma once

#include <cstdio>
#include <string>

#include "sim/device.h"

struct SimRunOptions {
  SimOptions device;
  std::string flashIn;     // initial flash content; empty: all 0xFF
  std::string flashOut;    // where the flash goes on exit; empty: nowhere
  std::string reportPath;  // where the JSON report goes on exit; empty: nowhere
  bool exitAfterFinish = false;
};

// Opens the line, registers it as a virtual port, prints the device path as
// the first line on out and serves until the session ends or SIGINT, SIGTERM
// or SIGHUP arrives. Returns the process exit code: 0, or 1 after an error
// told on err.
int RunSimulator(const SimRunOptions& options, std::FILE* out, std::FILE* err);

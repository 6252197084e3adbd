// What the command line asks of the system it runs on; one implementation
// per system (system_posix.cpp, system_win32.cpp). ResolvePort (cli.h) is
// one of them too.
#pragma once

#include <cstdio>
#include <memory>

namespace cli {

// While a guard lives, Ctrl-C (and on Linux a SIGTERM, on Windows a
// Ctrl-Break) only sets Interrupted(): the run is then closed as Close
// would, instead of the program leaving mid-line. Not nested.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  static bool Interrupted();

 private:
  struct Saved;  // the handlers to put back
  std::unique_ptr<Saved> m_saved;
};

// A person's console or terminal is on the other end of file, not a pipe,
// a file or the null device.
bool IsTerminal(std::FILE* file);

}  // namespace cli

// What the command line asks of the system it runs on; one implementation
// per system (system_posix.cpp, system_win32.cpp). ResolvePort (cli.h) is
// one of them too.
#pragma once

#include <cstdio>
#include <memory>

namespace cli {

// While a guard lives, Ctrl-C (and on Linux a SIGTERM, on Windows a
// Ctrl-Break or the console window being closed) only sets Interrupted():
// the run is then closed as Close would, instead of the program leaving
// mid-line. On Windows a closed console ends the program once the guard is
// gone (or after a few seconds). Not nested.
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

// Windows: what the console's handler does with one of its events (CTRL_C_EVENT,
// CTRL_CLOSE_EVENT ...): nonzero when it was taken. Called by the console on
// a thread of its own; the tests call it for the events they cannot cause.
int HandleConsoleEvent(unsigned long event);

// A person's console or terminal is on the other end of file, not a pipe,
// a file or the null device, and it draws the bar's escape sequences.
bool IsTerminal(std::FILE* file);

// While it lives the program's output reaches a person as on Linux: on
// Windows the console shows UTF-8 and, where it can, draws escape sequences,
// and the C runtime writes newlines as they are. Put back afterwards.
class ConsoleSetup {
 public:
  ConsoleSetup();
  ~ConsoleSetup();
  ConsoleSetup(const ConsoleSetup&) = delete;
  ConsoleSetup& operator=(const ConsoleSetup&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> m_saved;
};

}  // namespace cli

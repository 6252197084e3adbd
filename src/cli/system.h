// What the command line asks of the system it runs on; one implementation
// per system (system_posix.cpp, system_win32.cpp). ResolvePort (cli.h) is
// one of them too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// While a guard lives, Ctrl-C (and on Linux a SIGTERM, on Windows a
// Ctrl-Break or the console window being closed) only sets Interrupted():
// the run is then closed as Close would, instead of the program leaving
// mid-line. On Windows a closed console ends the program once the guard is
// gone (or after a few seconds). Not nested.
// wake, if given, is called on a thread of the guard's own once an interrupt
// has come, so that a waiting run need not look for one on a timer. On Linux
// that thread then takes the two signals: they are blocked in the thread that
// makes the guard and in the threads it starts while the guard lives.
class InterruptGuard {
 public:
  explicit InterruptGuard(std::function<void()> wake = nullptr);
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

// This program started again with other arguments, for one port: stdin is
// the null device, stdout and stderr come back through pipes. Read may run on
// other threads than the rest. The child ends when this process does, also
// when it is killed (Linux: the parent-death signal, which follows the
// thread that called Start: call it from the main thread; Windows: a job
// object).
class ChildProcess {
 public:
  enum Stream { Out, Err };
  ChildProcess();
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // false, with the system's reason, when it could not be started.
  bool Start(const std::vector<std::string>& args, std::string* error);
  // Blocks until the child writes or closes the stream: the bytes read, 0 at its end.
  size_t Read(Stream stream, char* buffer, size_t size);
  // Asks it to stop as Ctrl-C would (it closes its run and ends).
  void Interrupt();
  void Kill();
  // Waits for its end: its exit code, 128 + n after signal n.
  int Wait();
  // After Wait: the signal that ended it, 0 when it exited (always on Windows).
  int EndSignal() const;

 private:
  struct Sys;
  std::unique_ptr<Sys> m_sys;
};

// A file several processes append whole lines to.
class AppendFile {
 public:
  AppendFile();
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // false, with the reason, when it cannot be opened for appending or is no
  // regular file (a folder, a FIFO, a device such as /dev/null or NUL).
  bool Open(const std::string& path, std::string* error);
  // The line and its newline at the end, whole or not at all, on the disk
  // before this returns, so that lines of several writers never mix and a
  // full disk leaves no half line; a half line someone else left is ended
  // first. false, with the system's reason, when the line is not in the file
  // (or not on the disk).
  bool Append(const std::string& line, std::string* error);

 private:
  struct Sys;
  std::unique_ptr<Sys> m_sys;
};

// A file-size limit (ulimit -f) makes a write past it fail with EFBIG, as a
// full disk does, instead of ending the program (Linux; nothing elsewhere).
void IgnoreFileSizeSignal();
// Both name one file that exists, whatever the spelling: through a link, a
// second hard link or a relative path (Linux: device and inode; Windows: the
// volume and the file's index).
bool SameFile(const std::string& a, const std::string& b);

// This computer's name.
std::string HostName();
// Now, as ISO 8601 in UTC: "2026-12-17T08:30:05Z".
std::string UtcNow();
// Now, the local time of day: "14:02:31".
std::string LocalTimeOfDay();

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

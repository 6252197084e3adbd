#include <io.h>

#include <atomic>
#include <string>

#include "cli/cli.h"
#include "cli/system.h"
#include "gui/platform.h"

namespace cli {

namespace {
std::atomic<bool> g_interrupted{false};

// Runs on a thread of its own that the console starts.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  g_interrupted = true;
  return TRUE;
}
}  // namespace

struct InterruptGuard::Saved {};

InterruptGuard::InterruptGuard() : m_saved(new Saved) {
  g_interrupted = false;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard() { ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

bool InterruptGuard::Interrupted() { return g_interrupted; }

// _isatty is also true for NUL; only a console has a console mode.
bool IsTerminal(std::FILE* file) {
  const intptr_t h = ::_get_osfhandle(::_fileno(file));
  DWORD mode = 0;
  return h != -1 && ::GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode) != 0;
}

// COM ports have no links to follow: the name is the port.
std::string ResolvePort(const std::string& port) { return port; }

}  // namespace cli

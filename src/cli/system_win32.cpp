#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>

#include "cli/cli.h"
#include "cli/system.h"
#include "gui/platform.h"

namespace cli {

namespace {

// Windows ends the program this long after a closed console's event at the
// latest; the run must be closed before that.
constexpr DWORD kCloseGraceMs = 4500;

std::atomic<bool> g_interrupted{false};
// Set once the guarded run is closed: a closed console's event waits for it.
HANDLE g_runClosed = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event); }

HANDLE ConsoleOf(std::FILE* file) {
  const intptr_t h = ::_get_osfhandle(::_fileno(file));
  DWORD mode = 0;
  if (h == -1 || !::GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode)) return nullptr;
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

int HandleConsoleEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_interrupted = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The program ends when this returns: first let the run close the
      // port and say how it ended.
      g_interrupted = true;
      if (g_runClosed != nullptr) ::WaitForSingleObject(g_runClosed, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

struct InterruptGuard::Saved {};

InterruptGuard::InterruptGuard() : m_saved(new Saved) {
  g_interrupted = false;
  if (g_runClosed == nullptr) g_runClosed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  else ::ResetEvent(g_runClosed);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard() {
  // Released before the handler is taken away, which may wait for it.
  if (g_runClosed != nullptr) ::SetEvent(g_runClosed);
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool InterruptGuard::Interrupted() { return g_interrupted; }

// _isatty is also true for NUL; only a console has a console mode. A console
// that cannot draw escape sequences gets lines, as a pipe does.
bool IsTerminal(std::FILE* file) {
  HANDLE console = ConsoleOf(file);
  DWORD mode = 0;
  return console != nullptr && ::GetConsoleMode(console, &mode) &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

struct ConsoleSetup::Saved {
  UINT outputCodePage = 0;
  HANDLE consoles[2] = {nullptr, nullptr};  // stdout, stderr
  DWORD modes[2] = {0, 0};
  int textModes[2] = {-1, -1};
};

ConsoleSetup::ConsoleSetup() : m_saved(new Saved) {
  Saved& s = *m_saved;
  // The texts are UTF-8.
  s.outputCodePage = ::GetConsoleOutputCP();
  if (s.outputCodePage != 0 && s.outputCodePage != CP_UTF8) ::SetConsoleOutputCP(CP_UTF8);
  std::FILE* files[2] = {stdout, stderr};
  for (int i = 0; i < 2; ++i) {
    std::fflush(files[i]);
    // Text mode would put a CR before every newline of a pipe or a file.
    s.textModes[i] = ::_setmode(::_fileno(files[i]), _O_BINARY);
    HANDLE console = ConsoleOf(files[i]);
    if (console == nullptr || !::GetConsoleMode(console, &s.modes[i])) continue;
    s.consoles[i] = console;
    // Fails on consoles older than Windows 10: IsTerminal then says no.
    ::SetConsoleMode(console, s.modes[i] | ENABLE_PROCESSED_OUTPUT |
                                  ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

ConsoleSetup::~ConsoleSetup() {
  Saved& s = *m_saved;
  std::FILE* files[2] = {stdout, stderr};
  for (int i = 0; i < 2; ++i) {
    std::fflush(files[i]);
    if (s.consoles[i] != nullptr) ::SetConsoleMode(s.consoles[i], s.modes[i]);
    if (s.textModes[i] != -1) ::_setmode(::_fileno(files[i]), s.textModes[i]);
  }
  if (s.outputCodePage != 0 && s.outputCodePage != CP_UTF8) ::SetConsoleOutputCP(s.outputCodePage);
}

// COM ports have no links to follow: the name is the port.
std::string ResolvePort(const std::string& port) { return port; }

}  // namespace cli

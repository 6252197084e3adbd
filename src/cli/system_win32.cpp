#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>

#include "cli/cli.h"
#include "cli/system.h"
#include "base/platform.h"
#include "base/text_win32.h"
#include "res/texts.h"
#include "serial/win32/port_discovery_win32.h"

namespace cli {

namespace {

std::atomic<bool> g_interrupted{false};
// Set once the guarded run is closed: a closed console's event waits for it.
HANDLE g_runClosed = nullptr;
// A port's process: the event its parent sets to stop it, as Ctrl-C would.
// A console's Ctrl-C does not reach a child that has none (under Wine never).
std::atomic<HANDLE> g_stopEvent{nullptr};

// What the guard calls once an interrupt has come; read on the console's thread.
std::atomic<std::function<void()>*> g_wake{nullptr};

void Wake() {
  if (std::function<void()>* wake = g_wake) (*wake)();
}

VOID CALLBACK OnStopEvent(PVOID, BOOLEAN) {
  g_interrupted = true;
  Wake();
}

std::wstring StopEventName(DWORD pid) { return L"Local\\tarnwick-stop-" + std::to_wstring(pid); }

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
      Wake();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The program ends when this returns: first let the run close the
      // port and say how it ended.
      g_interrupted = true;
      Wake();
      if (g_runClosed != nullptr) ::WaitForSingleObject(g_runClosed, CLI_CONSOLE_CLOSE_GRACE_MS);
      return TRUE;
    default:
      return FALSE;
  }
}

struct InterruptGuard::Saved {
  std::function<void()> wake;
  HANDLE stopWait = nullptr;
};

InterruptGuard::InterruptGuard(std::function<void()> wake) : m_saved(new Saved) {
  g_interrupted = false;
  m_saved->wake = std::move(wake);
  if (m_saved->wake) g_wake = &m_saved->wake;
  if (g_runClosed == nullptr) g_runClosed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  else ::ResetEvent(g_runClosed);
  // There is one only when a parent started this process for a port.
  g_stopEvent = ::OpenEventW(SYNCHRONIZE, FALSE, StopEventName(::GetCurrentProcessId()).c_str());
  if (HANDLE stop = g_stopEvent; stop != nullptr && m_saved->wake)
    ::RegisterWaitForSingleObject(&m_saved->stopWait, stop, OnStopEvent, nullptr, INFINITE,
                                  WT_EXECUTEONLYONCE);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptGuard::~InterruptGuard() {
  // Released before the handler is taken away, which may wait for it.
  if (g_runClosed != nullptr) ::SetEvent(g_runClosed);
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  // Waits for a callback under way: nothing calls the wake after this.
  if (m_saved->stopWait != nullptr) ::UnregisterWaitEx(m_saved->stopWait, INVALID_HANDLE_VALUE);
  g_wake = nullptr;
  if (HANDLE stop = g_stopEvent.exchange(nullptr)) ::CloseHandle(stop);
}

bool InterruptGuard::Interrupted() {
  if (g_interrupted) return true;
  HANDLE stop = g_stopEvent;
  if (stop != nullptr && ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) g_interrupted = true;
  return g_interrupted;
}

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

// COM ports have no links to follow: the name is the port. A colon after a
// device's name (COM7:, as old tools write it) is no part of it.
std::string ResolvePort(const std::string& port) {
  if (port.size() > 1 && port.back() == ':' && PortIdentity(port) != port)
    return port.substr(0, port.size() - 1);
  return port;
}

std::string PortKey(const std::string& port) { return PortIdentity(port); }

namespace {

// One argument as the C runtime's parser reads it back: quotes around it,
// backslashes doubled only where a quote follows them.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!line->empty()) *line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line->append(backslashes * 2 + 1, L'\\');
    else line->append(backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

void CloseIfOpen(HANDLE* h) {
  if (*h != nullptr && *h != INVALID_HANDLE_VALUE) ::CloseHandle(*h);
  *h = nullptr;
}

// The job every port's process is put in: when this process ends, killed
// or not, the system closes the job's last handle and ends them. Never closed.
HANDLE ChildrenJob() {
  static HANDLE job = [] {
    HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (j != nullptr && !::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits,
                                                   sizeof limits)) {
      ::CloseHandle(j);
      j = nullptr;
    }
    return j;
  }();
  return job;
}

}  // namespace

struct ChildProcess::Sys {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  HANDLE stop = nullptr;  // the child's stop event, named for its pid
  bool reaped = false;
  int code = -1;
};

ChildProcess::ChildProcess() : m_sys(new Sys) {}

ChildProcess::~ChildProcess() {
  if (m_sys->process != nullptr && !m_sys->reaped) {
    Kill();
    Wait();
  }
  CloseIfOpen(&m_sys->process);
  CloseIfOpen(&m_sys->out);
  CloseIfOpen(&m_sys->err);
  CloseIfOpen(&m_sys->stop);
}

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
  wchar_t self[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) {
    *error = gui::SystemErrorText(::GetLastError());
    return false;
  }
  // Only the child's ends are inherited; the parent's stay its own.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0) || nul == INVALID_HANDLE_VALUE) {
    *error = gui::SystemErrorText(::GetLastError());
    CloseIfOpen(&outRead);
    CloseIfOpen(&outWrite);
    CloseIfOpen(&errRead);
    CloseIfOpen(&errWrite);
    CloseIfOpen(&nul);
    return false;
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  std::wstring line;
  AppendQuoted(&line, self);
  for (const std::string& a : args) AppendQuoted(&line, gui::WideFromUtf8(a));
  // The handles the child gets, and no others of ours.
  HANDLE handles[] = {nul, outWrite, errWrite};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> listBuffer(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
  bool ok = ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                        sizeof handles, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul;
  si.StartupInfo.hStdOutput = outWrite;
  si.StartupInfo.hStdError = errWrite;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // A group of its own: the console's Ctrl-C reaches this process, which
  // stops each child itself. Suspended until it is in the job and its stop
  // event exists, so that neither can come too late.
  ok = ok && ::CreateProcessW(self, &line[0], nullptr, nullptr, TRUE,
                              CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED |
                                  EXTENDED_STARTUPINFO_PRESENT,
                              nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD lastError = ::GetLastError();
  HANDLE stop = nullptr;
  if (ok) {
    // Without the job (a system that refuses it) the child still runs, as
    // it always did; without its stop event it could not be stopped.
    if (HANDLE job = ChildrenJob()) ::AssignProcessToJobObject(job, pi.hProcess);
    stop = ::CreateEventW(nullptr, TRUE, FALSE, StopEventName(pi.dwProcessId).c_str());
    ok = stop != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS;
    if (!ok) {
      lastError = ::GetLastError();
      ::TerminateProcess(pi.hProcess, CLI_EXIT_INTERRUPTED);
      ::WaitForSingleObject(pi.hProcess, INFINITE);
      ::CloseHandle(pi.hThread);
      ::CloseHandle(pi.hProcess);
      CloseIfOpen(&stop);
    }
  }
  if (size > 0) ::DeleteProcThreadAttributeList(list);
  CloseIfOpen(&outWrite);
  CloseIfOpen(&errWrite);
  CloseIfOpen(&nul);
  if (!ok) {
    *error = gui::SystemErrorText(lastError);
    CloseIfOpen(&outRead);
    CloseIfOpen(&errRead);
    return false;
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  m_sys->stop = stop;
  m_sys->process = pi.hProcess;
  m_sys->pid = pi.dwProcessId;
  m_sys->out = outRead;
  m_sys->err = errRead;
  return true;
}

size_t ChildProcess::Read(Stream stream, char* buffer, size_t size) {
  HANDLE h = stream == Out ? m_sys->out : m_sys->err;
  DWORD n = 0;
  // A broken pipe is the child's end of it.
  if (!::ReadFile(h, buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
  return n;
}

void ChildProcess::Interrupt() {
  if (m_sys->process != nullptr && !m_sys->reaped && m_sys->stop != nullptr)
    ::SetEvent(m_sys->stop);
}

void ChildProcess::Kill() {
  if (m_sys->process != nullptr && !m_sys->reaped) ::TerminateProcess(m_sys->process, 137);
}

int ChildProcess::Wait() {
  if (m_sys->process == nullptr) return -1;
  if (m_sys->reaped) return m_sys->code;
  ::WaitForSingleObject(m_sys->process, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(m_sys->process, &code);
  m_sys->reaped = true;
  m_sys->code = static_cast<int>(code);
  return m_sys->code;
}

// Windows ends a process with a code, never a signal.
int ChildProcess::EndSignal() const { return 0; }

struct AppendFile::Sys {
  HANDLE file = INVALID_HANDLE_VALUE;
  // The last line failed after some of it was written: the next starts afresh.
  bool broken = false;
};

AppendFile::AppendFile() : m_sys(new Sys) {}

AppendFile::~AppendFile() {
  if (m_sys->file != INVALID_HANDLE_VALUE) ::CloseHandle(m_sys->file);
}

bool AppendFile::Open(const std::string& path, std::string* error) {
  const std::wstring wide = gui::WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = txt::kCliNotRegularFile.Get();
    return false;
  }
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end
  // as one piece, as O_APPEND does.
  m_sys->file = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_sys->file == INVALID_HANDLE_VALUE) {
    *error = gui::SystemErrorText(::GetLastError());
    return false;
  }
  // NUL, a console or a pipe takes lines that are never kept.
  if (::GetFileType(m_sys->file) != FILE_TYPE_DISK) {
    ::CloseHandle(m_sys->file);
    m_sys->file = INVALID_HANDLE_VALUE;
    *error = txt::kCliNotRegularFile.Get();
    return false;
  }
  return true;
}

bool AppendFile::Append(const std::string& line, std::string* error) {
  const std::string whole = (m_sys->broken ? "\n" : "") + line + "\n";
  DWORD written = 0;
  if (!::WriteFile(m_sys->file, whole.data(), static_cast<DWORD>(whole.size()), &written,
                   nullptr) ||
      written != whole.size()) {
    const DWORD err = ::GetLastError();
    *error = gui::SystemErrorText(err != ERROR_SUCCESS ? err : ERROR_DISK_FULL);
    // Append-only access cannot take bytes back: the next line starts on
    // a line of its own instead of being glued to this half.
    if (written > 0) m_sys->broken = true;
    return false;
  }
  m_sys->broken = false;
  if (!::FlushFileBuffers(m_sys->file)) {
    *error = gui::SystemErrorText(::GetLastError());
    return false;
  }
  return true;
}

// Windows has no such signal: a write past a quota fails by itself.
void IgnoreFileSizeSignal() {}

namespace {

// The file's identity: its volume and index, which every name of it shares.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  const std::wstring wide = gui::WideFromUtf8(path);
  if (wide.empty()) return false;
  // No access asked for: a file another program holds open still answers.
  const HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const BOOL ok = ::GetFileInformationByHandle(h, info);
  ::CloseHandle(h);
  return ok != FALSE;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return std::string();
  return gui::Utf8FromWide(name, size);
}

// Now in UTC or local time, in strftime's format.
static std::string Now(const char* format, bool local) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (local) ::localtime_s(&tm, &now);
  else ::gmtime_s(&tm, &now);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

std::string UtcNow() { return Now("%Y-%m-%dT%H:%M:%SZ", false); }

std::string LocalTimeOfDay() { return Now("%H:%M:%S", true); }

}  // namespace cli

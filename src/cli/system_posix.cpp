#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/cli.h"
#include "cli/system.h"

namespace cli {

namespace {
std::atomic<bool> g_interrupted{false};
void OnInterrupt(int) { g_interrupted = true; }
}  // namespace

struct InterruptGuard::Saved {
  struct sigaction interrupt, terminate;
};

InterruptGuard::InterruptGuard() : m_saved(new Saved) {
  g_interrupted = false;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &m_saved->interrupt);
  ::sigaction(SIGTERM, &sa, &m_saved->terminate);
}

InterruptGuard::~InterruptGuard() {
  ::sigaction(SIGINT, &m_saved->interrupt, nullptr);
  ::sigaction(SIGTERM, &m_saved->terminate, nullptr);
}

bool InterruptGuard::Interrupted() { return g_interrupted; }

bool IsTerminal(std::FILE* file) { return ::isatty(::fileno(file)) == 1; }

// A terminal here takes UTF-8 and escape sequences as they are.
struct ConsoleSetup::Saved {};
ConsoleSetup::ConsoleSetup() = default;
ConsoleSetup::~ConsoleSetup() = default;

std::string ResolvePort(const std::string& port) {
  char resolved[PATH_MAX];
  if (::realpath(port.c_str(), resolved) == nullptr) return port;
  return resolved;
}

struct ChildProcess::Sys {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool reaped = false;
  int code = -1;
};

ChildProcess::ChildProcess() : m_sys(new Sys) {}

ChildProcess::~ChildProcess() {
  if (m_sys->pid > 0 && !m_sys->reaped) {
    Kill();
    Wait();
  }
  if (m_sys->out >= 0) ::close(m_sys->out);
  if (m_sys->err >= 0) ::close(m_sys->err);
}

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
  // Close-on-exec: a child holding another's pipe would keep it from ending.
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  const std::string self = "/proc/self/exe";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("tarnwick"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    *error = std::strerror(rc);
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  m_sys->pid = pid;
  m_sys->out = out[0];
  m_sys->err = err[0];
  return true;
}

size_t ChildProcess::Read(Stream stream, char* buffer, size_t size) {
  const int fd = stream == Out ? m_sys->out : m_sys->err;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void ChildProcess::Interrupt() {
  if (m_sys->pid > 0 && !m_sys->reaped) ::kill(m_sys->pid, SIGINT);
}

void ChildProcess::Kill() {
  if (m_sys->pid > 0 && !m_sys->reaped) ::kill(m_sys->pid, SIGKILL);
}

int ChildProcess::Wait() {
  if (m_sys->pid <= 0) return -1;
  if (m_sys->reaped) return m_sys->code;
  int status = 0;
  while (::waitpid(m_sys->pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  m_sys->reaped = true;
  m_sys->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return m_sys->code;
}

struct AppendFile::Sys {
  int fd = -1;
};

AppendFile::AppendFile() : m_sys(new Sys) {}

AppendFile::~AppendFile() {
  if (m_sys->fd >= 0) ::close(m_sys->fd);
}

bool AppendFile::Open(const std::string& path, std::string* error) {
  m_sys->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (m_sys->fd < 0) *error = std::strerror(errno);
  return m_sys->fd >= 0;
}

bool AppendFile::Append(const std::string& line, std::string* error) {
  const std::string whole = line + "\n";
  // O_APPEND puts one write at the end as a whole; a short write would split
  // the line, so it counts as a failure rather than being continued.
  const ssize_t n = ::write(m_sys->fd, whole.data(), whole.size());
  if (n != static_cast<ssize_t>(whole.size())) {
    *error = n < 0 ? std::strerror(errno) : "short write";
    return false;
  }
  if (::fsync(m_sys->fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string HostName() {
  char name[256] = "";
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace cli

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>

#include "cli/cli.h"
#include "cli/system.h"
#include "res/texts.h"

namespace cli {

namespace {
std::atomic<bool> g_interrupted{false};
// The write end of the guard's pipe: a signal handler may write, not notify.
std::atomic<int> g_wakeFd{-1};
void OnInterrupt(int) {
  const int saved = errno;
  g_interrupted = true;
  const int fd = g_wakeFd;
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

struct InterruptGuard::Saved {
  struct sigaction interrupt, terminate;
  int pipe[2] = {-1, -1};
  // With a waker the signals are blocked and read from this descriptor: a
  // handler's run can be put off (a sanitizer's runtime does) until after
  // the one wait it was meant to end.
  int signals = -1;
  sigset_t mask;  // this thread's, before the guard
  std::thread waker;

  // A signal still pending then goes to the handler: it must still be in place.
  void StopTakingSignals() {
    if (signals < 0) return;
    ::close(signals);
    signals = -1;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  }
};

InterruptGuard::InterruptGuard(std::function<void()> wake) : m_saved(new Saved) {
  g_interrupted = false;
  Saved& s = *m_saved;
  // The handler first: a thread that does not block the signals still sees them.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &s.interrupt);
  ::sigaction(SIGTERM, &sa, &s.terminate);
  if (!wake || ::pipe2(s.pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Threads started from here on (the reader) inherit the mask.
  const sigset_t set = InterruptSignals();
  if (::pthread_sigmask(SIG_BLOCK, &set, &s.mask) == 0) {
    s.signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (s.signals < 0) ::pthread_sigmask(SIG_SETMASK, &s.mask, nullptr);
  }
  try {
    s.waker = std::thread([pipe = s.pipe[0], signals = s.signals, wake = std::move(wake)] {
      for (;;) {
        pollfd p[2] = {{pipe, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        bool woken = false;
        if (p[0].revents != 0) {
          char byte = 0;
          const ssize_t n = ::read(pipe, &byte, 1);
          if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          if (n <= 0 || byte == 0) return;  // the guard's end
          woken = true;
        }
        if (p[1].revents != 0) {
          signalfd_siginfo info;
          while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            g_interrupted = true;
            woken = true;
          }
        }
        if (woken) wake();
      }
    });
    g_wakeFd = s.pipe[1];
  } catch (const std::system_error&) {
    // Without the thread a run looks for an interrupt at each message only,
    // and the handler must see the signals.
    s.StopTakingSignals();
  }
}

InterruptGuard::~InterruptGuard() {
  Saved& s = *m_saved;
  g_wakeFd = -1;
  if (s.waker.joinable()) {
    // A zero byte ends the waker; a pipe too full for it, its end of file.
    const char stop = 0;
    ssize_t n;
    while ((n = ::write(s.pipe[1], &stop, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) {
      ::close(s.pipe[1]);
      s.pipe[1] = -1;
    }
    s.waker.join();
  }
  s.StopTakingSignals();
  ::sigaction(SIGINT, &s.interrupt, nullptr);
  ::sigaction(SIGTERM, &s.terminate, nullptr);
  for (int fd : s.pipe)
    if (fd >= 0) ::close(fd);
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

std::string PortKey(const std::string& port) { return ResolvePort(port); }

struct ChildProcess::Sys {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool reaped = false;
  int code = -1;
  int signal = 0;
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

namespace {

// In the child between fork and exec: fd becomes target, open across exec.
void MoveTo(int fd, int target) {
  if (fd == target) ::fcntl(fd, F_SETFD, 0);
  else ::dup2(fd, target);
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error) {
  // Close-on-exec: a child holding another's pipe would keep it from ending.
  // The third pipe only carries an exec failure back; exec closes it.
  int out[2], err[2], failed[2];
  int* pipes[] = {out, err, failed};
  for (int i = 0; i < 3; ++i) {
    if (::pipe2(pipes[i], O_CLOEXEC) == 0) continue;
    *error = std::strerror(errno);
    for (int j = 0; j < i; ++j) {
      ::close(pipes[j][0]);
      ::close(pipes[j][1]);
    }
    return false;
  }
  // All the child needs is made before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("tarnwick"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const sigset_t interrupts = InterruptSignals();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A guard's blocked signals must not follow: the child ends on them.
    ::sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
    // A child must not outlive this process and hold its port: the parent's
    // end is its SIGTERM, which closes a run as Ctrl-C does. The parent may
    // have gone before the request took hold.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(CLI_EXIT_INTERRUPTED);
    const int nul = ::open("/dev/null", O_RDONLY);
    if (nul >= 0) MoveTo(nul, 0);
    MoveTo(out[1], 1);
    MoveTo(err[1], 2);
    ::execve("/proc/self/exe", argv.data(), environ);
    const int e = errno;
    (void)!::write(failed[1], &e, sizeof e);
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(out[1]);
  ::close(err[1]);
  ::close(failed[1]);
  int execError = 0;
  if (pid > 0) {
    ssize_t n;
    while ((n = ::read(failed[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof execError)) execError = 0;
  }
  ::close(failed[0]);
  if (pid < 0 || execError != 0) {
    *error = std::strerror(pid < 0 ? forkError : execError);
    if (pid > 0)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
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
  m_sys->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  m_sys->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + m_sys->signal;
  return m_sys->code;
}

int ChildProcess::EndSignal() const { return m_sys->reaped ? m_sys->signal : 0; }

struct AppendFile::Sys {
  int fd = -1;
};

AppendFile::AppendFile() : m_sys(new Sys) {}

AppendFile::~AppendFile() {
  if (m_sys->fd >= 0) ::close(m_sys->fd);
}

bool AppendFile::Open(const std::string& path, std::string* error) {
  // A FIFO without a reader would block the open for ever, a terminal or
  // /dev/null takes lines that are never kept: only a file is a log.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = txt::kCliNotRegularFile.Get();
    return false;
  }
  // Read too, to see whether the last line ends (Append).
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | flags, 0644);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // What was swapped in since the look above.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = txt::kCliNotRegularFile.Get();
    return false;
  }
  m_sys->fd = fd;
  return true;
}

bool AppendFile::Append(const std::string& line, std::string* error) {
  const int fd = m_sys->fd;
  // Every writer of the log takes the lock, so the end of the file stays
  // where this one saw it until its line is whole or taken back.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) break;
  struct stat st;
  const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  // A line left half written (a writer killed, or one whose undo failed)
  // must not swallow this one.
  char last = '\n';
  std::string whole;
  if (before > 0 && ::pread(fd, &last, 1, before - 1) == 1 && last != '\n') whole = "\n";
  whole += line + "\n";
  // Under the lock the rest of a short write still joins its beginning.
  size_t done = 0;
  int err = 0;
  while (done < whole.size()) {
    const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      err = n < 0 ? errno : EIO;
      break;
    }
  }
  bool ok = err == 0;
  if (!ok) {
    // A full disk or a size limit: what got in is taken back.
    *error = std::strerror(err);
    if (done > 0 && before >= 0) (void)!::ftruncate(fd, before);
  } else if (::fsync(fd) != 0) {
    *error = std::strerror(errno);
    ok = false;
  }
  ::flock(fd, LOCK_UN);
  return ok;
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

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

// Now in UTC or local time, in strftime's format.
static std::string Now(const char* format, bool local) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (local) ::localtime_r(&now, &tm);
  else ::gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

std::string UtcNow() { return Now("%Y-%m-%dT%H:%M:%SZ", false); }

std::string LocalTimeOfDay() { return Now("%H:%M:%S", true); }

}  // namespace cli

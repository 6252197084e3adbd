/*
 * Runs the simulator with its stdout and stderr on pipes, takes the device path from the first and
 * collects error text from the second. Only Wait reaps the child; it stores the result in
 * m_status, and from then on Signal and Wait no longer touch the pid, which the system may give to
 * another process. The destructor uses the same two methods to end a child that still runs.
 */
#include "support/sim_process.h"

#include "support/spawn_args.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

using Clock = std::chrono::steady_clock;

SimProcess::SimProcess(const std::vector<std::string>& args, const Env& env, int timeoutMs) {
  SpawnArgs spawn = MakeSpawnArgs(std::string(TW_BIN_DIR) + "/tarnwick-sim", args, env);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps 1 and 2 while the
  // original pipe ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  m_pid = SpawnClean(spawn, &fa);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; with them open, reading would never see the end of
  // file when the child exits.
  m_out = out[0];
  m_err = err[0];
  if (m_pid < 0) return;

  // The first line is the device path.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  // The path may arrive in pieces, so they are gathered until a newline shows up.
  while (line.find('\n') == std::string::npos && MsLeft(deadline) > 0) {
    pollfd p{m_out, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n <= 0) break;  // it ended without a path
    line.append(buf, static_cast<size_t>(n));
  }
  size_t nl = line.find('\n');
  if (nl != std::string::npos) m_path = line.substr(0, nl);
}

SimProcess::~SimProcess() {
  if (m_pid > 0 && !m_status) {
    Signal(SIGTERM);
    if (!Wait(5000)) {
      Signal(SIGKILL);
      Wait(5000);
    }
  }
  if (m_out >= 0) ::close(m_out);
  if (m_err >= 0) ::close(m_err);
}

bool SimProcess::Signal(int sig) const {
  return m_pid > 0 && !m_status && ::kill(m_pid, sig) == 0;
}

void SimProcess::Drain(int fd, std::string* into) {
  if (fd < 0) return;
  char buf[1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout takes only what is there and never waits for a child that keeps the pipe
    // open.
    if (::poll(&p, 1, 0) <= 0) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into->append(buf, static_cast<size_t>(n));
  }
}

std::optional<int> SimProcess::Wait(int timeoutMs) {
  if (m_status || m_pid <= 0) return m_status;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 143.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      Drain(m_err, &m_errors);
      return m_status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (MsLeft(deadline) == 0) return std::nullopt;
    // Wake on the child's stderr closing, or look again shortly.
    pollfd p{m_err, POLLIN, 0};
    ::poll(&p, 1, 5);
    // Emptying the pipe during the wait keeps a child with much to say from blocking on a full
    // one.
    if (p.revents & POLLIN) Drain(m_err, &m_errors);
  }
}

/*
 * Starts the program with stdout on a pipe and stderr on a pipe or pseudo-terminal, and collects
 * both while it runs. One loop reads the output, calls the test's hooks, and checks for the
 * child's end and the deadline. The parent closes its write ends right after the start, since
 * otherwise the end of output would never be seen. Whatever is still buffered is drained after the
 * child has ended.
 */
#include "cli/cli_child.h"

#include "support/spawn_args.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there; false once the other end has closed.
bool Pump(int fd, std::string* into) {
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    into->append(buf, static_cast<size_t>(n));
    return true;
  }
  // 0 bytes means the other end closed. Other errors count as closed too, such as the EIO that a
  // Linux pseudo-terminal gives once its last user is gone.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

// Relies on non-blocking descriptors: it stops when nothing is waiting, even if a grandchild still
// holds the other end.
void Drain(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

ChildResult RunTarnwick(const std::vector<std::string>& args, const ChildOptions& options) {
  ChildResult result;
  // English unless a test asks otherwise: what the host's locale says must
  // not change what a test reads.
  std::vector<std::pair<std::string, std::string>> env{{"TARNWICK_LANG", "en"}};
  env.insert(env.end(), options.env.begin(), options.env.end());
  const std::string program =
      options.program.empty() ? std::string(TW_BIN_DIR) + "/tarnwick" : options.program;
  std::vector<std::string> shell;
  if (options.fileSizeBlocks > 0) {
    // The program becomes $0 and its arguments "$@", so no quoting is needed. exec keeps the pid,
    // so signals and waitpid reach the program itself. A value of 8 limits files to 4096 bytes.
    shell = {"-c", "ulimit -f " + std::to_string(options.fileSizeBlocks) + " && exec \"$0\" \"$@\"",
             program};
    shell.insert(shell.end(), args.begin(), args.end());
  }
  SpawnArgs spawn = shell.empty() ? MakeSpawnArgs(program, args, env, options.unset)
                                  : MakeSpawnArgs("/bin/sh", shell, env, options.unset);
  int out[2], err[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the child; the dup2 copies made below stay open
  // in it.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  int master = -1;
  std::string terminal;
  if (options.stderrTerminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0)
      return result;
    terminal = name;
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    return result;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (options.stderrTerminal)
    posix_spawn_file_actions_addopen(&fa, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  else
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  const auto start = Clock::now();
  pid_t pid = SpawnClean(spawn, &fa);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  const int errFd = options.stderrTerminal ? master : err[0];
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(errFd, F_SETFL, O_NONBLOCK);

  const auto deadline = start + std::chrono::milliseconds(options.timeoutMs);
  bool outOpen = true, errOpen = true;
  int status = 0;
  // A failed start skips the loop and leaves the code at -1.
  bool ended = pid < 0;
  bool interrupted = false;
  while (!ended) {
    // poll ignores an entry whose descriptor is -1. Its 5 ms limit keeps the hooks and the
    // deadline checked while the child is silent.
    pollfd p[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
    ::poll(p, 2, 5);
    if (outOpen && p[0].revents) outOpen = Pump(out[0], &result.out);
    if (errOpen && p[1].revents) errOpen = Pump(errFd, &result.err);
    if (options.watch) options.watch(pid, result.out, result.err);
    if (options.interruptWhen && !interrupted && options.interruptWhen(result.out)) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // An end by SIGINT, signal 2, gives 130.
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (MsLeft(deadline) == 0) {
      // The code stays -1; the blocking waitpid after the kill reaps the child.
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      ended = true;
    }
  }
  // What the child wrote just before it ended: its ends are closed now.
  if (outOpen) Drain(out[0], &result.out);
  if (errOpen) Drain(errFd, &result.err);
  ::close(out[0]);
  ::close(errFd);
  return result;
}

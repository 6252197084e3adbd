#include "sim/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "sim/virtual_port.h"

namespace {

volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int sig) { g_stopSignal = sig; }

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr SimNanos DRAIN_LIMIT_NS = 1000 * SIM_NS_PER_MS;  // for the tool to read the last reply
// Written bytes reach the tool's read queue through a kernel work item, so an
// empty queue right after the write proves nothing.
constexpr SimNanos DRAIN_GRACE_NS = 50 * SIM_NS_PER_MS;
constexpr SimNanos DRAIN_STEP_NS = 1 * SIM_NS_PER_MS;

SimNanos Now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<SimNanos>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

timespec ToTimespec(SimNanos ns) {
  if (ns < 0) ns = 0;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// Both ends of a pseudo-terminal. The device end stays open here for the
// whole run: without it the master reads EIO until the tool opens the port,
// and again each time the tool closes it.
class PtyLine {
 public:
  PtyLine() = default;
  ~PtyLine() { Close(); }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  int Open(std::string* error) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_master < 0) return Fail(error, "posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return Fail(error, "unlockpt");
    char name[128];
    if (::ptsname_r(m_master, name, sizeof name) != 0) return Fail(error, "ptsname");
    m_path = name;
    m_held = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_held < 0) return Fail(error, m_path.c_str());
    // Binary data must pass untouched, and nothing may echo back to the tool.
    termios t{};
    if (::tcgetattr(m_held, &t) != 0) return Fail(error, "tcgetattr");
    ::cfmakeraw(&t);
    if (::tcsetattr(m_held, TCSANOW, &t) != 0) return Fail(error, "tcsetattr");
    return 0;
  }

  void Close() {
    if (m_held >= 0) ::close(m_held);
    if (m_master >= 0) ::close(m_master);
    m_held = m_master = -1;
  }

  // Bytes waiting at the tool's end, not yet read by it.
  int UnreadByTool() const {
    int n = 0;
    return m_held >= 0 && ::ioctl(m_held, FIONREAD, &n) == 0 ? n : 0;
  }

  int Master() const { return m_master; }
  const std::string& Path() const { return m_path; }

 private:
  int Fail(std::string* error, const char* what) {
    *error = std::string(what) + ": " + std::strerror(errno);
    Close();
    return -1;
  }

  int m_master = -1;
  int m_held = -1;
  std::string m_path;
};

int LoadFlash(const SimRunOptions& o, std::vector<uint8_t>* flash, std::string* error) {
  if (o.flashIn.empty()) return 0;
  std::ifstream in(o.flashIn, std::ios::binary);
  if (!in) {
    *error = "cannot read " + o.flashIn;
    return -1;
  }
  flash->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + o.flashIn;
    return -1;
  }
  if (flash->size() > o.device.flashSize) {
    *error = o.flashIn + " holds " + std::to_string(flash->size()) + " bytes, more than the flash (" +
             std::to_string(o.device.flashSize) + ")";
    return -1;
  }
  return 0;
}

int WriteFile(const std::string& path, const void* data, size_t size, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return -1;
  }
  return 0;
}

// Blocks the stop signals outside the wait, so that one arriving between a
// test of the flag and the wait still ends the wait (ppoll unblocks them).
class StopSignals {
 public:
  StopSignals() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : STOP_SIGNALS) sigaddset(&block, s);
    ::sigprocmask(SIG_BLOCK, &block, &m_oldMask);
    m_waitMask = m_oldMask;
    struct sigaction sa{};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
      sigdelset(&m_waitMask, STOP_SIGNALS[i]);
      ::sigaction(STOP_SIGNALS[i], &sa, &m_oldActions[i]);
    }
    g_stopSignal = 0;
  }
  ~StopSignals() {
    for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
      ::sigaction(STOP_SIGNALS[i], &m_oldActions[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
  const sigset_t* WaitMask() const { return &m_waitMask; }

 private:
  sigset_t m_oldMask;
  sigset_t m_waitMask;
  struct sigaction m_oldActions[std::size(STOP_SIGNALS)];
};

class Server {
 public:
  Server(const SimRunOptions& o, PtyLine* line, SimDevice* device, const sigset_t* waitMask)
      : m_options(o), m_line(line), m_device(device), m_waitMask(waitMask) {}

  // Serves until a stop signal, a hang-up or the finish (when asked to exit then).
  void Serve() {
    uint8_t buf[4096];
    for (;;) {
      if (g_stopSignal) return;
      SimNanos now = Now();
      WriteDue(now);
      const bool idle = m_pending.empty() && !m_device->OutputPending();
      if (idle && m_device->HangUpAt() && now >= *m_device->HangUpAt()) {
        HangUp();
        return;
      }
      if (idle && m_options.exitAfterFinish && m_device->FinishCount() > 0) return;

      std::optional<SimNanos> deadline = m_device->NextDue();
      // A hang-up waits for the line to take the last bytes (POLLOUT), not the clock.
      if (m_pending.empty() && m_device->HangUpAt() &&
          (!deadline || *m_device->HangUpAt() < *deadline))
        deadline = m_device->HangUpAt();
      // A device that stopped reading leaves the tool's bytes in the line.
      const short in = m_device->StoppedReading() ? 0 : POLLIN;
      pollfd p{m_line->Master(), static_cast<short>(in | (m_pending.empty() ? 0 : POLLOUT)), 0};
      timespec rel;
      const timespec* timeout = nullptr;
      if (deadline) {
        // Recomputed from the absolute deadline each time round: no drift.
        rel = ToTimespec(*deadline - Now());
        timeout = &rel;
      }
      int r = ::ppoll(&p, 1, timeout, m_waitMask);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (r == 0 || !(p.revents & POLLIN)) continue;
      ssize_t n = ::read(m_line->Master(), buf, sizeof buf);
      if (n > 0) {
        m_device->Feed(buf, static_cast<size_t>(n), Now());
      } else if (n < 0 && errno == EIO) {
        // Nobody holds the device end; cannot happen while we hold it, but
        // must not spin if it does.
        WaitFor(DRAIN_STEP_NS);
      }
    }
  }

 private:
  void WriteDue(SimNanos now) {
    if (m_device->NextDue() && *m_device->NextDue() <= now) {
      std::vector<uint8_t> due = m_device->TakeDue(now);
      m_pending.insert(m_pending.end(), due.begin(), due.end());
    }
    while (!m_pending.empty()) {
      ssize_t n = ::write(m_line->Master(), m_pending.data(), m_pending.size());
      if (n <= 0) return;  // full: the tool is not reading; POLLOUT brings us back
      m_pending.erase(m_pending.begin(), m_pending.begin() + n);
    }
  }

  void WaitFor(SimNanos ns) {
    timespec rel = ToTimespec(ns);
    ::ppoll(nullptr, 0, &rel, m_waitMask);
  }

  // Closes the line once the tool has taken the last reply (or stopped
  // reading): a hang-up flushes what the tool has not read yet.
  void HangUp() {
    const SimNanos start = Now();
    while (!g_stopSignal) {
      const SimNanos now = Now();
      if (now >= start + DRAIN_LIMIT_NS) break;
      if (now >= start + DRAIN_GRACE_NS && m_line->UnreadByTool() == 0) break;
      WaitFor(DRAIN_STEP_NS);
    }
    m_line->Close();
  }

  const SimRunOptions& m_options;
  PtyLine* m_line;
  SimDevice* m_device;
  const sigset_t* m_waitMask;
  std::vector<uint8_t> m_pending;
};

}  // namespace

int RunSimulator(const SimRunOptions& options, std::FILE* out, std::FILE* err) {
  std::string error = CheckSimOptions(options.device);
  if (!error.empty()) {
    std::fprintf(err, "tarnwick-sim: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> flash;
  if (LoadFlash(options, &flash, &error) != 0) {
    std::fprintf(err, "tarnwick-sim: %s\n", error.c_str());
    return 1;
  }
#ifdef __linux__
  // Wake-ups within microseconds of the deadline: the pacing depends on it.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
  ::signal(SIGPIPE, SIG_IGN);
  StopSignals signals;

  PtyLine line;
  if (line.Open(&error) != 0) {
    std::fprintf(err, "tarnwick-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
    return 1;
  }
  std::string link;
  if (sim::RegisterVirtualPort(line.Path(), &link, &error) != 0) {
    std::fprintf(err, "tarnwick-sim: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(out, "%s\n", line.Path().c_str());
  std::fflush(out);

  SimDevice device(options.device, std::move(flash));
  Server server(options, &line, &device, signals.WaitMask());
  server.Serve();

  int code = 0;
  if (sim::UnregisterVirtualPort(link) != 0) {
    std::fprintf(err, "tarnwick-sim: cannot remove %s: %s\n", link.c_str(), std::strerror(errno));
    code = 1;
  }
  line.Close();
  if (!options.flashOut.empty() &&
      WriteFile(options.flashOut, device.Flash().data(), device.Flash().size(), &error) != 0) {
    std::fprintf(err, "tarnwick-sim: %s\n", error.c_str());
    code = 1;
  }
  if (!options.reportPath.empty()) {
    const std::string json = device.ReportJson();
    if (WriteFile(options.reportPath, json.data(), json.size(), &error) != 0) {
      std::fprintf(err, "tarnwick-sim: %s\n", error.c_str());
      code = 1;
    }
  }
  return code;
}

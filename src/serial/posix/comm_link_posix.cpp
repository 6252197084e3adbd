// The serial channel on termios. What it needs beyond POSIX (the line rate
// for any baud, low latency, the wake event, a sleep to the microsecond) is
// Linux's, in serial/linux/.
//
// What the channel does elsewhere with calls Linux has no counterpart for:
// - driver queue sizes: the kernel's tty buffers have fixed sizes.
// - the comm event mask: readiness is poll() on the descriptor (WaitReadable).
// - read time-outs that return at once with what is queued: a non-blocking
//   descriptor, VMIN = VTIME = 0, and reads capped at what FIONREAD reports.
// - write time-outs: a deadline per write on the monotonic clock.
// - the read event: the wake event that Wake() signals (COMM_ERR_READ_EVENT when
//   it cannot be made). The write event: none, a write waits on the descriptor
//   itself. So COMM_ERR_INIT and COMM_ERR_WRITE_EVENT are never set here.
// - clearing the driver's error state before each read and write: a tty has no
//   latched error that stops I/O; damaged bytes just arrive as bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "serial/comm_link.h"
#include "serial/linux/line_rate_linux.h"
#include "serial/linux/tty_linux.h"

namespace {

using Clock = std::chrono::steady_clock;

// A rate the driver sets this far from the one asked for counts as refused.
constexpr uint32_t kRateTolerancePercent = 3;

// The longest Close waits for written bytes to leave before it puts the old
// line settings back.
constexpr auto kRestoreDrainLimit = std::chrono::seconds(2);
// A queue that has not shrunk for this long is stuck.
constexpr auto kRestoreStuckAfter = std::chrono::milliseconds(200);

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return m_fd; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

// The B-constant for a rate, or B0 when termios has none.
speed_t StandardSpeed(uint32_t rate) {
  switch (rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// Bytes still on their way out would leave at the restored rate, garbled:
// they go first, unless the line is stuck (flow control held, nobody there):
// then they are dropped, so that neither this nor the close waits for them.
void RestoreLine(int fd, const termios& tio) {
  const auto deadline = Clock::now() + kRestoreDrainLimit;
  auto progress = Clock::now() + kRestoreStuckAfter;
  bool drained = false;
  int queued = 0, last = -1;
  while (::ioctl(fd, TIOCOUTQ, &queued) == 0) {
    if (queued <= 0) {
      drained = true;
      break;
    }
    const auto now = Clock::now();
    if (queued != last) {
      last = queued;
      progress = now + kRestoreStuckAfter;
    }
    if (now >= deadline || now >= progress) break;
    ::poll(nullptr, 0, 2);
  }
  if (!drained) (void)::tcflush(fd, TCOFLUSH);
  // With the queue empty TCSADRAIN waits only for the transmitter itself.
  (void)::tcsetattr(fd, drained ? TCSADRAIN : TCSANOW, &tio);
}

// The kind of failure behind an errno. EINVAL is read by Configure alone:
// elsewhere it says nothing about the port.
CommFault FaultOf(int err) {
  switch (err) {
    case EBUSY:
    case EWOULDBLOCK:  // the lock is held
      return CommFault::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return CommFault::Missing;
    case EACCES:
    case EPERM:
      return CommFault::PermissionDenied;
    case ENOTTY:
      return CommFault::NotSerial;
    case EIO:
      return CommFault::IoError;
    default:
      return CommFault::Other;
  }
}

int PollMs(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

struct CCommLink::SystemPort {
  int fd = -1;                // guarded by m_ioMutex
  std::atomic<int> wakeFd{-1};  // the wake event that Wake() signals
  // Put back by Close: a terminal given as the port stays usable afterwards.
  termios savedLine{};          // guarded by m_ioMutex
  bool savedLineValid = false;  // guarded by m_ioMutex
};

CCommLink::CCommLink() : m_sys(std::make_unique<SystemPort>()) {
  m_receiver.Reset();
  m_sys->wakeFd = NewWakeFd();
}

CCommLink::~CCommLink() {
  Close();
  if (m_sys->wakeFd >= 0) ::close(m_sys->wakeFd);
}

// Whatever path open() takes: a by-id link is often longer than a COM name.
size_t CommPortNameMax() { return PATH_MAX - 1; }

int CCommLink::OpenPort(LineSettings settings) {
  auto fail = [this](int code, int err) { return Fail(code, FaultOf(err), std::strerror(err)); };
  if (m_sys->wakeFd < 0) {
    m_sys->wakeFd = NewWakeFd();
    if (m_sys->wakeFd < 0) return fail(COMM_ERR_READ_EVENT, errno);
  }
  DrainWake(m_sys->wakeFd);  // a Wake meant for the last run

  UniqueFd fd(::open(m_portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) return fail(COMM_ERR_OPEN, errno);
  // The lock keeps out a second Tarnwick and every program that honours it;
  // TIOCEXCL alone races with a simultaneous open and does not stop root.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
    return fail(COMM_ERR_OPEN, errno == EWOULDBLOCK ? EBUSY : errno);
  if (::ioctl(fd.Get(), TIOCEXCL) != 0) return fail(COMM_ERR_OPEN, errno);  // ENOTTY: not a terminal
  RequestLowLatency(fd.Get());
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    m_sys->savedLineValid = ::tcgetattr(fd.Get(), &m_sys->savedLine) == 0;
    m_sys->fd = fd.Release();
    m_isOpen = true;
  }
  if (Configure(settings) != 0) {
    const CommFault fault = m_lastFault;
    std::string text = m_systemText;
    if (Close() == 0) Fail(COMM_ERR_CONFIG, fault, std::move(text));
    return -1;
  }
  {
    // Replies still queued from an earlier session answer nothing of this one.
    std::lock_guard<std::mutex> lock(m_ioMutex);
    (void)::tcflush(m_sys->fd, TCIFLUSH);
  }
  return 0;
}

int CCommLink::SystemConfigure(LineSettings settings) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  auto refuse = [this](int err) {
    return Fail(COMM_ERR_CONFIG, err == EINVAL ? CommFault::SettingsRefused : FaultOf(err),
                std::strerror(err));
  };
  const uint8_t baud = BaudIndexOf(settings);
  const uint8_t parity = ParityIndexOf(settings);
  const uint8_t stopBits = StopBitsIndexOf(settings);
  if (!m_isOpen) return refuse(EBADF);
  // termios has no 1.5 stop bits; quietly using 1 would hide a bad setting.
  if (baud >= BAUD_RATE_COUNT || DataBitsOf(settings) != DATA_BITS || parity > EVENPARITY ||
      (stopBits != STOPBITS_ONE && stopBits != STOPBITS_TWO))
    return refuse(EINVAL);
  const uint32_t rate = g_baudRates[baud];
  const int fd = m_sys->fd;

  termios tio;
  if (::tcgetattr(fd, &tio) != 0) return refuse(errno);
  // Turn off all the terminal's tricks: binary data passes untouched. The
  // rest (hardware flow control, modem lines, parity checking) stays as
  // the port reported it.
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON |
                   IXOFF | IXANY | IMAXBEL);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
  ClearExtraParity(&tio);
  // Ignore carrier detect and receive at all, as a COM port does.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  if (parity != NOPARITY) tio.c_cflag |= PARENB;
  if (parity == ODDPARITY) tio.c_cflag |= PARODD;
  if (stopBits == STOPBITS_TWO) tio.c_cflag |= CSTOPB;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = StandardSpeed(rate);
  if (speed != B0 && (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0))
    return refuse(errno);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return refuse(errno);
  if (speed == B0 && SetLineRate(fd, rate) != 0) return refuse(errno);
  // Drivers round a rate they cannot make instead of refusing it.
  uint32_t actual = 0;
  if (GetLineRate(fd, &actual) == 0) {
    const uint32_t diff = actual > rate ? actual - rate : rate - actual;
    if (static_cast<uint64_t>(diff) * 100 > static_cast<uint64_t>(rate) * kRateTolerancePercent)
      return refuse(EINVAL);
  }
  m_lastError = COMM_OK;
  m_lastFault = CommFault::None;
  m_systemText.clear();
  return 0;
}

int CCommLink::SystemClose() {
  std::unique_lock<std::mutex> lock(m_ioMutex);
  if (!m_isOpen) return 0;
  EndPortWaits(lock);
  SystemPort& sys = *m_sys;
  if (sys.savedLineValid) RestoreLine(sys.fd, sys.savedLine);
  // Let others in even if a program without the lock still holds the tty.
  (void)::ioctl(sys.fd, TIOCNXCL);
  const int rc = ::close(sys.fd);
  const int err = errno;
  // The descriptor is gone whatever close() reports; closing it again could
  // close a descriptor someone else has been given since.
  sys.fd = -1;
  m_isOpen = false;
  if (rc != 0 && err != EINTR) return Fail(COMM_ERR_CLOSE, FaultOf(err), std::strerror(err));
  return 0;
}

uint32_t CCommLink::SystemWriteWithin(const uint8_t* data, uint32_t length, uint32_t waitMs) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || data == nullptr || length == 0) return 0;
  const int fd = m_sys->fd;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      NoteLineFault(errno == EIO ? CommFault::HungUp : CommFault::IoError);
      break;
    }
    // The driver's queue is full: wait for room, up to the deadline.
    const int left = PollMs(deadline - Clock::now());
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) {
      NoteLineFault(CommFault::IoError);
      break;
    }
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
      NoteLineFault(CommFault::HungUp);
      break;
    }
  }
  Trace('>', data, done);
  return done;
}

uint32_t CCommLink::SystemRead(uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || buffer == nullptr || capacity == 0) return 0;
  const int fd = m_sys->fd;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) {
    NoteLineFault(errno == EIO ? CommFault::HungUp : CommFault::IoError);
    return 0;
  }
  if (queued <= 0) return 0;
  const ssize_t n = ::read(fd, buffer, std::min<uint32_t>(static_cast<uint32_t>(queued), capacity));
  if (n == 0 || (n < 0 && errno == EIO)) {
    NoteLineFault(CommFault::HungUp);
    return 0;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) NoteLineFault(CommFault::IoError);
    return 0;
  }
  Trace('<', buffer, static_cast<size_t>(n));
  return static_cast<uint32_t>(n);
}

bool CCommLink::SystemWaitReadable(int timeoutMs) {
  const bool forever = timeoutMs < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  SystemPort& sys = *m_sys;
  const int wakeFd = sys.wakeFd;
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (m_isOpen && !IsHungUp() && EnterPortWait()) fd = sys.fd;
  }
  if (fd >= 0) {
    // Polled without the lock, so that a Read or Write of another thread
    // never waits for this; a Close wakes this wait and waits for its end.
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    bool readable = r > 0 && (p[0].revents & POLLIN);
    {
      std::lock_guard<std::mutex> lock(m_ioMutex);
      if (r > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // Bytes that came before a hang-up are still worth reading.
        int queued = 0;
        readable = ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
        if (!readable) NoteLineFault(CommFault::HungUp);
      }
      LeavePortWait();
    }
    if (r > 0 && (p[1].revents & POLLIN)) {
      DrainWake(wakeFd);
      return readable;
    }
    // Data, a time-out, a signal, or the hang-up just seen: the caller is
    // told at once, the next wait sleeps.
    return readable;
  }
  // A hung-up or closed port is readable for ever: sleep on the wake alone.
  const int left = forever ? -1 : PollMs(deadline - Clock::now());
  pollfd p{wakeFd, POLLIN, 0};
  if (::poll(&p, wakeFd >= 0 ? 1 : 0, left) > 0 && (p.revents & POLLIN)) DrainWake(wakeFd);
  return false;
}

bool CCommLink::SystemWaitWake(uint32_t micros) { return SleepOnWake(m_sys->wakeFd, micros); }

void CCommLink::SystemWake() {
  const int wakeFd = m_sys->wakeFd;
  if (wakeFd >= 0) SignalWake(wakeFd);
}

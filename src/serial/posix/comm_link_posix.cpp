// The serial channel on termios. Basic version: open, raw mode, read, write,
// close; exclusive use, every rate and the hang-up handling are to come.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "res/texts.h"
#include "serial/comm_link.h"

const char* CommErrorText(int code) {
  switch (code) {
    case COMM_OK: return txt::kCommOk;
    case COMM_ERR_OPEN: return txt::kCommErrOpen;
    case COMM_ERR_INIT: return txt::kCommErrInit;
    case COMM_ERR_CONFIG: return txt::kCommErrConfig;
    case COMM_ERR_READ_EVENT: return txt::kCommErrReadEvent;
    case COMM_ERR_WRITE_EVENT: return txt::kCommErrWriteEvent;
    case COMM_ERR_CLOSE: return txt::kCommErrClose;
    default: return txt::kCommErrUnknown;
  }
}

CCommLink::CCommLink() { m_receiver.Reset(); }

CCommLink::~CCommLink() {
  Close();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

int CCommLink::Open(LineSettings settings, const char* portName) {
  size_t len = portName ? std::strlen(portName) : 0;
  if (len < 4 || len > COMM_PORT_NAME_MAX) {
    m_lastError = COMM_ERR_OPEN;
    m_systemError = ENOENT;
    return -1;
  }
  m_lastError = COMM_OK;
  m_systemError = 0;
  m_receiver.Reset();
  std::memcpy(m_portName, portName, len + 1);
  int fd = ::open(m_portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    m_lastError = COMM_ERR_OPEN;
    m_systemError = errno;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    m_fd = fd;
  }
  m_isOpen = true;
  if (m_wakeFd < 0) m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    m_lastError = COMM_ERR_READ_EVENT;
    m_systemError = errno;
  } else if (Configure(settings) != 0) {
    m_lastError = COMM_ERR_CONFIG;
  }
  if (m_lastError != COMM_OK) {
    Close();
    return -1;
  }
  return 0;
}

int CCommLink::Configure(LineSettings settings) {
  static const speed_t kSpeeds[BAUD_RATE_COUNT] = {B1200, B2400, B4800, B9600, B19200,
                                                   B38400, B57600, B115200, 0, 0};
  termios tio{};
  uint8_t baud = BaudIndexOf(settings);
  if (tcgetattr(m_fd, &tio) != 0 || baud >= BAUD_RATE_COUNT || kSpeeds[baud] == 0 ||
      DataBitsOf(settings) != 8 || ParityIndexOf(settings) > 2 ||
      (StopBitsIndexOf(settings) != 0 && StopBitsIndexOf(settings) != 2)) {
    m_lastError = COMM_ERR_CONFIG;
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(PARENB | PARODD | CSTOPB);
  if (ParityIndexOf(settings) != 0) tio.c_cflag |= PARENB;
  if (ParityIndexOf(settings) == 1) tio.c_cflag |= PARODD;
  if (StopBitsIndexOf(settings) == 2) tio.c_cflag |= CSTOPB;
  cfsetispeed(&tio, kSpeeds[baud]);
  cfsetospeed(&tio, kSpeeds[baud]);
  if (tcsetattr(m_fd, TCSANOW, &tio) != 0) {
    m_lastError = COMM_ERR_CONFIG;
    m_systemError = errno;
    return -1;
  }
  m_lastError = COMM_OK;
  return 0;
}

int CCommLink::Close() {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen) return 0;
  if (::close(m_fd) != 0 && errno != EINTR) {
    m_lastError = COMM_ERR_CLOSE;
    m_systemError = errno;
    return -1;
  }
  m_fd = -1;
  m_isOpen = false;
  return 0;
}

uint32_t CCommLink::Write(const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || length == 0) return 0;
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = ::write(m_fd, data + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;
    pollfd p{m_fd, POLLOUT, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
  }
  if (m_trace && done) m_trace('>', data, done);
  return done;
}

uint32_t CCommLink::Read(uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || capacity == 0) return 0;
  ssize_t n = ::read(m_fd, buffer, capacity);
  if (n <= 0) return 0;
  if (m_trace) m_trace('<', buffer, static_cast<size_t>(n));
  return static_cast<uint32_t>(n);
}

char* CCommLink::ErrorText(char* out) {
  std::strcpy(out, m_portName);
  std::strcat(out, " ");
  std::strcat(out, CommErrorText(m_lastError));
  return out;
}

int CCommLink::WaitReadable(int timeoutMs) {
  int fd;
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    fd = m_isOpen ? m_fd : -1;
  }
  pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  int r = ::poll(p, 2, timeoutMs);
  if (r > 0 && (p[1].revents & POLLIN)) {
    uint64_t v;
    (void)!::read(m_wakeFd, &v, sizeof v);
  }
  return (r > 0 && (p[0].revents & POLLIN)) ? 1 : 0;
}

void CCommLink::Wake() {
  if (m_wakeFd < 0) return;
  uint64_t one = 1;
  (void)!::write(m_wakeFd, &one, sizeof one);
}

void CCommLink::SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  m_trace = std::move(sink);
}

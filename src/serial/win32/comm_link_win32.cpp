// The serial channel on Windows, until the real one (CreateFile, DCB,
// overlapped I/O) is written: every Open is refused, so the program links
// and says plainly that it cannot open a port, instead of pretending to.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "res/texts.h"
#include "serial/comm_link.h"

struct SavedLineState {};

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

CCommLink::~CCommLink() = default;

int CCommLink::Open(LineSettings, const char* portName) {
  const size_t len = portName ? ::strnlen(portName, COMM_PORT_NAME_MAX + 1) : 0;
  if (len >= COMM_PORT_NAME_MIN && len <= COMM_PORT_NAME_MAX) std::memcpy(m_portName, portName, len + 1);
  m_lastError = COMM_ERR_OPEN;
  m_systemError = len > COMM_PORT_NAME_MAX ? ENAMETOOLONG : ENOSYS;
  return -1;
}

int CCommLink::Configure(LineSettings) {
  m_lastError = COMM_ERR_CONFIG;
  m_systemError = ENOSYS;
  return -1;
}

int CCommLink::Close() { return 0; }

uint32_t CCommLink::Write(const uint8_t*, uint32_t) { return 0; }

uint32_t CCommLink::Read(uint8_t*, uint32_t) { return 0; }

char* CCommLink::ErrorText(char* out) {
  std::strcpy(out, m_portName);
  std::strcat(out, " ");
  std::strcat(out, CommErrorText(m_lastError));
  return out;
}

// Never open, so never readable: the wait is a sleep that Wake ends.
int CCommLink::WaitReadable(int timeoutMs) {
  WaitWake(timeoutMs);
  return 0;
}

bool CCommLink::WaitWake(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_ioMutex);
  const auto woken = [this] { return m_wakeFd.load() > 0; };
  bool was;
  if (timeoutMs < 0) {
    m_pollersDone.wait(lock, woken);
    was = true;
  } else {
    was = m_pollersDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
  }
  m_wakeFd = 0;  // here a count of wakes not yet taken
  return was;
}

void CCommLink::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    m_wakeFd = 1;
  }
  m_pollersDone.notify_all();
}

void CCommLink::SetTraceSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(m_ioMutex);
  m_trace = std::move(sink);
}

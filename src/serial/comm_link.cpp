// The serial channel's part that is the same on every system: the name
// checks, the error codes and their texts, the trace. The system's part
// (OpenPort, Configure, Close, Read, Write, the waits) is in posix/ or win32/;
// a test line (test_line.h) takes its place when Open finds one by the name.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "res/format.h"
#include "res/texts.h"
#include "serial/comm_link.h"

namespace {

// Null means no test lines, and Open then goes to the system's ports.
std::atomic<CommTestLineFinder> g_testLines{nullptr};

}  // namespace

void SetCommTestLines(CommTestLineFinder finder) { g_testLines = finder; }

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

// Empty when there is nothing to add, which ErrorTextWithAdvice takes as a sign to leave out the
// second line. The switch has no default, so a compiler can point out a new CommFault that is not
// handled.
std::string CommFaultAdvice(CommFault fault, const std::string& systemText) {
  switch (fault) {
    case CommFault::Busy: return txt::kPortWhyBusy;
    case CommFault::Missing: return txt::kPortWhyMissing;
    case CommFault::PermissionDenied: return txt::kPortWhyDenied;
    case CommFault::SettingsRefused: return txt::kPortWhySettings;
    case CommFault::NotSerial: return txt::kPortWhyNotSerial;
    case CommFault::NameTooLong: return txt::kPortWhyNameLong;
    case CommFault::IoError:
    case CommFault::Other:
      return systemText.empty() ? std::string() : Format(txt::kPortWhyOther, systemText.c_str());
    case CommFault::None:
    case CommFault::HungUp:
      break;
  }
  return std::string();
}

uint32_t ByteTimeOf(LineSettings settings) {
  const uint8_t baud = BaudIndexOf(settings);
  if (baud >= BAUD_RATE_COUNT) return 0;
  const uint8_t stop = StopBitsIndexOf(settings);
  // Counted in half bits so that 1.5 stop bits stay whole. With 8 data bits, parity and one stop
  // bit this is 2 * (1 + 8 + 1) + 2 = 22, which at 9600 baud gives 1145833 ns a byte.
  const uint64_t halfBits = 2 * (1 + DataBitsOf(settings) + (ParityIndexOf(settings) != NOPARITY ? 1 : 0)) +
                            (stop == STOPBITS_TWO ? 4 : stop == STOPBITS_ONE5 ? 3 : 2);
  return static_cast<uint32_t>(halfBits * 1000000000ull / (2ull * g_baudRates[baud]));
}

int CCommLink::Open(LineSettings settings, const char* portName) {
  // A null name counts as length 0 and is refused like one that is too short.
  const size_t len = portName ? std::strlen(portName) : 0;
  // Refused before the system sees the name: the stored name stays.
  if (len < COMM_PORT_NAME_MIN) return Fail(COMM_ERR_OPEN, CommFault::Missing, std::string());
  if (len > CommPortNameMax()) return Fail(COMM_ERR_OPEN, CommFault::NameTooLong, std::string());
  // The open port is left alone rather than leaked.
  if (m_isOpen) return Fail(COMM_ERR_OPEN, CommFault::Busy, std::string());
  m_lastError = COMM_OK;
  m_lastFault = CommFault::None;
  m_systemText.clear();
  m_receiver.Reset();
  m_lineFault = CommFault::None;
  m_portName.assign(portName, len);
  // Stays 0 until the port is open, so that WriteBoundMs does not reckon with the settings of the
  // port before.
  m_byteTimeNs = 0;
  // Loaded once, so the finder that is tested is also the one that is called.
  const CommTestLineFinder finder = g_testLines.load();
  if (std::shared_ptr<CommTestLine> line = finder ? finder(m_portName) : nullptr) {
    if (OpenTestLine(settings, std::move(line)) != 0) return -1;
    m_byteTimeNs = ByteTimeOf(settings);
    return 0;
  }
  // Must be cleared before OpenPort: while it is set, Configure, Read, Write and Close go to the
  // test line. m_testLineHeld still keeps that object alive.
  m_testLine = nullptr;
  if (OpenPort(settings) != 0) return -1;
  m_byteTimeNs = ByteTimeOf(settings);
  return 0;
}

uint32_t CCommLink::WriteBoundMs(uint32_t length) const {
  // Unknown settings: the slowest rate the lists offer.
  constexpr uint64_t kSlowestByteNs = 10 * 1000000000ull / 1200;
  const uint64_t byteNs = m_byteTimeNs.load() != 0 ? m_byteTimeNs.load() : kSlowestByteNs;
  // Rounds the line time up to whole milliseconds, then adds the margin: 100 bytes at the fallback
  // of 8333333 ns each take 834 ms plus the margin.
  const uint64_t ms = (byteNs * length + 999999) / 1000000 + m_writeMarginMs.load();
  // Capped while still in 64 bits, so a huge length cannot wrap into a short wait.
  return static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX / 2));
}

uint32_t CCommLink::Write(const uint8_t* data, uint32_t length) {
  return WriteWithin(data, length, WriteBoundMs(length));
}

std::string CCommLink::ErrorText() const {
  return m_portName + " " + CommErrorText(m_lastError);
}

std::string CCommLink::ErrorTextWithAdvice() const {
  const std::string advice = CommFaultAdvice(m_lastFault, m_systemText);
  return advice.empty() ? ErrorText() : ErrorText() + "\n" + advice;
}

// Returns -1 in every case, so a caller can record the error and leave in one statement.
int CCommLink::Fail(int code, CommFault fault, std::string systemText) {
  m_lastError = code;
  m_lastFault = fault;
  m_systemText = std::move(systemText);
  return -1;
}

// The first fault stays, except that a hang-up replaces whatever is there: IoError then Other
// leaves IoError, and a HungUp after that wins.
void CCommLink::NoteLineFault(CommFault fault) {
  if (fault == CommFault::HungUp) {
    m_lineFault = fault;
    return;
  }
  CommFault none = CommFault::None;
  m_lineFault.compare_exchange_strong(none, fault);
}

// Counts a wait that runs without m_ioMutex. Call it with the mutex held, and pair each true with
// one LeavePortWait, or Close waits forever.
bool CCommLink::EnterPortWait() {
  if (m_closing) return false;
  ++m_portWaits;
  return true;
}

void CCommLink::LeavePortWait() {
  if (--m_portWaits == 0) m_portWaitsDone.notify_all();
}

void CCommLink::EndPortWaits(std::unique_lock<std::mutex>& lock) {
  if (m_portWaits == 0) return;
  // Turns new waits away, so the count can only fall.
  m_closing = true;
  Wake();
  // Gives the mutex up while waiting, which the waiters need to reach LeavePortWait, and has it
  // again on return.
  m_portWaitsDone.wait(lock, [this] { return m_portWaits == 0; });
  m_closing = false;
}

void CCommLink::SetTraceSink(TraceSink sink) {
  // The calls on a test line trace with this mutex held, so the sink cannot be swapped in the
  // middle of one. For the same reason a sink must not call back into Read, Write or Close.
  std::lock_guard<std::mutex> lock(m_ioMutex);
  m_trace = std::move(sink);
}

void CCommLink::Trace(char direction, const uint8_t* data, size_t count) {
  if (m_trace && count) m_trace(direction, data, count);
}

int CCommLink::OpenTestLine(LineSettings settings, std::shared_ptr<CommTestLine> line) {
  // The raw pointer moves to the new line before the next statement lets the old one go, and it
  // must be taken before the move empties line.
  m_testLine = line.get();
  m_testLineHeld = std::move(line);
  CommTestLine& l = *m_testLine.load();
  const CommFault fault = l.Open();
  if (fault != CommFault::None) return Fail(COMM_ERR_OPEN, fault, std::string());
  // Set before Configure, which refuses a closed link, and before Close, which would return
  // without closing the line.
  m_isOpen = true;
  if (Configure(settings) != 0) {
    Close();
    return Fail(COMM_ERR_CONFIG, CommFault::SettingsRefused, std::string());
  }
  return 0;
}

int CCommLink::Configure(LineSettings settings) {
  CommTestLine* line = m_testLine.load();
  if (line == nullptr) return SystemConfigure(settings);
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen) return Fail(COMM_ERR_CONFIG, CommFault::Other, std::string());
  if (!line->Configure(settings)) return Fail(COMM_ERR_CONFIG, CommFault::SettingsRefused, std::string());
  m_lastError = COMM_OK;
  m_lastFault = CommFault::None;
  m_systemText.clear();
  return 0;
}

int CCommLink::Close() {
  CommTestLine* line = m_testLine.load();
  if (line == nullptr) return SystemClose();
  std::unique_lock<std::mutex> lock(m_ioMutex);
  if (!m_isOpen) return 0;
  // Must come before the line closes, so that no thread is still waiting inside it.
  EndPortWaits(lock);
  line->Close();
  m_isOpen = false;
  return 0;
}

uint32_t CCommLink::WriteWithin(const uint8_t* data, uint32_t length, uint32_t waitMs) {
  CommTestLine* line = m_testLine.load();
  if (line == nullptr) return SystemWriteWithin(data, length, waitMs);
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || data == nullptr || length == 0) return 0;
  if (line->HungUp()) {
    NoteLineFault(CommFault::HungUp);
    return 0;
  }
  // May be less than length; only the bytes that went out are traced and counted.
  const uint32_t done = line->Write(data, length, waitMs);
  Trace('>', data, done);
  return done;
}

uint32_t CCommLink::Read(uint8_t* buffer, uint32_t capacity) {
  CommTestLine* line = m_testLine.load();
  if (line == nullptr) return SystemRead(buffer, capacity);
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!m_isOpen || buffer == nullptr || capacity == 0) return 0;
  const uint32_t n = line->Read(buffer, capacity);
  // Nothing read is normal on a quiet line, so it becomes a fault only when the line has hung up;
  // bytes that still arrive are handed over first.
  if (n == 0 && line->HungUp()) NoteLineFault(CommFault::HungUp);
  Trace('<', buffer, n);
  return n;
}

bool CCommLink::WaitReadable(int timeoutMs) {
  CommTestLine* line = m_testLine.load();
  if (line == nullptr) return SystemWaitReadable(timeoutMs);
  bool onLine = false;
  {
    std::lock_guard<std::mutex> lock(m_ioMutex);
    // Registered under the mutex, so Close either sees this wait and ends it, or has already
    // closed the line and none starts.
    onLine = m_isOpen && !IsHungUp() && EnterPortWait();
  }
  // Waiting on the wake here keeps a caller's loop from spinning on a dead line. The limit turns
  // from milliseconds into microseconds in 64 bits, 250 becoming 250000, and a negative one
  // becomes -1.
  if (!onLine) {
    // A hung-up or closed line: the wake alone ends the wait.
    line->WaitWake(timeoutMs < 0 ? -1 : int64_t{timeoutMs} * 1000);
    return false;
  }
  // Waits without the mutex, so other threads can read and write meanwhile.
  const bool readable = line->WaitReadable(timeoutMs);
  std::lock_guard<std::mutex> lock(m_ioMutex);
  if (!readable && line->HungUp()) NoteLineFault(CommFault::HungUp);
  // Comes after the last use of line, since Close may go on as soon as the count is 0.
  LeavePortWait();
  return readable;
}

bool CCommLink::WaitWake(uint32_t micros) {
  CommTestLine* line = m_testLine.load();
  return line == nullptr ? SystemWaitWake(micros) : line->WaitWake(micros);
}

// Takes no lock: EndPortWaits calls it with m_ioMutex held, and locking that again would deadlock.
void CCommLink::Wake() {
  CommTestLine* line = m_testLine.load();
  if (line == nullptr) return SystemWake();
  line->Wake();
}

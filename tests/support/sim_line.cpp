/*
 * Carries bytes in memory between the simulated device and whoever opened the line, with one mutex
 * guarding each line's state. Write feeds the device at once; its replies stay there until they
 * are due, and PumpLocked moves them to m_toTool when Read, WaitReadable or HungUp runs. Waiting
 * threads sleep on m_changed and check the state again after each notification. Create enters the
 * line in a process-wide map of weak pointers, so the caller's pointer is what keeps it alive.
 */
#include "support/sim_line.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

// What a pseudo-terminal holds of the tool's bytes once nobody reads them.
constexpr uint32_t kLineBufferBytes = 4096;

// Lines() takes no lock itself: hold this mutex for as long as the reference it returns is in use.
std::mutex g_linesMutex;
std::map<std::string, std::weak_ptr<SimLine>>& Lines() {
  static auto* lines = new std::map<std::string, std::weak_ptr<SimLine>>;  // outlives g_commLink
  return *lines;
}

std::shared_ptr<CommTestLine> FindLine(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  auto it = Lines().find(name);
  // An entry stays in the map after its line is gone; lock() then gives null, the same answer as
  // for an unknown name.
  return it == Lines().end() ? nullptr : it->second.lock();
}

SimNanos RealNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The inverse of RealNow: both count from the steady clock's epoch, so a device time can serve
// directly as a wait's deadline.
Clock::time_point RealTimeOf(SimNanos ns) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

std::shared_ptr<SimLine> SimLine::Create(const std::string& name, const SimOptions& options,
                                         std::vector<uint8_t> flash) {
  auto line = std::make_shared<SimLine>(options, std::move(flash));
  std::lock_guard<std::mutex> lock(g_linesMutex);
  // A later line of the same name takes over the entry; the earlier one lives on with its owner
  // but is no longer found.
  Lines()[name] = line;
  SetCommTestLines(&FindLine);
  return line;
}

SimLine::SimLine(const SimOptions& options, std::vector<uint8_t> flash)
    : m_device(options, std::move(flash)) {}

void SimLine::UseManualClock() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Starting from the real time keeps times the device has already set comparable. A second call
  // leaves the clock where it stands.
  if (!m_manualNow) m_manualNow = RealNow();
}

void SimLine::Advance(SimNanos ns) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_manualNow) *m_manualNow += ns;
  m_changed.notify_all();
}

SimNanos SimLine::Now() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return NowLocked();
}

// The caller holds m_mutex. Code that already has the lock must use this and not Now(), which
// would lock the mutex a second time.
SimNanos SimLine::NowLocked() const { return m_manualNow ? *m_manualNow : RealNow(); }

void SimLine::Inject(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_toTool.insert(m_toTool.end(), bytes.begin(), bytes.end());
  m_changed.notify_all();
}

std::vector<uint8_t> SimLine::TakeSent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint8_t> sent;
  sent.swap(m_sent);
  return sent;
}

void SimLine::HangUp() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Nothing resets this flag, so each later Open reports Missing. Bytes already in m_toTool stay
  // readable.
  m_unplugged = true;
  m_changed.notify_all();
}

std::optional<LineSettings> SimLine::Settings() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings;
}

uint32_t SimLine::Opens() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_opens;
}

uint32_t SimLine::Waiting() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_waiting;
}

bool SimLine::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open;
}

CommFault SimLine::Open() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_unplugged) return CommFault::Missing;
  if (m_open) return CommFault::Busy;
  m_open = true;
  // A wake left over from an earlier session would otherwise end the first wait of this one.
  m_wake = false;
  ++m_opens;
  // As a port's open flushes: what came before answers nothing of this session.
  m_toTool.clear();
  return CommFault::None;
}

void SimLine::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_open = false;
  m_changed.notify_all();
}

bool SimLine::Configure(LineSettings settings) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Checked before storing, so refused settings leave the last accepted ones in place.
  if (BaudIndexOf(settings) >= BAUD_RATE_COUNT || DataBitsOf(settings) != DATA_BITS) return false;
  m_settings = settings;
  return true;
}

uint32_t SimLine::Write(const uint8_t* data, uint32_t length, uint32_t waitMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!m_device.StoppedReading()) {
    m_device.Feed(data, length, NowLocked());
    m_sent.insert(m_sent.end(), data, data + length);
    m_changed.notify_all();
    return length;
  }
  // Nobody reads: the line's buffers fill, then the write waits its time out.
  const uint32_t taken = std::min(length, kLineBufferBytes - m_held);
  // With 4000 bytes held, a write of 200 gets 96 in and fills the buffer; the next one gets 0.
  // Nothing lowers m_held again.
  m_held += taken;
  m_sent.insert(m_sent.end(), data, data + taken);
  if (taken < length) {
    // The wait releases the mutex, so other threads can still read or hang up. Only a hang-up ends
    // it early, and the count returned is already fixed.
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_unplugged; });
  }
  return taken;
}

uint32_t SimLine::Read(uint8_t* buffer, uint32_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  PumpLocked();
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, m_toTool.size()));
  std::copy(m_toTool.begin(), m_toTool.begin() + n, buffer);
  m_toTool.erase(m_toTool.begin(), m_toTool.begin() + n);
  return n;
}

bool SimLine::WaitReadable(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  ++m_waiting;
  // Lowers the count on every way out. It is destroyed before the lock, so the change still
  // happens under the mutex.
  struct Leave {
    uint32_t& n;
    ~Leave() { --n; }
  } leave{m_waiting};
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    PumpLocked();
    if (!m_toTool.empty()) return true;
    // Reached only with nothing to read: bytes win over a wake, which then stays set for a later
    // call. Clearing it here makes one Wake end one wait.
    if (m_wake) {
      m_wake = false;
      return false;
    }
    if (!m_open || HungUpLocked()) return false;
    // A negative timeout sets no limit; zero makes a single pass and returns without sleeping.
    if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
    // On the real clock the device's next reply (or its hang-up) ends the
    // wait; on the test's clock, the test moving it on does.
    std::optional<SimNanos> next;
    if (!m_manualNow) {
      next = m_device.NextDue();
      const std::optional<SimNanos> gone = m_device.HangUpAt();
      if (gone && (!next || *gone < *next)) next = gone;
    }
    Clock::time_point until = timeoutMs >= 0 ? deadline : Clock::time_point::max();
    // With a 1000 ms timeout and a reply due in 30 ms, the thread sleeps 30 ms, then the next pass
    // pumps the reply.
    if (next) until = std::min(until, RealTimeOf(*next));
    if (until == Clock::time_point::max()) m_changed.wait(lock);
    else m_changed.wait_until(lock, until);
  }
}

bool SimLine::WaitWake(int64_t micros) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Only m_wake counts here: arriving bytes, a close or a hang-up notify too, but the wait goes
  // on.
  if (micros < 0) m_changed.wait(lock, [this] { return m_wake; });
  else m_changed.wait_for(lock, std::chrono::microseconds(micros), [this] { return m_wake; });
  const bool woken = m_wake;
  m_wake = false;
  return woken;
}

void SimLine::Wake() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wake = true;
  m_changed.notify_all();
}

bool SimLine::HungUp() {
  std::lock_guard<std::mutex> lock(m_mutex);
  PumpLocked();
  // Pumping first matters: a reply that is due but not yet moved must still be read before the
  // line counts as hung up.
  return HungUpLocked() && m_toTool.empty();
}

void SimLine::PumpLocked() {
  const SimNanos now = NowLocked();
  const std::optional<SimNanos> due = m_device.NextDue();
  if (!due || *due > now) return;
  const std::vector<uint8_t> bytes = m_device.TakeDue(now);
  m_toTool.insert(m_toTool.end(), bytes.begin(), bytes.end());
}

bool SimLine::HungUpLocked() const {
  if (m_unplugged) return true;
  const std::optional<SimNanos> gone = m_device.HangUpAt();
  // The device's own hang-up waits for its time and for its pending output, so replies are not cut
  // off.
  return gone && NowLocked() >= *gone && !m_device.OutputPending();
}

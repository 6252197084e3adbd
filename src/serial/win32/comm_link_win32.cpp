// The serial channel on Windows, until it is written: every Open is refused,
// so that the rest of the tool builds and runs without a port.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "res/texts.h"
#include "serial/comm_link.h"

struct CCommLink::SystemPort {
  // A closed port still owes WaitReadable its wait and Wake its end.
  std::mutex wakeMutex;
  std::condition_variable woken;
  bool wakePending = false;
};

CCommLink::CCommLink() : m_sys(std::make_unique<SystemPort>()) { m_receiver.Reset(); }

CCommLink::~CCommLink() = default;

int CCommLink::OpenPort(LineSettings) {
  return Fail(COMM_ERR_OPEN, CommFault::Missing, txt::kCommWin32NotBuilt);
}

int CCommLink::Configure(LineSettings) {
  return Fail(COMM_ERR_CONFIG, CommFault::Other, txt::kCommWin32NotBuilt);
}

int CCommLink::Close() { return 0; }

uint32_t CCommLink::Write(const uint8_t*, uint32_t) { return 0; }

uint32_t CCommLink::Read(uint8_t*, uint32_t) { return 0; }

int CCommLink::WaitReadable(int timeoutMs) {
  SystemPort& sys = *m_sys;
  std::unique_lock<std::mutex> lock(sys.wakeMutex);
  const auto woken = [&sys] { return sys.wakePending; };
  if (timeoutMs < 0) sys.woken.wait(lock, woken);
  else sys.woken.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
  sys.wakePending = false;
  return 0;
}

int CCommLink::WaitWake(uint32_t micros) {
  SystemPort& sys = *m_sys;
  std::unique_lock<std::mutex> lock(sys.wakeMutex);
  const bool woken = sys.woken.wait_for(lock, std::chrono::microseconds(micros),
                                        [&sys] { return sys.wakePending; });
  sys.wakePending = false;
  return woken ? 1 : 0;
}

void CCommLink::Wake() {
  {
    std::lock_guard<std::mutex> lock(m_sys->wakeMutex);
    m_sys->wakePending = true;
  }
  m_sys->woken.notify_all();
}

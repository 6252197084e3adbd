/*
 * Opens a pseudo-terminal and moves bytes through its non-blocking master end, so Write and the
 * reads must cope with a full or an empty line themselves. The constructor makes the device side
 * raw and keeps its path, which HoldDeviceOpen opens again later. The three read methods take from
 * the same stream: bytes one of them returns are gone for the others.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

PtyPair::PtyPair() {
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  char name[64];
  if (::ptsname_r(m_master, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  m_path = name;
  // Raw on the device side from the start, so nothing is echoed or translated
  // before the tool configures the line.
  int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s >= 0) {
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    ::close(s);
  }
  // From here a read with nothing pending fails at once instead of blocking; ReadNow depends on
  // that.
  int fl = ::fcntl(m_master, F_GETFL);
  ::fcntl(m_master, F_SETFL, fl | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (m_held >= 0) ::close(m_held);
  if (m_master >= 0) ::close(m_master);
}

void PtyPair::HoldDeviceOpen() {
  if (m_held < 0) m_held = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

void PtyPair::Write(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // The line may take only part: if 300 of 1000 bytes go out, the next write starts at offset
    // 300 with 700 left.
    ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{m_master, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      throw std::runtime_error("write to pty master failed");
    }
  }
}

std::vector<uint8_t> PtyPair::Read(size_t count, int timeoutMs) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  while (out.size() < count) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
    if (left <= 0) break;
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, left < 20 ? left : 20) <= 0) continue;
    // Capped at what is still missing, so bytes beyond count stay in the line for the next call.
    ssize_t n = ::read(m_master, buf, std::min(sizeof buf, count - out.size()));
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::vector<uint8_t> PtyPair::ReadNow(size_t max) {
  std::vector<uint8_t> out(max);
  ssize_t n = max ? ::read(m_master, out.data(), max) : 0;
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::vector<uint8_t> PtyPair::ReadQuiet(int quietMs, int timeoutMs) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
  // The quiet time starts at the call, so with the defaults a silent line returns empty after
  // about 100 ms, not 2000.
  auto lastData = clock::now();
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  while (clock::now() < deadline && clock::now() - lastData < std::chrono::milliseconds(quietMs)) {
    pollfd p{m_master, POLLIN, 0};
    // A hang-up can wake poll without POLLIN; there is nothing to read then, and the quiet time
    // runs on.
    if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
    ssize_t n = ::read(m_master, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      lastData = clock::now();
    }
  }
  return out;
}


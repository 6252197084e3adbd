/*
 * Thin wrappers over ioctl, eventfd and ppoll: one eventfd counter carries wakes from SignalWake
 * to DrainWake or SleepOnWake, so a signal sent before the sleep starts still ends it.
 */
#include "serial/linux/tty_linux.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

void RequestLowLatency(int fd) {
  serial_struct ss;
  std::memset(&ss, 0, sizeof ss);
  if (::ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & ASYNC_LOW_LATENCY)) return;
  ss.flags |= ASYNC_LOW_LATENCY;
  (void)::ioctl(fd, TIOCSSERIAL, &ss);
}

void ClearExtraParity(termios* tio) { tio->c_cflag &= ~CMSPAR; }

int NewWakeFd() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void SignalWake(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

bool DrainWake(int fd) {
  uint64_t count;
  // One read takes the whole count and zeroes it: three signals give one true, then false.
  return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

bool SleepOnWake(int fd, uint32_t micros) {
  // The default slack (50 us) is longer than a byte at the fastest rates; a
  // frame's last byte would be read late.
  static thread_local bool slackSet = false;
  if (!slackSet) {
    (void)::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    slackSet = true;
  }
  // 1500000 micros become 1 s and 500000000 ns, as tv_nsec must stay below a full second.
  const timespec rel{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  pollfd p{fd, POLLIN, 0};
  // A negative fd leaves a plain timed sleep.
  if (::ppoll(&p, fd >= 0 ? 1 : 0, &rel, nullptr) > 0 && (p.revents & POLLIN)) {
    DrainWake(fd);
    return true;
  }
  return false;
}

// Port changes on Linux: udev makes and removes nodes in /dev (and the
// adapters' stable links under /dev/serial), virtual ports come and go as
// links in the runtime folder. inotify on each; the thread
// sleeps in poll() without a time-out, so nothing wakes while nothing changes.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "serial/port_watch.h"
#include "serial/linux/port_discovery_linux.h"

namespace {
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF;

// A link udev adds under dev/serial/by-id changes a port's name. Adding a
// watch twice is harmless, and a folder not there yet is tried again later.
void WatchStableNames(int fd, const DiscoveryRoots& roots) {
  for (const std::string& folder : {roots.dev + "/serial", roots.dev + "/serial/by-id"})
    ::inotify_add_watch(fd, folder.c_str(), kWatchMask);
}
}  // namespace

struct PortWatcher::System {
  int inotifyFd = -1;
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> watching{false};
};

PortWatcher::PortWatcher(std::function<void()> onChange)
    : m_onChange(std::move(onChange)), m_sys(std::make_unique<System>()) {}

PortWatcher::~PortWatcher() { Stop(); }

bool PortWatcher::Watching() const { return m_sys->watching.load(); }

bool PortWatcher::Start() {
  if (Watching()) return true;
  System& s = *m_sys;
  s.inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (s.inotifyFd < 0) return false;
  if (::pipe2(s.stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(s.inotifyFd);
    s.inotifyFd = -1;
    return false;
  }
  const DiscoveryRoots roots = DefaultDiscoveryRoots();
  // The runtime folder is made now if it is not there, so a port registered
  // later is seen.
  EnsureRuntimePortFolder();
  int watches = 0;
  for (const std::string& folder : {roots.dev, roots.runtimePorts})
    if (!folder.empty() && ::inotify_add_watch(s.inotifyFd, folder.c_str(), kWatchMask) >= 0) ++watches;
  WatchStableNames(s.inotifyFd, roots);
  if (watches == 0) {
    Stop();
    return false;
  }
  s.watching = true;
  s.thread = std::thread([this] {
    System& sys = *m_sys;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      pollfd fds[2] = {{sys.inotifyFd, POLLIN, 0}, {sys.stopPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;  // EINTR
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      bool changed = false;
      while (::read(sys.inotifyFd, buf, sizeof buf) > 0) changed = true;
      // udev makes the folders of stable names with the first adapter.
      if (changed) WatchStableNames(sys.inotifyFd, DefaultDiscoveryRoots());
      if (changed && m_onChange) m_onChange();
    }
  });
  return true;
}

void PortWatcher::Stop() {
  System& s = *m_sys;
  if (s.thread.joinable()) {
    const char stop = 1;
    (void)!::write(s.stopPipe[1], &stop, 1);
    s.thread.join();
  }
  for (int* fd : {&s.inotifyFd, &s.stopPipe[0], &s.stopPipe[1]})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  s.watching = false;
}

std::string PortDescription(const std::string& portName) {
  return DescribePort(DefaultDiscoveryRoots(), portName);
}

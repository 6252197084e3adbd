// Port discovery on Linux: sysfs in place of the system's port registry, and
// a per-user folder of links where virtual ports register themselves.
#include "serial/linux/port_discovery_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>


namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  ::closedir(d);
  return names;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The serial core gives each port's type in sysfs, readable by anyone;
// opening the port to ask would toggle its modem lines.
bool IsPlaceholder(const std::string& ttyFolder, const std::string& devicePath,
                   const DiscoveryRoots& roots) {
  std::ifstream typeFile(ttyFolder + "/type");
  int type = -1;
  if (typeFile >> type) return type == PORT_UNKNOWN;
  return roots.isPlaceholder ? roots.isPlaceholder(devicePath) : false;
}

// A folder of links that decides which devices the user is offered must be
// the user's own and writable by nobody else (it may sit in /tmp).
bool IsPrivateFolder(const std::string& folder) {
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

int MakePrivateFolder(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    if (::mkdir(path.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) return -1;
  }
  const std::string parent = path.substr(0, path.rfind('/'));
  if (!IsPrivateFolder(parent) || !IsPrivateFolder(path)) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

// The links udev makes for USB adapters, by what is printed on them: a name
// that stays when the adapter moves to another socket or is plugged in after
// another one.
std::string ByIdFolder(const DiscoveryRoots& roots) { return roots.dev + "/serial/by-id"; }

// The first stable link (in name order) to the device, or the device itself.
std::string StableName(const DiscoveryRoots& roots, const std::string& device) {
  std::vector<std::string> links = Entries(ByIdFolder(roots));
  std::sort(links.begin(), links.end());
  const std::string real = RealPath(device);
  for (const std::string& name : links) {
    const std::string link = ByIdFolder(roots) + "/" + name;
    if (!real.empty() && RealPath(link) == real) return link;
  }
  return device;
}

bool Listed(const std::vector<std::string>& out, const std::string& path) {
  return std::find(out.begin(), out.end(), path) != out.end();
}

void AddSystemPorts(const DiscoveryRoots& roots, std::vector<std::string>& out) {
  for (const std::string& name : Entries(roots.sysClassTty)) {
    const std::string tty = roots.sysClassTty + "/" + name;
    // Consoles, virtual terminals and pseudo-terminals have no device. Most
    // entries are such: one stat each, where resolving every link of the
    // path costs about ten calls and was most of a run's start-up.
    struct stat st;
    if (::stat((tty + "/device").c_str(), &st) != 0) continue;
    const std::string device = RealPath(tty + "/device");
    if (device.empty()) continue;
    const std::string path = roots.dev + "/" + name;
    // The 8250 driver registers a fixed number of ports whether or not a
    // UART is there. Newer kernels put them on a bus of their own, so both
    // the device's path and its driver's are looked at.
    const std::string driver = RealPath(tty + "/device/driver");
    if ((Contains(device, "serial8250") || Contains(driver, "serial8250")) &&
        IsPlaceholder(tty, path, roots))
      continue;
    if (::stat(path.c_str(), &st) != 0) continue;
    out.push_back(StableName(roots, path));
  }
}

void AddVirtualPorts(const std::string& folder, std::vector<std::string>& out) {
  if (folder.empty() || !IsPrivateFolder(folder)) return;
  for (const std::string& name : Entries(folder)) {
    const std::string link = folder + "/" + name;
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // The name shown is the device itself, as the channel opens it.
    const std::string target = RealPath(link);
    if (target.empty()) continue;  // dangling
    if (::stat(target.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // Two registrations of one device are one port.
    if (!Listed(out, target)) out.push_back(target);
  }
}

}  // namespace

bool ProbeUnknownSerial8250(const std::string& devicePath) {
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // cannot tell, and placeholders are by far the most
  serial_struct ss;
  const bool unknown = ::ioctl(fd, TIOCGSERIAL, &ss) != 0 || ss.type == PORT_UNKNOWN;
  ::close(fd);
  return unknown;
}

std::string RuntimePortFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) return std::string(xdg) + "/tarnwick/ports";
  return "/tmp/tarnwick-" + std::to_string(::getuid()) + "/ports";
}

DiscoveryRoots DefaultDiscoveryRoots() {
  DiscoveryRoots r;
  r.runtimePorts = RuntimePortFolder();
  return r;
}

std::vector<std::string> DiscoverPorts(const DiscoveryRoots& roots) {
  std::vector<std::string> out;
  AddSystemPorts(roots, out);
  AddVirtualPorts(roots.runtimePorts, out);
  return out;
}

std::vector<std::string> FindSerialPorts() { return DiscoverPorts(DefaultDiscoveryRoots()); }

int EnsureRuntimePortFolder() { return MakePrivateFolder(RuntimePortFolder()); }

std::string DescribePort(const DiscoveryRoots& roots, const std::string& portName) {
  // A stable link says which device it is now, then what that device is.
  const std::string byId = ByIdFolder(roots) + "/";
  if (portName.compare(0, byId.size(), byId) == 0) {
    const std::string device = RealPath(portName);
    if (device.empty()) return std::string();
    const std::string what = DescribePort(roots, roots.dev + device.substr(device.rfind('/')));
    return what.empty() ? device : device + " · " + what;
  }
  const std::string& devicePath = portName;
  const size_t slash = devicePath.rfind('/');
  const std::string name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
  if (name.empty() || devicePath != roots.dev + "/" + name) return std::string();
  std::string dir = RealPath(roots.sysClassTty + "/" + name + "/device");
  // The USB device (the folder with idVendor) is the interface's parent or
  // a little further up, depending on the driver.
  for (int up = 0; up < 4 && !dir.empty(); ++up) {
    struct stat st;
    if (::stat((dir + "/idVendor").c_str(), &st) == 0) {
      std::string text;
      for (const char* field : {"manufacturer", "product"}) {
        std::ifstream in(dir + "/" + field);
        std::string value;
        if (std::getline(in, value) && !value.empty()) text += (text.empty() ? "" : " ") + value;
      }
      std::ifstream in(dir + "/serial");
      std::string serial;
      if (std::getline(in, serial) && !serial.empty())
        text += (text.empty() ? "" : " ") + ("(" + serial + ")");
      return text;
    }
    dir = dir.substr(0, dir.rfind('/'));
  }
  return std::string();
}

std::string RegisterVirtualPort(const std::string& linkName, const std::string& devicePath) {
  if (linkName.empty() || linkName[0] == '.' || linkName.find('/') != std::string::npos ||
      linkName.size() > NAME_MAX - 16 || devicePath.empty()) {
    errno = EINVAL;
    return std::string();
  }
  const std::string folder = RuntimePortFolder();
  if (MakePrivateFolder(folder) != 0) return std::string();
  const std::string link = folder + "/" + linkName;
  struct stat st;
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {  // not ours to replace
    errno = EEXIST;
    return std::string();
  }
  // Made under a hidden name and renamed, so discovery never sees half of it.
  const std::string temp = folder + "/." + linkName + "." + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(devicePath.c_str(), temp.c_str()) != 0) return std::string();
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return std::string();
  }
  return link;
}

int UnregisterVirtualPort(const std::string& linkPath) {
  struct stat st;
  if (::lstat(linkPath.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISLNK(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  return ::unlink(linkPath.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

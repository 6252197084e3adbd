#include "sim/virtual_port.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "serial/linux/port_discovery_linux.h"

namespace sim {
namespace {

constexpr char kLinkPrefix[] = "tarnwick-sim-";

// A link of ours whose process has ended points at a pseudo-terminal that
// the kernel may already have handed to someone else.
void RemoveStaleLinks(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const size_t prefixLen = sizeof kLinkPrefix - 1;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, kLinkPrefix, prefixLen) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(e->d_name + prefixLen, &end, 10);
    if (end == e->d_name + prefixLen || *end != '\0' || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      ::unlink((folder + "/" + e->d_name).c_str());
  }
  ::closedir(d);
}

}  // namespace

int RegisterVirtualPort(const std::string& devicePath, std::string* linkPath, std::string* error) {
  // Clears links of ended simulators first; the folder may not exist yet.
  RemoveStaleLinks(RuntimePortFolder());
  const std::string name = kLinkPrefix + std::to_string(::getpid());
  std::string link = ::RegisterVirtualPort(name, devicePath);
  if (link.empty()) {
    *error = "cannot register " + name + " in " + RuntimePortFolder() + ": " + std::strerror(errno);
    return -1;
  }
  *linkPath = link;
  return 0;
}

int UnregisterVirtualPort(const std::string& linkPath) {
  return linkPath.empty() ? 0 : ::UnregisterVirtualPort(linkPath);
}

}  // namespace sim

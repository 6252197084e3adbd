/*
 * Publishes a serial device under a link name that carries this process's id. Registering makes
 * the folder, sweeps out links whose process id no longer exists, then replaces this process's own
 * link, so a process holds one link at a time and a second call redirects it. The path handed back
 * is what unregistering takes.
 */
#include "sim/virtual_port.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "serial/port_discovery.h"

namespace sim {
namespace {

constexpr char kLinkPrefix[] = "tarnwick-sim-";

int MakeFolder(const std::string& path) {
  // Each level in turn; the runtime folder is private to the user.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  }
  struct stat st;
  // mkdir reports EEXIST for a plain file too, so only this check tells a usable folder from a
  // file in its place.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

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
    // The rest of the name must be one positive number: "tarnwick-sim-12x" is left alone. For
    // kill, zero or a negative id would mean a process group.
    if (end == e->d_name + prefixLen || *end != '\0' || pid <= 0) continue;
    // Signal 0 only probes. EPERM means the process lives under another user, so only ESRCH
    // removes the link.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      ::unlink((folder + "/" + e->d_name).c_str());
  }
  ::closedir(d);
}

}  // namespace

int RegisterVirtualPort(const std::string& devicePath, std::string* linkPath, std::string* error) {
  const std::string folder = RuntimePortFolder();
  if (MakeFolder(folder) != 0) {
    *error = "cannot create " + folder + ": " + std::strerror(errno);
    return -1;
  }
  RemoveStaleLinks(folder);
  const std::string link = folder + "/" + kLinkPrefix + std::to_string(::getpid());
  ::unlink(link.c_str());
  if (::symlink(devicePath.c_str(), link.c_str()) != 0) {
    *error = "cannot create " + link + ": " + std::strerror(errno);
    return -1;
  }
  *linkPath = link;
  return 0;
}

int UnregisterVirtualPort(const std::string& linkPath) {
  if (linkPath.empty()) return 0;
  return ::unlink(linkPath.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace sim

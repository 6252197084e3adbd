// Placeholder discovery: registered virtual ports only; the sysfs walk comes next.
#include "serial/port_discovery.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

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
  DIR* d = ::opendir(roots.runtimePorts.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string link = roots.runtimePorts + "/" + e->d_name;
    char target[PATH_MAX];
    if (::realpath(link.c_str(), target) == nullptr) continue;
    std::string t(target);
    if (t.size() <= 19) out.push_back(t);
  }
  ::closedir(d);
  return out;
}

int ComparePortNames(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

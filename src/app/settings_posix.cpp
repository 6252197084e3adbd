// Settings on Linux: the XDG folder, and the file replaced by rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/settings.h"

std::string SettingsFolder(const txt::EnvLookup& env) {
  // A relative value is to be ignored, as if it were not set.
  const char* config = env("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/tarnwick";
  const char* home = env("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/tarnwick";
  return std::string();
}

std::string UserSettingsFile() {
  const std::string folder =
      SettingsFolder([](const char* name) -> const char* { return std::getenv(name); });
  return folder.empty() ? std::string() : folder + "/" + kSettingsFileName;
}

namespace settings_io {

namespace {

bool Fail(std::string* why, const std::string& what, int err) {
  if (why != nullptr) *why = what + ": " + std::strerror(err);
  return false;
}

// Each missing folder of the path, made private to the user.
bool MakeFolders(const std::string& folder, std::string* why) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Fail(why, part, errno);
  }
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return Fail(why, folder, errno);
  if (!S_ISDIR(st.st_mode)) return Fail(why, folder, ENOTDIR);
  return true;
}

}  // namespace

bool ReadSmallFile(const std::string& path, size_t max, std::string& out) {
  // Non-blocking: a FIFO of that name must not hold the window's start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  out.clear();
  char buf[4096];
  while (ok && out.size() <= max) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* why) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash);
  if (!MakeFolders(folder, why)) return false;
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return Fail(why, temp, errno);
  size_t done = 0;
  int err = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // On the disk before the name points at it: a crash leaves the old file or the new one.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Fail(why, path, err);
  }
  // The rename itself is on the disk once the folder is.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace settings_io

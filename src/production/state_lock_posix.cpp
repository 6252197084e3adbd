/*
 * Holds the lock through an open descriptor with flock and sorts paths with stat, which follows
 * symbolic links.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "production/state_lock.h"

namespace production {

struct FileLock::Sys {
  int fd = -1;
};

FileLock::FileLock() : m_sys(new Sys) {}

FileLock::~FileLock() {
  // Closing the descriptor lets the lock go.
  if (m_sys->fd >= 0) ::close(m_sys->fd);
}

bool FileLock::Acquire(const std::string& path, std::string* error) {
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise hold
  // the lock on after this object is gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // A signal only interrupts the wait, so EINTR tries again; on other errors the text is taken
  // before close can change errno.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  m_sys->fd = fd;
  return true;
}

PathKind KindOfPath(const std::string& path, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? PathKind::Regular : PathKind::Other;
  if (errno == ENOENT) return PathKind::Missing;
  *error = std::strerror(errno);
  return PathKind::Unknown;
}

}  // namespace production

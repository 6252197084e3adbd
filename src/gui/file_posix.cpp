// The file class on POSIX: descriptors, errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gui/afx.h"

namespace {
int CauseOf(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: case ENAMETOOLONG: return CFileException::fileNotFound;
    case EACCES: case EPERM: return CFileException::accessDenied;
    default: return CFileException::genericException;
  }
}
}  // namespace

CFile::~CFile() {
  if (m_fd >= 0) ::close(m_fd);
}

BOOL CFile::Open(const std::string& path, UINT flags, CFileException* err) {
  Close();
  m_path = path;
  int mode = (flags & modeReadWrite) ? O_RDWR : (flags & modeWrite) ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  // Non-blocking, so that a FIFO with no writer cannot hold the open; only
  // regular files are taken, so no later read waits on one either.
  int fd = ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC, 0644);
  int cause = CFileException::none;
  int e = 0;
  if (fd < 0) {
    e = errno;
    cause = CauseOf(e);
  } else {
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      e = errno;
      cause = CFileException::genericException;
    } else if (!S_ISREG(st.st_mode)) {
      cause = CFileException::notRegularFile;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      e = errno;
      cause = CFileException::genericException;
    }
    if (cause != CFileException::none) ::close(fd);
  }
  // The sharing flags take no lock: these files are only read, and a lock
  // only made two readers of one file (two stations, two runs) fail each other.
  if (cause != CFileException::none) {
    if (err) *err = CFileException(cause, e, path);
    return FALSE;
  }
  m_fd = fd;
  return TRUE;
}

UINT CFile::Read(void* buf, UINT count) {
  UINT done = 0;
  while (done < count) {
    ssize_t n = ::read(m_fd, static_cast<char*>(buf) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOsError(errno);
    }
    if (n == 0) break;
    done += static_cast<UINT>(n);
  }
  return done;
}

uint64_t CFile::GetLength() const {
  struct stat st{};
  if (::fstat(m_fd, &st) != 0) ThrowOsError(errno);
  return static_cast<uint64_t>(st.st_size);
}

void CFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

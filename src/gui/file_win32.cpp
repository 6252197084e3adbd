// The file class on Windows: the C runtime's descriptors over wide names,
// binary mode, so that no byte of an image is translated.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "gui/afx.h"
#include "base/text_win32.h"

namespace {

int CauseOf(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: case ENAMETOOLONG: return CFileException::fileNotFound;
    case EACCES: case EPERM: return CFileException::accessDenied;
    default: return CFileException::genericException;
  }
}

bool IsFolder(const std::wstring& path) {
  struct _stat64 st{};
  return _wstat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

}  // namespace

CFile::~CFile() {
  if (m_fd >= 0) ::_close(m_fd);
}

BOOL CFile::Open(const std::string& path, UINT flags, CFileException* err) {
  Close();
  m_path = path;
  const int mode = (flags & modeReadWrite) ? _O_RDWR
                   : (flags & modeWrite)   ? (_O_WRONLY | _O_CREAT | _O_TRUNC)
                                           : _O_RDONLY;
  const std::wstring wide = gui::WideFromUtf8(path);
  int fd = -1;
  int cause = CFileException::none;
  int e = 0;
  if (wide.empty()) {
    e = ENOENT;  // empty, or not UTF-8: no file has that name
    cause = CFileException::fileNotFound;
  } else {
    fd = ::_wopen(wide.c_str(), mode | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
      e = errno;
      // Windows refuses to open a folder as a file with "access denied".
      cause = e == EACCES && IsFolder(wide) ? CFileException::notRegularFile : CauseOf(e);
      if (cause == CFileException::notRegularFile) e = 0;
    }
  }
  if (fd >= 0) {
    // Devices (CON, NUL, COM1) open like files; only files on a disk are taken.
    struct _stat64 st{};
    if (::_fstat64(fd, &st) != 0) {
      e = errno;
      cause = CFileException::genericException;
    } else if ((st.st_mode & _S_IFMT) != _S_IFREG) {
      cause = CFileException::notRegularFile;
    }
    if (cause != CFileException::none) ::_close(fd);
  }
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
    // The runtime reads at most INT_MAX bytes a call.
    const UINT chunk = count - done > 0x40000000u ? 0x40000000u : count - done;
    const int n = ::_read(m_fd, static_cast<char*>(buf) + done, chunk);
    if (n < 0) ThrowOsError(errno);
    if (n == 0) break;
    done += static_cast<UINT>(n);
  }
  return done;
}

uint64_t CFile::GetLength() const {
  struct _stat64 st{};
  if (::_fstat64(m_fd, &st) != 0) ThrowOsError(errno);
  return static_cast<uint64_t>(st.st_size);
}

void CFile::Close() {
  if (m_fd >= 0) ::_close(m_fd);
  m_fd = -1;
}

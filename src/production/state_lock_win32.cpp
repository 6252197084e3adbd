/*
 * Holds the lock as an exclusive lock on the first byte of an open file, and sorts paths by their
 * attributes and then by the type of the opened handle.
 */
#include <string>

#include "base/platform.h"
#include "base/text_win32.h"
#include "production/state_lock.h"

namespace production {

struct FileLock::Sys {
  HANDLE file = INVALID_HANDLE_VALUE;
};

FileLock::FileLock() : m_sys(new Sys) {}

FileLock::~FileLock() {
  if (m_sys->file == INVALID_HANDLE_VALUE) return;
  // Zeroed, it names offset 0, so this unlocks the same single byte Acquire locked.
  OVERLAPPED at{};
  ::UnlockFileEx(m_sys->file, 0, 1, 0, &at);
  ::CloseHandle(m_sys->file);
}

bool FileLock::Acquire(const std::string& path, std::string* error) {
  // Full sharing lets other processes open the file while the lock is held; without it they would
  // fail here instead of waiting in LockFileEx. The file may be empty, since a range past the end
  // can be locked.
  const HANDLE file = ::CreateFileW(gui::WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = gui::SystemErrorText(::GetLastError());
    return false;
  }
  // Without LOCKFILE_FAIL_IMMEDIATELY this waits for the holder.
  OVERLAPPED at{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    *error = gui::SystemErrorText(::GetLastError());
    ::CloseHandle(file);
    return false;
  }
  m_sys->file = file;
  return true;
}

PathKind KindOfPath(const std::string& path, std::string* error) {
  const std::wstring wide = gui::WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return PathKind::Missing;
    *error = gui::SystemErrorText(err);
    return PathKind::Unknown;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Other;
  // NUL, CON, a pipe: names that answer but keep nothing.
  const HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  // The name has attributes but will not open: it counts as regular, so SerialState::Open goes on
  // to read it and reports that failure.
  if (h == INVALID_HANDLE_VALUE) return PathKind::Regular;
  const DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  return type == FILE_TYPE_DISK ? PathKind::Regular : PathKind::Other;
}

}  // namespace production

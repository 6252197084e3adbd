// What the serial-number state asks of the system: a lock across processes
// and a look at what a path is. One implementation per system
// (state_lock_posix.cpp, state_lock_win32.cpp).
#pragma once

#include <memory>
#include <string>

namespace production {

// An exclusive lock on a file of its own, held while the object lives. Every
// process that takes a number takes it, so reading, stepping and writing the
// state is one step for all of them. Linux: flock; Windows: LockFileEx.
class FileLock {
 public:
  FileLock();
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Waits until this process holds the lock on path (made when missing);
  // false, with the system's reason, when it cannot be opened or locked.
  bool Acquire(const std::string& path, std::string* error);

 private:
  struct Sys;
  std::unique_ptr<Sys> m_sys;
};

enum class PathKind { Missing, Regular, Other, Unknown };
// What path names; Unknown (with the system's reason) when the system will
// not say. A FIFO, a folder or a device is Other.
PathKind KindOfPath(const std::string& path, std::string* error);

}  // namespace production

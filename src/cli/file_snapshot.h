// A private copy of a file taken once, so that processes started later all
// read what was there at the start, whatever happens to the file meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

class FileSnapshot {
 public:
  FileSnapshot() = default;
  ~FileSnapshot();  // the copy and its folder go
  FileSnapshot(const FileSnapshot&) = delete;
  FileSnapshot& operator=(const FileSnapshot&) = delete;

  // Copies path into a folder of its own under the system's temporary
  // folder, keeping the file's name (the name says how the file is read).
  // false, with the reason, when it cannot be read or copied.
  bool Take(const std::string& path, std::string* why);
  // The copy.
  const std::string& Path() const { return m_copy; }
  // The original is no longer what was copied: other bytes, another size,
  // or gone. Reads it whole: call it seldom.
  bool OriginalChanged() const;

 private:
  std::string m_original;
  std::string m_folder;
  std::string m_copy;
  std::string m_bytes;
};

}  // namespace cli

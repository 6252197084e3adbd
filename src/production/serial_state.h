// The file that holds the next serial number, shared by every port and every
// Tarnwick on the machine. A number is handed out once: the state is read,
// stepped and replaced under a lock across processes, and the new state is on
// the disk before the number is. Gaps are allowed (a board that failed keeps
// its number), duplicates never.
#pragma once

#include <cstdint>
#include <string>

namespace production {

enum class ClaimResult { Claimed, RunOut, Failed };

class SerialState {
 public:
  // Opens the state at path, or makes it with start as the next number when
  // it does not exist (without create: only looks, and takes start as the
  // next number it would be made with). false, with why, for a path that is
  // no regular file, a damaged state, or one that cannot be read or written.
  bool Open(const std::string& path, uint64_t start, uint64_t step, std::string* error,
            bool create = true);

  // Whether the state was there before Open, and the next number as Open
  // found or made it.
  bool Existed() const { return m_existed; }
  uint64_t Next() const { return m_next; }
  // "--serial-start N ignored: ... says the next number is M" when the state
  // was there already and says otherwise; empty when start agrees or Open made it.
  std::string StartIgnored(uint64_t start) const;

  // Takes the next number, at most max, and writes the one after it to the
  // disk before returning. RunOut leaves the state as it is: the next number
  // is above max, or stepping past it would leave 64 bits.
  ClaimResult Claim(uint64_t max, uint64_t* number, std::string* error);

 private:
  bool Read(std::string* error);
  bool Write(uint64_t next, std::string* error);

  std::string m_path;
  uint64_t m_step = 1;
  uint64_t m_next = 0;
  bool m_existed = false;
};

// The text of a state whose next number is next, and the number a text
// holds; false when it is no such text (damaged, cut short, someone else's).
std::string SerialStateText(uint64_t next);
bool ParseSerialState(const std::string& text, uint64_t* next);

// The folder a file at path would be made in is there.
bool FolderExists(const std::string& path);

}  // namespace production

/*
 * Keeps one counter in a small text file so that separate processes hand out distinct numbers.
 * Open looks at the path and, when it may create, writes the first state. Claim reads the file
 * afresh, writes the stepped value and only then gives the number out. Open must come first, since
 * it sets the path and the step that Claim works with; the step is not kept in the file.
 */
#include "production/serial_state.h"

#include <filesystem>

#include "app/settings.h"
#include "production/state_lock.h"
#include "res/format.h"
#include "res/texts.h"

namespace production {

namespace {

constexpr char kHeader[] = "tarnwick serial numbers\nnext ";
// The header, 20 digits and a line end, with room to spare.
constexpr size_t kStateMax = 128;

// The lock has a file of its own because the state file is replaced on a write, and a lock on the
// old file would keep nobody off the new one.
std::string LockPath(const std::string& path) { return path + ".lock"; }

}  // namespace

bool FolderExists(const std::string& path) {
  // A bare file name has an empty parent path and means the current folder, which counts as there.
  const std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
  std::error_code ec;
  return folder.empty() || std::filesystem::is_directory(folder, ec);
}

std::string SerialStateText(uint64_t next) { return kHeader + std::to_string(next) + "\n"; }

// Accepts only what SerialStateText writes, so "007", a sign, a blank or a missing line end is
// refused; next is set only on success.
bool ParseSerialState(const std::string& text, uint64_t* next) {
  const std::string header = kHeader;
  if (text.compare(0, header.size(), header) != 0) return false;
  const size_t end = text.size() - 1;
  if (text.size() <= header.size() + 1 || text[end] != '\n') return false;
  const std::string digits = text.substr(header.size(), end - header.size());
  if (digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return false;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Keeps value * 10 + d within 64 bits: after 1844674407370955161 a 5 still fits (the largest
    // number), a 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  *next = value;
  return true;
}

bool SerialState::Open(const std::string& path, uint64_t start, uint64_t step, std::string* error,
                       bool create) {
  m_path = path;
  m_step = step;
  m_existed = false;
  // A look needs no lock (the state is only ever replaced whole) and makes nothing.
  FileLock lock;
  std::string why;
  // Taken before the look at the path, so two processes cannot both find it missing and both write
  // start.
  if (create && !lock.Acquire(LockPath(path), &why)) {
    *error = Format(txt::kSerialStateLock, path.c_str(), why.c_str());
    return false;
  }
  switch (KindOfPath(path, &why)) {
    case PathKind::Missing:
      if (!create && !FolderExists(path)) {
        *error = Format(txt::kSerialStateProblem, path.c_str(), txt::kSerialStateNoFolder.Get());
        return false;
      }
      if (create && !Write(start, error)) return false;
      m_next = start;
      return true;
    case PathKind::Other:
      *error = Format(txt::kSerialStateProblem, path.c_str(), txt::kCliNotRegularFile.Get());
      return false;
    case PathKind::Unknown:
      *error = Format(txt::kSerialStateProblem, path.c_str(), why.c_str());
      return false;
    case PathKind::Regular:
      break;
  }
  m_existed = true;
  return Read(error);
}

std::string SerialState::StartIgnored(uint64_t start) const {
  if (!m_existed || start == m_next) return std::string();
  return Format(txt::kSerialStartIgnored, static_cast<unsigned long long>(start), m_path.c_str(),
                static_cast<unsigned long long>(m_next));
}

ClaimResult SerialState::Claim(uint64_t max, uint64_t* number, std::string* error) {
  FileLock lock;
  std::string why;
  if (!lock.Acquire(LockPath(m_path), &why)) {
    *error = Format(txt::kSerialStateLock, m_path.c_str(), why.c_str());
    return ClaimResult::Failed;
  }
  // Another process may have taken numbers since: only the file counts.
  if (!Read(error)) return ClaimResult::Failed;
  // Tested before anything is written. The second test keeps m_next + m_step from wrapping, so
  // with step 1 the largest 64-bit number is not given out.
  if (m_next > max || m_next > UINT64_MAX - m_step) return ClaimResult::RunOut;
  // With m_next 7 and step 2 the file holds 9 before the caller gets 7; a stop in between loses 7
  // rather than giving it twice.
  if (!Write(m_next + m_step, error)) return ClaimResult::Failed;
  *number = m_next;
  m_next += m_step;
  return ClaimResult::Claimed;
}

bool SerialState::Read(std::string* error) {
  std::string text;
  if (!settings_io::ReadSmallFile(m_path, kStateMax, text)) {
    // Gone or replaced by something else since it was opened, or unreadable.
    std::string why;
    const PathKind kind = KindOfPath(m_path, &why);
    *error = Format(txt::kSerialStateProblem, m_path.c_str(),
                    kind == PathKind::Other ? txt::kCliNotRegularFile.Get()
                    : kind == PathKind::Unknown ? why.c_str()
                                                : txt::kSerialStateUnreadable.Get());
    return false;
  }
  if (!ParseSerialState(text, &m_next)) {
    *error = Format(txt::kSerialStateProblem, m_path.c_str(), txt::kSerialStateDamaged.Get());
    return false;
  }
  return true;
}

bool SerialState::Write(uint64_t next, std::string* error) {
  std::string why;
  if (settings_io::WriteFileAtomically(m_path, SerialStateText(next), &why)) return true;
  *error = Format(txt::kSerialStateProblem, m_path.c_str(), why.c_str());
  return false;
}

}  // namespace production

/*
 * Copies a file into a new temporary folder and keeps its bytes in memory, so the original can
 * later be compared with what was copied. The folder lives as long as the object, also when the
 * copy fails halfway.
 */
#include "cli/file_snapshot.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "base/path.h"
#include "res/format.h"
#include "res/texts.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// Far beyond the largest HEX file an image buffer takes: a bigger file is
// no firmware, and is not held in memory.
constexpr uintmax_t kMaxBytes = 16u << 20;

// Touches *out only on success.
bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return false;
  std::string bytes;
  char buf[65536];
  // The last short block fails the read yet still delivers bytes, so gcount decides: 70000 bytes
  // come as 65536, then 4464, then none.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxBytes) return false;
  }
  // Tells a read error from the plain end of the file.
  if (in.bad()) return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace

FileSnapshot::~FileSnapshot() {
  if (m_folder.empty()) return;
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(fs::u8path(m_folder), ec);
}

bool FileSnapshot::Take(const std::string& path, std::string* why) {
  m_original = path;
  if (!ReadWhole(path, &m_bytes)) {
    *why = txt::kSnapshotUnreadable.Get();
    return false;
  }
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  std::random_device random;
  fs::path folder;
  for (int tries = 0;; ++tries) {
    folder = temp / ("tarnwick-" + std::to_string(random()));
    // False without an error means the name is taken, so another number is tried, up to 101 names.
    if (fs::create_directory(folder, ec)) break;
    if (ec || tries == 100) {
      *why = ec ? ec.message() : Format(txt::kSnapshotNotCopied, temp.u8string().c_str());
      return false;
    }
  }
  // Noted before anything is written, so the destructor also removes the folder of a failed copy.
  m_folder = folder.u8string();
  // Only this user reads and replaces the copy.
  fs::permissions(folder, fs::perms::owner_all, ec);
  const fs::path copy = folder / fs::u8path(FileNameOf(path));
  std::ofstream out(copy, std::ios::binary);
  out.write(m_bytes.data(), static_cast<std::streamsize>(m_bytes.size()));
  // Closing writes out what is still buffered, so a full disk may show only here; the test must
  // follow it.
  out.close();
  if (!out) {
    *why = Format(txt::kSnapshotNotCopied, copy.u8string().c_str());
    return false;
  }
  m_copy = copy.u8string();
  return true;
}

// Compares content, so a file rewritten with the same bytes counts as unchanged.
bool FileSnapshot::OriginalChanged() const {
  std::string now;
  return !ReadWhole(m_original, &now) || now != m_bytes;
}

}  // namespace cli

// Temporary folders, files and Intel HEX text for the command-line tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A folder of its own in the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

void WriteFile(const std::string& path, const std::string& text);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

struct HexStyle {
  size_t recordSize = 16;
  bool crlf = false;
  bool lowerCase = false;
  // Addresses above 64 KiB through segment (type 02) rather than linear (04) records.
  bool segments = false;
};
// Intel HEX for blocks of bytes at their offsets, in the order given.
std::string HexText(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks,
                    const HexStyle& style = {});

// A file of the repository, by its path from the top.
std::string RepoPath(const std::string& relative);

// Bytes that look like code: no long runs of 0xFF, different for each seed.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

// The firmware most flash tests write: ten sectors, of which 0-5 and 9 hold
// code and 6-8 are blank, in fw.hex; and the old content of the device.
struct SampleFirmware {
  static constexpr uint32_t kFlash = 65536;
  static constexpr uint32_t kSector = 1024;
  static constexpr uint32_t kImageSize = 10 * kSector;
  static const std::vector<uint32_t> kDataSectors;

  SampleFirmware();
  // Writes the image as Intel HEX (the blank sectors left out) to path.
  void WriteHex(const std::string& path) const;
  // Fails for every sector of flash that holds neither what the image gives
  // it nor, when blank in the image, the old content.
  void ExpectFlashHolds(const std::vector<uint8_t>& flash) const;

  std::vector<uint8_t> image, old;
};

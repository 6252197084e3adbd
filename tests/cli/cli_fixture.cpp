/*
 * Supplies the command-line tests with scratch folders, file access, Intel HEX text and a sample
 * firmware. SampleFirmware builds its image from Pattern, writes it through HexText and WriteFile,
 * and later compares a flash's contents with the image and the old data. Its content is the same
 * on each run; only the folder names are random. The writers throw on failure, while ReadFile
 * gives an empty result for a file that cannot be opened.
 */
#include "cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

// A new name until one is free: create_directory says whether it made the
// folder, so two tests never share one (as mkdtemp, on every system).
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "tw-cli-%012llx",
                  static_cast<unsigned long long>(pick() & 0xFFFFFFFFFFFFull));
    const std::filesystem::path dir = base / name;
    std::error_code ec;
    // A name already taken returns false with no error, so the loop tries another; a real error
    // throws at once, as a new name would not help.
    if (std::filesystem::create_directory(dir, ec)) {
      // Forward slashes on every system, so a test can append "/name".
      m_path = dir.generic_string();
      return;
    }
    if (ec) throw std::runtime_error("cannot make a folder in " + base.string() + ": " + ec.message());
  }
  throw std::runtime_error("no free folder name in " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw, which a destructor must not do.
  std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open leaves the stream in a failed state too, so this catches both.
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

namespace {

std::string Record(uint16_t address, uint8_t type, const uint8_t* data, size_t count,
                   const HexStyle& style) {
  uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
  char buf[8];
  std::string line = ":";
  auto put = [&](unsigned v) {
    std::snprintf(buf, sizeof buf, style.lowerCase ? "%02x" : "%02X", v & 0xFF);
    line += buf;
  };
  put(static_cast<unsigned>(count));
  put(address >> 8);
  put(address & 0xFF);
  put(type);
  for (size_t i = 0; i < count; ++i) {
    put(data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  // The two's complement makes all bytes of a record add up to 0 modulo 256. The end record sums
  // to 1, so its checksum is FF: ":00000001FF".
  put(static_cast<uint8_t>(-sum));
  return line + (style.crlf ? "\r\n" : "\n");
}

}  // namespace

std::string HexText(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& blocks,
                    const HexStyle& style) {
  std::string text;
  uint32_t base = 0;
  bool baseSet = false;
  for (const auto& block : blocks) {
    for (size_t i = 0; i < block.second.size();) {
      const uint32_t at = block.first + static_cast<uint32_t>(i);
      // A new base is needed at the start, when a block lies below the window, or when it lies 64
      // KiB or more above its base.
      if (!baseSet || at < base || at - base >= 0x10000u) {
        // Segment records move the window in 16-byte steps, linear ones in 64 KiB steps.
        base = style.segments ? (at & 0xFFFF0u) : (at & 0xFFFF0000u);
        // For address 0x12345, segments give base 0x12340, value 0x1234 and offset 5; linear
        // records give base 0x10000, value 1 and offset 0x2345.
        const uint16_t v = static_cast<uint16_t>(style.segments ? base >> 4 : base >> 16);
        const uint8_t value[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        text += Record(0, style.segments ? 0x02 : 0x04, value, 2, style);
        baseSet = true;
      }
      const uint32_t offset = at - base;
      // recordSize must be from 1 to 255: 0 would never advance the loop, and the count field is a
      // single byte.
      size_t n = std::min(style.recordSize, block.second.size() - i);
      n = std::min<size_t>(n, 0x10000u - offset);  // a record stays within its 64 KiB window
      text += Record(static_cast<uint16_t>(offset), 0x00, block.second.data() + i, n, style);
      i += n;
    }
  }
  return text + Record(0, 0x01, nullptr, 0, style);
}

std::string RepoPath(const std::string& relative) { return std::string(TW_SOURCE_DIR) + "/" + relative; }

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    s = s * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(s >> 16);
    // 0xFF is what blank areas of the image hold, so pattern data never contains it.
    if (out[i] == 0xFF) out[i] = 0x5A;
  }
  return out;
}

// Sectors 6 to 8 are the blank gap inside the image.
const std::vector<uint32_t> SampleFirmware::kDataSectors = {0, 1, 2, 3, 4, 5, 9};

// The old flash content uses another seed than the image, so a sector left unwritten can be told
// from a programmed one.
SampleFirmware::SampleFirmware() : image(kImageSize, 0xFF), old(Pattern(kFlash, 2)) {
  const std::vector<uint8_t> code = Pattern(kImageSize, 1);
  for (uint32_t s : kDataSectors)
    std::copy(code.begin() + s * kSector, code.begin() + (s + 1) * kSector, image.begin() + s * kSector);
}

void SampleFirmware::WriteHex(const std::string& path) const {
  auto slice = [&](uint32_t from, uint32_t to) {
    return std::vector<uint8_t>(image.begin() + from, image.begin() + to);
  };
  // Two blocks, so the file has no records at all for the blank sectors between them.
  WriteFile(path, HexText({{0, slice(0, 6 * kSector)}, {9 * kSector, slice(9 * kSector, kImageSize)}}));
}

void SampleFirmware::ExpectFlashHolds(const std::vector<uint8_t>& flash) const {
  ASSERT_EQ(flash.size(), kFlash);
  for (uint32_t s = 0; s < kFlash / kSector; ++s) {
    const bool data = std::find(kDataSectors.begin(), kDataSectors.end(), s) != kDataSectors.end();
    // The image is read only for data sectors, so a flash larger than the image causes no read
    // past its end.
    const std::vector<uint8_t>& want = data ? image : old;
    EXPECT_TRUE(std::equal(flash.begin() + s * kSector, flash.begin() + (s + 1) * kSector,
                           want.begin() + s * kSector))
        << "sector " << s << (data ? " (data)" : " (blank: keeps its old content)");
  }
}

// Firmware files for the image tests: a temporary folder, Intel HEX records
// with their checksums, images to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"

namespace hexfiles {

class TempDir {
 public:
  // A fresh name until create_directory makes one, as mkdtemp does; the
  // path stays empty when none can be made.
  TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      char name[32];
      std::snprintf(name, sizeof name, "tw-image-%012llx",
                    static_cast<unsigned long long>(pick() & 0xFFFFFFFFFFFFull));
      if (std::filesystem::create_directory(base / name, ec)) m_path = (base / name).generic_string();
      else if (ec) return;
    }
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return m_path; }
  // Writes a file (folders in name are made) and returns its full path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string p = m_path + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& content) const {
    return Write(name, std::string(content.begin(), content.end()));
  }

 private:
  std::string m_path;
};

// One Intel HEX record with a correct checksum, without a line end.
inline std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                          bool lower = false) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(0x100 - sum));
  std::string s = ":";
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, lower ? "%02x" : "%02X", b);
    s += hex;
  }
  return s;
}

inline std::string Join(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// An erased image with data placed at offset.
inline std::vector<uint8_t> Blank() { return std::vector<uint8_t>(IMAGE_BUFFER_SIZE, 0xFF); }

inline void Place(std::vector<uint8_t>& image, uint32_t offset, const std::vector<uint8_t>& data) {
  std::copy(data.begin(), data.end(), image.begin() + offset);
}

// Compares two images and names the first difference.
inline ::testing::AssertionResult SameImage(const std::vector<uint8_t>& want, const uint8_t* got) {
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != got[i]) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "first difference at offset 0x%zX: want %02X, got %02X", i,
                    want[i], got[i]);
      return ::testing::AssertionFailure() << msg;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace hexfiles

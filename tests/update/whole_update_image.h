// The image both whole-update suites write, the flash their device held
// before, and the check of the flash after: sectors 0-5 and 9 hold data; 6-8
// are blank and must keep the old flash.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace whole_update {

constexpr uint32_t kFlash = 65536;
constexpr uint32_t kSector = 1024;

inline bool HoldsData(uint32_t sector) { return sector < 6 || sector == 9; }

inline std::vector<uint8_t> Image() {
  std::vector<uint8_t> image(10 * kSector, 0xFF);
  for (uint32_t i = 0; i < image.size(); ++i)
    if (HoldsData(i / kSector)) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return image;
}

inline std::vector<uint8_t> OldFlash() {
  std::vector<uint8_t> old(kFlash);
  for (uint32_t i = 0; i < kFlash; ++i) old[i] = static_cast<uint8_t>(0xA0 ^ (i >> 4));
  return old;
}

inline void ExpectFlashHoldsTheImage(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& image,
                                     const std::vector<uint8_t>& oldFlash) {
  ASSERT_EQ(flash.size(), kFlash);
  for (uint32_t s = 0; s < kFlash / kSector; ++s) {
    const std::vector<uint8_t>& want = HoldsData(s) ? image : oldFlash;
    EXPECT_TRUE(std::equal(flash.begin() + s * kSector, flash.begin() + (s + 1) * kSector,
                           want.begin() + s * kSector))
        << "sector " << s << (HoldsData(s) ? " (data)" : " (blank: keeps its old content)");
  }
}

}  // namespace whole_update

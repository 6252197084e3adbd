// The firmware image and its sector map.
#pragma once

#include <cstdint>

constexpr uint32_t IMAGE_BUFFER_SIZE = 0x40000;  // 256 KiB
constexpr uint16_t SECTOR_HAS_DATA = 0;
constexpr uint16_t SECTOR_BLANK = 1;
constexpr uint16_t SECTOR_OUT_OF_RANGE = 3;
constexpr uint32_t HEX_LINE_MAX = 1024;

// The end of the highest byte other than 0xFF at or beyond from, in the
// first IMAGE_BUFFER_SIZE bytes of image; 0 when there is none.
uint32_t DataEndFrom(const uint8_t* image, uint32_t from);

// The firmware image and its sector map.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t IMAGE_BUFFER_SIZE = 0x40000;  // 256 KiB
constexpr uint16_t SECTOR_HAS_DATA = 0;
constexpr uint16_t SECTOR_BLANK = 1;
constexpr uint16_t SECTOR_OUT_OF_RANGE = 3;
// What SkipBlankSectors found from m_currentSector on.
constexpr uint16_t SECTOR_FOUND = 0;      // m_currentSector names a sector with data
constexpr uint16_t SECTOR_NONE_LEFT = 1;  // every sector left is blank
constexpr uint32_t HEX_LINE_MAX = 1024;
// Sector indexes travel in 16 bits: a device with more sectors cannot be walked.
constexpr uint32_t SECTOR_COUNT_MAX = 0xFFFF;

// Whether all count bytes at data are 0xFF, as erased flash reads.
bool IsErased(const uint8_t* data, size_t count);

// The end of the highest byte other than 0xFF at or beyond from, in the
// first IMAGE_BUFFER_SIZE bytes of image; 0 when there is none.
uint32_t DataEndFrom(const uint8_t* image, uint32_t from);

// 0 when an image of length bytes fits a flash of flashSize bytes, else the
// end of what does not fit: the length, or data placed beyond the flash
// below it (a file's records need not come in order).
uint32_t OverflowEnd(const uint8_t* image, uint32_t length, uint32_t flashSize);

// What of the image a file put there: from 0 to its highest data or its
// length, whichever ends later (records need not come in order).
uint32_t ImageSpan(const uint8_t* image, uint32_t length);

// CRC-32 as zip, PNG and `crc32` compute it.
uint32_t Crc32(const uint8_t* data, size_t size);

// The sectors a walk may visit on a device with count sectors.
inline uint32_t WalkableSectors(uint32_t count) {
  return count < SECTOR_COUNT_MAX ? count : SECTOR_COUNT_MAX;
}

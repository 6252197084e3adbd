#include "image/image.h"

#include <cstring>

bool IsErased(const uint8_t* data, size_t count) {
  // Each byte equal to the one before it, compared by memcmp a word or more
  // a step: a byte loop over a mostly blank 256 KiB image takes a tenth of a
  // millisecond, at the start of a run and after its last sector.
  return count == 0 || (data[0] == 0xFF && std::memcmp(data, data + 1, count - 1) == 0);
}

uint32_t DataEndFrom(const uint8_t* image, uint32_t from) {
  constexpr uint32_t kBlock = 4096;
  uint32_t end = IMAGE_BUFFER_SIZE;
  while (end > from) {
    const uint32_t start = end - from > kBlock ? end - kBlock : from;
    if (!IsErased(image + start, end - start)) {
      for (uint32_t i = end; i > start; --i)
        if (image[i - 1] != 0xFF) return i;
    }
    end = start;
  }
  return 0;
}

uint32_t ImageSpan(const uint8_t* image, uint32_t length) {
  const uint32_t dataEnd = DataEndFrom(image, 0);
  return length > dataEnd ? length : dataEnd;
}

namespace {
// Eight bytes a step (slicing-by-8): the command line computes the CRC of a
// whole image each time it loads one.
struct Crc32Table {
  uint32_t entries[8][256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[0][i] = c;
    }
    // Row t is a byte's effect after t more zero bytes; each row builds on the one before.
    for (uint32_t i = 0; i < 256; ++i)
      for (int t = 1; t < 8; ++t)
        entries[t][i] = (entries[t - 1][i] >> 8) ^ entries[0][entries[t - 1][i] & 0xFF];
  }
};

uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const Crc32Table table;
  const auto& t = table.entries;
  uint32_t c = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // The running CRC folds into the first four bytes only. The first byte has seven behind it,
    // hence row 7.
    const uint32_t lo = c ^ Load32(data + i);
    const uint32_t hi = Load32(data + i + 4);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; i < size; ++i) c = t[0][(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t OverflowEnd(const uint8_t* image, uint32_t length, uint32_t flashSize) {
  // With 0x10000 bytes of flash, a length of 0x8000 and a stray byte at 0x10010, the result is
  // 0x10011.
  const uint32_t beyond = DataEndFrom(image, flashSize);
  if (length <= flashSize && beyond == 0) return 0;
  return length > beyond ? length : beyond;
}

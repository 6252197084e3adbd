#include "image/image.h"

uint32_t DataEndFrom(const uint8_t* image, uint32_t from) {
  for (uint32_t i = IMAGE_BUFFER_SIZE; i > from; --i)
    if (image[i - 1] != 0xFF) return i;
  return 0;
}

uint32_t ImageSpan(const uint8_t* image, uint32_t length) {
  const uint32_t dataEnd = DataEndFrom(image, 0);
  return length > dataEnd ? length : dataEnd;
}

namespace {
struct Crc32Table {
  uint32_t entries[256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const Crc32Table table;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table.entries[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t OverflowEnd(const uint8_t* image, uint32_t length, uint32_t flashSize) {
  const uint32_t beyond = DataEndFrom(image, flashSize);
  if (length <= flashSize && beyond == 0) return 0;
  return length > beyond ? length : beyond;
}

#include "image/image.h"

uint32_t DataEndFrom(const uint8_t* image, uint32_t from) {
  for (uint32_t i = IMAGE_BUFFER_SIZE; i > from; --i)
    if (image[i - 1] != 0xFF) return i;
  return 0;
}

uint32_t OverflowEnd(const uint8_t* image, uint32_t length, uint32_t flashSize) {
  const uint32_t beyond = DataEndFrom(image, flashSize);
  if (length <= flashSize && beyond == 0) return 0;
  return length > beyond ? length : beyond;
}

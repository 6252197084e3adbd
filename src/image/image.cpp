#include "image/image.h"

uint32_t DataEndFrom(const uint8_t* image, uint32_t from) {
  for (uint32_t i = IMAGE_BUFFER_SIZE; i > from; --i)
    if (image[i - 1] != 0xFF) return i;
  return 0;
}

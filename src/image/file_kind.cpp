#include "image/file_kind.h"

namespace {

// The length of the well-formed UTF-8 character starting with lead, from its
// first byte; 0 when no character starts so.
size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size > TEXT_PROBE_BYTES) size = TEXT_PROBE_BYTES;
  if (size == 0) return false;
  for (size_t i = 0; i < size;) {
    const uint8_t c = data[i];
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    const size_t n = Utf8Length(c);
    if (n == 0) return false;
    size_t k = 1;
    for (; k < n && i + k < size; ++k)
      if ((data[i + k] & 0xC0) != 0x80) return false;
    i += k;
  }
  return true;
}

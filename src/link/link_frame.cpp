/*
 * Builds frames for the line and computes their checksum over command and data, leaving out sync
 * and length.
 */
#include "link/link_frame.h"

uint8_t FrameChecksum(uint8_t command, const uint8_t* data, size_t count) {
  uint8_t sum = command;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return static_cast<uint8_t>(~sum);
}

size_t BuildFrame(uint8_t command, const uint8_t* data, size_t count, uint8_t* out) {
  if (count > RX_PAYLOAD_MAX) return 0;
  out[0] = FRAME_SYNC1;
  out[1] = FRAME_SYNC2;
  // Counts the command but not the checksum: two data bytes give 3.
  out[2] = static_cast<uint8_t>(count + 1);
  out[3] = command;
  uint8_t sum = command;
  for (size_t i = 0; i < count; ++i) {
    out[4 + i] = data[i];
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  out[4 + count] = static_cast<uint8_t>(~sum);
  return count + FRAME_OVERHEAD;
}

// Feeds arbitrary bytes to the frame receiver. Every frame it reports must be
// exactly the last bytes fed: a sync pair, a length in bounds, the command,
// the payload and a checksum that brings the sum to 0xFF.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/frame_receiver.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether the bytes up to and including end form a whole correct frame of
// n payload bytes with this command.
bool EndsWithFrame(const uint8_t* data, size_t end, size_t n, uint8_t command) {
  if (end < n + 4) return false;
  const uint8_t* start = data + end - n - 4;
  return start[0] == FRAME_SYNC1 && start[1] == FRAME_SYNC2 && start[2] == n + 1 &&
         start[3] == command && FrameChecksum(command, start + 4, n) == data[end];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameReceiver rx;
  for (size_t i = 0; i < size; ++i) {
    int r = rx.FeedByte(data[i]);
    Check(r == 0 || r == -1);
    Check(rx.State() <= RX_CHECKSUM);
    if (r != 0) continue;

    LinkFrame f;
    std::memset(&f, 0xA5, sizeof f);
    if (rx.TakeFrame(&f) != 0) {
      // Only a frame with command 0x00 completes without filling the slot.
      bool found = false;
      for (size_t n = 0; n <= RX_PAYLOAD_MAX && !found; ++n) found = EndsWithFrame(data, i, n, 0x00);
      Check(found);
      continue;
    }
    Check(f.command != 0);
    Check(f.length <= RX_PAYLOAD_MAX);
    Check(EndsWithFrame(data, i, f.length, f.command));
    Check(std::memcmp(data + i - f.length, f.payload, f.length) == 0);
    for (size_t k = f.length; k < RX_PAYLOAD_MAX; ++k) Check(f.payload[k] == 0xA5);
    Check(rx.TakeFrame(&f) == -1);
  }
  return 0;
}

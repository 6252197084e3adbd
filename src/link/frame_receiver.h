// Turns the byte stream from the other side into checked frames.
#pragma once

#include "link/link_frame.h"

constexpr uint8_t RX_HUNT = 0;
constexpr uint8_t RX_SYNC = 1;
constexpr uint8_t RX_LENGTH = 2;
constexpr uint8_t RX_COMMAND = 3;
constexpr uint8_t RX_PAYLOAD = 4;
constexpr uint8_t RX_CHECKSUM = 5;

// What FeedByte says about the byte it took.
constexpr int RX_FRAME_COMPLETE = 0;  // a checked frame stands in the slot
constexpr int RX_FRAME_PENDING = -1;  // anything else: no frame yet, or one dropped

class FrameReceiver {
 public:
  FrameReceiver() { Reset(); }
  // RX_FRAME_COMPLETE when this byte completed a frame with a correct
  // checksum, else RX_FRAME_PENDING.
  int FeedByte(uint8_t byte);
  // Copies the slot's frame into out and empties the slot; -1 if none.
  int TakeFrame(LinkFrame* out);
  // Also clears the counts below.
  void Reset();
  uint8_t State() const { return m_state; }
  // How many more bytes the frame under way needs at least: exact once its
  // length byte is in, the shortest frame's rest before; 0 between frames.
  uint32_t BytesStillNeeded() const;
  // Frames dropped since the last Reset: a checksum that did not add up, or a
  // length byte no frame can have (a sync pair followed by nonsense).
  uint32_t BadChecksumFrames() const { return m_badChecksum; }
  uint32_t BrokenFrames() const { return m_broken; }

 private:
  uint8_t m_state = RX_HUNT;
  uint8_t m_count = 0;
  uint8_t m_index = 0;
  uint8_t m_sum = 0;
  uint8_t m_command = 0;
  uint8_t m_payload[RX_PAYLOAD_MAX] = {};
  LinkFrame m_slot = {};
  uint32_t m_badChecksum = 0;
  uint32_t m_broken = 0;
};

/*
 * Assembles frames one byte at a time and keeps the last good one in a single slot. FeedByte
 * gathers a frame in working fields and copies it to the slot only once its checksum adds up, so a
 * dropped frame leaves the slot as it was. TakeFrame empties the slot; a frame not taken before
 * the next one completes is overwritten.
 */
#include "link/frame_receiver.h"

#include <cstring>

void FrameReceiver::Reset() {
  m_state = RX_HUNT;
  m_slot.command = 0;
  m_badChecksum = 0;
  m_broken = 0;
}

int FrameReceiver::FeedByte(uint8_t byte) {
  switch (m_state) {
    case RX_HUNT:
      if (byte == FRAME_SYNC1) m_state = RX_SYNC;
      return -1;
    case RX_SYNC:
      // A repeated first sync byte keeps this state, so 35 35 40 still finds the pair.
      if (byte == FRAME_SYNC2) m_state = RX_LENGTH;
      else if (byte != FRAME_SYNC1) m_state = RX_HUNT;
      return -1;
    case RX_LENGTH:
      if (byte >= 1 && byte <= RX_PAYLOAD_MAX + 1) {
        m_count = byte;
        m_state = RX_COMMAND;
      } else {
        m_state = RX_HUNT;
        ++m_broken;
      }
      return -1;
    case RX_COMMAND:
      // The length byte counts the command too: 3 leaves two payload bytes, 1 goes straight to the
      // checksum.
      m_count = static_cast<uint8_t>(m_count - 1);
      m_command = byte;
      m_sum = byte;
      m_index = 0;
      m_state = m_count > 0 ? RX_PAYLOAD : RX_CHECKSUM;
      return -1;
    case RX_PAYLOAD:
      if (m_index >= RX_PAYLOAD_MAX) {  // second guard; the length bound rules it out
        m_state = RX_HUNT;
        ++m_broken;
        return -1;
      }
      m_payload[m_index++] = byte;
      m_sum = static_cast<uint8_t>(m_sum + byte);
      if (m_index >= m_count) m_state = RX_CHECKSUM;
      return -1;
    case RX_CHECKSUM:
      m_state = RX_HUNT;
      // Sum and checksum are complements: command F0 without payload needs 0F.
      if (static_cast<uint8_t>(m_sum + byte) != 0xFF) {
        ++m_badChecksum;
        return -1;
      }
      m_slot.command = m_command;
      m_slot.length = m_index;
      std::memcpy(m_slot.payload, m_payload, m_index);
      return 0;
    default:
      m_state = RX_HUNT;
      return -1;
  }
}

uint32_t FrameReceiver::BytesStillNeeded() const {
  switch (m_state) {
    case RX_SYNC: return FRAME_OVERHEAD - 1;      // sync, length, command, checksum
    case RX_LENGTH: return FRAME_OVERHEAD - 2;    // length, command, checksum
    case RX_COMMAND: return m_count + 1u;         // command and payload, checksum
    case RX_PAYLOAD: return m_count - m_index + 1u;
    case RX_CHECKSUM: return 1;
    default: return 0;
  }
}

int FrameReceiver::TakeFrame(LinkFrame* out) {
  if (out == nullptr || m_slot.command == 0) return -1;
  out->command = m_slot.command;
  out->length = m_slot.length;
  std::memcpy(out->payload, m_slot.payload, m_slot.length);
  m_slot.command = 0;
  return 0;
}

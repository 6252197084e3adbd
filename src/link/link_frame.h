// The boot loader's framed byte protocol: layout, codes and frame building.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t FRAME_SYNC1 = 0x35;
constexpr uint8_t FRAME_SYNC2 = 0x40;
constexpr size_t FRAME_OVERHEAD = 5;      // sync, sync, length, command, checksum
constexpr size_t TX_DATA_MAX = 44;        // what the tool sends at most
constexpr size_t RX_PAYLOAD_MAX = 50;     // what the receiver takes at most
constexpr size_t FRAME_MAX = RX_PAYLOAD_MAX + FRAME_OVERHEAD;

// Commands, tool to device.
constexpr uint8_t CMD_IDENTIFY = 0xF0;
constexpr uint8_t CMD_ERASE_SECTOR = 0x03;
constexpr uint8_t CMD_PROGRAM_SECTOR = 0x02;
constexpr uint8_t CMD_FINISH = 0x80;

// Replies, device to tool.
constexpr uint8_t REPLY_IDENTIFY = 0xF0;
// A status reply comes with either code; the tool reads both alike.
constexpr uint8_t REPLY_STATUS_02 = 0x02;
constexpr uint8_t REPLY_STATUS_03 = 0x03;
// The identify reply's payload: where each field starts.
constexpr size_t IDENTIFY_PAYLOAD_MIN = 13;
constexpr size_t FLASH_SIZE_OFFSET = 0;   // u32
constexpr size_t SECTOR_SIZE_OFFSET = 4;  // u16
constexpr size_t CHIP_ID_OFFSET = 6;      // u8
constexpr size_t CHIP_NAME_OFFSET = 7;
constexpr size_t CHIP_NAME_MAX = 6;

// Device status values, the first payload byte of a status reply.
constexpr uint8_t ST_ERASED = 2;
constexpr uint8_t ST_ERASE_FAILED = 3;
constexpr uint8_t ST_READY_FOR_DATA = 4;
constexpr uint8_t ST_SECTOR_DONE = 5;
constexpr uint8_t ST_PROGRAM_FAILED = 6;

// A decoded frame; command 0x00 marks an empty record.
struct LinkFrame {
  uint8_t command;
  uint8_t length;
  uint8_t payload[RX_PAYLOAD_MAX];
};

// Writes the frame for command and count data bytes into out (count + 5
// bytes) and returns its size; 0 when count exceeds RX_PAYLOAD_MAX.
size_t BuildFrame(uint8_t command, const uint8_t* data, size_t count, uint8_t* out);

// Bitwise NOT of the 8-bit sum of the command and data bytes.
uint8_t FrameChecksum(uint8_t command, const uint8_t* data, size_t count);

inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

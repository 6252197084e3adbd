/*
 * Checks frame building, the checksum and the little-endian reads against fixed bytes. The worked
 * frames go through Build, which hands BuildFrame an oversized buffer and returns just the frame;
 * the length limits call BuildFrame directly, since a refusal returns 0 and must leave the buffer
 * alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/link_frame.h"
#include "support/pty_pair.h"

namespace {

// The 8 spare bytes keep their 0xAA fill unless BuildFrame writes too far.
std::vector<uint8_t> Build(uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(data.size() + FRAME_OVERHEAD + 8, 0xAA);
  size_t n = BuildFrame(command, data.data(), data.size(), out.data());
  EXPECT_EQ(n, data.size() + FRAME_OVERHEAD);
  // Nothing past the frame is touched.
  for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << "byte " << i;
  out.resize(n);
  return out;
}

}  // namespace

// The frames a boot loader conversation is made of, byte for byte.
TEST(BuildFrame, WorkedFrames) {
  struct Case {
    const char* name;
    uint8_t command;
    std::vector<uint8_t> data;
    const char* wire;
  };
  // The third byte counts command and data. Erasing sector 1 gives 03 for one command and two data
  // bytes, and the checksum inverts the sum: 03 + 01 + 00 = 04, so FB. Sector 300 is 0x012C, sent
  // low byte first.
  const std::vector<Case> cases = {
      {"identify", CMD_IDENTIFY, {}, "35 40 01 F0 0F"},
      {"erase sector 1", CMD_ERASE_SECTOR, {0x01, 0x00}, "35 40 03 03 01 00 FB"},
      {"program sector 1", CMD_PROGRAM_SECTOR, {0x01, 0x00}, "35 40 03 02 01 00 FC"},
      {"erase sector 300", CMD_ERASE_SECTOR, {0x2C, 0x01}, "35 40 03 03 2C 01 CF"},
      {"finish", CMD_FINISH, {}, "35 40 01 80 7F"},
      {"status erased", REPLY_STATUS_03, {ST_ERASED}, "35 40 02 03 02 FA"},
      {"status ready", REPLY_STATUS_02, {ST_READY_FOR_DATA}, "35 40 02 02 04 F9"},
      {"identify reply",
       REPLY_IDENTIFY,
       {0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x12, 0, 0, 0, 0, 0, 0},
       "35 40 0E F0 00 00 01 00 00 04 12 00 00 00 00 00 00 F8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame = Build(c.command, c.data);
    EXPECT_EQ(Hex(frame), c.wire);
    EXPECT_EQ(FrameChecksum(c.command, c.data.data(), c.data.size()), frame.back());
    // command + data + checksum add up to 0xFF, carries dropped
    unsigned sum = 0;
    // Starting at 3 skips the sync pair and the length, which the checksum does not cover.
    for (size_t i = 3; i < frame.size(); ++i) sum += frame[i];
    EXPECT_EQ(sum & 0xFF, 0xFFu);
  }
}

TEST(BuildFrame, ChecksumDropsCarries) {
  std::vector<uint8_t> data(50, 0xFF);  // sum far beyond one byte
  // The sum starts from the command: 0xFE + 50 * 0xFF = 0x32CC, of which CC is kept and inverted
  // to 0x33.
  uint8_t sum = 0xFE;
  for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(FrameChecksum(0xFE, data.data(), data.size()), static_cast<uint8_t>(~sum));
  EXPECT_EQ(FrameChecksum(0x00, nullptr, 0), 0xFF);
}

TEST(BuildFrame, LengthBounds) {
  // One byte more than the largest payload, so the refused call also has real data behind its
  // length.
  std::vector<uint8_t> data(RX_PAYLOAD_MAX + 1, 0x11);
  uint8_t out[FRAME_MAX + 8];
  // TX_DATA_MAX is not the builder's own limit: 44 bytes give length 0x2D, and 50 still pass with
  // 0x33.
  EXPECT_EQ(BuildFrame(0x01, data.data(), TX_DATA_MAX, out), TX_DATA_MAX + FRAME_OVERHEAD);
  EXPECT_EQ(out[2], 0x2D);
  EXPECT_EQ(BuildFrame(0x01, data.data(), RX_PAYLOAD_MAX, out), FRAME_MAX);
  EXPECT_EQ(out[2], 0x33);
  // Earlier calls left a frame here; the refill makes any write by the refused call visible.
  std::fill(std::begin(out), std::end(out), 0xAA);
  EXPECT_EQ(BuildFrame(0x01, data.data(), RX_PAYLOAD_MAX + 1, out), 0u);
  EXPECT_EQ(out[0], 0xAA) << "a refused frame writes nothing";
}

TEST(LinkFrame, LittleEndianReads) {
  const uint8_t p[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x04};
  EXPECT_EQ(ReadLe32(p), 65536u);
  // Bytes 00 04 at offset 4 read as 0x0400.
  EXPECT_EQ(ReadLe16(p + 4), 1024u);
  const uint8_t q[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(ReadLe32(q), 0x12345678u);
  EXPECT_EQ(ReadLe16(q), 0x5678u);
}

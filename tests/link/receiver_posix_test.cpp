// The receiver inside the channel, on a pseudo-terminal.
#include <gtest/gtest.h>

#include <vector>

#include "link/frame_receiver.h"
#include "serial/comm_link.h"
#include "support/bytes.h"
#include "support/pty_pair.h"

namespace {

}  // namespace

// The channel keeps the counts of its run past Close, and a new Open starts afresh.
TEST(FrameReceiver, CountsLastFromOpenToOpen) {
  PtyPair pty;
  CCommLink link;
  ASSERT_EQ(link.Open(0x807, pty.DevicePath().c_str()), 0);
  auto badSum = Frame(0x02, {ST_READY_FOR_DATA});
  badSum.back() ^= 0x80;
  for (uint8_t b : badSum + Bytes({0x35, 0x40, 0x00})) link.FeedByte(b);
  ASSERT_EQ(link.Close(), 0);
  EXPECT_EQ(link.BadChecksumFrames(), 1u);
  EXPECT_EQ(link.BrokenFrames(), 1u);
  ASSERT_EQ(link.Open(0x807, pty.DevicePath().c_str()), 0);
  EXPECT_EQ(link.BadChecksumFrames(), 0u);
  EXPECT_EQ(link.BrokenFrames(), 0u);
  link.Close();
}

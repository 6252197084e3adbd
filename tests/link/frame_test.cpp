#include <gtest/gtest.h>

#include "link/link_frame.h"

TEST(BuildFrame, Placeholder) {
  uint8_t out[8];
  EXPECT_EQ(BuildFrame(CMD_FINISH, nullptr, 0, out), 5u);
}

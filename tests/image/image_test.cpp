#include <gtest/gtest.h>

#include <vector>

#include "image/image.h"

namespace {

// Byte by byte, as plain as it gets: what the block-wise scan must agree with.
uint32_t SlowDataEnd(const std::vector<uint8_t>& image, uint32_t from) {
  for (uint32_t i = IMAGE_BUFFER_SIZE; i > from; --i)
    if (image[i - 1] != 0xFF) return i;
  return 0;
}

// Data bytes on either side of the scan's 4 KiB blocks and of from, which
// need not fall on one.
TEST(ImageScan, DataEndAgreesWithAByteScanAroundBlockEdges) {
  const uint32_t kEnd = IMAGE_BUFFER_SIZE;
  const std::vector<std::vector<uint32_t>> layouts = {
      {}, {0}, {4095}, {4096}, {4097}, {kEnd - 4097}, {kEnd - 4096}, {kEnd - 1},
      {10, 70000}, {5000, 5001}, {kEnd - 1, 0}};
  const uint32_t froms[] = {0, 1, 4095, 4096, 4097, 5000, 5001, 70000, 70001, kEnd - 1, kEnd};
  for (const auto& data : layouts) {
    std::vector<uint8_t> image(IMAGE_BUFFER_SIZE, 0xFF);
    for (uint32_t at : data) image[at] = 0x7F;
    for (uint32_t from : froms) {
      SCOPED_TRACE(testing::Message() << "data at " << testing::PrintToString(data) << ", from " << from);
      EXPECT_EQ(DataEndFrom(image.data(), from), SlowDataEnd(image, from));
      EXPECT_EQ(ImageSpan(image.data(), from), std::max(from, SlowDataEnd(image, 0)));
    }
  }
}

TEST(ImageScan, OverflowEndNamesLengthOrDataBeyondTheFlash) {
  std::vector<uint8_t> image(IMAGE_BUFFER_SIZE, 0xFF);
  image[100] = 0;
  EXPECT_EQ(OverflowEnd(image.data(), 8192, 8192), 0u);
  EXPECT_EQ(OverflowEnd(image.data(), 8193, 8192), 8193u);
  image[20000] = 0;  // data beyond the flash: its end, unless the length ends later
  EXPECT_EQ(OverflowEnd(image.data(), 8000, 8192), 20001u);
  EXPECT_EQ(OverflowEnd(image.data(), 30000, 8192), 30000u);
}

TEST(ImageScan, IsErasedSeesEveryByte) {
  std::vector<uint8_t> bytes(1024, 0xFF);
  EXPECT_TRUE(IsErased(bytes.data(), 0));
  EXPECT_TRUE(IsErased(bytes.data(), bytes.size()));
  for (size_t at : {size_t{0}, size_t{1}, size_t{511}, size_t{1023}}) {
    bytes[at] = 0xFE;
    EXPECT_FALSE(IsErased(bytes.data(), bytes.size())) << at;
    EXPECT_TRUE(at == 0 || IsErased(bytes.data(), at)) << at;
    bytes[at] = 0xFF;
  }
  // Equal bytes that are not 0xFF are data.
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_FALSE(IsErased(zeros.data(), zeros.size()));
}

}  // namespace

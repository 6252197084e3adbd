#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/frame_receiver.h"
#include "support/bytes.h"

namespace {

// What happened at a byte for which FeedByte returned 0.
struct Completion {
  size_t at;        // index of the byte in the input
  bool taken;       // TakeFrame found the frame
  uint8_t command;
  std::vector<uint8_t> payload;
  bool operator==(const Completion& o) const {
    return at == o.at && taken == o.taken && command == o.command && payload == o.payload;
  }
};

std::ostream& operator<<(std::ostream& os, const Completion& c) {
  return os << "{at " << c.at << (c.taken ? " taken " : " lost ") << std::hex << int(c.command)
            << " [" << Hex(c.payload) << "]}";
}

constexpr size_t kNoReset = static_cast<size_t>(-1);

std::vector<uint8_t> Fifty() {
  std::vector<uint8_t> v(RX_PAYLOAD_MAX);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(0xC0 + i);
  return v;
}

}  // namespace

// The receiver fed byte by byte as the reader does: take each frame as it
// completes, and the slot is empty again right after.
TEST(FrameReceiver, EdgeCases) {
  const auto poll = Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F});
  const auto finish = Bytes({0x35, 0x40, 0x01, 0x80, 0x7F});
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::vector<Completion> expect;
    size_t resetBefore = kNoReset;  // Reset() before feeding this index
  };
  const std::vector<Case> cases = {
      {"identify poll", poll, {{4, true, 0xF0, {}}}},
      {"doubled first sync", Bytes({0x35}) + poll, {{5, true, 0xF0, {}}}},
      {"noise before a frame", Bytes({0x00, 0xFF, 0x40, 0x12, 0x0F}) + poll,
       {{9, true, 0xF0, {}}}},
      {"sync then other byte drops it", Bytes({0x35, 0x41, 0x40, 0x01, 0xF0, 0x0F}), {}},
      {"sync then other byte, then a frame", Bytes({0x35, 0x41}) + poll, {{6, true, 0xF0, {}}}},
      {"length 0 drops the frame", Bytes({0x35, 0x40, 0x00, 0xF0, 0x0F}) + poll,
       {{9, true, 0xF0, {}}}},
      {"length 0x34 drops the frame", Bytes({0x35, 0x40, 0x34}) + poll, {{7, true, 0xF0, {}}}},
      {"length 0x35 is not a new sync", Bytes({0x35, 0x40, 0x35, 0x40, 0x01, 0xF0, 0x0F}), {}},
      {"length 0x35, then a frame", Bytes({0x35, 0x40, 0x35}) + poll, {{7, true, 0xF0, {}}}},
      {"status reply", Bytes({0x35, 0x40, 0x02, 0x03, 0x02, 0xFA}), {{5, true, 0x03, {0x02}}}},
      {"sync bytes inside the payload", Frame(0x02, {0x35, 0x40, 0x35}),
       {{7, true, 0x02, {0x35, 0x40, 0x35}}}},
      {"identify reply",
       Bytes({0x35, 0x40, 0x0E, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x12, 0, 0, 0, 0, 0, 0,
              0xF8}),
       {{17, true, 0xF0, {0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x12, 0, 0, 0, 0, 0, 0}}}},
      {"50 payload bytes, length 0x33", Frame(0x41, Fifty()), {{54, true, 0x41, Fifty()}}},
      {"checksum off by one, then a frame", Bytes({0x35, 0x40, 0x01, 0xF0, 0x10}) + finish,
       {{9, true, 0x80, {}}}},
      {"two frames back to back", poll + finish, {{4, true, 0xF0, {}}, {9, true, 0x80, {}}}},
      {"command 0x00 completes but is lost", Bytes({0x35, 0x40, 0x01, 0x00, 0xFF}),
       {{4, false, 0x00, {}}}},
      // The short frame swallows the next frame's sync pair as payload, and
      // consumed bytes are never scanned again.
      {"truncated frame eats the next one", Bytes({0x35, 0x40, 0x05, 0x03}) + poll, {}},
      {"reset in the middle of a frame", Bytes({0x35, 0x40, 0x05, 0x03}) + finish,
       {{8, true, 0x80, {}}}, 4},
      {"reset, then the rest of the frame", Frame(0x03, {0x01, 0x00}) + poll,
       {{11, true, 0xF0, {}}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReceiver rx;
    std::vector<Completion> got;
    for (size_t i = 0; i < c.input.size(); ++i) {
      if (i == c.resetBefore) rx.Reset();
      int r = rx.FeedByte(c.input[i]);
      ASSERT_TRUE(r == 0 || r == -1);
      EXPECT_LE(rx.State(), RX_CHECKSUM);
      if (r != 0) continue;
      LinkFrame f;
      std::memset(&f, 0, sizeof f);
      Completion done{i, rx.TakeFrame(&f) == 0, f.command, {}};
      if (done.taken) done.payload.assign(f.payload, f.payload + f.length);
      got.push_back(done);
      EXPECT_EQ(rx.TakeFrame(&f), -1) << "the slot is empty after a take";
    }
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(rx.State(), RX_HUNT) << "every case ends between frames";
  }
}

TEST(FrameReceiver, SlotKeepsTheLastGoodFrame) {
  FrameReceiver rx;
  LinkFrame f;
  // An untaken frame is overwritten by the next good one ...
  for (uint8_t b : Frame(0x03, {ST_ERASED})) rx.FeedByte(b);
  for (uint8_t b : Frame(0x02, {ST_READY_FOR_DATA, 0x77})) rx.FeedByte(b);
  // ... but not by a broken one.
  auto bad = Frame(0x02, {ST_SECTOR_DONE});
  bad.back() ^= 0x01;
  for (uint8_t b : bad) EXPECT_EQ(rx.FeedByte(b), -1);
  std::memset(&f, 0xEE, sizeof f);
  ASSERT_EQ(rx.TakeFrame(&f), 0);
  EXPECT_EQ(f.command, 0x02);
  EXPECT_EQ(f.length, 2);
  EXPECT_EQ(f.payload[0], ST_READY_FOR_DATA);
  EXPECT_EQ(f.payload[1], 0x77);
  EXPECT_EQ(f.payload[2], 0xEE) << "bytes past the length are left as they were";
  EXPECT_EQ(rx.TakeFrame(&f), -1);
}

TEST(FrameReceiver, TakeWithoutTarget) {
  FrameReceiver rx;
  for (uint8_t b : Frame(0xF0, {})) rx.FeedByte(b);
  EXPECT_EQ(rx.TakeFrame(nullptr), -1);
  LinkFrame f{};
  EXPECT_EQ(rx.TakeFrame(&f), 0) << "a null target does not empty the slot";
  rx.Reset();
  for (uint8_t b : Frame(0xF0, {})) rx.FeedByte(b);
  rx.Reset();
  EXPECT_EQ(rx.TakeFrame(&f), -1) << "reset empties the slot";
}

// Broken replies must not pass for silence: the receiver counts what it drops
// once a sync pair has announced a frame, and nothing else.
TEST(FrameReceiver, CountsFramesDroppedForABadChecksumOrABrokenLayout) {
  const auto poll = Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F});
  auto badSum = Frame(0x03, {ST_ERASED});
  badSum.back() ^= 0x01;
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    uint32_t badChecksum;
    uint32_t broken;
  };
  const std::vector<Case> cases = {
      {"good frames", poll + poll, 0, 0},
      {"noise without a sync pair", Bytes({0x00, 0xFF, 0x40, 0x35, 0x41, 0x12}) + poll, 0, 0},
      {"checksum off by one", badSum + poll, 1, 0},
      {"length 0", Bytes({0x35, 0x40, 0x00}) + poll, 0, 1},
      {"length 0x34", Bytes({0x35, 0x40, 0x34}) + poll, 0, 1},
      {"one of each, twice", badSum + Bytes({0x35, 0x40, 0xFF}) + badSum + Bytes({0x35, 0x40, 0x00}), 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReceiver rx;
    LinkFrame f;
    for (uint8_t b : c.input)
      if (rx.FeedByte(b) == 0) rx.TakeFrame(&f);
    EXPECT_EQ(rx.BadChecksumFrames(), c.badChecksum);
    EXPECT_EQ(rx.BrokenFrames(), c.broken);
    rx.Reset();
    EXPECT_EQ(rx.BadChecksumFrames(), 0u);
    EXPECT_EQ(rx.BrokenFrames(), 0u);
  }
}

// The reader sleeps for what the frame under way still needs, so it must
// never claim more than will come: after each byte, exactly the rest once the
// length is in, and no more than the shortest frame's rest before it.
TEST(FrameReceiver, BytesStillNeededNeverExceedWhatIsLeft) {
  const std::vector<std::vector<uint8_t>> frames = {
      Frame(0xF0), Frame(0x03, {ST_ERASED}), Frame(0x02, Fifty()),
      Bytes({0x00, 0x35, 0x35}) + Frame(0x02, {ST_SECTOR_DONE})};  // noise and a doubled sync first
  for (const auto& input : frames) {
    SCOPED_TRACE(Hex(input));
    FrameReceiver rx;
    EXPECT_EQ(rx.BytesStillNeeded(), 0u);
    for (size_t i = 0; i < input.size(); ++i) {
      const size_t left = input.size() - i - 1;
      const int done = rx.FeedByte(input[i]);
      const uint32_t still = rx.BytesStillNeeded();
      EXPECT_LE(still, left) << "after byte " << i;
      if (rx.State() >= RX_COMMAND) {
        EXPECT_EQ(still, left) << "after byte " << i;
      }
      if (done == 0) {
        EXPECT_EQ(still, 0u);
      }
    }
  }
  FrameReceiver rx;
  for (uint8_t b : {0x35, 0x40}) rx.FeedByte(b);
  EXPECT_EQ(rx.BytesStillNeeded(), 3u) << "length, command, checksum at least";
  rx.FeedByte(0x07);
  EXPECT_EQ(rx.BytesStillNeeded(), 8u) << "command, 6 payload bytes, checksum";
}

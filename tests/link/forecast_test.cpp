#include <gtest/gtest.h>

#include "link/reply_forecast.h"

namespace {
constexpr uint8_t kErased[1] = {2};
constexpr uint8_t kReady[1] = {4};
}  // namespace

TEST(ReplyForecast, KindsAreTheReplyAndItsStatus) {
  const uint16_t erased = ReplyForecast::KeyOf(0x03, 1, kErased);
  EXPECT_NE(erased, ReplyForecast::KeyOf(0x03, 1, kReady));
  // Either code of a status reply answers the same command.
  EXPECT_EQ(erased, ReplyForecast::KeyOf(0x02, 1, kErased));
  EXPECT_NE(erased, ReplyForecast::KeyOf(0xF0, 1, kErased));
  // A reply without payload reads no byte past it.
  EXPECT_EQ(ReplyForecast::KeyOf(0xF0, 0, nullptr), 0xF000);
}

// Only a reply that one command always answers has one delay to learn: with
// every sector erased, an erased sector may be followed by either command.
TEST(ReplyForecast, ErasedIsForecastOnlyWhenBlankSectorsAreSkipped) {
  for (const uint8_t code : {REPLY_STATUS_02, REPLY_STATUS_03}) {
    const uint16_t erased = ReplyForecast::KeyOf(code, 1, kErased);
    EXPECT_TRUE(ReplyForecast::OneCommandFollows(erased, false));
    EXPECT_FALSE(ReplyForecast::OneCommandFollows(erased, true));
    EXPECT_TRUE(ReplyForecast::OneCommandFollows(ReplyForecast::KeyOf(code, 1, kReady), true));
  }
  EXPECT_TRUE(ReplyForecast::OneCommandFollows(ReplyForecast::KeyOf(REPLY_IDENTIFY, 0, nullptr), true));
}

// A kind is forecast only once seen a few times, at the least delay seen,
// never later; kinds do not mix.
TEST(ReplyForecast, ForecastsTheLeastDelaySeenOfEachKind) {
  ReplyForecast f;
  const uint16_t erase = 0x0302, program = 0x0304;
  EXPECT_EQ(f.Forecast(erase), -1);
  const uint64_t seen[] = {21000, 20500, 20800, 20600, 20900};
  for (uint32_t i = 0; i < ReplyForecast::kSeenBeforeUse; ++i) {
    EXPECT_EQ(f.Forecast(erase), -1) << "after " << i << " delays";
    f.Learn(erase, seen[i]);
  }
  f.Learn(program, 900);
  EXPECT_EQ(f.Forecast(erase), 20500);
  EXPECT_EQ(f.Forecast(program), -1);
  f.Learn(erase, 30000);  // a busy moment does not make later forecasts late
  EXPECT_EQ(f.Forecast(erase), 20500);
  for (uint32_t i = 1; i < ReplyForecast::kSeenBeforeUse; ++i) f.Learn(program, 1200);
  EXPECT_EQ(f.Forecast(program), 900);
  f.Learn(erase, 20100);
  EXPECT_EQ(f.Forecast(erase), 20100);
}

// Forecasts give way to a wait on the port now and then, so that what the
// port shows can still lower a delay learnt late.
TEST(ReplyForecast, EveryFewForecastsOneWaitsOnThePort) {
  ReplyForecast f;
  for (uint32_t i = 0; i < ReplyForecast::kSeenBeforeUse; ++i) f.Learn(7, 5000);
  int ports = 0;
  for (uint32_t i = 0; i < 4 * ReplyForecast::kRelearnEvery; ++i) {
    if (f.Forecast(7) < 0) ++ports;
  }
  EXPECT_EQ(ports, 4);
}

// Beyond the kinds it keeps, a new kind is not forecast, and the kept ones stay.
TEST(ReplyForecast, KindsBeyondItsRoomAreWaitedForOnThePort) {
  ReplyForecast f;
  for (uint16_t key = 1; key <= 40; ++key) {
    for (uint32_t i = 0; i < ReplyForecast::kSeenBeforeUse; ++i) f.Learn(key, key * 100u);
  }
  EXPECT_EQ(f.Forecast(1), 100);
  EXPECT_EQ(f.Forecast(16), 1600);
  EXPECT_EQ(f.Forecast(17), -1);
  EXPECT_EQ(f.Forecast(40), -1);
}

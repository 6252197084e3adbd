#include "update/run_pace.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// Rate and time left from sectors done at given times after the device answered.
TEST(RunPace, RateAndTimeLeftFollowTheSectorsDone) {
  struct Case {
    const char* what;
    uint32_t sectors;
    std::vector<int> doneAtMs;
    double rate;
    double left;
  } cases[] = {
      {"nothing done yet", 10, {}, 0, -1},
      // The first sector is all there is: counted from the answer.
      {"one sector", 10, {500}, 2048, 4.5},
      // Later ones go by the sectors after the first: the driver took the
      // first sector's bytes long before they were on the wire.
      {"three sectors", 10, {800, 1300, 1800}, 2048, 3.5},
      {"all done", 3, {500, 1000, 1500}, 2048, 0},
      {"more sectors than counted at the start", 2, {500, 1000, 1500}, 2048, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = RunPace::Clock::now();
    RunPace pace;
    pace.Start(c.sectors, 1024, t0);
    for (int ms : c.doneAtMs) pace.SectorDone(t0 + milliseconds(ms));
    EXPECT_DOUBLE_EQ(pace.BytesPerSecond(), c.rate);
    EXPECT_DOUBLE_EQ(pace.SecondsLeft(), c.left);
    EXPECT_GE(pace.Total(), pace.Done());
  }
}

TEST(RunPace, TextsOfRateAndTime) {
  EXPECT_EQ(Rate(0), "0 B/s");
  EXPECT_EQ(Rate(1023), "1023 B/s");
  EXPECT_EQ(Rate(1024), "1.0 KiB/s");
  EXPECT_EQ(Rate(11468.8), "11.2 KiB/s");
  EXPECT_EQ(MinSec(-1), "--:--");
  EXPECT_EQ(MinSec(0), "0:00");
  EXPECT_EQ(MinSec(3.4), "0:03");
  EXPECT_EQ(MinSec(59.6), "1:00");
  EXPECT_EQ(MinSec(3725), "62:05");
}

}  // namespace

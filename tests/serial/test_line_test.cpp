// The channel over the in-process test line: the same calls as on a port,
// the simulated device answering at the far end, on every system.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_receiver.h"
#include "serial/comm_link.h"
#include "support/bytes.h"
#include "support/sim_line.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kName[] = "TEST-LINE";
constexpr LineSettings kDefault = PackLineSettings(7, DATA_BITS, NOPARITY, STOPBITS_ONE);
const std::vector<uint8_t> kPoll = {0x35, 0x40, 0x01, 0xF0, 0x0F};

// Reads through the channel until count bytes came or the deadline passed.
std::vector<uint8_t> ReadAll(CCommLink& link, size_t count, int timeoutMs = 2000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<uint8_t> out;
  uint8_t buf[64];
  while (out.size() < count && Clock::now() < deadline) {
    link.WaitReadable(20);
    const uint32_t n = link.Read(buf, sizeof buf);
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

class TestLineTest : public ::testing::Test {
 protected:
  std::shared_ptr<SimLine> line = SimLine::Create(kName, SimOptions{});
  CCommLink link;
};

TEST_F(TestLineTest, OpensByNameAndCarriesBytesBothWays) {
  std::string trace;
  link.SetTraceSink([&](char dir, const uint8_t*, size_t count) {
    trace += dir + std::to_string(count) + " ";
  });
  ASSERT_EQ(link.Open(kDefault, kName), 0);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_TRUE(line->IsOpen());
  EXPECT_EQ(line->Settings(), kDefault);
  EXPECT_EQ(link.ByteTimeNanos(), ByteTimeOf(kDefault));
  ASSERT_EQ(link.Write(kPoll.data(), static_cast<uint32_t>(kPoll.size())), kPoll.size());
  EXPECT_EQ(Hex(line->TakeSent()), Hex(kPoll));
  const std::vector<uint8_t> reply = ReadAll(link, 18);
  ASSERT_EQ(reply.size(), 18u);
  EXPECT_EQ(reply[3], REPLY_IDENTIFY);
  EXPECT_EQ(line->Device().Polls(), 1u);
  EXPECT_EQ(trace.substr(0, 3), ">5 ");
  EXPECT_NE(trace.find("<"), std::string::npos);
  EXPECT_EQ(link.Close(), 0);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_EQ(link.Write(kPoll.data(), 5), 0u);  // closed: nothing goes out
  EXPECT_TRUE(line->TakeSent().empty());
}

TEST_F(TestLineTest, RefusalsSayWhy) {
  const struct Case {
    const char* what;
    const char* name;
    LineSettings settings;
    int error;
    CommFault fault;
  } cases[] = {
      {"held by another channel", kName, kDefault, COMM_ERR_OPEN, CommFault::Busy},
      {"a rate the table lacks", kName, PackLineSettings(BAUD_RATE_COUNT, DATA_BITS, NOPARITY, STOPBITS_ONE),
       COMM_ERR_CONFIG, CommFault::SettingsRefused},
      {"a name no line has goes to the system", "NO-SUCH-LINE", kDefault, COMM_ERR_OPEN, CommFault::Missing},
  };
  CCommLink holder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool hold = c.fault == CommFault::Busy;
    if (hold) {
      ASSERT_EQ(holder.Open(kDefault, kName), 0);
    }
    EXPECT_EQ(link.Open(c.settings, c.name), -1);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.LastError(), c.error);
    EXPECT_EQ(link.LastFault(), c.fault);
    EXPECT_EQ(link.ErrorText(), std::string(c.name) + " " + CommErrorText(c.error));
    if (hold) holder.Close();
    EXPECT_FALSE(line->IsOpen()) << "a refused open leaves the line free";
  }
  EXPECT_EQ(link.Open(kDefault, kName), 0);
}

// Wake ends a wait of another thread, and one that starts later at once;
// Close ends a wait on the line, as on a port.
TEST_F(TestLineTest, WakeAndCloseEndWaits) {
  ASSERT_EQ(link.Open(kDefault, kName), 0);
  link.Wake();
  EXPECT_FALSE(link.WaitReadable(60000));
  EXPECT_FALSE(link.WaitReadable(0));  // used up
  std::thread waker([&] { link.Wake(); });
  EXPECT_TRUE(link.WaitWake(60000000));
  waker.join();
  std::thread closer([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (line->Waiting() == 0 && Clock::now() < deadline) std::this_thread::yield();
    link.Close();
  });
  EXPECT_FALSE(link.WaitReadable(60000));
  closer.join();
  EXPECT_FALSE(link.IsOpen());
}

// A line that goes away: what it sent before is still read, then the
// channel tells the hang-up and writes go nowhere.
TEST_F(TestLineTest, AHangUpIsToldOnceTheLastBytesAreRead) {
  ASSERT_EQ(link.Open(kDefault, kName), 0);
  line->Inject(Frame(REPLY_STATUS_02, {ST_ERASED}));
  line->HangUp();
  EXPECT_TRUE(link.WaitReadable(1000));
  EXPECT_FALSE(link.IsHungUp());
  EXPECT_EQ(Hex(ReadAll(link, 6)), Hex(Frame(REPLY_STATUS_02, {ST_ERASED})));
  EXPECT_FALSE(link.WaitReadable(1000));
  EXPECT_TRUE(link.IsHungUp());
  EXPECT_EQ(link.LineFault(), CommFault::HungUp);
  EXPECT_EQ(link.Write(kPoll.data(), 5), 0u);
  link.Close();
  EXPECT_EQ(link.Open(kDefault, kName), -1);  // an adapter pulled out is gone
  EXPECT_EQ(link.LastFault(), CommFault::Missing);
}

// Time is the test's: on a clock that stands still the device's reply stays
// due; moving the clock on delivers it and wakes the wait for it.
TEST_F(TestLineTest, OnTheTestsClockRepliesComeWhenTheClockMoves) {
  SimOptions slow;
  slow.baud = 1200;  // the identify exchange takes about 200 ms of line time
  line = SimLine::Create(kName, slow);
  line->UseManualClock();
  ASSERT_EQ(link.Open(kDefault, kName), 0);
  ASSERT_EQ(link.Write(kPoll.data(), 5), 5u);
  uint8_t buf[64];
  EXPECT_FALSE(link.WaitReadable(50));
  EXPECT_EQ(link.Read(buf, sizeof buf), 0u);
  std::thread mover([&] { line->Advance(1000 * SIM_NS_PER_MS); });
  EXPECT_TRUE(link.WaitReadable(60000));
  mover.join();
  EXPECT_EQ(ReadAll(link, 18).size(), 18u);
}

}  // namespace

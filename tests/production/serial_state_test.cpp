// The serial-number state file: made once, stepped under its lock, and
// refused when it is anything but what Tarnwick wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/hex_files.h"
#include "production/serial_state.h"

namespace {

using hexfiles::TempDir;
using production::ClaimResult;
using production::SerialState;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SerialState, MadeFromTheStartThenSteppedAndKeptOnDisk) {
  TempDir dir;
  const std::string path = dir.Path() + "/line3.serial";
  std::string error;
  SerialState state;
  ASSERT_TRUE(state.Open(path, 1000, 5, &error)) << error;
  EXPECT_EQ(state.Next(), 1000u);
  EXPECT_EQ(Slurp(path), "tarnwick serial numbers\nnext 1000\n");

  uint64_t n = 0;
  ASSERT_EQ(state.Claim(UINT64_MAX, &n, &error), ClaimResult::Claimed) << error;
  EXPECT_EQ(n, 1000u);
  // The file says what comes next before the number is used.
  EXPECT_EQ(Slurp(path), "tarnwick serial numbers\nnext 1005\n");
  ASSERT_EQ(state.Claim(UINT64_MAX, &n, &error), ClaimResult::Claimed) << error;
  EXPECT_EQ(n, 1005u);

  // A second opener (another port, another process) goes on from the file;
  // its start is ignored, and said to be when it differs.
  SerialState again;
  ASSERT_TRUE(again.Open(path, 1, 5, &error)) << error;
  EXPECT_EQ(again.Next(), 1010u);
  EXPECT_NE(again.StartIgnored(1).find("1010"), std::string::npos) << again.StartIgnored(1);
  EXPECT_EQ(again.StartIgnored(1010), "");
  EXPECT_EQ(state.StartIgnored(1000), "") << "the state was made from this start";
  ASSERT_EQ(again.Claim(UINT64_MAX, &n, &error), ClaimResult::Claimed);
  EXPECT_EQ(n, 1010u);
  // The first opener sees what the second took.
  ASSERT_EQ(state.Claim(UINT64_MAX, &n, &error), ClaimResult::Claimed);
  EXPECT_EQ(n, 1015u);
}

// A number the width cannot hold, or a step past 64 bits, is not handed out
// and leaves the state as it was.
TEST(SerialState, NumbersThatRunOutAreNotHandedOut) {
  struct Case {
    uint64_t start, step, max;
  } const cases[] = {
      {256, 1, 255},                 // one byte is full
      {UINT64_MAX - 2, 5, UINT64_MAX},  // the next would wrap to a used number
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Path() + "/s";
    std::string error;
    SerialState state;
    ASSERT_TRUE(state.Open(path, c.start, c.step, &error)) << error;
    uint64_t n = 7;
    EXPECT_EQ(state.Claim(c.max, &n, &error), ClaimResult::RunOut) << c.start;
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(Slurp(path), production::SerialStateText(c.start));
  }
}

TEST(SerialState, DamagedOrForeignStatesAreRefused) {
  const std::string good = production::SerialStateText(42);
  const std::string damaged[] = {
      "",
      "42\n",
      good.substr(0, good.size() - 1),  // cut before its line end
      good.substr(0, good.size() - 3),
      "tarnwick serial numbers\nnext \n",
      "tarnwick serial numbers\nnext 042\n",
      "tarnwick serial numbers\nnext -1\n",
      "tarnwick serial numbers\nnext 18446744073709551616\n",  // 2^64
      "tarnwick serial numbers\nnext 42\nnext 43\n",
      "tarnwick serial numbers\r\nnext 42\r\n",
      std::string(200, 'x'),
  };
  for (const std::string& text : damaged) {
    TempDir dir;
    const std::string path = dir.Write("s", text);
    std::string error;
    SerialState state;
    EXPECT_FALSE(state.Open(path, 1, 1, &error)) << text;
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_EQ(Slurp(path), text) << "a refused state is left as it was";
  }
  uint64_t next = 0;
  EXPECT_TRUE(production::ParseSerialState("tarnwick serial numbers\nnext 18446744073709551615\n", &next));
  EXPECT_EQ(next, UINT64_MAX);
  EXPECT_TRUE(production::ParseSerialState(production::SerialStateText(0), &next));
  EXPECT_EQ(next, 0u);
}

TEST(SerialState, OnlyARegularFileInAFolderThatExistsIsAState) {
  TempDir dir;
  std::string error;
  std::filesystem::create_directory(dir.Path() + "/folder");
  SerialState folder;
  EXPECT_FALSE(folder.Open(dir.Path() + "/folder", 1, 1, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // Neither made nor only looked at: a run could not make it there.
  for (const bool create : {true, false}) {
    SerialState nowhere;
    EXPECT_FALSE(nowhere.Open(dir.Path() + "/missing/s", 1, 1, &error, create)) << create;
    EXPECT_NE(error.find("missing/s"), std::string::npos) << error;
  }
  // A look at a state not made yet makes nothing, not even the lock.
  SerialState look;
  EXPECT_TRUE(look.Open(dir.Path() + "/s", 7, 1, &error, false)) << error;
  EXPECT_EQ(look.Next(), 7u);
  EXPECT_FALSE(look.Existed());
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/s"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/s.lock"));
}

// Numbering never starts again behind the station's back: a state removed
// during a session is an error, not a fresh start.
TEST(SerialState, AStateRemovedAfterOpenIsNotMadeAgain) {
  TempDir dir;
  const std::string path = dir.Path() + "/s";
  std::string error;
  SerialState state;
  ASSERT_TRUE(state.Open(path, 1, 1, &error));
  uint64_t n = 0;
  ASSERT_EQ(state.Claim(UINT64_MAX, &n, &error), ClaimResult::Claimed);
  std::filesystem::remove(path);
  EXPECT_EQ(state.Claim(UINT64_MAX, &n, &error), ClaimResult::Failed);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(n, 1u);
}

// The lock holds between openers of one process too (flock and LockFileEx
// lock an open file, not a process): threads that each open the state claim
// at once, and no number comes twice. The processes' test is Linux's own.
TEST(SerialState, OpenersClaimingAtOnceNeverShareANumber) {
  TempDir dir;
  const std::string path = dir.Path() + "/s";
  constexpr int kOpeners = 3;
  constexpr int kEach = 40;
  std::vector<std::vector<uint64_t>> taken(kOpeners);
  std::vector<std::thread> threads;
  for (int t = 0; t < kOpeners; ++t) {
    threads.emplace_back([&path, &mine = taken[t]] {
      SerialState state;
      std::string error;
      if (!state.Open(path, 1, 1, &error)) return;
      for (int i = 0; i < kEach; ++i) {
        uint64_t n = 0;
        if (state.Claim(UINT64_MAX, &n, &error) != ClaimResult::Claimed) return;
        mine.push_back(n);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> distinct;
  size_t count = 0;
  for (const std::vector<uint64_t>& mine : taken) {
    EXPECT_EQ(mine.size(), static_cast<size_t>(kEach)) << "an opener could not claim";
    count += mine.size();
    distinct.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(distinct.size(), count) << "a number was handed out twice";
}

}  // namespace

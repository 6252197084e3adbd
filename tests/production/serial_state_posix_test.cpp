// The serial-number state across processes: killed right after a claim,
// several claiming at once, and a FIFO in its place.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "image/hex_files.h"
#include "production/serial_state.h"

namespace {

using hexfiles::TempDir;
using production::ClaimResult;
using production::SerialState;

// In a forked child: claims count numbers and writes each to out; exit 1
// when one could not be claimed.
[[noreturn]] void ClaimInChild(const std::string& path, int count, int out) {
  // Opened after the fork, so that each child has its own open file: flock belongs to the open
  // file, and an inherited one would share its lock with the parent.
  SerialState state;
  std::string error;
  // _exit leaves without running the exit handlers copied from the test process, and keeps the
  // child from returning into gtest and going on with the other tests.
  if (!state.Open(path, 1, 1, &error)) ::_exit(1);
  for (int i = 0; i < count; ++i) {
    uint64_t n = 0;
    if (state.Claim(UINT64_MAX, &n, &error) != ClaimResult::Claimed) ::_exit(1);
    if (::write(out, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(1);
  }
  ::_exit(0);
}

// True only for a whole eight-byte number. A read may deliver less, so the loop goes on at got; an
// interrupted read is tried again. End of file or an error gives false, even midway through a
// number.
bool ReadNumber(int fd, uint64_t* n) {
  size_t got = 0;
  while (got < sizeof *n) {
    const ssize_t r = ::read(fd, reinterpret_cast<char*>(n) + got, sizeof *n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

TEST(SerialStateProcesses, ANumberClaimedBeforeKill9IsNeverHandedOutAgain) {
  TempDir dir;
  const std::string path = dir.Path() + "/s";
  std::string error;
  SerialState state;
  // The parent opens first, so the file exists before the fork and the child continues from it
  // with 1000. This same object must later notice the child's step on disk and hand out 1001.
  ASSERT_TRUE(state.Open(path, 1000, 1, &error)) << error;

  int claimed[2];
  ASSERT_EQ(::pipe(claimed), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(claimed[0]);
    SerialState mine;
    uint64_t n = 0;
    if (!mine.Open(path, 1000, 1, &error) || mine.Claim(UINT64_MAX, &n, &error) != ClaimResult::Claimed)
      ::_exit(1);
    // The board would be touched now: the process dies before anything else.
    (void)!::write(claimed[1], &n, sizeof n);
    // Stays alive until SIGKILL, so that no destructor runs between the claim and the death.
    for (;;) ::pause();
  }
  ::close(claimed[1]);
  uint64_t theirs = 0;
  // Waits for the child's number, or for end of file if the child exits early. The latter comes
  // only because the parent has closed its own write end.
  const bool told = ReadNumber(claimed[0], &theirs);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(claimed[0]);
  // Checked after the kill and the wait, so a failure here leaves no child behind.
  ASSERT_TRUE(told) << "the child claimed nothing";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(theirs, 1000u);

  uint64_t next = 0;
  ASSERT_EQ(state.Claim(UINT64_MAX, &next, &error), ClaimResult::Claimed) << error;
  EXPECT_EQ(next, 1001u);
}

TEST(SerialStateProcesses, ThreeProcessesAtOnceNeverShareANumber) {
  TempDir dir;
  const std::string path = dir.Path() + "/s";
  constexpr int kProcesses = 3;
  constexpr int kEach = 150;
  // Each child waits for the go (the pipe closed) so that they claim together.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  std::vector<int> outs;
  for (int p = 0; p < kProcesses; ++p) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      ::close(out[0]);
      char c;
      // No byte is sent: read returns 0 once every copy of go[1] is closed, which is why each
      // child closes its own first.
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      ClaimInChild(path, kEach, out[1]);
    }
    ::close(out[1]);
    children.push_back(child);
    outs.push_back(out[0]);
  }
  ::close(go[0]);
  ::close(go[1]);

  std::vector<uint64_t> all;
  // Reading one pipe after the other holds no child up: 150 numbers of 8 bytes are 1200 bytes,
  // which fit in a pipe's buffer. Each loop ends when the child's exit closes its write end.
  for (const int fd : outs) {
    uint64_t n = 0;
    while (ReadNumber(fd, &n)) all.push_back(n);
    ::close(fd);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(kProcesses * kEach));
  const std::set<uint64_t> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size()) << "a number was handed out twice";
  // Nobody failed, so nothing was skipped either.
  EXPECT_EQ(*distinct.begin(), 1u);
  // 450 distinct numbers from 1 to 450 leave no room for a gap.
  EXPECT_EQ(*distinct.rbegin(), static_cast<uint64_t>(kProcesses * kEach));
}

TEST(SerialStateProcesses, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string path = dir.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string error;
  SerialState state;
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so such
  // an open would hang the test.
  EXPECT_FALSE(state.Open(path, 1, 1, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

}  // namespace

// The serial channel on Windows where no port is needed: names that open no
// serial port, and the waits of a closed channel. Whole runs over a COM port
// are tools/windows.sh --test's (tarnwick.exe against tarnwick-sim); so are
// the channel's waits on a live port and a port shared with another reader,
// on the port TW_WINE_PORT names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "base/platform.h"
#include "base/text_win32.h"
#include "link/link_frame.h"
#include "serial/comm_link.h"

namespace {

constexpr LineSettings kDefault = PackLineSettings(7, DATA_BITS, NOPARITY, STOPBITS_ONE);

TEST(CommLinkWin32, NamesThatOpenNoSerialPortFailWithTheirKind) {
  // A path, and short enough for a port name: a bare name would be taken
  // for a device's.
  const std::string file = ".\\tw_port.tmp";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  struct Case {
    std::string name;
    CommFault fault;
  } cases[] = {
      {"COM98", CommFault::Missing},
      {"NoSuchDevice", CommFault::Missing},
      {"\\\\.\\NUL", CommFault::NotSerial},  // a character device, but no port
      {file, CommFault::NotSerial},   // a file on a disk
  };
  for (const Case& c : cases) {
    CCommLink link;
    EXPECT_EQ(link.Open(kDefault, c.name.c_str()), -1) << c.name;
    EXPECT_NE(link.LastError(), COMM_OK) << c.name;
    EXPECT_EQ(link.LastFault(), c.fault) << c.name;
    EXPECT_FALSE(link.SystemErrorText().empty()) << c.name;
    EXPECT_FALSE(link.IsOpen()) << c.name;
    EXPECT_STREQ(link.PortName(), c.name.c_str());
    const std::string text = link.ErrorText();
    EXPECT_EQ(text.rfind(c.name + " ", 0), 0u) << text;
    EXPECT_EQ(link.Close(), 0);
  }
  std::remove(file.c_str());
}

TEST(CommLinkWin32, ANameTooLongIsRefusedBeforeTheSystemSeesIt) {
  CCommLink link;
  EXPECT_EQ(link.Open(kDefault, "COM12345678901234567"), -1);
  EXPECT_EQ(link.LastFault(), CommFault::NameTooLong);
  EXPECT_STREQ(link.PortName(), "COM");
  EXPECT_EQ(link.ErrorText(), "COM 串口被占用或是不存在");
}

TEST(CommLinkWin32, AClosedChannelReadsNothingAndItsWaitEndsAtAWake) {
  CCommLink link;
  uint8_t buffer[8];
  EXPECT_EQ(link.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(link.Write(buffer, sizeof buffer), 0u);
  // A Wake before the wait ends it at once; one during it ends it too.
  link.Wake();
  EXPECT_FALSE(link.WaitReadable(-1));
  std::thread waker([&link] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.Wake();
  });
  EXPECT_FALSE(link.WaitReadable(-1));  // would wait for ever without the Wake
  waker.join();
  EXPECT_FALSE(link.WaitReadable(0));
}

// Another program reading the same port takes the bytes the channel saw
// queued, so a read of them may not come back at once. Neither that read nor
// anything else may hold the channel: Close ends the run within its bounds,
// whatever the other reader does.
TEST(CommLinkWin32Port, ASecondReaderOnThePortHoldsNeitherReadsNorClose) {
  const char* port = std::getenv("TW_WINE_PORT");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no device: TW_WINE_PORT is not set";
  CCommLink link;
  ASSERT_EQ(link.Open(kDefault, port), 0);
  // Wine lets a second open of the port through; Windows' drivers may not.
  HANDLE other = ::CreateFileW(gui::WideFromUtf8(std::string("\\\\.\\") + port).c_str(),
                               GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
  if (other == INVALID_HANDLE_VALUE) {
    link.Close();
    GTEST_SKIP() << "the port takes one program at a time here";
  }
  std::atomic<bool> stop{false};
  std::atomic<int> stolen{0};
  // Reads whatever comes, each read waiting until bytes do.
  std::thread thief([&] {
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    uint8_t b[64];
    while (!stop) {
      ::ResetEvent(ov.hEvent);
      DWORD got = 0;
      if (!::ReadFile(other, b, sizeof b, &got, &ov)) {
        if (::GetLastError() != ERROR_IO_PENDING) break;
        while (!stop && ::WaitForSingleObject(ov.hEvent, 50) == WAIT_TIMEOUT) {
        }
        if (stop) {
          ::CancelIoEx(other, &ov);
          ::WaitForSingleObject(ov.hEvent, 1000);
          break;
        }
        if (!::GetOverlappedResult(other, &ov, &got, FALSE)) break;
      }
      stolen += static_cast<int>(got);
    }
    ::CloseHandle(ov.hEvent);
  });
  // The reader's loop, as a run has it.
  std::atomic<int> reads{0}, received{0};
  std::thread reader([&] {
    uint8_t b[128];
    while (!stop && link.IsOpen()) {
      received += static_cast<int>(link.Read(b, sizeof b));
      ++reads;
      link.WaitReadable(50);
    }
  });
  uint8_t poll[FRAME_OVERHEAD];
  const size_t n = BuildFrame(CMD_IDENTIFY, nullptr, 0, poll);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until both readers have had replies, the channel read on meanwhile.
  while ((stolen == 0 || received == 0) && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(link.Write(poll, static_cast<uint32_t>(n)), n);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(stolen.load(), 0) << "the other reader took nothing";
  const int before = reads.load();
  for (int i = 0; i < 20; ++i) link.Write(poll, static_cast<uint32_t>(n));
  // A reader that a starved read holds never gets here; a slow machine just takes a while.
  const auto still = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (reads.load() <= before && std::chrono::steady_clock::now() < still)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(reads.load(), before) << "the channel's reads stopped while another program read";
  auto closed = std::async(std::launch::async, [&] { return link.Close(); });
  const bool ended = closed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "Close waits on a read another program starved";
  stop = true;
  reader.join();
  thief.join();
  ::CloseHandle(other);
  if (ended) {
    EXPECT_EQ(closed.get(), 0);
  }
  EXPECT_FALSE(link.IsOpen());
}

// The channel's wait starts a read that a byte ends: that byte must reach
// the next Read ahead of the rest, a wait that no byte ends must leave the
// line as it was, and a Wake or Close must end it. Polls answered one at a
// time, the wait timing out or woken in between, must give whole replies.
TEST(CommLinkWin32Port, RepliesComeWholeThroughWaitsThatTimeOutOrAreWoken) {
  const char* port = std::getenv("TW_WINE_PORT");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no device: TW_WINE_PORT is not set";
  CCommLink link;
  ASSERT_EQ(link.Open(kDefault, port), 0);
  uint8_t poll[FRAME_OVERHEAD];
  const size_t n = BuildFrame(CMD_IDENTIFY, nullptr, 0, poll);
  uint8_t buffer[128];
  LinkFrame frame{};
  int replies = 0;
  for (int i = 0; i < 20; ++i) {
    // Nothing is on its way: the wait times out, or a Wake ends it, and
    // leaves its read with the line.
    if (i % 2 == 0) {
      EXPECT_FALSE(link.WaitReadable(5)) << "poll " << i;
    } else {
      std::thread waker([&link] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        link.Wake();
      });
      EXPECT_FALSE(link.WaitReadable(10000)) << "poll " << i;
      waker.join();
    }
    ASSERT_EQ(link.Write(poll, static_cast<uint32_t>(n)), n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int got = 0;
    while (got == 0 && std::chrono::steady_clock::now() < deadline) {
      link.ReadFrames(buffer, sizeof buffer, &frame, [&] {
        EXPECT_EQ(frame.command, REPLY_IDENTIFY) << "poll " << i;
        ++got;
      });
      if (got == 0) link.WaitReadable(1000);
    }
    EXPECT_EQ(got, 1) << "poll " << i;
    replies += got;
  }
  EXPECT_EQ(replies, 20);
  EXPECT_EQ(link.BadChecksumFrames(), 0u);
  EXPECT_EQ(link.BrokenFrames(), 0u);
  // A wait on the line, ended by Close from another thread.
  std::thread closer([&link] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.Close();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.WaitReadable(20000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  closer.join();
  EXPECT_FALSE(link.IsOpen());
}

}  // namespace

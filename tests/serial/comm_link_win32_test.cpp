// The serial channel on Windows where no port is needed: names that open no
// serial port, and the waits of a closed channel. Whole runs over a COM port
// are tools/windows.sh --test's (tarnwick.exe against tarnwick-sim).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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
  EXPECT_EQ(link.WaitReadable(-1), 0);
  std::thread waker([&link] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link.Wake();
  });
  EXPECT_EQ(link.WaitReadable(-1), 0);  // would wait for ever without the Wake
  waker.join();
  EXPECT_EQ(link.WaitReadable(0), 0);
}

}  // namespace

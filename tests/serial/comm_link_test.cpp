// The serial channel on pseudo-terminal pairs: the kernel's tty layer with a
// line discipline, as on a real port; the test holds the other end.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/comm_link.h"
#include "serial/linux/line_rate_linux.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr LineSettings kDefault = PackLineSettings(7, DATA_BITS, NOPARITY, STOPBITS_ONE);

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 2000) {
  const auto deadline = Clock::now() + milliseconds(timeoutMs);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    ::poll(nullptr, 0, 1);
  }
  return true;
}

// Reads through the channel until count bytes came or the deadline passed.
std::vector<uint8_t> ReadAll(CCommLink& link, size_t count, int timeoutMs = 2000) {
  const auto deadline = Clock::now() + milliseconds(timeoutMs);
  std::vector<uint8_t> out;
  uint8_t buf[128];
  while (out.size() < count && Clock::now() < deadline) {
    link.WaitReadable(20);
    uint32_t n = link.Read(buf, static_cast<uint32_t>(std::min(sizeof buf, count - out.size())));
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::vector<uint8_t> AllByteValues() {
  std::vector<uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the directory's own
}

std::string Text(CCommLink& link) { return link.ErrorText(); }

// The other end of the line goes away, as when an adapter is unplugged: the
// master is replaced by /dev/null, so the pair's destructor stays harmless.
void HangUp(PtyPair& pty) {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_EQ(::dup2(null, pty.MasterFd()), pty.MasterFd());
  ::close(null);
}

class CommLinkTest : public ::testing::Test {
 protected:
  const char* Port() const { return pty.DevicePath().c_str(); }
  // The line state of the device end; on a pty the master reports the slave's.
  termios LineState() const {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty.MasterFd(), &t), 0);
    return t;
  }

  PtyPair pty;
  CCommLink link;
};

}  // namespace

TEST_F(CommLinkTest, RawLinePassesEveryByteBothWays) {
  // Start from a cooked terminal with flow control, as a port may be left.
  termios t = LineState();
  t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  t.c_cflag |= CRTSCTS | HUPCL;
  ASSERT_EQ(::tcsetattr(pty.MasterFd(), TCSANOW, &t), 0);

  ASSERT_EQ(link.Open(kDefault, Port()), 0) << Text(link);
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.LastError(), COMM_OK);
  EXPECT_STREQ(link.PortName(), Port());

  t = LineState();
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), static_cast<tcflag_t>(CRTSCTS | HUPCL))
      << "the rest of the line state stays as the port had it";
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));

  // Out first: an XOFF arriving at a line with XON/XOFF on would stop it.
  const std::vector<uint8_t> all = AllByteValues();
  EXPECT_EQ(link.Write(all.data(), 256), 256u);
  EXPECT_EQ(pty.Read(256), all);
  pty.Write(all);
  EXPECT_EQ(ReadAll(link, all.size()), all);
  EXPECT_TRUE(pty.ReadQuiet(50).empty()) << "nothing echoed or added";

  EXPECT_EQ(link.Close(), 0);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(link.Close(), 0);
}

// Every rate of the table, 128000 and 256000 through the arbitrary-rate
// interface, with each parity and stop-bit choice the lists offer.
TEST_F(CommLinkTest, AppliesEveryLineSetting) {
  for (uint8_t baud = 0; baud < BAUD_RATE_COUNT; ++baud) {
    for (uint8_t parity : {NOPARITY, ODDPARITY, EVENPARITY}) {
      for (uint8_t stop : {STOPBITS_ONE, STOPBITS_TWO}) {
        SCOPED_TRACE(testing::Message() << g_baudRates[baud] << " parity " << int(parity)
                                        << " stop " << int(stop));
        ASSERT_EQ(link.Open(PackLineSettings(baud, DATA_BITS, parity, stop), Port()), 0)
            << Text(link);
        uint32_t rate = 0;
        ASSERT_EQ(GetLineRate(pty.MasterFd(), &rate), 0);
        EXPECT_EQ(rate, g_baudRates[baud]);
        termios t = LineState();
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, stop == STOPBITS_TWO);
        // A pty has no wire: it clears PARENB itself, but keeps PARODD.
        EXPECT_EQ((t.c_cflag & PARODD) != 0, parity == ODDPARITY);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        ASSERT_EQ(link.Close(), 0);
      }
    }
  }
}

TEST_F(CommLinkTest, RefusedSettingsCloseThePortAgain) {
  struct Case {
    const char* name;
    LineSettings settings;
  };
  const std::vector<Case> cases = {
      {"1.5 stop bits", PackLineSettings(7, DATA_BITS, EVENPARITY, STOPBITS_ONE5)},
      {"baud index past the table", PackLineSettings(BAUD_RATE_COUNT, DATA_BITS, NOPARITY, STOPBITS_ONE)},
      {"baud list without a selection", PackLineSettings(0xFF, DATA_BITS, NOPARITY, STOPBITS_ONE)},
      {"parity list without a selection", PackLineSettings(7, DATA_BITS, 0xFF, STOPBITS_ONE)},
      {"stop-bits list without a selection", PackLineSettings(7, DATA_BITS, NOPARITY, 0xFF)},
      {"parity index 3", PackLineSettings(7, DATA_BITS, 3, STOPBITS_ONE)},
      {"7 data bits", PackLineSettings(7, 7, NOPARITY, STOPBITS_ONE)},
  };
  const int before = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(link.Open(c.settings, Port()), -1);
    EXPECT_EQ(link.LastError(), COMM_ERR_CONFIG);
    EXPECT_EQ(link.LastFault(), CommFault::SettingsRefused) << link.SystemErrorText();
    EXPECT_EQ(Text(link), pty.DevicePath() + " 无法配置串口");
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(OpenDescriptors(), before);
    // Closed for real: lock and exclusive use are gone.
    CCommLink other;
    EXPECT_EQ(other.Open(kDefault, Port()), 0) << Text(other);
  }
}

TEST_F(CommLinkTest, PortInUseIsRefused) {
  ASSERT_EQ(link.Open(kDefault, Port()), 0);
  {
    int probe = ::open(Port(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);  // root passes TIOCEXCL, which is why the lock is taken first
    int exclusive = 0;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ::close(probe);
  }
  CCommLink second;
  EXPECT_EQ(second.Open(kDefault, Port()), -1);
  EXPECT_EQ(second.LastError(), COMM_ERR_OPEN);
  EXPECT_EQ(second.LastFault(), CommFault::Busy);
  EXPECT_EQ(second.SystemErrorText(), std::strerror(EBUSY));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(Text(second), pty.DevicePath() + " 串口被占用或是不存在");

  // An open channel is not opened over.
  EXPECT_EQ(link.Open(kDefault, Port()), -1);
  EXPECT_EQ(link.LastFault(), CommFault::Busy);
  EXPECT_EQ(link.SystemErrorText(), "") << "the system was not asked";
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(link.Write(Bytes({0x35}).data(), 1), 1u);

  ASSERT_EQ(link.Close(), 0);
  int probe = ::open(Port(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int exclusive = 1;
  EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "exclusive use ends with the channel";
  // Another program that takes the same lock keeps the channel out.
  ASSERT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(second.Open(kDefault, Port()), -1);
  EXPECT_EQ(second.LastFault(), CommFault::Busy);
  ::close(probe);
  EXPECT_EQ(second.Open(kDefault, Port()), 0) << Text(second);
  EXPECT_EQ(second.LastFault(), CommFault::None);
  EXPECT_EQ(second.SystemErrorText(), "");
}

// A folder with a name short enough for the channel, and what is made in it.
class ShortDir {
 public:
  ShortDir() {
    char path[] = "/tmp/twXXXXXX";
    if (::mkdtemp(path) != nullptr) m_path = path;
  }
  ~ShortDir() {
    for (const std::string& f : m_made) ::unlink(f.c_str());
    if (!m_path.empty()) ::rmdir(m_path.c_str());
  }
  ShortDir(const ShortDir&) = delete;
  ShortDir& operator=(const ShortDir&) = delete;
  bool Exists() const { return !m_path.empty(); }
  std::string Made(const std::string& name) {
    m_made.push_back(m_path + "/" + name);
    return m_made.back();
  }

 private:
  std::string m_path;
  std::vector<std::string> m_made;
};

TEST(CommLink, NamesAndMissingPorts) {
  ShortDir dir;
  ASSERT_TRUE(dir.Exists()) << std::strerror(errno);
  const std::string plain = dir.Made("f");
  std::ofstream(plain) << "not a tty";
  // A socket's name cannot be opened as a file: ENXIO, as for a device
  // without its driver.
  const std::string socketPath = dir.Made("s");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A read-only sysfs file refuses writing even to root; reached by a link,
  // as a port may be.
  const char* readOnly = "/sys/kernel/uevent_seqnum";
  const std::string denied = dir.Made("d");
  const bool haveReadOnly = ::access(readOnly, F_OK) == 0 && ::symlink(readOnly, denied.c_str()) == 0;

  const std::string longMissing = "/dev/serial/by-id/usb-Tarnwick_Test_Adapter_0123456789-if00-port0";
  const std::string tooLong = "/dev/" + std::string(PATH_MAX, 'x');

  CCommLink link;
  EXPECT_EQ(Text(link), "COM 串口无误");
  struct Case {
    const char* name;
    std::string port;
    CommFault fault;
    std::string systemText;
    const char* storedName;  // what ErrorText names afterwards
  };
  const std::vector<Case> cases = {
      {"three characters", "COM", CommFault::Missing, "", "COM"},
      {"missing device", "/dev/ttyNOPE9", CommFault::Missing, std::strerror(ENOENT), "/dev/ttyNOPE9"},
      {"too short keeps the last name", "abc", CommFault::Missing, "", "/dev/ttyNOPE9"},
      // Any length the system takes: the missing link is what is wrong.
      {"a long missing link", longMissing, CommFault::Missing, std::strerror(ENOENT), longMissing.c_str()},
      {"longer than a path", tooLong, CommFault::NameTooLong, "", longMissing.c_str()},
      {"not a terminal", "/dev/null", CommFault::NotSerial, std::strerror(ENOTTY), "/dev/null"},
      {"a regular file", plain, CommFault::NotSerial, std::strerror(ENOTTY), plain.c_str()},
      {"a socket", socketPath, CommFault::Missing, std::strerror(ENXIO), socketPath.c_str()},
      {"read-only", denied, CommFault::PermissionDenied, std::strerror(EACCES), denied.c_str()},
      {"a folder", "/tmp", CommFault::Other, std::strerror(EISDIR), "/tmp"},
  };
  const int before = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.port == denied && !haveReadOnly) {
      ADD_FAILURE() << readOnly << " is not here to be refused";
      continue;
    }
    EXPECT_EQ(link.Open(kDefault, c.port.c_str()), -1);
    EXPECT_EQ(link.LastError(), COMM_ERR_OPEN);
    EXPECT_EQ(link.LastFault(), c.fault) << link.SystemErrorText();
    EXPECT_EQ(link.SystemErrorText(), c.systemText);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(Text(link), std::string(c.storedName) + " 串口被占用或是不存在");
    EXPECT_EQ(OpenDescriptors(), before) << "every error path closes what it opened";
  }
  EXPECT_EQ(link.Open(kDefault, nullptr), -1);
  EXPECT_EQ(link.LastFault(), CommFault::Missing);
  EXPECT_EQ(Text(link), "/tmp 串口被占用或是不存在");
  ::close(sock);
}

TEST(CommLink, ErrorTexts) {
  CCommLink link;
  const std::vector<std::pair<int, const char*>> cases = {
      {COMM_OK, "串口无误"},
      {COMM_ERR_OPEN, "串口被占用或是不存在"},
      {COMM_ERR_INIT, "无法初始化串口"},
      {COMM_ERR_CONFIG, "无法配置串口"},
      {COMM_ERR_READ_EVENT, "重叠读创建事件对象失败"},
      {COMM_ERR_WRITE_EVENT, "重叠写创建事件对象失败"},
      {COMM_ERR_CLOSE, "串口无法关闭"},
      {7, "未知串口错误"},
      {-1, "未知串口错误"},
  };
  for (const auto& c : cases) EXPECT_STREQ(CommErrorText(c.first), c.second) << "code " << c.first;
  // Close on a closed channel changes nothing: the failed Open's code stays.
  ASSERT_EQ(link.Open(kDefault, nullptr), -1);
  EXPECT_EQ(link.Close(), 0);
  EXPECT_EQ(link.LastError(), COMM_ERR_OPEN);
}

TEST_F(CommLinkTest, ReadTakesWhatIsQueuedUpToTheCapacity) {
  ASSERT_EQ(link.Open(kDefault, Port()), 0);
  uint8_t buf[200];
  EXPECT_EQ(link.Read(buf, sizeof buf), 0u) << "nothing queued: nothing read, no wait";

  std::vector<uint8_t> sent(300);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
  pty.Write(sent);
  // The bytes may arrive in pieces: each read takes what has come, never
  // more than asked for, and leaves the rest of the buffer alone.
  std::vector<uint8_t> got;
  ASSERT_TRUE(WaitUntil([&] {
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    uint32_t n = link.Read(buf, 128);
    EXPECT_LE(n, 128u);
    EXPECT_TRUE(std::all_of(buf + 128, std::end(buf), [](uint8_t b) { return b == 0xEE; }));
    got.insert(got.end(), buf, buf + std::min<uint32_t>(n, 128));
    return got.size() >= sent.size();
  }));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(link.Read(buf, 128), 0u) << "everything was taken";
  EXPECT_EQ(link.Read(buf, 0), 0u);
  EXPECT_EQ(link.Read(nullptr, 10), 0u);
}

TEST_F(CommLinkTest, WriteHandsOverTheWholeBlock) {
  ASSERT_EQ(link.Open(kDefault, Port()), 0);
  const auto frame = Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F});
  EXPECT_EQ(link.Write(frame.data(), 5), 5u);
  EXPECT_EQ(pty.Read(5), frame);

  // Far more than the kernel's buffers hold: the write waits for room.
  std::vector<uint8_t> big(256 * 1024);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i ^ (i >> 8));
  std::vector<uint8_t> received;
  std::thread device([&] { received = pty.Read(big.size(), 20000); });
  EXPECT_EQ(link.Write(big.data(), static_cast<uint32_t>(big.size())), big.size());
  device.join();
  EXPECT_EQ(received, big);

  EXPECT_EQ(link.Write(frame.data(), 0), 0u);
  ASSERT_EQ(link.Close(), 0);
  EXPECT_EQ(link.Write(frame.data(), 5), 0u) << "a closed channel writes nothing";
}

TEST_F(CommLinkTest, TraceSeesEveryByte) {
  std::string trace;
  link.SetTraceSink([&](char dir, const uint8_t* data, size_t n) {
    trace += dir;
    trace += Hex(std::vector<uint8_t>(data, data + n));
    trace += ';';
  });
  ASSERT_EQ(link.Open(kDefault, Port()), 0);
  EXPECT_EQ(link.Write(Bytes({0x35, 0x40, 0x01, 0x80, 0x7F}).data(), 5), 5u);
  pty.Write(Bytes({0x35, 0x40, 0x02, 0x03, 0x02, 0xFA}));
  EXPECT_EQ(ReadAll(link, 6).size(), 6u);
  EXPECT_EQ(trace, ">35 40 01 80 7F;<35 40 02 03 02 FA;");
}

TEST_F(CommLinkTest, OpenCloseOpenHoldsOneSetOfDescriptors) {
  const int before = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(link.Open(kDefault, Port()), 0) << Text(link);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    ASSERT_EQ(link.Close(), 0);
    EXPECT_EQ(OpenDescriptors(), before);
  }
  ASSERT_EQ(link.Open(kDefault, Port()), 0);
  pty.Write(Bytes({0x11, 0x22}));
  EXPECT_EQ(ReadAll(link, 2), Bytes({0x11, 0x22})) << "the reopened port works";
}

TEST_F(CommLinkTest, WaitReadableEndsOnDataWakeAndTimeout) {
  ASSERT_EQ(link.Open(kDefault, Port()), 0);

  auto start = Clock::now();
  EXPECT_FALSE(link.WaitReadable(100));
  EXPECT_GE(ElapsedMs(start), 95) << "the time-out is waited out";

  std::atomic<bool> result{false};
  std::thread waiter([&] { result = link.WaitReadable(10000); });
  pty.Write(Bytes({0x42}));
  waiter.join();
  EXPECT_TRUE(result) << "woken by data";
  uint8_t b;
  ASSERT_EQ(link.Read(&b, 1), 1u);

  start = Clock::now();
  result = true;
  std::thread sleeper([&] { result = link.WaitReadable(10000); });
  link.Wake();
  sleeper.join();
  EXPECT_FALSE(result);
  EXPECT_LT(ElapsedMs(start), 5000) << "woken by Wake";

  // A Wake given before the wait begins is not lost.
  link.Wake();
  start = Clock::now();
  EXPECT_FALSE(link.WaitReadable(10000));
  EXPECT_LT(ElapsedMs(start), 5000);
}

// The sleep that lets a frame's rest gather: bytes arriving do not end it, a
// Wake does (also one given before), and the port's bytes wait for the read.
TEST_F(CommLinkTest, WaitWakeSleepsThroughDataAndEndsOnWake) {
  ASSERT_EQ(link.Open(kDefault, Port()), 0);
  EXPECT_EQ(link.ByteTimeNanos(), 86805u) << "10 bits at 115200 baud";

  std::atomic<bool> result{true};
  auto start = Clock::now();
  std::thread sleeper([&] { result = link.WaitWake(150000); });
  pty.Write(Bytes({0x35, 0x40}));
  sleeper.join();
  EXPECT_FALSE(result) << "the time-out ended it";
  EXPECT_GE(ElapsedMs(start), 145) << "arriving bytes did not end it";
  EXPECT_EQ(ReadAll(link, 2), Bytes({0x35, 0x40}));

  std::thread woken([&] { result = link.WaitWake(60000000); });
  link.Wake();
  woken.join();
  EXPECT_TRUE(result);
  link.Wake();
  EXPECT_TRUE(link.WaitWake(60000000)) << "a Wake given before is not lost";
  EXPECT_FALSE(link.WaitWake(0)) << "and used up";
}

// A port that is gone, or closed, is "readable" for ever as far as poll()
// goes: the wait must not turn into a busy loop.
TEST(CommLink, WaitReadableDoesNotSpinWhenTheLineIsGone) {
  struct Case {
    const char* name;
    std::function<void(PtyPair&, CCommLink&)> breakLine;
  };
  const std::vector<Case> cases = {
      {"other end closed", [](PtyPair& pty, CCommLink&) { HangUp(pty); }},
      {"channel closed", [](PtyPair&, CCommLink& link) { ASSERT_EQ(link.Close(), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPair pty;
    CCommLink link;
    ASSERT_EQ(link.Open(kDefault, pty.DevicePath().c_str()), 0) << Text(link);
    c.breakLine(pty, link);
    constexpr int kWaitMs = 20;
    constexpr int kWindowMs = 300;
    int returns = 0;
    const auto start = Clock::now();
    while (ElapsedMs(start) < kWindowMs) {
      EXPECT_FALSE(link.WaitReadable(kWaitMs));
      ++returns;
    }
    EXPECT_LE(returns, kWindowMs / kWaitMs + 2);
    uint8_t buf[16];
    EXPECT_EQ(link.Read(buf, sizeof buf), 0u);
    // A Wake still ends such a wait at once.
    std::atomic<long> waited{-1};
    std::thread waiter([&] {
      auto t = Clock::now();
      link.WaitReadable(10000);
      waited = ElapsedMs(t);
    });
    link.Wake();
    waiter.join();
    EXPECT_LT(waited, 5000);
  }
}

TEST_F(CommLinkTest, HungUpLineFailsFastAndIsReported) {
  ASSERT_EQ(link.Open(kDefault, Port()), 0);
  EXPECT_FALSE(link.IsHungUp());
  EXPECT_EQ(link.LineFault(), CommFault::None);
  HangUp(pty);
  const auto frame = Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F});
  auto start = Clock::now();
  EXPECT_EQ(link.Write(frame.data(), 5), 0u);
  EXPECT_LT(ElapsedMs(start), 5000) << "no waiting for a line that is gone";
  EXPECT_TRUE(link.IsHungUp());
  EXPECT_EQ(link.LineFault(), CommFault::HungUp);
  EXPECT_EQ(link.LastFault(), CommFault::None) << "reads and writes leave the open's record alone";
  EXPECT_EQ(link.Close(), 0);
  // A new pair gets a fresh start.
  PtyPair other;
  ASSERT_EQ(link.Open(kDefault, other.DevicePath().c_str()), 0);
  EXPECT_FALSE(link.IsHungUp());
  EXPECT_EQ(link.LineFault(), CommFault::None);
}

// A terminal given as the port is handed back as it was found, whatever the
// run set: a shell on it stays usable.
TEST_F(CommLinkTest, CloseGivesTheLineBackAsItWasFound) {
  termios cooked = LineState();
  cooked.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
  cooked.c_cflag |= HUPCL;
  cooked.c_cc[VMIN] = 1;
  cooked.c_cc[VTIME] = 0;
  ASSERT_EQ(cfsetispeed(&cooked, B2400), 0);
  ASSERT_EQ(cfsetospeed(&cooked, B2400), 0);
  ASSERT_EQ(::tcsetattr(pty.MasterFd(), TCSANOW, &cooked), 0);
  const termios before = LineState();
  auto describe = [](const termios& t) {
    std::ostringstream s;
    s << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag << " lflag "
      << t.c_lflag << " speed " << cfgetispeed(&t) << "/" << cfgetospeed(&t) << " cc";
    for (cc_t c : t.c_cc) s << " " << int(c);
    return s.str();
  };
  for (LineSettings settings :
       {kDefault, PackLineSettings(0, DATA_BITS, ODDPARITY, STOPBITS_TWO)}) {
    SCOPED_TRACE(testing::Message() << "settings 0x" << std::hex << settings);
    ASSERT_EQ(link.Open(settings, Port()), 0) << Text(link);
    ASSERT_NE(describe(LineState()), describe(before)) << "raw while the channel has it";
    ASSERT_EQ(link.Close(), 0);
    EXPECT_EQ(describe(LineState()), describe(before));
  }
}

// What the line held before the channel opened it (replies to an earlier
// session) is not read as if it answered this one.
TEST_F(CommLinkTest, OpenDropsWhatTheLineHeldBefore) {
  // The device end, open as another program would have left it, to see the queue.
  const int device = ::open(Port(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(device, 0);
  pty.Write(Bytes({0x35, 0x40, 0x02, 0x03, 0x05, 0xF7}));
  ASSERT_TRUE(WaitUntil([&] {
    int queued = 0;
    return ::ioctl(device, FIONREAD, &queued) == 0 && queued == 6;
  }));
  ASSERT_EQ(link.Open(kDefault, Port()), 0) << Text(link);
  pty.Write(Bytes({0x11, 0x22}));
  EXPECT_EQ(Hex(ReadAll(link, 2)), "11 22");
  uint8_t buf[16];
  EXPECT_EQ(link.Read(buf, sizeof buf), 0u);
  ::close(device);
}

// The state letter of a thread of this process ('S' while it sleeps in a wait).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
}

// A Close while another thread waits on the port ends that wait, and the
// port is free for the next program as soon as Close returns.
TEST_F(CommLinkTest, CloseEndsAWaitAndFreesThePort) {
  std::atomic<bool> stop{false};
  std::atomic<int> entered{0};
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!stop) {
      ++entered;
      link.WaitReadable(10000);
    }
  });
  auto round = [&] {  // a failed assertion leaves the round, not the threads
    ASSERT_EQ(link.Open(kDefault, Port()), 0) << Text(link);
    const int before = entered;
    link.Wake();  // out of the wait on the closed port, into one on the open port
    ASSERT_TRUE(WaitUntil([&] { return entered > before && ThreadState(tid) == 'S'; }));
    const auto start = Clock::now();
    ASSERT_EQ(link.Close(), 0);
    EXPECT_LT(ElapsedMs(start), 5000);
    CCommLink next;
    EXPECT_EQ(next.Open(kDefault, Port()), 0) << Text(next);
  };
  for (int i = 0; i < 20 && !HasFailure(); ++i) round();
  stop = true;
  link.Wake();
  waiter.join();
}

// Read, Write and Close from two threads: the port is never closed under a
// read or a write (the sanitizer builds run this too).
TEST_F(CommLinkTest, CloseWhileAnotherThreadReadsAndWrites) {
  pty.HoldDeviceOpen();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint8_t buf[64];
    const auto poll = Bytes({0x35, 0x40, 0x01, 0xF0, 0x0F});
    while (!stop) {
      link.WaitReadable(1000);
      link.Read(buf, sizeof buf);
      link.Write(poll.data(), 5);
    }
  });
  std::thread device([&] {  // takes what the channel writes, so writes never stall
    uint8_t buf[4096];
    while (!stop) {
      pollfd p{pty.MasterFd(), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) (void)!::read(pty.MasterFd(), buf, sizeof buf);
    }
  });
  for (int i = 0; i < 50 && !HasFailure(); ++i) {
    EXPECT_EQ(link.Open(kDefault, Port()), 0) << Text(link);
    pty.Write(Bytes({0x01, 0x02, 0x03}));
    EXPECT_EQ(link.Close(), 0);
  }
  stop = true;
  link.Wake();
  reader.join();
  device.join();
}

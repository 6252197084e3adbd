// The built tarnwick-sim as a child process on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/frame_receiver.h"
#include "serial/linux/port_discovery_linux.h"
#include "support/bytes.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The sector number goes out low byte first, so sector 0x0103 becomes the data bytes 03 01.
std::vector<uint8_t> SectorCommand(uint8_t command, uint16_t sector) {
  return Frame(command, {static_cast<uint8_t>(sector), static_cast<uint8_t>(sector >> 8)});
}

// The tool's end of the line, opened the way a serial program opens it.
class ToolEnd {
 public:
  explicit ToolEnd(const std::string& path) { Open(path); }
  ~ToolEnd() { Close(); }

  void Open(const std::string& path) {
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    // O_NONBLOCK makes reads and writes return at once, so that the waiting is done in poll, where
    // it can be bounded.
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return;
    // Raw mode is needed for binary frames: with the terminal's defaults the line would echo bytes
    // back, translate line ends, hold input until a newline and treat values such as 0x03 as
    // control keys.
    termios t{};
    ::tcgetattr(m_fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_fd, TCSANOW, &t);
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool IsOpen() const { return m_fd >= 0; }

  void Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    // The terminal's buffer may take only part of a large sector, so each pass continues after the
    // bytes already accepted. When nothing was taken, it waits up to 100 ms for room and tries
    // again.
    while (done < bytes.size()) {
      ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else {
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Reads until one whole frame arrived; false after timeoutMs.
  bool ReadFrame(LinkFrame* out, int timeoutMs = 3000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Bytes left from the previous call are fed first, and feeding stops right after a completed
      // frame. Two replies that arrive in one read are therefore returned by two calls, and a
      // buffered frame is found even with a timeout of 0.
      while (m_pos < m_buf.size()) {
        if (m_rx.FeedByte(m_buf[m_pos++]) == 0 && m_rx.TakeFrame(out) == 0) return true;
      }
      m_buf.clear();
      m_pos = 0;
      // The time left is worked out anew on each pass, so a slow trickle of bytes or an
      // interrupted poll cannot extend the wait beyond the one deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t chunk[256];
      ssize_t n = ::read(m_fd, chunk, sizeof chunk);
      if (n > 0) m_buf.assign(chunk, chunk + n);
      else if (n == 0 || errno == EIO) return false;  // the device hung up
    }
  }
  // The status of the next reply; -1 when none came.
  int Status(int timeoutMs = 3000) {
    // The command byte is not looked at: the first payload byte of whatever frame comes next is
    // the status. A frame without payload also gives -1, which no payload byte can equal.
    LinkFrame f;
    if (!ReadFrame(&f, timeoutMs) || f.length < 1) return -1;
    return f.payload[0];
  }
  // Whether the line reports a hang-up within timeoutMs.
  bool HungUp(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      // POLLHUP and POLLERR are reported without being asked for; POLLIN is there so that waiting
      // data also ends the poll early.
      pollfd p{m_fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      if (p.revents & (POLLHUP | POLLERR)) return true;
      // Whatever is read here is thrown away, to reach the end of the line behind it. A reply that
      // matters must be fetched with Status or ReadFrame before this is called.
      uint8_t b[64];
      ssize_t n = ::read(m_fd, b, sizeof b);
      if (n == 0 || (n < 0 && errno == EIO)) return true;
    }
    return false;
  }

 private:
  int m_fd = -1;
  // Keeps a partly received frame between reads and between calls, so a frame may be split at any
  // byte. A newly constructed ToolEnd starts with an empty one.
  FrameReceiver m_rx;
  std::vector<uint8_t> m_buf;
  // Index of the next byte in m_buf to feed; everything before it has already gone into m_rx. The
  // buffer is refilled only once this has reached its end.
  size_t m_pos = 0;
};

class SimRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-sim-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Only the path is set here; the directory is not created, which is why Registered treats a
    // missing one as no ports.
    ports = dir + "/tarnwick/ports";
  }
  void TearDown() override { fs::remove_all(dir); }

  // Points the child at this test's own directory, so that its registration lands under ports and
  // stays apart from simulators running elsewhere on the machine.
  SimProcess::Env Env() const { return {{"XDG_RUNTIME_DIR", dir}}; }

  // The device paths that the registered links lead to.
  std::vector<std::string> Registered() const {
    std::vector<std::string> out;
    if (!fs::exists(ports)) return out;
    // symlink_status looks at the link itself and does not follow it, so a link left behind after
    // its device has gone is still listed. The checks for an empty result after exit depend on
    // that.
    for (const auto& e : fs::directory_iterator(ports))
      if (fs::is_symlink(e.symlink_status())) out.push_back(fs::read_symlink(e.path()).string());
    return out;
  }
  std::vector<std::string> Discovered() const {
    // Only the runtime directory is replaced. The other roots still show the host's real ports, so
    // tests look for their own path in the result and do not compare the whole list.
    DiscoveryRoots roots = DefaultDiscoveryRoots();
    roots.runtimePorts = ports;
    return DiscoverPorts(roots);
  }
  std::vector<uint8_t> ReadFile(const std::string& path) const {
    // A file that cannot be opened gives an empty vector, so callers check the size or the content
    // to notice it.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string ReadText(const std::string& path) const {
    auto b = ReadFile(path);
    return std::string(b.begin(), b.end());
  }

  std::string dir;
  std::string ports;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST_F(SimRunner, RegisteredWhileServingAndGoneAfterAStopSignal) {
  // Both rounds share one directory, so the exact comparison with a single registered path in the
  // second also shows that the first left nothing behind.
  for (int sig : {SIGTERM, SIGINT}) {
    SimProcess sim({"--flash", "65536", "--sector", "1024"}, Env());
    ASSERT_FALSE(sim.DevicePath().empty()) << strsignal(sig);
    EXPECT_EQ(sim.DevicePath().rfind("/dev/pts/", 0), 0u) << sim.DevicePath();
    EXPECT_EQ(Registered(), std::vector<std::string>{sim.DevicePath()});
    EXPECT_TRUE(Contains(Discovered(), sim.DevicePath()));
    struct stat st;
    ASSERT_EQ(::stat(ports.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // It answers while registered.
    ToolEnd tool(sim.DevicePath());
    ASSERT_TRUE(tool.IsOpen());
    tool.Send(Frame(CMD_IDENTIFY));
    LinkFrame f;
    ASSERT_TRUE(tool.ReadFrame(&f));
    EXPECT_EQ(f.command, REPLY_IDENTIFY);

    // The tool still holds the port open here, so the stop has to work with a client connected.
    ASSERT_TRUE(sim.Signal(sig));
    auto code = sim.Wait(5000);
    ASSERT_TRUE(code.has_value()) << strsignal(sig);
    EXPECT_EQ(*code, 0) << sim.Errors();
    EXPECT_TRUE(Registered().empty()) << strsignal(sig);
    EXPECT_FALSE(Contains(Discovered(), sim.DevicePath()));
  }
}

TEST_F(SimRunner, SessionLeavesFlashAndReport) {
  // Old firmware in sectors 3 and 4; the update skips 4 as blank in its image.
  std::vector<uint8_t> initial(8192, 0xFF);
  std::fill_n(initial.begin() + 3 * 1024, 2048, 0x77);
  {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the simulator starts and reads it.
    std::ofstream(dir + "/in.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(initial.data()), static_cast<std::streamsize>(initial.size()));
  }
  SimProcess sim({"--flash", "65536", "--sector", "1024", "--chip-id", "0x3C", "--chip-name", "ABC",
                  "--flash-in", dir + "/in.bin", "--flash-out", dir + "/out.bin", "--report",
                  dir + "/report.json", "--exit-after-finish"},
                 Env());
  ASSERT_FALSE(sim.DevicePath().empty());
  auto tool = std::make_unique<ToolEnd>(sim.DevicePath());
  tool->Send(Frame(CMD_IDENTIFY));
  LinkFrame id;
  ASSERT_TRUE(tool->ReadFrame(&id));
  // In the identify reply the chip id is payload byte 6, and the name follows from byte 7 as text
  // ended by a zero.
  EXPECT_EQ(id.payload[6], 0x3C);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.payload + 7)), "ABC");

  std::vector<uint8_t> image(4096);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  for (uint16_t s : {0, 1, 3}) {
    tool->Send(SectorCommand(CMD_ERASE_SECTOR, s));
    ASSERT_EQ(tool->Status(), ST_ERASED) << s;
    tool->Send(SectorCommand(CMD_PROGRAM_SECTOR, s));
    ASSERT_EQ(tool->Status(), ST_READY_FOR_DATA) << s;
    // Sector data goes out bare, without a frame around it; the device takes it as data because it
    // has just answered ready.
    tool->Send(std::vector<uint8_t>(image.begin() + s * 1024, image.begin() + (s + 1) * 1024));
    ASSERT_EQ(tool->Status(), ST_SECTOR_DONE) << s;
    if (s == 0) {  // the port can be closed and opened again mid-session
      // The old end is closed before the new one is opened. Assigning directly would open the
      // second first, and the line would never be without a client.
      tool.reset();
      tool = std::make_unique<ToolEnd>(sim.DevicePath());
      ASSERT_TRUE(tool->IsOpen());
    }
  }
  // Finish gets no reply, as the null in the report confirms, so the next thing to wait for is the
  // process ending through --exit-after-finish.
  tool->Send(Frame(CMD_FINISH));
  auto code = sim.Wait(5000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << sim.Errors();
  EXPECT_TRUE(Registered().empty());

  auto flash = ReadFile(dir + "/out.bin");
  // This must stop the test on a wrong size, since the comparisons below index up to the full
  // 65536 bytes.
  ASSERT_EQ(flash.size(), 65536u);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 2048, flash.begin()));
  EXPECT_TRUE(std::equal(image.begin() + 3072, image.end(), flash.begin() + 3072));
  // Sector 2 was blank in the input and never sent, so it stays 0xFF. Sector 4 was not erased
  // either and must keep its old 0x77, while the flash beyond the 8192-byte input file reads as
  // blank.
  EXPECT_TRUE(std::all_of(flash.begin() + 2048, flash.begin() + 3072, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 4096, flash.begin() + 5120, [](uint8_t b) { return b == 0x77; }));
  EXPECT_TRUE(std::all_of(flash.begin() + 5120, flash.end(), [](uint8_t b) { return b == 0xFF; }));

  const std::string report = ReadText(dir + "/report.json");
  // The totals follow from the session. In: 5 for identify, 3 × (7 + 7 + 1024) for the sectors and
  // 5 for finish, 3124. Out: nine 6-byte status replies are 54, leaving 18 for the identify reply.
  // The device time comes to 30 ms for each of the three sectors.
  for (const char* part : {"\"polls\": 1,", "\"finished\": true,", "\"rejected\": {\"total\": 0,",
                           "\"command\": \"erase\", \"sector\": 3, \"reply\": \"erased\"}",
                           "\"command\": \"data\", \"sector\": 3, \"reply\": \"sector_done\"}",
                           "\"command\": \"finish\", \"reply\": null}",
                           "\"bytes_in\": 3124,", "\"bytes_out\": 72,",
                           "\"device_time_s\": 0.090000,", "\"turnaround_ms\": {\"count\": 10,"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  }
}

TEST_F(SimRunner, HangUpClosesTheLineAfterTheLastReply) {
  // No --sector is given, so the 1024 bytes sent below have to match the simulator's default
  // sector size.
  SimProcess sim({"--erase-ms", "0", "--program-ms-per-kib", "0", "--hang-up-after", "0"}, Env());
  ASSERT_FALSE(sim.DevicePath().empty());
  ToolEnd tool(sim.DevicePath());
  tool.Send(SectorCommand(CMD_ERASE_SECTOR, 0));
  ASSERT_EQ(tool.Status(), ST_ERASED);
  tool.Send(SectorCommand(CMD_PROGRAM_SECTOR, 0));
  ASSERT_EQ(tool.Status(), ST_READY_FOR_DATA);
  tool.Send(std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(tool.Status(), ST_SECTOR_DONE);  // not lost in the hang-up
  // The simulator closes the line and exits by itself here; no signal is sent.
  EXPECT_TRUE(tool.HungUp(3000));
  auto code = sim.Wait(5000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << sim.Errors();
  EXPECT_TRUE(Registered().empty());
}

TEST_F(SimRunner, PacedAtTheWireRate) {
  // Few, large sectors: the time is the line's and the device's, hardly this
  // test's own turnarounds.
  struct Case {
    int sectors, sectorSize;
    int eraseMs, programMsPerKib;
  } cases[] = {
      {1, 10240, 0, 0},  // 10 KiB of sector data: about 0.89 s on the wire
      {2, 4096, 20, 10},  // plus device time
  };
  for (const Case& c : cases) {
    SimProcess sim({"--baud", "115200", "--flash", "65536", "--sector", std::to_string(c.sectorSize),
                    "--erase-ms", std::to_string(c.eraseMs), "--program-ms-per-kib",
                    std::to_string(c.programMsPerKib)},
                   Env());
    ASSERT_FALSE(sim.DevicePath().empty());
    ToolEnd tool(sim.DevicePath());
    // The clock starts once the port is open, so the simulator's start-up does not count towards
    // the time.
    const auto start = Clock::now();
    for (int s = 0; s < c.sectors; ++s) {
      tool.Send(SectorCommand(CMD_ERASE_SECTOR, static_cast<uint16_t>(s)));
      ASSERT_EQ(tool.Status(), ST_ERASED);
      tool.Send(SectorCommand(CMD_PROGRAM_SECTOR, static_cast<uint16_t>(s)));
      ASSERT_EQ(tool.Status(), ST_READY_FOR_DATA);
      tool.Send(std::vector<uint8_t>(static_cast<size_t>(c.sectorSize), 0x00));
      ASSERT_EQ(tool.Status(), ST_SECTOR_DONE);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // Per sector: two 7-byte commands, three 6-byte replies and the data. The second case gives 2
    // × (32 + 4096) = 8256 bytes.
    const double bytes = c.sectors * (7 + 6 + 7 + 6 + c.sectorSize + 6);
    const double deviceMs = c.eraseMs + c.programMsPerKib * c.sectorSize / 1024.0;
    // Each byte takes ten bits on the wire, with its start and stop bit. The second case needs
    // 82560 / 115200 = 0.717 s, plus 2 × (20 + 10 × 4) ms = 0.12 s of device time, about 0.837 s.
    // Only a lower bound is checked, with 1% of slack, so a busy machine cannot fail the test.
    const double ideal = bytes * 10 / 115200 + c.sectors * deviceMs / 1000;
    // How close to the line it keeps is bench/run's to measure.
    EXPECT_GE(took, ideal * 0.99) << "faster than the line";
  }
}

TEST_F(SimRunner, RefusesBadOptionsWithoutRegistering) {
  {
    std::ofstream(dir + "/big.bin", std::ios::binary) << std::string(2048, 'x');
  }
  // The fourth case is refused for its combination: a 2048-byte input file does not fit a flash of
  // 1024 bytes.
  const std::vector<std::vector<std::string>> cases = {
      {"--chip-name", "SEVENCH"},
      {"--sector", "0"},
      {"--status-code", "4"},
      {"--flash", "1024", "--flash-in", dir + "/big.bin"},
      {"--flash-in", dir + "/missing.bin"},
  };
  for (const auto& args : cases) {
    SimProcess sim(args, Env());
    // An empty path means that the simulator never announced a device. The exit code and the error
    // text then show that it refused the options and did not merely end early.
    EXPECT_TRUE(sim.DevicePath().empty()) << args[0];
    auto code = sim.Wait(5000);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0) << args[0];
    EXPECT_FALSE(sim.Errors().empty()) << args[0];
    EXPECT_TRUE(Registered().empty()) << args[0];
  }
}

// tarnwick flash as a script runs it, a program of its own against
// tarnwick-sim as the device on a pseudo-terminal: the ports, links and
// files as the system shows them, signals, the terminal. How each run ends is
// in flash_line_test.cpp, in this process over the test line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/cli.h"
#include "cli/cli_child.h"
#include "cli/cli_fixture.h"
#include "link/durations.h"
#include "link/frame_receiver.h"
#include "res/format.h"
#include "res/texts.h"
#include "support/sim_process.h"

namespace {

constexpr uint32_t kFlash = SampleFirmware::kFlash;
constexpr uint32_t kSector = SampleFirmware::kSector;
const std::vector<uint32_t>& kDataSectors = SampleFirmware::kDataSectors;
constexpr uint32_t kImageSize = SampleFirmware::kImageSize;
const char kSuccessStem[] = "Firmware updated in ";  // the English column: children run in English

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string Join(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += a + " ";
  return s;
}

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware.WriteHex(dir / "fw.hex");
  }

  // The simulator registers its port in runtimeDir; tarnwick looks in dir.
  void StartSim(const std::vector<std::string>& extra, const std::string& runtimeDir = "") {
    // The old content fills the flash, whatever its size.
    std::string flashSize = std::to_string(kFlash), sectorSize = std::to_string(kSector);
    std::vector<std::string> rest;
    for (size_t i = 0; i < extra.size(); ++i) {
      if (extra[i] == "--flash" && i + 1 < extra.size()) flashSize = extra[++i];
      else if (extra[i] == "--sector" && i + 1 < extra.size()) sectorSize = extra[++i];
      else rest.push_back(extra[i]);
    }
    WriteFile(dir / "old.bin", std::vector<uint8_t>(old.begin(), old.begin() + std::stoul(flashSize)));
    std::vector<std::string> args = {"--flash", flashSize, "--sector", sectorSize,
                                     "--flash-in", dir / "old.bin", "--flash-out", dir / "flash.bin",
                                     "--report", dir / "report.json"};
    args.insert(args.end(), rest.begin(), rest.end());
    // What the last simulator left must not pass for this one's.
    ::unlink((dir / "flash.bin").c_str());
    ::unlink((dir / "report.json").c_str());
    sim = std::make_unique<SimProcess>(
        args, SimProcess::Env{{"XDG_RUNTIME_DIR", runtimeDir.empty() ? dir.Path() : runtimeDir}});
    ASSERT_FALSE(sim->DevicePath().empty()) << "tarnwick-sim did not start";
  }

  ChildResult Flash(const std::vector<std::string>& extra, ChildOptions options = {},
                    const std::string& file = "") {
    std::vector<std::string> args = {"flash", file.empty() ? dir / "fw.hex" : file, "--port",
                                     sim->DevicePath()};
    args.insert(args.end(), extra.begin(), extra.end());
    options.env.push_back({"XDG_RUNTIME_DIR", dir.Path()});
    return RunTarnwick(args, options);
  }

  // Ends the simulator; its flash and its report are then on disk.
  void StopSim() {
    sim->Signal(SIGTERM);
    ASSERT_TRUE(sim->Wait(5000).has_value());
    sim.reset();
  }
  nlohmann::json Report() { return nlohmann::json::parse(ReadFile(dir / "report.json")); }

  void ExpectFlashHoldsTheImage() { firmware.ExpectFlashHolds(ReadFile(dir / "flash.bin")); }

  TempDir dir;
  SampleFirmware firmware;
  const std::vector<uint8_t>& image = firmware.image;
  const std::vector<uint8_t>& old = firmware.old;
  std::unique_ptr<SimProcess> sim;
};

// The same update through the ways a port and a file can be named.
TEST_F(FlashTest, UpdatesEveryNonBlankSectorAndNothingElse) {
  TempDir elsewhere;
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    bool throughLink;       // --port names a link to the device
    bool unlisted;          // the simulator registers where discovery does not look
    bool binary;            // the image as a binary file
  };
  const std::vector<Case> cases = {
      {"defaults", {}, false, false, false},
      {"link and other line settings", {"--baud", "57600", "--parity", "odd", "--stop-bits", "2"}, true, false, false},
      {"a rate above the window's list", {"--baud", "921600"}, false, false, false},
      {"port discovery does not list", {}, false, true, false},
      {"binary file", {"--parity", "EVEN"}, false, false, true},
  };
  WriteFile(dir / "fw.bin", image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartSim({}, c.unlisted ? elsewhere.Path() : ""));
    std::string port = sim->DevicePath();
    if (c.throughLink) {
      port = dir / "usb-Tarnwick_Sim-if00";
      ::unlink(port.c_str());
      ASSERT_EQ(::symlink(sim->DevicePath().c_str(), port.c_str()), 0);
    }
    std::vector<std::string> args = {"flash", c.binary ? dir / "fw.bin" : dir / "fw.hex", "--port", port};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ChildOptions o;
    o.env.push_back({"XDG_RUNTIME_DIR", dir.Path()});
    const ChildResult r = RunTarnwick(args, o);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(kSuccessStem), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    StopSim();
    ExpectFlashHoldsTheImage();
    EXPECT_TRUE(Report()["finished"].get<bool>());
  }
}

// Replies to the commands of a run stopped with Ctrl-C keep coming after it:
// the next run must take none of them for an answer to its own.
TEST_F(FlashTest, RepliesLeftByAnInterruptedRunAnswerNothingInTheNext) {
  // At 9600 baud a sector's bytes are still crossing when the first run ends.
  ASSERT_NO_FATAL_FAILURE(StartSim({"--baud", "9600"}));
  ChildOptions o;
  o.interruptWhen = [](const std::string& out) {
    return out.find("\"event\":\"sector\"") != std::string::npos;
  };
  const ChildResult first = Flash({"--baud", "9600", "--json"}, o);
  ASSERT_EQ(first.code, 130) << first.err;

  const ChildResult second = Flash({"--baud", "9600", "--json"});
  EXPECT_EQ(second.code, 0) << second.err;
  const std::vector<std::string> lines = Lines(second.out);
  ASSERT_FALSE(lines.empty());
  const nlohmann::json end = nlohmann::json::parse(lines.back());
  EXPECT_EQ(end["outcome"], "updated") << end;
  EXPECT_EQ(end["sectors"], kDataSectors.size()) << end;
  StopSim();
  ExpectFlashHoldsTheImage();
}

// A silent device sends nothing that would wake the run: Ctrl-C must still
// end it long before its time-out, and a terminal see the seconds counted.
TEST_F(FlashTest, AWaitOnASilentDeviceEndsOnCtrlCAndCountsItsSeconds) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    ASSERT_NO_FATAL_FAILURE(StartSim({"--silent"}));
    ChildOptions o;
    o.stderrTerminal = terminal;
    o.timeoutMs = 20000;  // far below the run's own time-out
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> sent;
    o.watch = [&](int pid, const std::string&, const std::string& err) {
      const char* cue = terminal ? "... 2 s" : "waiting for the device";
      if (!sent && err.find(cue) != std::string::npos && ::kill(pid, SIGINT) == 0)
        sent = std::chrono::steady_clock::now();
    };
    const ChildResult r = Flash({"--timeout", "600"}, o);
    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.code, 130) << r.err;
    ASSERT_TRUE(sent.has_value()) << r.err;
    // Well before the silence notice, the one message the reader would send
    // (5 s after the run started): the interrupt itself woke the run.
    const double after = r.seconds - std::chrono::duration<double>(*sent - start).count();
    EXPECT_LT(after, SILENCE_NOTICE_MS / 2000.0) << "seconds from Ctrl-C to the run's end";
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    if (terminal) {
      for (const char* second : {"... 0 s", "... 1 s", "... 2 s"})
        EXPECT_NE(r.err.find(second), std::string::npos) << second << "\n" << r.err;
    }
    StopSim();
  }
}

// A line slow enough that one sector takes longer than the time-out to cross
// is not a silent device.
TEST_F(FlashTest, TimeOutCountsFromTheLastBitSent) {
  const std::vector<uint8_t> sector = Pattern(3072, 7);
  WriteFile(dir / "one.bin", sector);
  ASSERT_NO_FATAL_FAILURE(StartSim({"--sector", "3072", "--baud", "19200"}));
  const ChildResult r = Flash({"--baud", "19200", "--timeout", "1"}, {}, dir / "one.bin");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GT(r.seconds, 1.5);  // 3072 bytes at 19200 baud take 1.6 s on the wire
  StopSim();
  const std::vector<uint8_t> flash = ReadFile(dir / "flash.bin");
  ASSERT_GE(flash.size(), sector.size());
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), flash.begin()));
}

TEST_F(FlashTest, PortProblemsSayWhy) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  WriteFile(dir / "plain-file", std::string("not a tty"));
  // Another program holding the port the way tarnwick holds it.
  const int holder = ::open(sim->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct Case {
    const char* what;
    std::string port;
    std::vector<std::string> flags;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"missing", "/dev/ttyTWmissing", {}, "no such port"},
      {"not a serial port", "/dev/null", {}, "not a serial port"},
      // Long paths are taken: what is wrong with them is said.
      {"a file", dir / "plain-file", {}, "not a serial port"},
      {"a missing by-id link", "/dev/serial/by-id/usb-Tarnwick_Missing_Adapter_0123456789-if00-port0", {}, "no such port"},
      {"a folder", dir.Path(), {}, "Is a directory"},
      {"settings the port refuses", sim->DevicePath(), {"--stop-bits", "1.5"}, "the port refused the line settings"},
      {"busy", sim->DevicePath(), {}, "the port is busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "busy") {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    std::vector<std::string> args = {"flash", dir / "fw.hex", "--port", c.port};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ChildResult r = RunTarnwick(args, ChildOptions{{{"XDG_RUNTIME_DIR", dir.Path()}}, {}, false, 10000, {}, {}});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("--port " + c.port + ": " + c.says), std::string::npos) << r.err;
    // The window's own box comes first, with the channel's text.
    EXPECT_NE(r.err.find("tarnwick: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find(txt::kCommErrOpen.en) != std::string::npos ||
                r.err.find(txt::kCommErrConfig.en) != std::string::npos)
        << r.err;
  }
  ::close(holder);
  StopSim();
  EXPECT_EQ(Report()["bytes_in"], 0);
}

TEST_F(FlashTest, FileProblemsEndBeforeThePortIsUsed) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  WriteFile(dir / "text.hex", std::string("firmware\n"));
  WriteFile(dir / "badline.hex", std::string(":0400000001020304F2\n:0400040005060708DE\nX\n:00000001FF\n"));
  WriteFile(dir / "big.bin", std::vector<uint8_t>(262145, 0x11));
  WriteFile(dir / "empty.bin", std::string());
  // The first records of a whole file, as a copy cut short leaves them.
  std::string cut = ReadText(dir / "fw.hex");
  cut.resize(cut.find('\n', cut.size() / 2) + 1);
  WriteFile(dir / "cut.hex", cut);
  WriteFile(dir / "cut.ihx", cut);
  WriteFile(dir / "notes.txt", std::string("Release notes\n\nv1.2: starts faster.\n"));
  struct Case {
    std::string file;
    const char* box;     // the window's message, empty when it shows none
    const char* reason;
  };
  const std::vector<Case> cases = {
      {dir / "missing.hex", "was not found", "No such file or directory"},
      {dir / "text.hex", txt::kNotHexFile.en, "refused"},
      {dir / "badline.hex", "Line:  00000003", "refused"},
      {dir / "big.bin", "262145 bytes > 262144 bytes", "refused"},
      {dir / "empty.bin", "", "holds no data"},
      {dir / "cut.hex", "", "ends without its End Of File record and may be cut short"},
      {dir / "cut.ihx", "", "ends without its End Of File record and may be cut short"},
      {dir / "notes.txt", "", "is not Intel HEX and looks like text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ChildResult r = Flash({}, {}, c.file);
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(r.err.find("anyway?"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tarnwick flash: " + c.file + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.box), std::string::npos) << r.err;
  }
  StopSim();
  EXPECT_EQ(Report()["bytes_in"], 0);
}

// What the window would ask about, a flag allows; a HEX file is HEX whatever
// its name (it once went into the device as ASCII text).
TEST_F(FlashTest, FilesTheWindowWouldAskAboutNeedTheirFlag) {
  std::string whole = ReadText(dir / "fw.hex");
  WriteFile(dir / "fw.ihx", whole);
  WriteFile(dir / "fw.hex.bak", whole);
  whole.resize(whole.rfind(":00000001FF"));
  WriteFile(dir / "no-end.hex", whole);
  // Text of a sector and a half, taken as the binary image it is asked to be.
  std::string text;
  while (text.size() < kSector * 3 / 2) text += "Release notes: v1.2 starts faster.\n";
  WriteFile(dir / "notes.txt", text);
  struct Case {
    std::string file;
    std::vector<std::string> flags;
  };
  const std::vector<Case> cases = {
      {dir / "fw.ihx", {}},
      {dir / "fw.hex.bak", {}},
      {dir / "no-end.hex", {"--allow-no-eof"}},
      {dir / "notes.txt", {"--binary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    const ChildResult r = Flash(c.flags, {}, c.file);
    EXPECT_EQ(r.code, 0) << r.err;
    StopSim();
    if (c.file != dir / "notes.txt") {
      ExpectFlashHoldsTheImage();
      continue;
    }
    const std::vector<uint8_t> flash = ReadFile(dir / "flash.bin");
    ASSERT_GE(flash.size(), 2 * kSector);
    EXPECT_EQ(std::string(flash.begin(), flash.begin() + text.size()), text);
    EXPECT_TRUE(std::all_of(flash.begin() + text.size(), flash.begin() + 2 * kSector,
                            [](uint8_t b) { return b == 0xFF; }));
  }
}

// Blanks around the number, on either side, are taken alike.
TEST_F(FlashTest, TimeoutTakesBlanksAroundTheNumber) {
  for (const char* value : {" 1", "1 ", "\t1\t"}) {
    SCOPED_TRACE(std::string("'") + value + "'");
    ASSERT_NO_FATAL_FAILURE(StartSim({"--silent"}));
    const ChildResult r = Flash({"--timeout", value});
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find("within 1 s (--timeout)"), std::string::npos) << r.err;
    StopSim();
  }
}

TEST_F(FlashTest, UsageErrorsNameTheFlagAndTouchNothing) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  const std::string hex = dir / "fw.hex";
  const std::string port = sim->DevicePath();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"flash"}, "FILE is required"},
      {{"flash", hex}, "--port is required"},
      {{"flash", hex, "--port", port, "--baud", "12345"}, "--baud 12345: not a rate tarnwick can set; choose one of: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 230400, 256000, 460800, 500000, 576000, 921600, 1000000, 1500000, 2000000, 3000000"},
      {{"flash", hex, "--port", port, "--baud", "fast"}, "--baud fast: not a rate tarnwick can set"},
      {{"flash", hex, "--port", port, "--parity", "mark"}, "--parity mark: not in the window's list; choose one of: No, Odd, Even"},
      {{"flash", hex, "--port", port, "--stop-bits", "3"}, "--stop-bits 3: not in the window's list; choose one of: 1, 1.5, 2"},
      {{"flash", hex, "--port", port, "--timeout", "0"}, "--timeout: 0 is not a finite number of seconds above 0"},
      {{"flash", hex, "--port", port, "--timeout", "-1"}, "--timeout: -1 is not a finite number of seconds above 0"},
      {{"flash", hex, "--port", port, "--timeout", "nan"}, "--timeout: nan is not a finite number of seconds above 0"},
      {{"flash", hex, "--port", port, "--timeout", "inf"}, "--timeout: inf is not a finite number of seconds above 0"},
      {{"flash", hex, "--port", port, "--timeout", "1e999"}, "--timeout: 1e999 is not a finite number of seconds above 0"},
      {{"flash", hex, "--port", port, "--timeout", "86401"}, "--timeout: 86401 is not a finite number of seconds above 0 (at most 86400)"},
      {{"flash", hex, "--port", port, "--timeout", "soon"}, "--timeout: soon is not a finite number"},
      {{"flash", hex, "--port", port, "--bogus"}, "--bogus"},
      {{"flash", hex, hex, "--port", port}, "not expected"},
      {{"flash", hex, "--port", port, "--trace", dir / "no/such/folder/trace.txt"}, "--trace " + std::string(dir / "no/such/folder/trace.txt") + ": cannot write: No such file or directory"},
      {{"flush", hex}, "flush: no such command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const ChildResult r = RunTarnwick(c.args, ChildOptions{{{"XDG_RUNTIME_DIR", dir.Path()}}, {}, false, 10000, {}, {}});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  StopSim();
  EXPECT_EQ(Report()["bytes_in"], 0);
}

TEST_F(FlashTest, JsonEventsAgreeWithTheRun) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--chip-id", "0x3C", "--chip-name", "QN32"}));
  const ChildResult r = Flash({"--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;  // stderr keeps only errors
  std::vector<nlohmann::json> events;
  for (const std::string& line : Lines(r.out)) events.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(events.size(), 1 + kDataSectors.size() + 1) << r.out;

  const nlohmann::json& id = events.front();
  EXPECT_EQ(id["event"], "identify");
  EXPECT_EQ(id["chip_id"], 0x3C);
  EXPECT_EQ(id["chip_name"], "QN32");
  EXPECT_EQ(id["flash_size"], kFlash);
  EXPECT_EQ(id["sector_size"], kSector);
  EXPECT_EQ(id["sector_count"], kFlash / kSector);
  EXPECT_EQ(id["image_length"], kImageSize);
  EXPECT_EQ(id["sectors_to_program"], kDataSectors.size());
  EXPECT_EQ(id["chip_info"], "ID: 3C-QN32, Flash: 64KB Sector:1024Byte");

  int lastPercent = 0;
  for (size_t i = 0; i < kDataSectors.size(); ++i) {
    const nlohmann::json& e = events[1 + i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e["event"], "sector");
    EXPECT_EQ(e["sector"], kDataSectors[i]);
    EXPECT_EQ(e["done"], i + 1);
    EXPECT_EQ(e["of"], kDataSectors.size());
    EXPECT_EQ(e["bytes"], (i + 1) * kSector);
    // The window's bar: image bytes up to the end of the sector, against the length.
    EXPECT_EQ(e["percent"], std::min<uint32_t>((kDataSectors[i] + 1) * kSector * 100 / kImageSize, 100));
    EXPECT_GE(e["percent"].get<int>(), lastPercent);
    lastPercent = e["percent"];
    EXPECT_GT(e["bytes_per_second"].get<double>(), 0);
  }
  EXPECT_EQ(events[kDataSectors.size()]["seconds_left"], 0);

  const nlohmann::json& end = events.back();
  EXPECT_EQ(end["event"], "end");
  EXPECT_EQ(end["outcome"], "updated");
  EXPECT_EQ(end["exit_code"], 0);
  EXPECT_EQ(end["sectors"], kDataSectors.size());
  EXPECT_EQ(end["status"].get<std::string>().rfind(kSuccessStem, 0), 0u) << end;
  EXPECT_GT(end["seconds"].get<double>(), 0);
  EXPECT_LE(end["seconds"].get<double>(), r.seconds);
}

// --serial: each board's number lands in its flash, in a sector the image
// leaves blank; the state moves on at every claim, also for a board that
// then cannot take the image, and a board with no number left is not touched.
TEST_F(FlashTest, EachBoardGetsTheNextSerialNumberInItsFlash) {
  const std::string state = dir / "line.serial";
  const uint32_t at = 7 * kSector + 0x10;  // sector 7 is blank in the image
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::string stateBefore;  // empty: made from --serial-start
    int code;
    std::vector<uint8_t> bytes;  // the number in the flash; empty: the board untouched
    std::optional<uint64_t> serial;
    const char* stateAfter;
  } const cases[] = {
      {"le from the start value", {"--serial-start", "1000"}, "", 0, {0xE8, 0x03, 0x00, 0x00}, 1000,
       "next 1001"},
      {"the next board, dec", {"--serial-format", "dec", "--serial-bytes", "6"}, "next 1002\n", 0,
       {'0', '0', '1', '0', '0', '2'}, 1002, "next 1003"},
      // Bytes that read as erased flash: the sector is still erased and written.
      {"a number of all 0xFF", {"--serial-bytes", "1"}, "next 255\n", 0, {0xFF}, 255, "next 256"},
      {"no number after this one", {"--serial-bytes", "8", "--serial-format", "be"},
       "next 18446744073709551615\n", 2, {}, std::nullopt, "next 18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stateBefore.empty()) ::unlink(state.c_str());
    else WriteFile(state, "tarnwick serial numbers\n" + c.stateBefore);
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    std::vector<std::string> flags = {"--json", "--serial", std::to_string(at), "--serial-state", state};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    const ChildResult r = Flash(flags);
    ASSERT_NO_FATAL_FAILURE(StopSim());
    EXPECT_EQ(r.code, c.code) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    const nlohmann::json id = nlohmann::json::parse(lines.front());
    const nlohmann::json end = nlohmann::json::parse(lines.back());
    EXPECT_EQ(end["event"], "end");
    if (c.serial) {
      EXPECT_EQ(id["serial"].get<uint64_t>(), *c.serial) << id;
      EXPECT_EQ(end["serial"].get<uint64_t>(), *c.serial) << end;
    } else {
      EXPECT_EQ(end["outcome"], "serials_used_up") << end;
      EXPECT_EQ(end.count("serial"), 0u) << end;
      EXPECT_NE(r.err.find("the board was not written"), std::string::npos) << r.err;
    }
    EXPECT_NE(ReadText(state).find(c.stateAfter), std::string::npos) << ReadText(state);

    const std::vector<uint8_t> flash = ReadFile(dir / "flash.bin");
    ASSERT_EQ(flash.size(), kFlash);
    if (c.bytes.empty()) {
      EXPECT_EQ(flash, old) << "a board without a number is left as it was";
      continue;
    }
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), flash.begin() + at));
    // The rest of the number's sector is erased, not the old content.
    std::vector<uint8_t> sector(flash.begin() + 7 * kSector, flash.begin() + 8 * kSector);
    std::fill(sector.begin() + 0x10, sector.begin() + 0x10 + c.bytes.size(), 0xFF);
    EXPECT_EQ(sector, std::vector<uint8_t>(kSector, 0xFF));
    // Every other sector as without a number.
    for (uint32_t s : {0u, 5u, 6u, 8u, 9u})
      EXPECT_TRUE(std::equal(flash.begin() + s * kSector, flash.begin() + (s + 1) * kSector,
                             (s == 6 || s == 8 ? old : image).begin() + s * kSector))
          << "sector " << s;
  }
}

// A number that lies beyond the device's flash makes the image too large for
// that board; its number is taken all the same.
TEST_F(FlashTest, ASerialNumberBeyondTheFlashIsAnImageTooLarge) {
  const std::string state = dir / "line.serial";
  ASSERT_NO_FATAL_FAILURE(StartSim({"--flash", "16384"}));
  const ChildResult r = Flash({"--serial", "0x4000", "--serial-state", state});
  ASSERT_NO_FATAL_FAILURE(StopSim());
  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_NE(ReadText(state).find("next 2"), std::string::npos) << ReadText(state);
  EXPECT_EQ(ReadFile(dir / "flash.bin"), std::vector<uint8_t>(old.begin(), old.begin() + 16384));
}

// A number across a sector's edge whose bytes in the second sector read as
// erased flash: that sector is erased and written too, not left as it was.
TEST_F(FlashTest, ANumberAcrossASectorEdgeWritesBothSectors) {
  const std::string state = dir / "line.serial";
  WriteFile(state, std::string("tarnwick serial numbers\nnext 4294902760\n"));  // 0xFFFF03E8
  const uint32_t at = 8 * kSector - 2;  // sectors 7 and 8 are blank in the image
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  const ChildResult r = Flash({"--serial", std::to_string(at), "--serial-state", state});
  ASSERT_NO_FATAL_FAILURE(StopSim());
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> flash = ReadFile(dir / "flash.bin");
  ASSERT_EQ(flash.size(), kFlash);
  EXPECT_EQ(flash[at], 0xE8);
  EXPECT_EQ(flash[at + 1], 0x03);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 8 * kSector, flash.begin() + 9 * kSector),
            std::vector<uint8_t>(kSector, 0xFF))
      << "the second sector keeps the old board's bytes";
}

TEST_F(FlashTest, TraceHoldsEveryByteWithTheIdentifyExchange) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  const ChildResult r = Flash({"--trace", dir / "trace.txt", "--quiet"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;

  std::vector<uint8_t> sent, received;
  std::vector<std::vector<uint8_t>> writes;
  double lastMs = -1;
  const std::vector<uint8_t> traceBytes = ReadFile(dir / "trace.txt");
  for (const std::string& line : Lines(std::string(traceBytes.begin(), traceBytes.end()))) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    double ms;
    char way;
    ASSERT_TRUE(in >> ms >> way) << line;
    EXPECT_GE(ms, lastMs) << line;
    lastMs = ms;
    ASSERT_TRUE(way == '>' || way == '<') << line;
    std::vector<uint8_t> bytes;
    for (std::string hex; in >> hex;) {
      ASSERT_EQ(hex.size(), 2u) << line;
      bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    ASSERT_FALSE(bytes.empty()) << line;
    std::vector<uint8_t>& all = way == '>' ? sent : received;
    all.insert(all.end(), bytes.begin(), bytes.end());
    if (way == '>') writes.push_back(bytes);
  }
  // The first thing written is the identify poll; the first frame back is the reply.
  uint8_t poll[FRAME_MAX];
  const size_t pollSize = BuildFrame(CMD_IDENTIFY, nullptr, 0, poll);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), std::vector<uint8_t>(poll, poll + pollSize));
  FrameReceiver rx;
  LinkFrame first{};
  for (uint8_t b : received)
    if (rx.FeedByte(b) == 0 && rx.TakeFrame(&first) == 0) break;
  EXPECT_EQ(first.command, REPLY_IDENTIFY);
  EXPECT_EQ(ReadLe32(first.payload), kFlash);
  EXPECT_EQ(ReadLe16(first.payload + 4), kSector);
  // Every sector's bytes went out, each in one write.
  size_t sectorWrites = 0;
  for (const auto& w : writes)
    if (w.size() == kSector) ++sectorWrites;
  EXPECT_EQ(sectorWrites, kDataSectors.size());
  StopSim();
  EXPECT_EQ(Report()["bytes_in"], sent.size());
  EXPECT_EQ(Report()["bytes_out"], received.size());
}

// A trace that cannot be written costs the trace, not the update, and says
// so: a full disk, or a file-size limit (which must not end the program).
TEST_F(FlashTest, ATraceThatFailsIsToldOnceAndTheUpdateGoesOn) {
  struct Case {
    std::string trace;
    int fileSizeBlocks;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"/dev/full", 0, "No space left on device"},
      {dir / "limited.trace", 1, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ChildOptions o;
    o.fileSizeBlocks = c.fileSizeBlocks;
    const ChildResult r = Flash({"--trace", c.trace}, o);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string failed = "tarnwick flash: --trace " + c.trace + ": writing failed: " + c.why +
                               "; the update goes on, the trace ends here";
    const std::string incomplete =
        "tarnwick flash: --trace " + c.trace + ": the trace is incomplete: writing failed: " + c.why;
    const size_t at = r.err.find(failed);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(failed, at + 1), std::string::npos) << "told once: " << r.err;
    // Told when it happened: the trace fills its buffer long before the last sector.
    EXPECT_LT(at, r.err.find("sector   9 (7 of 7)")) << r.err;
    const size_t end = r.err.find(incomplete);
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_GT(end, r.err.find(kSuccessStem)) << r.err;
    StopSim();
    ExpectFlashHoldsTheImage();
  }
}

// Sectors the image leaves blank are erased, not programmed: nothing of the old
// firmware remains, and the image is where it belongs.
TEST_F(FlashTest, EraseAllLeavesNoOldContent) {
  const uint32_t sectors = kFlash / kSector;
  const uint32_t erasedOnly = sectors - static_cast<uint32_t>(kDataSectors.size());
  for (bool json : {true, false}) {
    SCOPED_TRACE(json ? "json" : "lines");
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    std::vector<std::string> flags = {"--erase-all"};
    if (json) flags.push_back("--json");
    const ChildResult r = Flash(flags);
    ASSERT_EQ(r.code, 0) << r.err;
    if (json) {
      const std::vector<std::string> lines = Lines(r.out);
      ASSERT_FALSE(lines.empty());
      const nlohmann::json end = nlohmann::json::parse(lines.back());
      EXPECT_EQ(end["outcome"], "updated");
      EXPECT_EQ(end["sectors"], kDataSectors.size());
      EXPECT_EQ(end["erased_only"], erasedOnly);
      EXPECT_NE(end["message"].get<std::string>().find(
                    "updated 7 sectors (7168 bytes) and erased 57 sectors the image leaves blank"),
                std::string::npos) << end;
    } else {
      // The last sector is blank in the image: the progress ends at 100 with it.
      const std::vector<std::string> lines = Lines(r.err);
      EXPECT_NE(std::find(lines.begin(), lines.end(), "100%  sector  63 erased (blank in the image)"),
                lines.end()) << r.err;
      EXPECT_NE(r.err.find("and erased 57 sectors the image leaves blank"), std::string::npos) << r.err;
    }
    StopSim();
    const std::vector<uint8_t> flash = ReadFile(dir / "flash.bin");
    ASSERT_EQ(flash.size(), kFlash);
    for (uint32_t s = 0; s < sectors; ++s) {
      const bool data = std::find(kDataSectors.begin(), kDataSectors.end(), s) != kDataSectors.end();
      const auto from = flash.begin() + s * kSector, to = from + kSector;
      if (data) {
        EXPECT_TRUE(std::equal(from, to, image.begin() + s * kSector)) << "sector " << s;
      } else {
        EXPECT_TRUE(std::all_of(from, to, [](uint8_t b) { return b == 0xFF; })) << "sector " << s;
      }
    }
    size_t erases = 0, programs = 0;
    const nlohmann::json report = Report();
    for (const auto& cmd : report["commands"]) {
      if (cmd["command"] == "erase") ++erases;
      if (cmd["command"] == "program") ++programs;
    }
    EXPECT_EQ(erases, sectors);
    EXPECT_EQ(programs, kDataSectors.size());
  }
}

// On a terminal the bar is redrawn in place; into a pipe or a file, one line per sector.
TEST_F(FlashTest, ProgressFitsWhereStderrGoes) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    ASSERT_NO_FATAL_FAILURE(StartSim({}));
    ChildOptions o;
    o.stderrTerminal = terminal;
    const ChildResult r = Flash({}, o);
    EXPECT_EQ(r.code, 0) << r.err;
    size_t redraws = 0;
    for (size_t p = r.err.find("\r["); p != std::string::npos; p = r.err.find("\r[", p + 1)) ++redraws;
    size_t sectorLines = 0;
    for (const std::string& line : Lines(r.err))
      if (line.find("% sector") != std::string::npos || line.find("%  sector") != std::string::npos)
        ++sectorLines;
    if (terminal) {
      EXPECT_EQ(redraws, kDataSectors.size()) << r.err;
      EXPECT_NE(r.err.find("[########################] 100%  sector   9 (7 of 7)"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(redraws, 0u);
      EXPECT_EQ(r.err.find('\r'), std::string::npos);
      EXPECT_EQ(sectorLines, kDataSectors.size()) << r.err;
    }
    StopSim();
  }
}

// Scripts must be reproducible: the window's remembered settings are neither
// read nor written by the command line, though it drives the same window.
TEST_F(FlashTest, TheWindowsRememberedSettingsAreNeitherReadNorWritten) {
  const std::string folder = dir / "config/tarnwick";
  ASSERT_EQ(::mkdir((dir / "config").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string remembered =
      "tarnwick window settings 1\nfolder=/nowhere\nport=/dev/ttyNOPE\nbaud=1200\nparity=Odd\nend\n";
  WriteFile(folder + "/window.conf", remembered);
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  ChildOptions o;
  o.env = {{"XDG_CONFIG_HOME", dir / "config"}, {"HOME", dir.Path()}};
  const ChildResult r = Flash({"--baud", "57600"}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> after = ReadFile(folder + "/window.conf");
  EXPECT_EQ(std::string(after.begin(), after.end()), remembered);
  DIR* d = ::opendir(folder.c_str());
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (const dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
  ::closedir(d);
  EXPECT_EQ(entries, 1);
}

}  // namespace

// The production flags of flash and station, as a script runs the program:
// what is refused before any port is opened, --expect-crc32, --config and
// its precedence, and --dry-run against the simulated device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/cli_child.h"
#include "cli/cli_fixture.h"
#include "production/serial_state.h"
#include "support/sim_process.h"

namespace {

const std::string kDemo = RepoPath("examples/demo-firmware.hex");
// No port of that name: a flag refused before the port is opened ends with
// its own code, never with the port's 3.
const std::string kNoPort = "/dev/ttyTWnone";
// Blank in the demo firmware (sector 20 of 1 KiB sectors).
const std::string kBlank = "0x5000";

ChildOptions English() {
  ChildOptions o;
  o.env = {{"TARNWICK_LANG", "en"}};
  o.timeoutMs = 20000;
  return o;
}

// The demo's CRC-32 as `tarnwick info` prints it ("crc32: 0x37DB4A0F (...").
std::string DemoCrc() {
  const ChildResult r = RunTarnwick({"info", kDemo}, English());
  const size_t at = r.out.find("crc32: ");
  if (at == std::string::npos) return std::string();
  return r.out.substr(at + 7, 10);
}

TEST(CliProduction, ExpectCrc32RefusesAnotherFileBeforeThePortAndTakesTheRightOne) {
  const std::string crc = DemoCrc();
  ASSERT_EQ(crc.size(), 10u) << crc;
  std::string lower = crc.substr(2);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  for (const char* command : {"flash", "station"}) {
    SCOPED_TRACE(command);
    ChildResult r = RunTarnwick({command, kDemo, "--port", kNoPort, "--expect-crc32", "0x12345678"}, English());
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("its CRC-32 is " + crc + ", --expect-crc32 wants 0x12345678"), std::string::npos)
        << r.err;
    // The right CRC, in any spelling, lets the run go on to the port (a
    // station would wait for it to appear).
    if (std::string(command) == "station") continue;
    for (const std::string& spelled : {crc, lower}) {
      r = RunTarnwick({command, kDemo, "--port", kNoPort, "--expect-crc32", spelled}, English());
      EXPECT_EQ(r.code, 3) << spelled << ": " << r.err;
    }
  }
}

TEST(CliProduction, BadValuesAndRefusedSerialNumbersEndBeforeAnyPortIsOpened) {
  TempDir dir;
  const std::string state = dir / "line.serial";
  WriteFile(dir / "damaged.serial", std::string("next 5\n"));
  WriteFile(dir / "full.serial", production::SerialStateText(256));
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> flags;
    int code;
    const char* says;
  } const cases[] = {
      {{"--serial", "0xZZ", "--serial-state", state}, 2, "--serial: not a number"},
      {{"--serial", kBlank}, 2, "--serial requires --serial-state"},
      {{"--serial-start", "5"}, 2, "--serial-start requires --serial"},
      {{"--serial", kBlank, "--serial-state", state, "--serial-step", "0"}, 2, "at least 1"},
      {{"--serial", kBlank, "--serial-state", state, "--serial-format", "bin"}, 2, "--serial-format"},
      {{"--serial", kBlank, "--serial-state", state, "--serial-bytes", "9"}, 2,
       "--serial-bytes 9: the le format takes 1 to 8"},
      {{"--serial", kBlank, "--serial-state", state, "--serial-bytes", "21", "--serial-format", "dec"}, 2,
       "--serial-bytes"},
      {{"--expect-crc32", "123456789"}, 2, "--expect-crc32"},
      {{"--expect-crc32", "crc"}, 2, "not a CRC-32"},
      // The demo holds data from 0 to 0x75FF, but for sectors 20 and 21.
      {{"--serial", "0x75FE", "--serial-state", state}, 2,
       "--serial 0x75FE: the image holds data at 0x75FE (0x"},
      {{"--serial", "0x3FFFE", "--serial-state", state}, 2,
       "--serial 0x3FFFE: its 4 bytes end at 0x40001, beyond the image buffer"},
      {{"--serial", kBlank, "--serial-state", dir / "damaged.serial"}, 2, "damaged"},
      {{"--serial", kBlank, "--serial-state", dir / "folder"}, 2, "not a regular file"},
      {{"--serial", kBlank, "--serial-state", dir / "no/s"}, 2, "its folder does not exist"},
      {{"--serial", kBlank, "--serial-state", dir / "full.serial", "--serial-bytes", "1"}, 2,
       "the next number 256 does not fit in 1 bytes (le)"},
      {{"--serial", kBlank, "--serial-state", dir / "full.serial", "--serial-bytes", "2", "--serial-format",
        "dec"},
       2, "does not fit in 2 bytes (dec)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"flash", kDemo, "--port", kNoPort};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ChildResult r = RunTarnwick(args, English());
    std::string flags;
    for (const std::string& f : c.flags) flags += f + " ";
    EXPECT_EQ(r.code, c.code) << flags << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << flags << r.err;
  }
  // A look refuses: nothing made, nothing changed.
  struct stat st {};
  EXPECT_NE(::stat(state.c_str(), &st), 0) << "the state is made by the run, not by its checks";
  EXPECT_EQ(ReadFile(dir / "damaged.serial"), std::vector<uint8_t>({'n', 'e', 'x', 't', ' ', '5', '\n'}));
}

// The simulated device on a port of its own, with its report on exit.
class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--report", dir / "report.json"},
                                       SimProcess::Env{{"XDG_RUNTIME_DIR", dir.Path()}});
    ASSERT_FALSE(sim->DevicePath().empty());
  }
  ChildResult Run(const std::vector<std::string>& args) {
    ChildOptions o = English();
    o.env.push_back({"XDG_RUNTIME_DIR", dir.Path()});
    return RunTarnwick(args, o);
  }
  // What reached the device while it ran.
  nlohmann::json StopSim() {
    sim->Signal(SIGTERM);
    EXPECT_TRUE(sim->Wait(5000).has_value());
    sim.reset();
    return nlohmann::json::parse(ReadFile(dir / "report.json"));
  }
  TempDir dir;
  std::unique_ptr<SimProcess> sim;
};

// The config file gives every flag; the command line wins over it; a key no
// flag has is refused, and a section for another command is left alone.
TEST_F(DryRunTest, ConfigFileFlagsAndTheCommandLineWins) {
  const std::string crc = DemoCrc();
  WriteFile(dir / "line3.toml",
            "# line 3\n"
            "file = \"" + kDemo + "\"\n"
            "port = [\"" + sim->DevicePath() + "\"]\n"
            "baud = 57600\n"
            "serial = 0x5000\n"
            "serial-state = \"" + dir / "line3.serial" + "\"\n"
            "serial-start = 1000\n"
            "serial-format = \"dec\"\n"
            "serial-bytes = 6\n"
            "expect-crc32 = \"" + crc + "\"\n"
            "log = \"" + dir / "boards.jsonl" + "\"\n"
            "[station]\n"
            "gone-after = 0.5\n");
  ChildResult r = Run({"flash", "--config", dir / "line3.toml", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("file " + kDemo + ": 30208 bytes, CRC-32 " + crc), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("serial numbers: next 1000 (step 1, dec, 6 bytes at 0x5000), state " +
                       dir / "line3.serial" + " (made at the first board)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("log " + dir / "boards.jsonl"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("port " + sim->DevicePath() + ": present and free (57600 baud"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("nothing was written to any port"), std::string::npos) << r.out;

  // The command line's flags win, its --port included.
  r = Run({"station", "--config", dir / "line3.toml", "--dry-run", "--baud", "9600", "--serial-bytes", "4"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(9600 baud"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dec, 4 bytes"), std::string::npos) << r.out;
  r = Run({"flash", "--config", dir / "line3.toml", "--dry-run", "--port", kNoPort});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out.find(sim->DevicePath()), std::string::npos) << r.out;
  // A wrong CRC in the file is the file's word: refused.
  r = Run({"flash", "--config", dir / "line3.toml", "--expect-crc32", "1"});
  EXPECT_EQ(r.code, 4) << r.err;

  // The same in INI, with its comments and a section of the command.
  WriteFile(dir / "line3.ini",
            "; line 3\n"
            "[flash]\n"
            "file = " + kDemo + "\n"
            "port = " + sim->DevicePath() + "\n"
            "baud = 19200\n");
  r = Run({"flash", "--config", dir / "line3.ini", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(19200 baud"), std::string::npos) << r.out;

  WriteFile(dir / "typo.toml", "file = \"" + kDemo + "\"\nport = [\"" + sim->DevicePath() + "\"]\nbaude = 9600\n");
  r = Run({"flash", "--config", dir / "typo.toml", "--dry-run"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("baude"), std::string::npos) << r.err;
  r = Run({"flash", "--config", dir / "missing.toml", "--dry-run"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("missing.toml"), std::string::npos) << r.err;

  // Not one byte reached the device, and nothing was made.
  const nlohmann::json report = StopSim();
  EXPECT_EQ(report.value("polls", -1), 0) << report.dump();
  EXPECT_TRUE(report["commands"].empty()) << report.dump();
  struct stat st {};
  EXPECT_NE(::stat((dir / "line3.serial").c_str(), &st), 0);
  EXPECT_NE(::stat((dir / "boards.jsonl").c_str(), &st), 0);
}

TEST_F(DryRunTest, ADryRunSaysWhatIsNotReadyAndTheNumberAStateHolds) {
  WriteFile(dir / "s", production::SerialStateText(1005));
  ChildResult r = Run({"flash", kDemo, "--port", sim->DevicePath(), "--port", kNoPort, "--dry-run",
                       "--serial", "0x7F00", "--serial-state", dir / "s", "--serial-start", "1"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("--serial-start 1 ignored: " + dir / "s" + " says the next number is 1005"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("serial numbers: next 1005 (step 1, le, 4 bytes at 0x7F00), state " + dir / "s\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("present and free"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(kNoPort), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("dry run: not ready"), std::string::npos) << r.out;
  // A log that cannot be one.
  r = Run({"flash", kDemo, "--port", sim->DevicePath(), "--log", dir.Path(), "--dry-run"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  // What the run itself would refuse, the dry run refuses too.
  r = Run({"flash", kDemo, "--port", sim->DevicePath(), "--log", dir / "no/such/log", "--dry-run"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("its folder does not exist"), std::string::npos) << r.err;
  r = Run({"flash", kDemo, "--port", sim->DevicePath(), "--port", sim->DevicePath(), "--dry-run"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("dry run: everything is ready"), std::string::npos) << r.out;
  const std::string kept = production::SerialStateText(1005);
  EXPECT_EQ(ReadFile(dir / "s"), std::vector<uint8_t>(kept.begin(), kept.end()));
}

}  // namespace

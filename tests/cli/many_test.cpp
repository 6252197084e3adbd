// Many ports at once and the station, against several tarnwick-sim processes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "cli/cli_child.h"
#include "cli/cli_fixture.h"
#include "support/sim_process.h"

namespace {

using nlohmann::json;

constexpr uint32_t kSector = 1024;
constexpr uint32_t kDataSectors = 6;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> out;
  for (const std::string& line : Lines(text)) out.push_back(json::parse(line));
  return out;
}

// Processes whose command line names the device: a run left behind.
std::vector<std::string> ProcessesUsing(const std::string& device) {
  std::vector<std::string> found;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmdline;
    try {
      const std::vector<uint8_t> raw = ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
      cmdline.assign(raw.begin(), raw.end());
    } catch (...) {
      continue;
    }
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find("tarnwick ") != std::string::npos && cmdline.find(device + " ") != std::string::npos &&
        cmdline.find("tarnwick-sim") == std::string::npos)
      found.push_back(std::string(e->d_name) + ": " + cmdline);
  }
  if (d) ::closedir(d);
  return found;
}

class ManyTest : public ::testing::Test {
 protected:
  struct Device {
    std::unique_ptr<SimProcess> sim;
    std::string flashOut, report;
  };

  void SetUp() override {
    image = Pattern(kDataSectors * kSector, 7);
    WriteFile(dir / "fw.hex", HexText({{0, image}}));
  }

  // A simulated device of its own; returns its port.
  std::string AddSim(const std::vector<std::string>& extra = {}) {
    const size_t n = devices.size();
    Device d;
    d.flashOut = dir / ("flash" + std::to_string(n) + ".bin");
    d.report = dir / ("report" + std::to_string(n) + ".json");
    std::vector<std::string> args = {"--flash-out", d.flashOut, "--report", d.report};
    args.insert(args.end(), extra.begin(), extra.end());
    d.sim = std::make_unique<SimProcess>(args, SimProcess::Env{{"XDG_RUNTIME_DIR", dir.Path()}});
    EXPECT_FALSE(d.sim->DevicePath().empty()) << "tarnwick-sim did not start";
    devices.push_back(std::move(d));
    return devices.back().sim->DevicePath();
  }

  ChildResult Run(const std::vector<std::string>& args, ChildOptions options = {}) {
    options.env.push_back({"XDG_RUNTIME_DIR", dir.Path()});
    return RunTarnwick(args, options);
  }

  // Ends every simulator; their flash and reports are then on disk.
  void StopSims() {
    for (Device& d : devices) {
      d.sim->Signal(SIGTERM);
      ASSERT_TRUE(d.sim->Wait(5000).has_value());
      d.sim.reset();
    }
  }
  json Report(size_t i) { return json::parse(ReadFile(devices[i].report)); }
  bool HoldsTheImage(size_t i) {
    const std::vector<uint8_t> flash = ReadFile(devices[i].flashOut);
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  }
  std::vector<json> Log() {
    const std::vector<uint8_t> raw = ReadFile(dir / "log");
    return JsonLines(std::string(raw.begin(), raw.end()));
  }

  TempDir dir;
  std::vector<uint8_t> image;
  std::vector<Device> devices;
};

TEST_F(ManyTest, EveryPortIsUpdatedAtOnceWithItsOwnEventsTraceAndRecord) {
  const std::vector<std::string> ports = {AddSim(), AddSim(), AddSim()};
  ChildResult r = Run({"flash", dir / "fw.hex", "--port", ports[0], "--port", ports[1], "--port",
                       ports[2], "--json", "--log", dir / "log", "--trace", dir / "run.trace"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;

  std::map<std::string, std::vector<std::string>> events;
  const std::vector<json> out = JsonLines(r.out);
  ASSERT_FALSE(out.empty());
  for (size_t i = 0; i + 1 < out.size(); ++i) events[out[i].at("port")].push_back(out[i].at("event"));
  for (const std::string& port : ports) {
    const std::vector<std::string>& e = events[port];
    ASSERT_GE(e.size(), 2u + kDataSectors) << port;
    EXPECT_EQ(e.front(), "identify");
    EXPECT_EQ(std::count(e.begin(), e.end(), "sector"), kDataSectors);
    EXPECT_EQ(e.back(), "end");
  }
  EXPECT_EQ(events.size(), ports.size()) << "events of no port";
  const json& summary = out.back();
  EXPECT_EQ(summary.at("event"), "summary");
  EXPECT_EQ(summary.at("exit_code"), 0);
  ASSERT_EQ(summary.at("ports").size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(summary["ports"][i].at("port"), ports[i]) << "in the order given";
    EXPECT_EQ(summary["ports"][i].at("outcome"), "updated");
    EXPECT_EQ(summary["ports"][i].at("sectors"), kDataSectors);
  }

  const std::vector<json> log = Log();
  ASSERT_EQ(log.size(), 3u);
  std::set<std::string> logged;
  for (const json& l : log) {
    logged.insert(l.at("port").get<std::string>());
    EXPECT_TRUE(std::regex_match(l.at("time").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << l.dump();
    EXPECT_FALSE(l.at("host").get<std::string>().empty());
    EXPECT_EQ(l.at("chip_id"), 0x12);
    EXPECT_EQ(l.at("chip_name"), "TWSIM");
    EXPECT_EQ(l.at("flash_size"), 65536);
    EXPECT_EQ(l.at("sector_size"), kSector);
    EXPECT_EQ(l.at("image"), "fw.hex");
    EXPECT_EQ(l.at("image_size"), image.size());
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", cli::Crc32(image.data(), image.size()));
    EXPECT_EQ(l.at("image_crc32"), crc);
    EXPECT_EQ(l.at("outcome"), "updated");
    EXPECT_EQ(l.at("exit_code"), 0);
    EXPECT_EQ(l.at("sectors"), kDataSectors);
    EXPECT_GT(l.at("seconds").get<double>(), 0.0);
    EXPECT_FALSE(l.at("version").get<std::string>().empty());
  }
  EXPECT_EQ(logged, std::set<std::string>(ports.begin(), ports.end()));

  // One trace per port, each naming its own port and holding its bytes.
  std::set<std::string> traced;
  DIR* d = ::opendir(dir.Path().c_str());
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("run-", 0) != 0) continue;
    const std::vector<uint8_t> raw = ReadFile(dir / name);
    const std::string text(raw.begin(), raw.end());
    for (const std::string& port : ports)
      if (text.find(" on " + port + ",") != std::string::npos) traced.insert(port);
    EXPECT_NE(text.find("> 35 40 01 F0 0F"), std::string::npos) << name;
  }
  ::closedir(d);
  EXPECT_EQ(traced.size(), 3u);

  StopSims();
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(HoldsTheImage(i)) << ports[i];
}

// The healthy ports finish; the exit code is the first failed port's, in the
// order given; the table and the prefixed lines say which failed and why.
TEST_F(ManyTest, FaultyAndSilentDevicesAmongHealthyOnes) {
  struct Case {
    std::vector<std::string> kinds;  // healthy, erase, silent
    int code;
  } cases[] = {{{"healthy", "erase", "silent", "healthy"}, 1},
               {{"silent", "healthy", "erase"}, 6}};
  for (const Case& c : cases) {
    devices.clear();
    std::vector<std::string> args = {"flash", dir / "fw.hex", "--timeout", "1"};
    std::vector<std::string> ports;
    for (const std::string& kind : c.kinds) {
      ports.push_back(kind == "erase"    ? AddSim({"--fail-erase", "2"})
                      : kind == "silent" ? AddSim({"--silent"})
                                         : AddSim());
      args.push_back("--port");
      args.push_back(ports.back());
    }
    ChildResult r = Run(args);
    EXPECT_EQ(r.code, c.code) << r.err << r.out;
    const std::map<std::string, std::string> outcome = {
        {"healthy", "updated"}, {"erase", "erase_error"}, {"silent", "timeout"}};
    const std::vector<std::string> table = Lines(r.out);
    ASSERT_EQ(table.size(), ports.size() + 1) << r.out;
    for (size_t i = 0; i < ports.size(); ++i) {
      std::istringstream row(table[i + 1]);
      std::string port, chip, said;
      row >> port >> chip >> said;
      EXPECT_EQ(port, ports[i]);
      EXPECT_EQ(said, outcome.at(c.kinds[i])) << table[i + 1];
      if (c.kinds[i] == "erase") {
        EXPECT_NE(r.err.find(ports[i] + ": "), std::string::npos) << "its failure, prefixed: " << r.err;
      }
    }
    StopSims();
    for (size_t i = 0; i < ports.size(); ++i) {
      if (c.kinds[i] == "healthy") {
        EXPECT_TRUE(HoldsTheImage(i)) << ports[i];
      }
    }
  }
}

// On a terminal: a line per port redrawn in place, the reasons below it.
TEST_F(ManyTest, OnATerminalEachPortHasALineRedrawnInPlace) {
  const std::string good = AddSim({"--baud", "19200"}), bad = AddSim({"--fail-erase", "3"});
  ChildOptions o;
  o.stderrTerminal = true;
  ChildResult r = Run({"flash", dir / "fw.hex", "--port", good, "--port", bad}, o);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("\x1b[2A"), std::string::npos) << "the two lines are drawn over";
  const size_t last = r.err.rfind("\x1b[2A");
  ASSERT_NE(last, std::string::npos);
  const std::string final = r.err.substr(last);
  const size_t goodRow = final.find(good), badRow = final.find(bad);
  ASSERT_NE(goodRow, std::string::npos) << final;
  ASSERT_NE(badRow, std::string::npos) << final;
  EXPECT_NE(final.find("updated", goodRow), std::string::npos) << final;
  EXPECT_NE(final.find("erase_error", badRow), std::string::npos) << final;
  EXPECT_NE(final.find(bad + ": "), std::string::npos) << "why it failed, below the table: " << final;
  EXPECT_NE(final.find("could not erase sector 3"), std::string::npos) << final;
}

// What is wrong before a run: refused before any port is touched, or (a port
// that cannot be opened) that port fails with 3 and the others go on.
TEST_F(ManyTest, BadInput) {
  // Updated twice each: they must answer again after a finish.
  const std::string a = AddSim({"--reboot-after-finish"}), b = AddSim({"--reboot-after-finish"});
  const std::string busy = AddSim();
  const int held = ::open(busy.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  WriteFile(dir / "empty.hex", ":00000001FF\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    bool touched;  // a, b were flashed
  } cases[] = {
      {"no --port", {"flash", dir / "fw.hex", "--json"}, 2, false},
      {"a port twice", {"flash", dir / "fw.hex", "--port", a, "--port", b, "--port", a}, 2, false},
      {"a file without data", {"flash", dir / "empty.hex", "--port", a, "--port", b}, 4, false},
      {"a missing file", {"flash", dir / "none.hex", "--port", a, "--port", b}, 4, false},
      {"a log that cannot be opened",
       {"flash", dir / "fw.hex", "--port", a, "--port", b, "--log", dir / "no/such/log"}, 2, false},
      {"a station without --port", {"station", dir / "fw.hex"}, 2, false},
      {"a station's port twice", {"station", dir / "fw.hex", "--port", a, "--port", a}, 2, false},
      // The port's own process refuses it, before it opens the port; the
      // station has nothing left to run.
      {"a station's trace that cannot be written",
       {"station", dir / "fw.hex", "--port", a, "--trace", dir / "no/such/run.trace"}, 2, false},
      {"a port that does not exist",
       {"flash", dir / "fw.hex", "--port", a, "--port", dir / "ttyNONE", "--port", b}, 3, true},
      {"a busy port", {"flash", dir / "fw.hex", "--port", a, "--port", busy, "--port", b}, 3, true},
  };
  for (const Case& c : cases) {
    ChildResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err << r.out;
    if (c.touched) {
      const std::vector<std::string> table = Lines(r.out);
      ASSERT_EQ(table.size(), 4u) << c.what << r.out;
      EXPECT_NE(table[1].find("updated"), std::string::npos) << c.what;
      EXPECT_NE(table[2].find("port_error"), std::string::npos) << c.what;
      EXPECT_NE(table[3].find("updated"), std::string::npos) << c.what;
    }
  }
  ::close(held);
  StopSims();
  // Only the runs that had to go on reached the devices: two updates each.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(Report(i).at("finish_count"), 2) << i;
  EXPECT_EQ(Report(2).at("polls"), 0) << "the busy device was never polled";
}

// A file the window would ask about is refused before any port is opened;
// its flag reaches every port's run, which then loads it as the parent did.
TEST_F(ManyTest, FlagsForDoubtfulFilesReachEveryPort) {
  std::string cut = HexText({{0, image}});
  cut.resize(cut.rfind(":00000001FF"));
  WriteFile(dir / "cut.hex", cut);
  const std::string text(kDataSectors * kSector, 'x');
  WriteFile(dir / "notes.txt", text);
  struct Case {
    std::string file;
    const char* flag;
    std::vector<uint8_t> flashed;
  };
  const std::vector<Case> cases = {
      {dir / "cut.hex", "--allow-no-eof", image},
      {dir / "notes.txt", "--binary", {text.begin(), text.end()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    devices.clear();
    const std::string a = AddSim(), b = AddSim();
    const ChildResult refused = Run({"flash", c.file, "--port", a, "--port", b, "--json"});
    EXPECT_EQ(refused.code, 4) << refused.err;
    const ChildResult r = Run({"flash", c.file, "--port", a, "--port", b, c.flag, "--json"});
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    StopSims();
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(Report(i).at("finish_count"), 1) << i;
      const std::vector<uint8_t> flash = ReadFile(devices[i].flashOut);
      ASSERT_GE(flash.size(), c.flashed.size());
      EXPECT_TRUE(std::equal(c.flashed.begin(), c.flashed.end(), flash.begin())) << i;
    }
  }
}

TEST_F(ManyTest, CtrlCClosesEveryRunAndLeavesNoProcess) {
  // Slow devices: the runs are well under way when Ctrl-C comes.
  std::vector<std::string> ports;
  std::vector<std::string> args = {"flash", dir / "fw.hex", "--json", "--log", dir / "log"};
  for (int i = 0; i < 3; ++i) {
    ports.push_back(AddSim({"--baud", "4800"}));
    args.push_back("--port");
    args.push_back(ports.back());
  }
  ChildOptions o;
  o.interruptWhen = [&](const std::string& out) {
    for (const std::string& port : ports)
      if (out.find("\"port\":\"" + port + "\",\"event\":\"sector\"") == std::string::npos) return false;
    return true;
  };
  ChildResult r = Run(args, o);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 130) << r.err;
  const std::vector<json> out = JsonLines(r.out);
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back().at("event"), "summary");
  for (const json& p : out.back().at("ports")) EXPECT_EQ(p.at("outcome"), "interrupted") << p.dump();
  EXPECT_EQ(Log().size(), 3u);
  for (const std::string& port : ports) EXPECT_EQ(ProcessesUsing(port), std::vector<std::string>{});
  // Closed, not left holding the line: each port opens at once.
  for (const std::string& port : ports) {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << port;
    ::close(fd);
  }
  StopSims();
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Report(i).at("finished").get<bool>());
}

// A board stays in the fixture answering after its update, then is taken
// out, then the next one comes: each board is flashed once.
TEST_F(ManyTest, StationTakesBoardAfterBoardAndNeverOneTwice) {
  const std::string port = AddSim({"--swap-after-finish", "1500", "--swap-stay-ms", "1500"});
  const std::string other = AddSim({"--fail-erase", "1", "--swap-after-finish", "1500"});
  ChildOptions o;
  o.timeoutMs = 60000;
  o.interruptWhen = [&](const std::string& out) {
    size_t passed = 0, failed = 0;
    for (const std::string& line : Lines(out)) {
      const json e = json::parse(line);
      if (e.value("event", "") != "end") continue;
      if (e.at("port") == port && e.at("outcome") == "updated") ++passed;
      if (e.at("port") == other) ++failed;
    }
    return passed >= 2 && failed >= 1;
  };
  ChildResult r = Run({"station", dir / "fw.hex", "--port", port, "--port", other, "--json",
                       "--log", dir / "log"},
                      o);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.code, 130) << r.err;

  std::vector<std::string> seen;
  for (const json& e : JsonLines(r.out))
    if (e.contains("port") && e.at("port") == port && e.at("event") != "sector")
      seen.push_back(e.at("event"));
  // Ctrl-C came while the second board waited to be taken out.
  const std::vector<std::string> twoBoards = {"waiting", "identify", "end",    "remove", "gone",
                                              "waiting", "identify", "end",    "remove"};
  EXPECT_EQ(seen, twoBoards) << r.out;

  std::map<std::string, int> logged;
  for (const json& l : Log()) {
    ++logged[l.at("port").get<std::string>() + " " + l.at("outcome").get<std::string>()];
    EXPECT_EQ(l.at("image"), "fw.hex");
  }
  EXPECT_EQ(logged[port + " updated"], 2);
  EXPECT_GE(logged[other + " erase_error"], 1);
  EXPECT_EQ(ProcessesUsing(port), std::vector<std::string>{});

  StopSims();
  const json report = Report(0);
  EXPECT_EQ(report.at("finish_count"), 2) << "each board flashed once";
  EXPECT_EQ(report.at("boards"), 2);
  int erasesOfSector0 = 0;
  for (const json& c : report.at("commands"))
    if (c.at("command") == "erase" && c.value("sector", -1) == 0) ++erasesOfSector0;
  EXPECT_EQ(erasesOfSector0, 2);
  EXPECT_TRUE(HoldsTheImage(0));
}

// The adapter is unplugged (its device ends) and plugged in again (a new
// device behind the same link): the port shows as unavailable meanwhile and
// is taken up again.
TEST_F(ManyTest, StationTakesUpAPortThatComesBack) {
  const std::string link = dir / "ttyFIXTURE";
  ASSERT_EQ(::symlink(AddSim().c_str(), link.c_str()), 0);
  int stage = 0;
  ChildOptions o;
  o.timeoutMs = 60000;
  o.interruptWhen = [&](const std::string& out) {
    int updated = 0;
    bool unavailable = false;
    for (const std::string& line : Lines(out)) {
      const json e = json::parse(line);
      if (e.value("event", "") == "end" && e.at("outcome") == "updated") ++updated;
      if (e.value("event", "") == "port") unavailable = true;
    }
    if (stage == 0 && updated == 1) {
      devices[0].sim->Signal(SIGTERM);  // unplugged
      stage = 1;
    } else if (stage == 1 && unavailable) {
      const std::string next = AddSim();  // plugged in again, under another name
      ::unlink(link.c_str());
      EXPECT_EQ(::symlink(next.c_str(), link.c_str()), 0);
      stage = 2;
    }
    return stage == 2 && updated == 2;
  };
  ChildResult r = Run({"station", dir / "fw.hex", "--port", link, "--json"}, o);
  ASSERT_FALSE(r.timedOut) << r.out << r.err;
  EXPECT_EQ(r.code, 130) << r.err;
  EXPECT_EQ(stage, 2) << r.out;
  StopSims();
  EXPECT_TRUE(HoldsTheImage(0));
  EXPECT_TRUE(HoldsTheImage(1));
}

TEST_F(ManyTest, TwoProcessesAppendToOneLog) {
  const std::vector<std::string> ports = {AddSim(), AddSim(), AddSim(), AddSim()};
  auto run = [&](size_t first) {
    return Run({"flash", dir / "fw.hex", "--port", ports[first], "--port", ports[first + 1],
                "--quiet", "--log", dir / "log"});
  };
  ChildResult second;
  std::thread other([&] { second = run(2); });
  ChildResult r = run(0);
  other.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(second.code, 0) << second.err;
  std::set<std::string> logged;
  for (const json& l : Log()) {
    EXPECT_EQ(l.at("outcome"), "updated");
    logged.insert(l.at("port").get<std::string>());
  }
  EXPECT_EQ(logged, std::set<std::string>(ports.begin(), ports.end()));
}

}  // namespace

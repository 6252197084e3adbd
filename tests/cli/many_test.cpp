// Many ports at once and the station, against several tarnwick-sim processes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// The process a run of parent's started for device (its own, post-exec
// arguments name the port's line settings, the parent's do not); 0 while none.
pid_t PortProcess(pid_t parent, const std::string& device) {
  pid_t found = 0;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat, cmdline;
    try {
      const std::vector<uint8_t> s = ReadFile(std::string("/proc/") + e->d_name + "/stat");
      const std::vector<uint8_t> c = ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
      stat.assign(s.begin(), s.end());
      cmdline.assign(c.begin(), c.end());
    } catch (...) {
      continue;
    }
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (ppid == parent && cmdline.find(" " + device + " ") != std::string::npos &&
        cmdline.find(" --stop-bits ") != std::string::npos)
      found = static_cast<pid_t>(std::atoi(e->d_name));
  }
  if (d) ::closedir(d);
  return found;
}

// Whether the process has device open (through any link to it).
bool HoldsOpen(pid_t pid, const std::string& device) {
  struct stat want {};
  if (::stat(device.c_str(), &want) != 0) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  bool found = false;
  while (dirent* e = d && !found ? ::readdir(d) : nullptr) {
    struct stat st {};
    found = e->d_name[0] != '.' && ::stat((fds + "/" + e->d_name).c_str(), &st) == 0 &&
            st.st_rdev == want.st_rdev && S_ISCHR(st.st_mode);
  }
  if (d) ::closedir(d);
  return found;
}

// Whether a process of this pid is still there, a zombie not yet reaped included.
bool Exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The port can be taken as a run takes it: nobody holds it.
bool PortIsFree(const std::string& port) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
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
    std::snprintf(crc, sizeof crc, "%08x", Crc32(image.data(), image.size()));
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
      {"a station's --gone-after of 0",
       {"station", dir / "fw.hex", "--port", a, "--gone-after", "0"}, 2, false},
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

// Two ports share one serial state: every board gets a number of its own,
// and when the numbers run out each port says so and takes no more boards,
// so the station ends by itself.
TEST_F(ManyTest, StationPortsShareTheSerialNumbersUntilTheyRunOut) {
  const std::string a = AddSim({"--swap-after-finish", "300"});
  const std::string b = AddSim({"--swap-after-finish", "300"});
  const std::string state = dir / "line.serial";
  WriteFile(state, std::string("tarnwick serial numbers\nnext 250\n"));
  ChildOptions o;
  o.timeoutMs = 60000;
  const ChildResult r = Run({"station", dir / "fw.hex", "--port", a, "--port", b, "--json", "--log",
                             dir / "log", "--gone-after", "0.2", "--serial", "0x2000",
                             "--serial-state", state, "--serial-bytes", "1"},
                            o);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.code, 2) << r.err;

  std::multiset<uint64_t> updated;
  std::map<std::string, std::string> lastOutcome;
  for (const json& e : JsonLines(r.out)) {
    if (e.at("event") == "end") {
      lastOutcome[e.at("port")] = e.at("outcome");
      if (e.at("outcome") == "updated") updated.insert(e.at("serial").get<uint64_t>());
    }
    if (e.at("event") == "summary") {
      std::set<uint64_t> ends;
      for (const json& p : e.at("ports")) {
        ASSERT_TRUE(p.contains("first_serial")) << p;
        ends.insert(p.at("first_serial").get<uint64_t>());
        ends.insert(p.at("last_serial").get<uint64_t>());
      }
      EXPECT_TRUE(ends.count(250) && ends.count(255)) << e;
    }
  }
  EXPECT_EQ(updated, (std::multiset<uint64_t>{250, 251, 252, 253, 254, 255})) << r.out;
  EXPECT_EQ(lastOutcome[a], "serials_used_up") << r.out;
  EXPECT_EQ(lastOutcome[b], "serials_used_up") << r.out;

  std::multiset<uint64_t> logged;
  for (const json& l : Log()) {
    EXPECT_EQ(l.at("image_sha256").get<std::string>().size(), 64u) << l;
    if (l.at("outcome") == "updated") logged.insert(l.at("serial").get<uint64_t>());
    else EXPECT_TRUE(l.at("serial").is_null()) << l;
  }
  EXPECT_EQ(logged, updated);
  const std::vector<uint8_t> after = ReadFile(state);
  EXPECT_NE(std::string(after.begin(), after.end()).find("next 256"), std::string::npos);
  StopSims();
  // The last board each port flashed holds its number.
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t> flash = ReadFile(devices[i].flashOut);
    ASSERT_GT(flash.size(), 0x2000u);
    EXPECT_TRUE(updated.count(flash[0x2000])) << i << ": " << int(flash[0x2000]);
  }
}

// A port's very first board finds the numbers used up (the other port took
// the last): that board is told, counted failed and logged once as such,
// not taken for a crash.
TEST_F(ManyTest, AStationsFirstBoardWithoutANumberIsLoggedOnceAsSuch) {
  const std::string a = AddSim(), b = AddSim();
  const std::string state = dir / "line.serial";
  WriteFile(state, std::string("tarnwick serial numbers\nnext 255\n"));
  ChildOptions o;
  o.timeoutMs = 30000;
  o.interruptWhen = [](const std::string& out) {
    return out.find("\"outcome\":\"updated\"") != std::string::npos &&
           out.find("\"outcome\":\"serials_used_up\"") != std::string::npos;
  };
  const ChildResult r = Run({"station", dir / "fw.hex", "--port", a, "--port", b, "--json", "--log",
                             dir / "log", "--serial", "0x2000", "--serial-state", state, "--serial-bytes", "1"},
                            o);
  ASSERT_FALSE(r.timedOut) << r.err;
  std::map<std::string, std::vector<std::string>> events;
  for (const json& e : JsonLines(r.out)) {
    if (e.at("event") != "identify" && e.at("event") != "end") continue;
    events[e.at("port")].push_back(e.at("event").get<std::string>() +
                                   (e.contains("outcome") ? " " + e.at("outcome").get<std::string>() : ""));
  }
  std::multiset<std::vector<std::string>> sequences;
  for (const auto& [port, seq] : events) sequences.insert(seq);
  EXPECT_EQ(sequences, (std::multiset<std::vector<std::string>>{{"identify", "end updated"},
                                                                {"identify", "end serials_used_up"}}))
      << r.out;
  std::multiset<std::string> logged;
  for (const json& l : Log()) {
    logged.insert(l.at("outcome").get<std::string>());
    if (l.at("outcome") == "serials_used_up") EXPECT_TRUE(l.at("serial").is_null()) << l;
    else EXPECT_EQ(l.at("serial"), 255) << l;
  }
  EXPECT_EQ(logged, (std::multiset<std::string>{"updated", "serials_used_up"}));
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

// The firmware replaced on disk in mid-session: the boards after it still
// get the image read at the start, and the station says so once.
TEST_F(ManyTest, AFileReplacedDuringAStationSessionReachesNoBoard) {
  const std::string port = AddSim({"--swap-after-finish", "300"});
  bool replaced = false;
  ChildOptions o;
  o.timeoutMs = 60000;
  o.interruptWhen = [&](const std::string& out) {
    int updated = 0;
    for (const json& e : JsonLines(out))
      if (e.value("event", "") == "end" && e.at("outcome") == "updated") ++updated;
    if (updated == 1 && !replaced) {
      replaced = true;
      WriteFile(dir / "fw.hex", HexText({{0, Pattern(kDataSectors * kSector, 99)}}));
    }
    return updated == 3;
  };
  const ChildResult r = Run({"station", dir / "fw.hex", "--port", port, "--json", "--log", dir / "log",
                             "--gone-after", "0.2"},
                            o);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.code, 130) << r.err;
  const std::string notice = dir / "fw.hex" + " changed on disk";
  const size_t told = r.err.find(notice);
  EXPECT_NE(told, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(notice, told + 1), std::string::npos) << "told once: " << r.err;
  std::set<std::string> crcs;
  for (const json& l : Log()) {
    if (l.at("outcome") != "interrupted") {
      EXPECT_EQ(l.at("outcome"), "updated") << l;
    }
    crcs.insert(l.at("image_crc32").get<std::string>());
  }
  EXPECT_EQ(crcs.size(), 1u);
  StopSims();
  EXPECT_TRUE(HoldsTheImage(0)) << "the last board got the image of the start";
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

// Only a file is a log: a FIFO would hang the run, /dev/null and a folder
// keep nothing. Refused before any port is opened.
TEST_F(ManyTest, ALogThatIsNoRegularFileIsRefusedBeforeAnyPort) {
  const std::string a = AddSim(), b = AddSim();
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir / "null-link").c_str()), 0);
  for (const std::string& log : {dir / "fifo", std::string("/dev/null"), dir / "folder", dir / "null-link"})
    for (const char* command : {"flash", "station"}) {
      SCOPED_TRACE(std::string(command) + " --log " + log);
      ChildOptions o;
      o.timeoutMs = 10000;
      const ChildResult r = Run({command, dir / "fw.hex", "--port", a, "--port", b, "--log", log}, o);
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_NE(r.err.find("--log " + log + ": cannot write: not a regular file"), std::string::npos) << r.err;
    }
  StopSims();
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(Report(i).at("polls"), 0) << i;
}

// A record goes into the log whole or not at all: a full disk (here a file
// size limit) leaves no half line for the next record to be glued to, a half
// line someone else left is ended first, and a lost record fails the run.
TEST_F(ManyTest, ARecordIsWrittenWholeOrNotAtAllAndALostOneFailsTheRun) {
  const std::vector<std::string> ports = {AddSim({"--reboot-after-finish"}), AddSim({"--reboot-after-finish"})};
  // Small enough that the run's copy of the firmware fits under the limits below.
  const std::vector<uint8_t> firmware = Pattern(256, 3);
  WriteFile(dir / "fw.bin", firmware);
  const std::vector<std::string> args = {"flash", dir / "fw.bin", "--port", ports[0], "--port", ports[1],
                                         "--log", dir / "log"};
  auto text = [&] {
    const std::vector<uint8_t> raw = ReadFile(dir / "log");
    return std::string(raw.begin(), raw.end());
  };

  // A writer killed in mid-line: this run's records start on lines of their own.
  const std::string half = "{\"time\":\"2026-12-17T08:22:30Z\",\"host\":\"line3";
  WriteFile(dir / "log", half);
  ChildResult r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines = Lines(text());
  ASSERT_EQ(lines.size(), 3u) << text();
  EXPECT_EQ(lines[0], half);
  for (size_t i = 1; i < 3; ++i) EXPECT_NO_THROW(json::parse(lines[i])) << lines[i];
  const size_t record = lines[1].size() + 1;

  // Room for one record of the two.
  constexpr size_t kBlock = 512;
  const int blocks = static_cast<int>((record * 3 / 2 + kBlock - 1) / kBlock) + 1;
  const std::string first = "{\"earlier\":\"" + std::string(blocks * kBlock - record * 3 / 2 - 16, 'x') + "\"}\n";
  WriteFile(dir / "log", first);
  ChildOptions limited;
  limited.fileSizeBlocks = blocks;
  r = Run(args, limited);
  EXPECT_EQ(r.code, cli::CLI_EXIT_LOG) << r.err;
  EXPECT_NE(r.err.find("--log " + dir / "log" + ": the record of a board could not be written: File too large"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--log " + dir / "log" + ": records not written: 1"), std::string::npos) << r.err;
  const std::string after = text();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), '\n') << "no half line";
  lines = Lines(after);
  ASSERT_EQ(lines.size(), 2u) << after;
  EXPECT_EQ(lines[0] + "\n", first);
  EXPECT_EQ(json::parse(lines[1]).at("outcome"), "updated");

  // A station's clean end is Ctrl-C: with a record lost it ends with 8 instead.
  const std::string full = "{\"earlier\":\"" + std::string(kBlock - 15, 'x') + "\"}\n";
  WriteFile(dir / "log", full);
  limited.fileSizeBlocks = 1;
  limited.interruptWhen = [](const std::string& out) {
    return out.find("\"event\":\"end\"") != std::string::npos;
  };
  r = Run({"station", dir / "fw.bin", "--port", ports[0], "--json", "--log", dir / "log"}, limited);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.code, cli::CLI_EXIT_LOG) << r.err;
  EXPECT_NE(r.err.find("records not written: 1"), std::string::npos) << r.err;
  EXPECT_EQ(text(), full);
  StopSims();
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t> flash = ReadFile(devices[i].flashOut);
    EXPECT_TRUE(flash.size() >= firmware.size() && std::equal(firmware.begin(), firmware.end(), flash.begin()))
        << ports[i];
  }
}

// Names in another encoding than UTF-8 (a port's link, a file) reach the
// events and the log: every line stays valid UTF-8 for a strict reader.
TEST_F(ManyTest, EveryJsonLineIsValidUtf8WhateverTheNames) {
  const std::string device = AddSim(), other = AddSim();
  const std::string link = dir / "tty-\xff";
  ASSERT_EQ(::symlink(device.c_str(), link.c_str()), 0);
  const std::string file = dir / "fw-\xe9.hex";
  const std::vector<uint8_t> hex = ReadFile(dir / "fw.hex");
  WriteFile(file, hex);
  const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD

  ChildResult r = Run({"flash", file, "--port", link, "--port", other, "--json", "--log", dir / "log"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<json> lines;
  ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at("ports")[0].at("port"), dir / "tty-" + replaced);
  std::vector<json> log;
  ASSERT_NO_THROW(log = Log());
  ASSERT_EQ(log.size(), 2u);
  for (const json& l : log) EXPECT_EQ(l.at("image"), "fw-" + replaced + ".hex");

  // One port, in this process: its end event names the port it could not open.
  r = Run({"flash", file, "--port", dir / "none-\xff", "--json"});
  EXPECT_EQ(r.code, 3) << r.err;
  ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().at("message").get<std::string>().find(dir / "none-" + replaced), std::string::npos);
  StopSims();
}

// A port's process killed in the middle of its run: the run is `crashed`
// with exit code 7, said for that port on stderr in every output mode,
// recorded in the log; the other port is updated.
TEST_F(ManyTest, APortWhoseProcessIsKilledIsCrashed) {
  const char* modes[] = {"", "--json", "--quiet"};
  for (const std::string mode : modes) {
    devices.clear();
    const std::string log = dir / ("log" + std::to_string(devices.size()) + mode);
    const std::string good = AddSim(), slow = AddSim({"--baud", "4800"});
    std::vector<std::string> args = {"flash", dir / "fw.hex", "--port", good, "--port", slow,
                                     "--log", log};
    if (!mode.empty()) args.push_back(mode);
    pid_t killed = 0;
    ChildOptions o;
    o.watch = [&](int parent, const std::string&, const std::string&) {
      if (killed != 0) return;
      killed = PortProcess(parent, slow);
      if (killed != 0) ::kill(killed, SIGKILL);
    };
    ChildResult r = Run(args, o);
    ASSERT_FALSE(r.timedOut) << mode;
    ASSERT_NE(killed, 0) << mode;
    EXPECT_EQ(r.code, cli::CLI_EXIT_CRASHED) << mode << "\n" << r.err << r.out;
    EXPECT_NE(r.err.find(slow + ": the port's process was killed by signal 9"), std::string::npos)
        << mode << "\n" << r.err;
    if (mode == "--json") {
      const std::vector<json> out = JsonLines(r.out);
      ASSERT_FALSE(out.empty());
      bool ended = false;
      for (const json& e : out)
        if (e.value("port", "") == slow && e.at("event") == "end") {
          ended = true;
          EXPECT_EQ(e.at("outcome"), "crashed");
          EXPECT_EQ(e.at("exit_code"), cli::CLI_EXIT_CRASHED);
        }
      EXPECT_TRUE(ended) << r.out;
      const json& summary = out.back();
      EXPECT_EQ(summary.at("exit_code"), cli::CLI_EXIT_CRASHED);
      EXPECT_EQ(summary.at("ports")[0].at("outcome"), "updated");
      EXPECT_EQ(summary.at("ports")[1].at("outcome"), "crashed");
    } else if (mode.empty()) {
      const std::vector<std::string> table = Lines(r.out);
      ASSERT_EQ(table.size(), 3u) << r.out;
      EXPECT_NE(table[1].find("updated"), std::string::npos) << r.out;
      EXPECT_NE(table[2].find("crashed"), std::string::npos) << r.out;
    }
    const std::vector<uint8_t> raw = ReadFile(log);
    std::map<std::string, std::string> logged;
    for (const json& l : JsonLines(std::string(raw.begin(), raw.end())))
      logged[l.at("port")] = l.at("outcome").get<std::string>() + " " + l.at("exit_code").dump();
    EXPECT_EQ(logged[good], "updated 0") << mode;
    EXPECT_EQ(logged[slow], "crashed " + std::to_string(cli::CLI_EXIT_CRASHED)) << mode;
    StopSims();
  }
}

// A station's port process killed in the middle of a board: that board is
// failed (logged, counted, shown), the process is reaped and started again,
// it waits for the failed board to be taken out, and flashes the next one.
TEST_F(ManyTest, StationStartsAPortAgainWhoseProcessDied) {
  const std::string link = dir / "ttyFIXTURE";
  ASSERT_EQ(::symlink(AddSim({"--baud", "4800"}).c_str(), link.c_str()), 0);
  int stage = 0;
  pid_t killed = 0;
  bool reaped = false;
  ChildOptions o;
  o.timeoutMs = 60000;
  o.watch = [&](int parent, const std::string& out, const std::string&) {
    if (stage == 0 && out.find("\"event\":\"sector\"") != std::string::npos) {
      killed = PortProcess(parent, link);
      if (killed == 0) return;
      ::kill(killed, SIGKILL);
      stage = 1;
    } else if (stage == 1 && out.find("\"outcome\":\"crashed\"") != std::string::npos &&
               out.find("\"event\":\"remove\"", out.find("\"outcome\":\"crashed\"")) !=
                   std::string::npos) {
      // The new process waits for the board to go: it is taken out, and
      // another comes (the adapter's device ends, a new one behind the link).
      // Not before the process has the old one open: a board swapped before
      // it looks is taken for the one that stayed, as the README says.
      const pid_t now = PortProcess(parent, link);
      if (now == 0 || now == killed || !HoldsOpen(now, devices[0].sim->DevicePath())) return;
      reaped = !Exists(killed);
      devices[0].sim->Signal(SIGTERM);
      const std::string next = AddSim();
      ::unlink(link.c_str());
      EXPECT_EQ(::symlink(next.c_str(), link.c_str()), 0);
      stage = 2;
    }
  };
  o.interruptWhen = [&](const std::string& out) {
    return stage == 2 && out.find("\"outcome\":\"updated\"") != std::string::npos;
  };
  ChildResult r = Run({"station", dir / "fw.hex", "--port", link, "--json", "--log", dir / "log"}, o);
  ASSERT_FALSE(r.timedOut) << r.out << r.err;
  EXPECT_EQ(r.code, 130) << r.err;
  ASSERT_EQ(stage, 2) << r.out << r.err;
  EXPECT_TRUE(reaped) << "the killed process was left a zombie";
  EXPECT_NE(r.err.find(link + ": the port's process was killed by signal 9"), std::string::npos)
      << r.err;

  std::vector<std::string> seen;
  for (const json& e : JsonLines(r.out))
    if (e.value("port", "") == link && e.at("event") != "sector" && e.at("event") != "port")
      seen.push_back(e.at("event").get<std::string>() +
                     (e.at("event") == "end" ? " " + e.at("outcome").get<std::string>() : ""));
  const std::vector<std::string> expected = {"waiting", "identify", "end crashed", "remove",
                                             "waiting", "identify", "end updated", "remove"};
  EXPECT_EQ(seen, expected) << r.out;
  const json summary = JsonLines(r.out).back();
  EXPECT_EQ(summary.at("ports")[0].at("passed"), 1);
  EXPECT_EQ(summary.at("ports")[0].at("failed"), 1);
  std::vector<std::string> logged;
  for (const json& l : Log()) logged.push_back(l.at("outcome").get<std::string>() + " " + l.at("exit_code").dump());
  EXPECT_EQ(logged, (std::vector<std::string>{"crashed " + std::to_string(cli::CLI_EXIT_CRASHED), "updated 0"}));
  StopSims();
  EXPECT_TRUE(HoldsTheImage(1));
}

// On a terminal the port's line keeps why its board failed while the port's
// new process waits for that board to be taken out: it must not read as if
// the port were idle and waiting for a board.
TEST_F(ManyTest, AStationLineKeepsTheCrashUntilTheBoardIsOut) {
  // Killed during the first erase, the board answers the new process's polls
  // once the erase is over: it stays in the fixture for the rest of the test.
  const std::string port = AddSim({"--erase-ms", "3000"});
  const std::string why = "killed by signal 9";
  int stage = 0;
  pid_t killed = 0;
  size_t restartedAt = 0;
  ChildOptions o;
  o.stderrTerminal = true;
  o.timeoutMs = 60000;
  o.watch = [&](int parent, const std::string&, const std::string& err) {
    if (stage == 0 && err.find("flashing") != std::string::npos) {
      killed = PortProcess(parent, port);
      if (killed == 0) return;
      ::kill(killed, SIGKILL);
      stage = 1;
    } else if (stage == 1) {
      const pid_t now = PortProcess(parent, port);
      if (now == 0 || now == killed) return;
      restartedAt = err.size();
      stage = 2;
    } else if (stage == 2) {
      // A few redraws of the new process's line (and the remove request it
      // answers the board with) before Ctrl-C.
      size_t redraws = 0;
      for (size_t at = err.find("\x1b[2A", restartedAt); at != std::string::npos;
           at = err.find("\x1b[2A", at + 1))
        ++redraws;
      if (redraws < 10) return;
      ::kill(parent, SIGINT);
      stage = 3;
    }
  };
  ChildResult r = Run({"station", dir / "fw.hex", "--port", port, "--gone-after", "10"}, o);
  ASSERT_FALSE(r.timedOut) << r.err;
  ASSERT_EQ(stage, 3) << r.err;
  size_t rows = 0;
  for (size_t at = r.err.find(port, restartedAt); at != std::string::npos; at = r.err.find(port, at + 1)) {
    const std::string row = r.err.substr(at, r.err.find('\n', at) - at);
    if (row.find("interrupted") != std::string::npos) break;  // after Ctrl-C
    ++rows;
    EXPECT_NE(row.find(why), std::string::npos) << row;
    EXPECT_EQ(row.find("waiting for a board"), std::string::npos) << row;
  }
  EXPECT_GE(rows, 10u) << r.err;
  StopSims();
}

// The station killed outright: its port's process, idle with no board to
// write about, ends too and frees the port for a station started again.
TEST_F(ManyTest, AStationKilledLeavesNoProcessHoldingItsPort) {
  const std::string port = AddSim({"--silent"});
  ChildOptions o;
  o.watch = [&](int parent, const std::string& out, const std::string&) {
    if (out.find("\"event\":\"waiting\"") != std::string::npos) ::kill(parent, SIGKILL);
  };
  ChildResult r = Run({"station", dir / "fw.hex", "--port", port, "--json"}, o);
  ASSERT_FALSE(r.timedOut) << r.err;
  ASSERT_EQ(r.code, 128 + SIGKILL) << r.err << r.out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(PortIsFree(port) && ProcessesUsing(port).empty()) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ProcessesUsing(port), std::vector<std::string>{});
  EXPECT_TRUE(PortIsFree(port));
}

// A board counts as taken out after --gone-after seconds of silence: one
// swapped within that time is taken for the one before and not flashed; one
// swapped after it is. The new board always comes 0.6 s after the first left.
TEST_F(ManyTest, StationGoneAfterDecidesWhetherASwappedBoardIsNew) {
  struct Case {
    std::vector<std::string> flag;
    bool flashedAgain;
  } cases[] = {{{}, false}, {{"--gone-after", "0.3"}, true}};
  for (const Case& c : cases) {
    devices.clear();
    const std::string port = AddSim({"--swap-after-finish", "600", "--swap-stay-ms", "500"});
    const double goneAfter = c.flag.empty() ? 1.0 : std::stod(c.flag[1]);
    const std::string trace = cli::PortTracePath(dir / "run.trace", port);
    ChildOptions o;
    o.timeoutMs = 60000;
    o.interruptWhen = [&](const std::string& out) {
      size_t updated = 0;
      for (size_t at = out.find("\"outcome\":\"updated\""); at != std::string::npos;
           at = out.find("\"outcome\":\"updated\"", at + 1))
        ++updated;
      if (updated >= 2) return true;
      if (updated == 0) return false;
      // The trace has the device's replies: the new board has answered the
      // polls for longer than the window after the gap, and was not flashed.
      std::vector<uint8_t> raw;
      try {
        raw = ReadFile(trace);
      } catch (...) {
        return false;
      }
      std::istringstream in(std::string(raw.begin(), raw.end()));
      double last = -1, gapEnd = -1;
      for (std::string line; std::getline(in, line);) {
        double ms = 0;
        char direction = 0;
        if (line.empty() || line[0] == '#' ||
            std::sscanf(line.c_str(), "%lf %c", &ms, &direction) != 2 || direction != '<')
          continue;
        if (last >= 0 && ms - last >= 400 && gapEnd < 0) gapEnd = ms;
        last = ms;
      }
      return gapEnd >= 0 && last >= gapEnd + goneAfter * 1000 + 700;
    };
    std::vector<std::string> args = {"station", dir / "fw.hex", "--port", port, "--json",
                                     "--trace", dir / "run.trace"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    ChildResult r = Run(args, o);
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.code, 130) << r.err;
    StopSims();
    const json report = Report(0);
    EXPECT_EQ(report.at("boards"), 2) << "the second board came";
    EXPECT_EQ(report.at("finish_count"), c.flashedAgain ? 2 : 1) << goneAfter;
  }
}

// The station's window from a configuration file, as a desktop entry or a
// shortcut starts it: the program opens its window module, shows the station
// (offscreen here) and keeps its JSON events, log and Ctrl-C as without it.
TEST_F(ManyTest, StationWindowFromTheConfigFile) {
  if (::access((std::string(TW_BIN_DIR) + "/tarnwick-qt.so").c_str(), F_OK) != 0)
    GTEST_SKIP() << "built without the Qt window";
  const std::string port = AddSim();
  WriteFile(dir / "line.toml", "file = \"" + dir / "fw.hex" + "\"\nport = [\"" + port +
                                   "\"]\nlog = \"" + dir / "log" + "\"\n[station]\nwindow = true\n");
  ChildOptions o;
  o.env.push_back({"QT_QPA_PLATFORM", "offscreen"});
  o.interruptWhen = [](const std::string& out) { return out.find("\"outcome\":\"updated\"") != std::string::npos; };
  const ChildResult r = Run({"station", "--config", dir / "line.toml", "--json"}, o);
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_EQ(r.code, 130) << r.err;
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].at("outcome"), "updated");

  // Refused as a flag of flash, which has no window.
  EXPECT_EQ(Run({"flash", dir / "fw.hex", "--port", port, "--window"}).code, 2);
}

}  // namespace

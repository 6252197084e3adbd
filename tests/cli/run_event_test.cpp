// The events between a run and the runner of many ports, and the outcomes a
// script sees: written and read back, held against what README.md promises.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli/run_event.h"

namespace {

using cli::EventKind;
using cli::Outcome;
using cli::RunEvent;
using Ordered = nlohmann::ordered_json;

const std::string kFffd = "\xEF\xBF\xBD";

std::string Readme() {
  std::ifstream in(std::string(TW_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> out;
  const std::regex tick("`([^`]+)`");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tick); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

// Every line WriteEvent makes is strict JSON; ReadEvent gives back what was
// written, names in another encoding with U+FFFD for each stray byte.
TEST(RunEvent, WrittenEventsReadBackAsTheyWere) {
  RunEvent identify;
  identify.kind = EventKind::Identify;
  identify.identify = {18, "TW\"SIM\\", 65536, 1024, 64, 30208, 28, "ID: 12-TWSIM\n软件",
                       18446744073709551557u, std::string("001002")};
  RunEvent sector;
  sector.kind = EventKind::Sector;
  sector.port = "/dev/tty\xff";
  sector.sector = {63, 2, 28, 7, 2048, 48514, 0.5704, 0.0214};
  RunEvent end;
  end.kind = EventKind::End;
  end.end = {Outcome::Stalled, 3.4121, 28, 5u, std::string("软件升级成功，用时   3秒。"), 1002u,
             std::nullopt};
  end.message = "caf\xe9.hex: \x01 stalled";
  RunEvent crashed;
  crashed.kind = EventKind::End;
  crashed.port = "COM7";
  crashed.end.outcome = Outcome::Crashed;
  RunEvent unavailable;
  unavailable.kind = EventKind::PortUnavailable;
  unavailable.message = "--port /dev/ttyUSB3: no such port";

  for (RunEvent e : {identify, sector, end, crashed, unavailable}) {
    const std::string line = cli::WriteEvent(e);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Ordered j;
    ASSERT_NO_THROW(j = Ordered::parse(line));
    // A script finds whose event it is, and which, at the front.
    auto key = j.begin();
    if (!e.port.empty()) {
      EXPECT_EQ(key.key(), "port");
      ++key;
    }
    EXPECT_EQ(key.key(), "event");

    const std::optional<RunEvent> back = cli::ReadEvent(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, e.kind);
    EXPECT_EQ(back->port, e.port == "/dev/tty\xff" ? "/dev/tty" + kFffd : e.port);
    EXPECT_EQ(back->identify.chipId, e.identify.chipId);
    EXPECT_EQ(back->identify.chipName, e.identify.chipName);
    EXPECT_EQ(back->identify.sectorsToProgram, e.identify.sectorsToProgram);
    EXPECT_EQ(back->identify.chipInfo, e.identify.chipInfo);
    // Serial numbers whole, also beyond what a double holds.
    EXPECT_EQ(back->identify.serial, e.identify.serial);
    EXPECT_EQ(back->identify.serialText, e.identify.serialText);
    EXPECT_EQ(back->end.serial, e.end.serial);
    EXPECT_EQ(back->end.serialText, e.end.serialText);
    EXPECT_EQ(back->sector.sector, e.sector.sector);
    EXPECT_EQ(back->sector.of, e.sector.of);
    EXPECT_EQ(back->sector.bytes, e.sector.bytes);
    // Times to the millisecond.
    EXPECT_EQ(back->sector.bytesPerSecond, e.sector.bytesPerSecond);
    EXPECT_DOUBLE_EQ(back->sector.secondsLeft, e.kind == EventKind::Sector ? 0.57 : 0);
    EXPECT_EQ(back->end.outcome, e.end.outcome);
    EXPECT_DOUBLE_EQ(back->end.seconds, e.kind == EventKind::End && e.port.empty() ? 3.412 : 0);
    EXPECT_EQ(back->end.erasedOnly, e.end.erasedOnly);
    EXPECT_EQ(back->end.status, e.kind == EventKind::End ? e.end.status : std::nullopt);
    EXPECT_EQ(back->message, e.message == end.message ? "caf" + kFffd + ".hex: \x01 stalled" : e.message);
  }
  // An end's exit code is its outcome's.
  EXPECT_EQ(Ordered::parse(cli::WriteEvent(end)).at("exit_code"), cli::CLI_EXIT_TIMEOUT);
  EXPECT_EQ(Ordered::parse(cli::WriteEvent(crashed)).count("status"), 0u);
}

// What is not an event of ours is no event: the runner takes such a line
// for the process's last words, and a process without its end event crashed.
TEST(RunEvent, LinesThatAreNoEventAreRefused) {
  for (const char* line :
       {"", "event", "tarnwick flash: the window could not be built", "[1,2]", "\"end\"",
        "{\"event\":\"end\"", "{\"event\":\"end\",\"outcome\":\"updated\"} tail",
        "{\"outcome\":\"updated\"}", "{\"event\":\"launch\"}", "{\"event\":7}",
        "{\"event\":\"end\",\"outcome\":\"fine\",\"exit_code\":0}",
        "{\"event\":\"end\",\"exit_code\":0}", "{\"event\":\"waiting\",\"x\":\"\xff\"}"})
    EXPECT_FALSE(cli::ReadEvent(line)) << line;
}

// The examples README.md gives of --json are what the writer makes of them:
// the same fields, in the same order, with the same values.
TEST(RunEvent, ReadmeExamplesAreWhatTheWriterWrites) {
  const std::string readme = Readme();
  const size_t at = readme.find("`--json` writes one JSON object a line");
  ASSERT_NE(at, std::string::npos);
  const size_t from = readme.find("```\n", at) + 4;
  const size_t to = readme.find("```", from);
  std::istringstream block(readme.substr(from, to - from));
  std::set<std::string> seen;
  for (std::string line; std::getline(block, line);) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;  // the fence's indent
    line = line.substr(line.find_first_not_of(' '));
    SCOPED_TRACE(line);
    const std::optional<RunEvent> e = cli::ReadEvent(line);
    ASSERT_TRUE(e);
    EXPECT_EQ(Ordered::parse(cli::WriteEvent(*e)), Ordered::parse(line));
    seen.insert(Ordered::parse(line).at("event"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"identify", "sector", "end"}));
}

// README.md's exit-code table names each outcome in the row of its code, and
// its list of outcomes is the table's.
TEST(RunEvent, OutcomesAndExitCodesAreTheReadmes) {
  const std::string readme = Readme();
  std::map<std::string, int> names;
  std::set<int> codes = {cli::CLI_EXIT_LOG};  // a summary's, no run's outcome
  for (const cli::OutcomeRow& o : cli::kOutcomes) {
    EXPECT_TRUE(names.emplace(o.name, o.exitCode).second) << o.name << " twice";
    EXPECT_EQ(cli::OutcomeNamed(o.name), o.outcome);
    EXPECT_STREQ(cli::OutcomeName(o.outcome), o.name);
    EXPECT_EQ(cli::ExitCode(o.outcome), o.exitCode);
    codes.insert(o.exitCode);
  }

  const size_t table = readme.find("### Exit codes");
  ASSERT_NE(table, std::string::npos);
  std::istringstream lines(readme.substr(table, readme.find("\n\n", readme.find("| code", table)) - table));
  const std::regex row(R"(^\| (\d+) \| (.*) \|$)");
  std::map<std::string, int> documented;
  std::set<int> readmeCodes;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    const int code = std::stoi(m[1]);
    readmeCodes.insert(code);
    for (const std::string& word : Backticked(m[2]))
      if (names.count(word)) documented[word] = code;
  }
  EXPECT_EQ(readmeCodes, codes);
  EXPECT_EQ(documented, names);

  const size_t list = readme.find("The `outcome` of the end event is one of");
  ASSERT_NE(list, std::string::npos);
  const std::string sentence = readme.substr(list, readme.find("(see Production)", list) - list);
  std::set<std::string> listed;
  for (const std::string& word : Backticked(sentence))
    if (word != "outcome") listed.insert(word);
  std::set<std::string> all;
  for (const auto& n : names) all.insert(n.first);
  EXPECT_EQ(listed, all);
}

// The summary and the log record: strict JSON whatever the names, nulls for
// what no device said.
TEST(RunEvent, SummaryAndRecordAreStrictJson) {
  cli::PortSummary answered;
  answered.port = "/dev/tty\xff";
  answered.chipName = "TWSIM";
  answered.outcome = Outcome::EraseError;
  answered.sectors = 2;
  answered.seconds = 0.4004;
  answered.passed = 3;
  answered.failed = 1;
  cli::PortSummary never;
  never.port = "COM8";
  const Ordered s = Ordered::parse(cli::WriteSummary(1, std::nullopt, {answered, never}));
  EXPECT_EQ(s, Ordered::parse(
                   "{\"event\":\"summary\",\"exit_code\":1,\"ports\":["
                   "{\"port\":\"/dev/tty" + kFffd + "\",\"chip_name\":\"TWSIM\",\"outcome\":"
                   "\"erase_error\",\"exit_code\":1,\"sectors\":2,\"seconds\":0.4,\"passed\":3,\"failed\":1},"
                   "{\"port\":\"COM8\",\"chip_name\":null,\"outcome\":\"\",\"exit_code\":-1,"
                   "\"sectors\":0,\"seconds\":0.0}]}"));
  EXPECT_EQ(Ordered::parse(cli::WriteSummary(2, std::string("bad \xc3"), {})),
            Ordered::parse("{\"event\":\"summary\",\"exit_code\":2,\"message\":\"bad " + kFffd +
                           "\",\"ports\":[]}"));

  cli::BoardRecord r;
  r.time = "2026-12-17T08:22:30Z";
  r.host = "line3-\xe9";
  r.port = "COM7";
  r.image = "firmware.hex";
  r.imageSize = 30208;
  r.imageCrc = 0x5f0e3ad1;
  r.outcome = Outcome::Timeout;
  r.seconds = 30.0004;
  r.version = "1.0.0.1";
  EXPECT_EQ(Ordered::parse(cli::WriteRecord(r)),
            Ordered::parse("{\"time\":\"2026-12-17T08:22:30Z\",\"host\":\"line3-" + kFffd +
                           "\",\"port\":\"COM7\",\"chip_id\":null,\"chip_name\":null,"
                           "\"flash_size\":null,\"sector_size\":null,\"image\":\"firmware.hex\","
                           "\"image_size\":30208,\"image_crc32\":\"5f0e3ad1\",\"image_sha256\":\"\","
                           "\"serial\":null,\"outcome\":\"timeout\","
                           "\"exit_code\":6,\"sectors\":0,\"seconds\":30.0,\"version\":\"1.0.0.1\"}"));
  // A numbered board: its number whole (beyond what a double holds), the digits for dec and hex.
  r.imageSha256 = std::string(64, 'a');
  r.serial = 18446744073709551557u;
  r.serialText = "18446744073709551557";
  const Ordered numbered = Ordered::parse(cli::WriteRecord(r));
  EXPECT_EQ(numbered["image_sha256"], std::string(64, 'a'));
  EXPECT_EQ(numbered["serial"].get<uint64_t>(), 18446744073709551557u);
  EXPECT_EQ(numbered["serial_text"], "18446744073709551557");
}

}  // namespace

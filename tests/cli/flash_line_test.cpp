// tarnwick flash in this process against the simulated device on the test
// line: how each run ends, told by its exit code, its events and its words,
// on every system.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "res/format.h"
#include "res/texts.h"
#include "support/sim_line.h"

namespace {

constexpr char kLineName[] = "FLASH-LINE";
constexpr uint32_t kFlash = SampleFirmware::kFlash;
constexpr uint32_t kSector = SampleFirmware::kSector;
const std::vector<uint32_t>& kDataSectors = SampleFirmware::kDataSectors;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct TextsGuard {
  ~TextsGuard() {
    txt::SetTexts(txt::DefaultTexts());
    txt::SetLanguage(txt::Lang::Zh);
  }
};

class FlashLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    firmware.WriteHex(dir / "fw.hex");
    txt::SetLanguage(txt::Lang::En);  // as the program's children run
  }

  // A fresh device holding the old content; change() sets its size and faults.
  void StartDevice(const std::function<void(SimOptions&)>& change) {
    SimOptions o;
    o.flashSize = kFlash;
    o.sectorSize = kSector;
    if (change) change(o);
    ASSERT_EQ(CheckSimOptions(o), "");
    line = SimLine::Create(kLineName, o, std::vector<uint8_t>(old.begin(), old.begin() + o.flashSize));
  }

  struct Result {
    int code;
    std::string out, err;
    double seconds;
  };
  Result Flash(cli::FlashOptions o) {
    o.file = dir / "fw.hex";
    o.port = kLineName;
    o.json = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    Result r;
    r.code = cli::Flash(o);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }

  void ExpectFlashHoldsTheImage() { firmware.ExpectFlashHolds(line->Device().Flash()); }

  TempDir dir;
  SampleFirmware firmware;
  const std::vector<uint8_t>& old = firmware.old;
  std::shared_ptr<SimLine> line;
  TextsGuard restore;
};

TEST_F(FlashLineTest, EachWayARunEndsHasItsExitCode) {
  struct Case {
    const char* what;
    std::function<void(SimOptions&)> device;
    double timeoutS;
    int code;
    const char* outcome;
    const char* says;  // on stderr
  };
  const std::vector<Case> cases = {
      {"updated", nullptr, 20, 0, "updated", ""},  // --json: the events alone tell it
      {"erase error", [](SimOptions& o) { o.faults.eraseFailAt = 2; }, 20, 1, "erase_error",
       "Erase error: the device could not erase sector 2"},
      {"programming error", [](SimOptions& o) { o.faults.programFailAt = 4; }, 20, 1, "program_error",
       "Programming error: the device could not program sector 4"},
      {"image larger than the flash", [](SimOptions& o) { o.flashSize = 4096; }, 20, 5, "overflow",
       "The image does not fit: data up to 0x2800 bytes > flash 0x1000 bytes"},
      {"silent device", [](SimOptions& o) { o.faults.silent = true; }, 1, 6, "timeout", "no answer from the device"},
      // A line that is gone is not waited on: a time-out far off changes nothing.
      {"device gone in mid-run", [](SimOptions& o) { o.faults.hangUpAfter = 1; }, 60, 3, "port_error",
       "the port was lost (hung up or unplugged) at sector 2: the run is closed"},
      {"device slower than the time-out", [](SimOptions& o) { o.eraseMs = 1500; }, 1, 6, "timeout",
       "stopped answering"},
      // The broken reply is lost, so the run waits; the message must not blame the device alone.
      {"a reply with a bad checksum", [](SimOptions& o) { o.faults.badChecksumReply = 2; }, 1, 6, "timeout",
       "stopped answering for 1 s (--timeout) at sector 0: the run is closed; broken frames from the device: "
       "1 (1 with a bad checksum, 0 with a broken layout): the line is noisy: check the cable, the baud rate and the ground"},
      // Its bytes fill the line and stay there: the write is given up, not waited on for hours.
      {"a device that stops taking data",
       [](SimOptions& o) {
         o.sectorSize = 32768;
         o.faults.stopReadingAt = 0;
       },
       2, 6, "stalled", "the device stopped taking data at sector 0"},
      // The repeat is no answer to the sector's bytes, which the device then never takes.
      {"a repeated reply, then silence",
       [](SimOptions& o) {
         o.faults.repeatStatus = 2;
         o.faults.stopReadingAt = 0;
       },
       1, 6, "timeout", "at sector 0: the run is closed; 1 status replies answered no command sent"},
      // It answers every poll, so no time-out would ever end the run.
      {"a geometry the tool cannot serve", [](SimOptions& o) { o.sectorSize = 1; }, 5, 1, "unusable_device",
       "sector size 1 bytes, 65536 sectors (flash 65536 bytes); the sector size must be at least 1 byte and "
       "there may be at most 65535 sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDevice(c.device));
    cli::FlashOptions o;
    o.timeoutS = c.timeoutS;
    const Result r = Flash(o);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (std::string(c.says).find("noisy") == std::string::npos) {
      EXPECT_EQ(r.err.find("noisy"), std::string::npos) << r.err;
    }
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    const nlohmann::json end = nlohmann::json::parse(lines.back());
    EXPECT_EQ(end["event"], "end");
    EXPECT_EQ(end["outcome"], c.outcome);
    EXPECT_EQ(end["exit_code"], c.code);
    EXPECT_FALSE(line->IsOpen()) << "every run closes its port";
    if (c.code == 0) ExpectFlashHoldsTheImage();
    if (c.code == 3) {
      EXPECT_EQ(end["message"], std::string("--port ") + kLineName + ": " + c.says) << end;
      EXPECT_EQ(end["status"], txt::kPortLost.en);
    }
    // Closed from this side, the window's status line holds only the blanks
    // it was cleared with: nothing to tell.
    if (std::string(c.outcome) == "timeout" || std::string(c.outcome) == "unusable_device") {
      EXPECT_EQ(end["status"], "") << end;
    }
    if (std::string(c.outcome) == "stalled") {
      EXPECT_EQ(end["status"], Format(txt::kLineStalled.en, 0u)) << end;
    }
    if (c.code == 5) {
      // Nothing is erased: the flash keeps what it held.
      for (const auto& cmd : line->Device().Commands()) EXPECT_NE(cmd.name, "erase");
      const std::vector<uint8_t>& flash = line->Device().Flash();
      EXPECT_TRUE(std::equal(flash.begin(), flash.end(), old.begin()));
    }
    if (std::string(c.outcome) == "timeout") {
      EXPECT_GE(r.seconds, 1.0);
    }
  }
}

// The protocol has no sequence numbers, so a status sent twice (a boot loader
// or an adapter that repeats itself) must not be taken for the answer to the
// next command: whichever reply is repeated, the run ends updated and the
// flash holds the image.
TEST_F(FlashLineTest, ARepeatedStatusReplyAnywhereLeavesTheFlashRight) {
  // Erased, ready for data and sector done for each of the 7 sectors with data.
  const uint32_t statuses = 3 * static_cast<uint32_t>(kDataSectors.size());
  for (uint32_t k = 1; k <= statuses; ++k) {
    SCOPED_TRACE(::testing::Message() << "status reply " << k << " sent twice");
    ASSERT_NO_FATAL_FAILURE(StartDevice([k](SimOptions& o) {
      o.faults.repeatStatus = k;
      o.eraseMs = 1;
      o.programMsPerKib = 1;
    }));
    cli::FlashOptions o;
    o.timeoutS = 5;
    const Result r = Flash(o);
    EXPECT_EQ(r.code, 0) << r.err;
    ExpectFlashHoldsTheImage();
    // The device did see its reply repeated.
    uint32_t replies = 0;
    for (const auto& reply : line->Device().Replies())
      if (reply.name != "identify") ++replies;
    EXPECT_EQ(replies, statuses + 1);
  }
}

// How a run ends is learnt from what happened, never from the words the window
// shows: with every text of the run replaced (the error texts traded among
// themselves, the overflow box without its usual start) each run ends as before.
TEST_F(FlashLineTest, RewordedTextsChangeNoOutcome) {
  txt::SetLanguage(txt::Lang::Zh);
  txt::WindowTexts other = txt::DefaultTexts();
  other.chipInfoOk = "chip: %dK, sectors of %d bytes";
  other.chipInfoLine = "%02X %s %dK %dB";
  other.overflow = "too big: 0x%X > 0x%X";
  other.sectorOk = "sector %d written";
  other.sectorErased = "sector %d wiped";
  other.success = "擦除错误 %d";
  other.eraseError = txt::kProgramError;
  other.programError = txt::kPortLost;
  other.portLost = txt::kEraseError;
  other.unusableGeometry = "odd sectors %u %u %u";
  other.starting = "go";

  struct Case {
    const char* what;
    std::function<void(SimOptions&)> device;
    int code;
    const char* outcome;
    std::string otherStatus;  // the status line with the other texts; empty: not checked
  };
  const std::vector<Case> cases = {
      {"updated", nullptr, 0, "updated", ""},
      {"erase error", [](SimOptions& o) { o.faults.eraseFailAt = 2; }, 1, "erase_error",
       std::string(txt::kProgramError.zh) + "：扇区 2"},
      {"programming error", [](SimOptions& o) { o.faults.programFailAt = 4; }, 1, "program_error",
       std::string(txt::kPortLost.zh) + "：扇区 4"},
      {"image larger than the flash", [](SimOptions& o) { o.flashSize = 4096; }, 5, "overflow", ""},
      {"device gone in mid-run", [](SimOptions& o) { o.faults.hangUpAfter = 1; }, 3, "port_error", txt::kEraseError},
  };
  for (const Case& c : cases) {
    for (const bool reworded : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (reworded ? ", other texts" : ", own texts"));
      txt::SetTexts(reworded ? other : txt::DefaultTexts());
      ASSERT_NO_FATAL_FAILURE(StartDevice(c.device));
      cli::FlashOptions o;
      o.timeoutS = 20;
      const Result r = Flash(o);
      EXPECT_EQ(r.code, c.code) << r.err;
      const std::vector<std::string> lines = Lines(r.out);
      ASSERT_FALSE(lines.empty());
      const nlohmann::json end = nlohmann::json::parse(lines.back());
      EXPECT_EQ(end["outcome"], c.outcome) << end;
      if (reworded && !c.otherStatus.empty()) {
        EXPECT_EQ(end["status"], c.otherStatus) << end;
      }
      if (reworded && c.code == 5) {
        EXPECT_NE(r.err.find("too big: 0x2800 > 0x1000"), std::string::npos) << r.err;
      }
      if (reworded && c.code == 0) {
        EXPECT_EQ(end["status"].get<std::string>().rfind("擦除错误 ", 0), 0u) << end;
        EXPECT_EQ(end["sectors"], kDataSectors.size()) << end;
      }
    }
  }
}

}  // namespace

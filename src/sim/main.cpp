// tarnwick-sim: a simulated boot loader on a pseudo-terminal.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "sim/runner.h"

namespace {

// Turns the command line into one SimRunOptions and passes it to RunSimulator, whose result
// becomes the exit code. Options that fit a field as it stands are bound to it, so the parser
// writes the struct directly and its initial values serve as defaults. The others land in locals
// and are converted once parsing has succeeded. Where leaving an option out must differ from
// giving it any value, its handle is kept and its count decides whether the optional is filled.
template <typename T>
void SetIfGiven(CLI::Option* opt, const T& value, std::optional<T>* target) {
  // The count decides, not the value: --split-ms 0 stores a 0, while leaving the option out keeps
  // the target empty.
  if (opt->count() > 0) *target = value;
}

}  // namespace

int main(int argc, char** argv) {
  SimRunOptions o;
  // A reference into o, so what the parser writes through d reaches RunSimulator with no copying
  // back.
  SimOptions& d = o.device;
  CLI::App app{
      "A simulated boot loader for tarnwick. Opens a pseudo-terminal, registers its device end as "
      "a virtual serial port (a link in $XDG_RUNTIME_DIR/tarnwick/ports, else "
      "/tmp/tarnwick-<uid>/ports), prints the device path as the first line and serves the "
      "boot-loader protocol on it until the session ends or SIGINT/SIGTERM/SIGHUP. The "
      "registration is removed either way.",
      "tarnwick-sim"};

  // The default shown in the help is read from the field at this moment, so the field must hold it
  // before registration. No range is attached here; RunSimulator calls CheckSimOptions before it
  // opens the line and returns 1 on a complaint.
  app.add_option("--flash", d.flashSize, "Flash size in bytes (at most 16 MiB)")->capture_default_str();
  app.add_option("--sector", d.sectorSize, "Sector size in bytes (1 to 65535)")->capture_default_str();
  // Wider than the field, so that 256 reaches the range check as 256 and is refused instead of
  // wrapping to 0. The default text is given by hand because the int would show as 18.
  int chipId = d.chipId;
  app.add_option("--chip-id", chipId, "Chip id, 0 to 255 (0x prefix for hexadecimal)")
      ->check(CLI::Range(0, 255))
      ->default_str("0x12");
  app.add_option("--chip-name", d.chipName, "Chip name, at most 6 characters")->capture_default_str();
  app.add_option("--baud", d.baud,
                 "Pace the line at this rate, 10 bits a byte, both ways; 0 = unpaced")
      ->capture_default_str();
  app.add_option("--erase-ms", d.eraseMs, "Device time for one sector erase, ms")->capture_default_str();
  app.add_option("--program-ms-per-kib", d.programMsPerKib,
                 "Device time for programming, ms per KiB of sector")
      ->capture_default_str();
  std::string statusCode = "alt";
  app.add_option("--status-code", statusCode,
                 "Reply code of the status replies: 2, 3, or alt (3 and 2 in turn)")
      ->check(CLI::IsMember({"2", "3", "alt"}))
      ->capture_default_str();
  app.add_flag("--reboot-after-finish", d.rebootAfterFinish,
               "After CMD_FINISH answer identify polls again (a new session) instead of staying silent");
  // Needs a local because the field is an optional: 0 is a valid time away and still turns the
  // swap on.
  uint32_t swapAway = 0;
  auto* optSwapAway = app.add_option(
      "--swap-after-finish", swapAway,
      "A production fixture: after CMD_FINISH the board is taken out (silent) for this many ms, "
      "then a new board with the --flash-in content answers");
  app.add_option("--swap-stay-ms", d.swapStayMs,
                 "With --swap-after-finish: the finished board stays in the fixture, answering "
                 "identify polls, this many ms before it is taken out")
      ->capture_default_str();
  // Acts on the serving loop, not on the device: Serve returns only once the replies still queued
  // have been written.
  app.add_flag("--exit-after-finish", o.exitAfterFinish,
               "End the program when CMD_FINISH arrives (takes precedence over a reboot)");
  // LoadFlash refuses a file larger than the flash, so with the default size 65537 bytes end the
  // run before the line is opened.
  app.add_option("--flash-in", o.flashIn,
                 "Initial flash content from this file (placed at 0; the rest 0xFF)");
  app.add_option("--flash-out", o.flashOut, "Write the flash content to this file on exit");
  app.add_option("--report", o.reportPath,
                 "Write a JSON report on exit: commands in order with their replies, polls, "
                 "rejected frames, device and wire time, each reply's turnaround (from its "
                 "last byte leaving to the tool's next bytes), and how late the replies left");

  // The zeros don't mean off, since sector 0 is a valid target; only the option counts tell.
  uint32_t eraseFail = 0, programFail = 0, badChecksum = 0, split = 0, resetAfter = 0, hangUp = 0,
           repeatStatus = 0, stopReading = 0;
  // The range is that of the 16-bit field, not of the device: the default 65536 / 1024 gives
  // sectors 0 to 63, yet 64 passes this check.
  auto* optEraseFail = app.add_option("--fail-erase", eraseFail,
                                      "Fault: every erase of this sector fails (ST_ERASE_FAILED)")
                           ->check(CLI::Range(0, 0xFFFF))
                           ->group("Faults");
  auto* optProgramFail = app.add_option("--fail-program", programFail,
                                        "Fault: every programming of this sector fails (ST_PROGRAM_FAILED)")
                             ->check(CLI::Range(0, 0xFFFF))
                             ->group("Faults");
  app.add_flag("--silent", d.faults.silent, "Fault: never answer anything")->group("Faults");
  app.add_option("--ignore-polls", d.faults.ignorePolls,
                 "Fault: leave the first N identify polls unanswered")
      ->group("Faults");
  app.add_flag("--short-identify", d.faults.shortIdentifyFirst,
               "Fault: the first identify reply carries only 12 payload bytes")
      ->group("Faults");
  // Counting starts at 1, so 0 would name no reply and is refused.
  auto* optBadChecksum = app.add_option("--bad-checksum", badChecksum,
                                        "Fault: the K-th reply (counted from 1) has a wrong checksum")
                             ->check(CLI::PositiveNumber)
                             ->group("Faults");
  // The 0u matches the unsigned SIM_NOISE_MAX; Range takes both bounds as one type, and a plain 0
  // would not compile.
  app.add_option("--noise", d.faults.noiseBytes,
                 "Fault: this many bytes of line noise (never a sync pair) before each reply")
      ->check(CLI::Range(0u, SIM_NOISE_MAX))
      ->group("Faults");
  auto* optSplit = app.add_option("--split-ms", split,
                                  "Fault: deliver each reply in two parts this many ms apart")
                       ->group("Faults");
  auto* optReset = app.add_option("--reset-after", resetAfter,
                                  "Fault: once, after programming this sector, reset: send an "
                                  "identify reply nobody asked for instead of ST_SECTOR_DONE "
                                  "(the flash is kept)")
                       ->check(CLI::Range(0, 0xFFFF))
                       ->group("Faults");
  auto* optHangUp = app.add_option("--hang-up-after", hangUp,
                                   "Fault: once this sector's reply has gone out, close the line "
                                   "and end")
                        ->check(CLI::Range(0, 0xFFFF))
                        ->group("Faults");

  // Counts status replies alone, whereas --bad-checksum counts replies of every kind.
  auto* optRepeat = app.add_option("--repeat-status", repeatStatus,
                                   "Fault: send the K-th status reply (counted from 1) twice")
                        ->check(CLI::PositiveNumber)
                        ->group("Faults");
  auto* optStopReading = app.add_option("--stop-reading-at", stopReading,
                                        "Fault: after ready for data for this sector, read nothing "
                                        "more from the line (stuck flow control)")
                             ->check(CLI::Range(0, 0xFFFF))
                             ->group("Faults");

  // Returns from main on a bad argument or --help, so no line is opened then. The locals hold the
  // user's values only below this point.
  CLI11_PARSE(app, argc, argv);

  d.chipId = static_cast<uint8_t>(chipId);
  // IsMember has let through just three texts, so the last branch can only be alt.
  d.statusCode = statusCode == "2"   ? SimStatusCode::Code02
                 : statusCode == "3" ? SimStatusCode::Code03
                                     : SimStatusCode::Alternate;
  // These five are written out because SetIfGiven needs value and target of one type, and here 32
  // bits go into 16. The range checks keep the casts lossless.
  if (optEraseFail->count()) d.faults.eraseFailAt = static_cast<uint16_t>(eraseFail);
  if (optProgramFail->count()) d.faults.programFailAt = static_cast<uint16_t>(programFail);
  if (optReset->count()) d.faults.resetAfter = static_cast<uint16_t>(resetAfter);
  if (optHangUp->count()) d.faults.hangUpAfter = static_cast<uint16_t>(hangUp);
  if (optStopReading->count()) d.faults.stopReadingAt = static_cast<uint16_t>(stopReading);
  SetIfGiven(optBadChecksum, badChecksum, &d.faults.badChecksumReply);
  SetIfGiven(optRepeat, repeatStatus, &d.faults.repeatStatus);
  SetIfGiven(optSplit, split, &d.faults.splitMs);
  SetIfGiven(optSwapAway, swapAway, &d.swapAwayMs);

  return RunSimulator(o, stdout, stderr);
}

// What a run tells a script and the runner of many ports: one JSON object a
// line on stdout. The run writes its events here, the runner of many ports
// reads them back here, and the outcomes with their exit codes are listed
// here once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace cli {

// How a run ended.
enum class Outcome {
  Updated,
  EraseError,
  ProgramError,
  UnusableDevice,
  UsageError,
  PortError,
  FileError,
  Overflow,
  Timeout,
  Stalled,
  Interrupted,
  Crashed,  // many ports: the port's process ended without its end event
  // --serial: no number is left for the board, which is not written.
  SerialsUsedUp,
};

struct OutcomeRow {
  Outcome outcome;
  const char* name;  // on the wire, in the table and the log
  int exitCode;
};
inline constexpr OutcomeRow kOutcomes[] = {
    {Outcome::Updated, "updated", CLI_EXIT_UPDATED},
    {Outcome::EraseError, "erase_error", CLI_EXIT_DEVICE_ERROR},
    {Outcome::ProgramError, "program_error", CLI_EXIT_DEVICE_ERROR},
    {Outcome::UnusableDevice, "unusable_device", CLI_EXIT_DEVICE_ERROR},
    {Outcome::UsageError, "usage_error", CLI_EXIT_USAGE},
    {Outcome::PortError, "port_error", CLI_EXIT_PORT},
    {Outcome::FileError, "file_error", CLI_EXIT_FILE},
    {Outcome::Overflow, "overflow", CLI_EXIT_OVERFLOW},
    {Outcome::Timeout, "timeout", CLI_EXIT_TIMEOUT},
    {Outcome::Stalled, "stalled", CLI_EXIT_TIMEOUT},
    {Outcome::Interrupted, "interrupted", CLI_EXIT_INTERRUPTED},
    {Outcome::Crashed, "crashed", CLI_EXIT_CRASHED},
    // As the check before a run refuses a state whose next number does not fit.
    {Outcome::SerialsUsedUp, "serials_used_up", CLI_EXIT_USAGE},
};

const char* OutcomeName(Outcome outcome);
int ExitCode(Outcome outcome);
std::optional<Outcome> OutcomeNamed(const std::string& name);

enum class EventKind {
  Identify,  // the device answered: its geometry and what the image needs of it
  Sector,    // a sector was programmed
  End,       // the run is over (a station's port: the board's run)
  // A station's port:
  Waiting,          // for a board
  Remove,           // the board is done and waits to be taken out
  Gone,             // it was taken out
  PortUnavailable,  // the port cannot be opened now (told when the reason changes)
};

struct RunEvent {
  EventKind kind = EventKind::End;
  // Whose run it is, once the runner of many ports passes it on; empty in the run itself.
  std::string port;

  struct Identify {
    int chipId = -1;
    std::string chipName;
    uint32_t flashSize = 0;
    uint32_t sectorSize = 0;
    uint32_t sectorCount = 0;
    uint32_t imageLength = 0;
    uint32_t sectorsToProgram = 0;
    std::string chipInfo;  // the window's line for the device
    // --serial: the board's number, and its digits for dec and hex.
    std::optional<uint64_t> serial;
    std::optional<std::string> serialText;
  } identify;

  struct Sector {
    uint32_t sector = 0;
    uint32_t done = 0;
    uint32_t of = 0;
    int percent = 0;
    uint64_t bytes = 0;
    uint64_t bytesPerSecond = 0;
    double secondsLeft = 0;
    double seconds = 0;
  } sector;

  struct End {
    Outcome outcome = Outcome::Updated;
    double seconds = 0;
    uint32_t sectors = 0;
    std::optional<uint32_t> erasedOnly;  // --erase-all
    std::optional<std::string> status;   // the window's status line; none from the runner
    std::optional<uint64_t> serial;      // --serial: the board's number
    std::optional<std::string> serialText;
  } end;

  // End and PortUnavailable: what is told to the user.
  std::string message;
};

// One line without its newline, valid UTF-8 whatever the bytes of the names in it.
std::string WriteEvent(const RunEvent& event);
// The event of a line WriteEvent wrote; none for any other line.
std::optional<RunEvent> ReadEvent(const std::string& line);

// A line on stdout, flushed at once: a script or the runner of many ports
// reading the pipe sees each event when it happens.
void EmitLine(const std::string& line);

// The last event of many ports' --json: every port's run, or why none ran.
struct PortSummary {
  std::string port;
  std::optional<std::string> chipName;  // none when no device answered
  std::optional<Outcome> outcome;       // none when the port never ended a run
  uint32_t sectors = 0;
  double seconds = 0;
  // A station's counts.
  std::optional<unsigned> passed;
  std::optional<unsigned> failed;
  // --serial: the first and last number this port gave out.
  std::optional<uint64_t> firstSerial;
  std::optional<uint64_t> lastSerial;
};
std::string WriteSummary(int exitCode, const std::optional<std::string>& message,
                         const std::vector<PortSummary>& ports);

// One board's line of --log.
struct BoardRecord {
  std::string time;  // UTC, ISO 8601
  std::string host;
  std::string port;
  std::optional<int> chipId;  // the device's facts: none when it never answered
  std::optional<std::string> chipName;
  std::optional<uint32_t> flashSize;
  std::optional<uint32_t> sectorSize;
  std::string image;
  uint32_t imageSize = 0;
  uint32_t imageCrc = 0;
  std::string imageSha256;
  // none without --serial (written as null); the text only for dec and hex.
  std::optional<uint64_t> serial;
  std::optional<std::string> serialText;
  Outcome outcome = Outcome::Updated;
  uint32_t sectors = 0;
  double seconds = 0;
  std::string version;
};
std::string WriteRecord(const BoardRecord& record);

}  // namespace cli

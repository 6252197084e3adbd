// The command line: tarnwick flash | station | ports | info. It drives the
// main window on the headless backend, so the window's own logic does the
// work, and it never opens a window of the system (Qt or Win32).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "link/durations.h"
#include "production/serial_number.h"
#include "res/json.h"
#include "update/run_pace.h"

class CComboBox;
enum class CommFault;

namespace cli {

// What a script can rely on.
constexpr int CLI_EXIT_UPDATED = 0;
constexpr int CLI_EXIT_DEVICE_ERROR = 1;
constexpr int CLI_EXIT_USAGE = 2;
constexpr int CLI_EXIT_PORT = 3;
constexpr int CLI_EXIT_FILE = 4;
constexpr int CLI_EXIT_OVERFLOW = 5;
constexpr int CLI_EXIT_TIMEOUT = 6;
// Many ports: a port's process ended without its report (killed, crashed).
constexpr int CLI_EXIT_CRASHED = 7;
// Many ports: every run went as it should, but a board's record is not in --log.
constexpr int CLI_EXIT_LOG = 8;
constexpr int CLI_EXIT_INTERRUPTED = 130;

// Identify replies in a row with a geometry the tool cannot walk before a run gives up.
constexpr uint32_t CLI_UNUSABLE_REPLIES = 3;
constexpr uint32_t CLI_DEFAULT_SECTOR_SIZE = 1024;

// openFile opens the window with a file named alone (`tarnwick FILE`); its
// exit code is the program's. Without it such a word is an unknown command.
int Main(int argc, char** argv,
         const std::function<int(const std::string& file)>& openFile = nullptr,
         const std::function<int(const std::function<int()>& body)>& window = nullptr);

// Each board's serial number (--serial and the flags around it).
struct SerialOptions {
  bool enabled = false;  // --serial given
  uint64_t address = 0;
  std::string statePath;
  uint64_t start = 1;
  bool startGiven = false;  // --serial-start on the command line or in --config
  uint64_t step = 1;
  production::SerialLayout layout;
};

struct FlashOptions {
  std::string file;
  std::string port;
  std::string baud = "115200";
  std::string parity = "none";
  std::string stopBits = "1";
  double timeoutS = CLI_DEFAULT_TIMEOUT_S;
  std::string tracePath;
  bool eraseAll = false;
  bool quiet = false;
  bool json = false;
  // A station's port: how long a board must stay silent to count as taken
  // out, and whether one is in the fixture already (its process restarted).
  double goneAfterS = CLI_BOARD_GONE_S;
  bool boardPresent = false;
  // Load takes a HEX file without its end record, and text as a binary image.
  bool allowNoEof = false;
  bool binary = false;
  SerialOptions serial;
  // --expect-crc32: the file's CRC-32 as `tarnwick info` gives it.
  bool expectCrc = false;
  uint32_t expectedCrc = 0;
  // Check everything, write to no port.
  bool dryRun = false;
};
int Flash(const FlashOptions& options);
// One port of a station, run by the station in a process of its own.
int StationPort(const FlashOptions& options);

// Many ports at once (tarnwick flash with several --port, or --log) and the
// station: one child process per port, each reporting its JSON events.
struct ManyOptions {
  FlashOptions run;  // what every port's run takes; its port is unused
  std::vector<std::string> ports;
  std::string logPath;
  bool window = false;  // station: shown in a window too
};
int FlashMany(const ManyOptions& options);
// Runs body with the window's toolkit up, on this thread: body's exit code,
// or the toolkit's own when it cannot start (no display, no module).
using WindowRunner = std::function<int(const std::function<int()>& body)>;
// window is how a station shows its window; without one --window is refused.
int Station(const ManyOptions& options, const WindowRunner& window = nullptr);

int Ports(std::FILE* out);

struct InfoOptions {
  std::string file;
  uint32_t sectorSize = CLI_DEFAULT_SECTOR_SIZE;
  uint64_t flashSize = 0;  // 0: not given
  std::string imageOut;
  bool allowNoEof = false;
  bool binary = false;
};
int Info(const InfoOptions& options, std::FILE* out);

// ---- pieces the commands share, kept apart so they can be tested alone

// s without the blanks (spaces, tabs, line ends) around it.
std::string Trim(const std::string& s);
// "0-9, 12, 14-29" for ascending sector numbers.
std::string SectorRanges(const std::vector<uint32_t>& sectors);
// A port given as a link (/dev/serial/by-id/...) or a relative path: the
// device it leads to; the name as given when it leads nowhere.
std::string ResolvePort(const std::string& port);
// What two names of one port have in common, to refuse a port given twice:
// the device a link leads to (Linux); the COM name however it is written,
// com7, \\.\COM7 or COM7: (Windows).
std::string PortKey(const std::string& port);
// The first port of ports that names one given before it (PortKey), or empty.
std::string PortGivenTwice(const std::vector<std::string>& ports);
// Why a port could not be opened, from the channel's error code, the kind of
// failure and the system's text for it; settings describes the line settings
// for a refused configuration.
std::string PortProblem(const std::string& port, int lastError, CommFault fault,
                        const std::string& systemText, const std::string& settings);
// The index of the list entry whose text, without its blanks, matches value
// (ignoring case; "none" also matches "No"); -1 when none does.
int FindListEntry(const CComboBox& list, const std::string& value);
// The index into g_baudRates (serial/line_settings.h) of a --baud value, or
// -1 when it names no rate the tool can set. Every command that opens a line
// takes --baud through this, so all offer the same rates.
int ParseBaud(const std::string& value);
// Why a --baud value is refused; empty when ParseBaud takes it.
std::string BaudProblem(const std::string& value);
// Selects the rate of a --baud value in the window's Baud list, adding the
// rates above the list at the indexes their LineSettings carry; false (and
// the reason in error) when the value names no rate the tool can set.
bool ChooseBaud(CComboBox& list, const std::string& value, std::string* error);
// The entries of a list without their blanks, comma separated.
std::string ListEntries(const CComboBox& list);
// Why a file gave no image, after Load: a box has told the window's reason
// (in the window's words) or the file holds nothing.
std::string LoadProblem(const std::string& file, bool boxShown);
// The trace of one of many ports: the port's name before the extension
// ("run.trace" and /dev/ttyUSB0: "run-ttyUSB0.trace").
std::string PortTracePath(const std::string& tracePath, const std::string& port);
// What the run flags promise, checked before any port is opened: the file
// loads and has the --expect-crc32 CRC (else CLI_EXIT_FILE), the serial
// number's bytes lie blank inside the image and the state file is sound with
// a next number that fits (else CLI_EXIT_USAGE). -1 when the run may go on;
// else the exit code, the reason told on err as "tarnwick COMMAND: ...".
// Without --expect-crc32 and --serial nothing is read.
int CheckBeforeRun(const char* command, const FlashOptions& options, std::FILE* err);
// --dry-run: the checks above, the log, and every port opened and closed
// again (present and free), without a byte written; what a run would do on
// out. 0 when everything is ready, else the first failure's exit code.
int DryRun(const char* command, const ManyOptions& options, std::FILE* out, std::FILE* err);

// Seconds from t until now.
double SecondsSince(std::chrono::steady_clock::time_point t);
// Why a --timeout value is refused; empty when it is a finite number of
// seconds above 0 and at most CLI_MAX_TIMEOUT_S.
std::string TimeoutProblem(const std::string& value);

}  // namespace cli

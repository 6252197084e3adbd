// The station as its views see it: each port's board and counts, the totals,
// the serial numbers and the last failures. The supervisor of the port
// processes changes it; the terminal's table and the window only read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_event.h"

namespace cli {

enum class BoardState {
  Starting,     // its process is starting
  Waiting,      // for a board
  Flashing,
  Passed,
  Failed,
  Unavailable,  // the port cannot be opened (the adapter unplugged)
  Stopped,      // the port takes no more boards, or is started again
};

struct Fixture {
  std::string port;  // as given
  std::string note;  // what the system says of the adapter
  BoardState state = BoardState::Starting;
  // Passed or failed, and the board is still in the fixture.
  bool remove = false;
  int percent = 0;
  // The board now, or the last one: its number and its time.
  std::optional<uint64_t> serial;
  std::optional<std::string> serialText;
  double seconds = 0;
  // Failed: why; Unavailable: the port's problem; Stopped: what happened.
  std::string reason;
  unsigned passed = 0;
  unsigned failed = 0;
  std::optional<uint64_t> firstSerial;
  std::optional<uint64_t> lastSerial;
};

struct StationFailure {
  std::string time;  // local time of day, "14:02:31"
  std::string port;
  std::optional<uint64_t> serial;
  std::optional<std::string> serialText;
  std::string reason;
};

class StationModel {
 public:
  using Clock = std::chrono::steady_clock;
  // The failures kept for the list, newest first.
  static constexpr size_t kFailuresKept = 50;

  void Start(Clock::time_point at) { m_start = at; }
  size_t AddPort(const std::string& port, const std::string& note);

  // What a port's process told, or what became of the process.
  void Waiting(size_t i);
  void Identified(size_t i, std::optional<uint64_t> serial,
                  std::optional<std::string> serialText);
  void Progress(size_t i, int percent);
  // A board's end: updated is a pass, any other outcome a failure.
  void Ended(size_t i, bool passed, const std::string& reason, double seconds);
  void Remove(size_t i);
  void Unavailable(size_t i, const std::string& why);
  void Stopped(size_t i, const std::string& why);

  const std::vector<Fixture>& Ports() const { return m_ports; }
  const Fixture& Port(size_t i) const { return m_ports[i]; }
  const std::deque<StationFailure>& Failures() const { return m_failures; }
  unsigned Passed() const;
  unsigned Failed() const;
  std::optional<uint64_t> FirstSerial() const { return m_firstSerial; }
  std::optional<uint64_t> LastSerial() const { return m_lastSerial; }
  // Whether a board is being flashed on any port.
  bool AnyFlashing() const;
  double SecondsRunning(Clock::time_point now) const;
  // Boards (passed and failed) per hour since the start, of one port or all.
  double BoardsPerHour(Clock::time_point now) const;
  double BoardsPerHour(size_t i, Clock::time_point now) const;

  // The state in the terminal's words: "flashing  66%", "passed; remove the board" ...
  std::string StateText(size_t i) const;
  // "serials 1000-1041", empty while none was given out.
  std::string SerialRange(size_t i) const;
  // The same for the whole session.
  std::string SessionRange() const;
  // "passed 120   failed 3   236 boards per hour   serials 1000-1122"
  std::string Totals(Clock::time_point now) const;

 private:
  std::vector<Fixture> m_ports;
  std::deque<StationFailure> m_failures;
  std::optional<uint64_t> m_firstSerial;
  std::optional<uint64_t> m_lastSerial;
  Clock::time_point m_start{};
};

}  // namespace cli

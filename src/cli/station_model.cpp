/*
 * Keeps what is known of each port's board and derives the texts, rates and serial ranges the
 * views ask for. A board goes through Identified, Progress and Ended, Remove then marks the
 * finished one, and Waiting clears the place for the next. Pass and fail counts live in the ports
 * and are summed when asked for, while the session's serial range is kept beside them. Port
 * indexes are used unchecked, so they must come from AddPort, and nothing here locks.
 */
#include "cli/station_model.h"

#include <algorithm>

#include "cli/system.h"
#include "res/format.h"
#include "res/texts.h"

namespace cli {

size_t StationModel::AddPort(const std::string& port, const std::string& note) {
  Fixture p;
  p.port = port;
  p.note = note;
  m_ports.push_back(std::move(p));
  return m_ports.size() - 1;
}

// The counts, the port's serial range and the last board's time stay; only what belongs to the
// board itself is cleared.
void StationModel::Waiting(size_t i) {
  Fixture& p = m_ports[i];
  p.state = BoardState::Waiting;
  p.remove = false;
  p.percent = 0;
  p.serial.reset();
  p.serialText.reset();
  p.reason.clear();
}

// A number counts as given out here, before the outcome is known, so a failed board's number stays
// in the ranges. If one port reports 1001 and then another 1000, the session's range becomes
// 1000-1001.
void StationModel::Identified(size_t i, std::optional<uint64_t> serial,
                              std::optional<std::string> serialText) {
  Fixture& p = m_ports[i];
  p.state = BoardState::Flashing;
  p.remove = false;
  p.percent = 0;
  p.seconds = 0;
  p.reason.clear();
  p.serial = serial;
  p.serialText = std::move(serialText);
  if (!serial) return;
  if (!p.firstSerial) p.firstSerial = serial;
  p.lastSerial = serial;
  // Ports report in their own time: the session's range is the lowest and highest given out.
  if (!m_firstSerial || *serial < *m_firstSerial) m_firstSerial = serial;
  if (!m_lastSerial || *serial > *m_lastSerial) m_lastSerial = serial;
}

void StationModel::Progress(size_t i, int percent) { m_ports[i].percent = std::clamp(percent, 0, 100); }

// The serial stored with a failure is the one Identified left; after Waiting without Identified
// there is none. A failed board keeps its percent, so its bar stays where it stopped.
void StationModel::Ended(size_t i, bool passed, const std::string& reason, double seconds) {
  Fixture& p = m_ports[i];
  p.state = passed ? BoardState::Passed : BoardState::Failed;
  p.remove = false;
  p.seconds = seconds;
  if (passed) {
    ++p.passed;
    p.percent = 100;
    p.reason.clear();
    return;
  }
  ++p.failed;
  p.reason = reason;
  m_failures.push_front({LocalTimeOfDay(), p.port, p.serial, p.serialText, reason});
  // The newest is in front, so the 51st failure pushes the oldest out.
  if (m_failures.size() > kFailuresKept) m_failures.pop_back();
}

// Leaves the state alone so that the result stays visible; the flag lasts until the next call that
// sets a state.
void StationModel::Remove(size_t i) { m_ports[i].remove = true; }

void StationModel::Unavailable(size_t i, const std::string& why) {
  Fixture& p = m_ports[i];
  p.state = BoardState::Unavailable;
  p.remove = false;
  p.percent = 0;
  p.reason = why;
}

void StationModel::Stopped(size_t i, const std::string& why) {
  Fixture& p = m_ports[i];
  p.state = BoardState::Stopped;
  p.remove = false;
  p.reason = why;
}

unsigned StationModel::Passed() const {
  unsigned n = 0;
  for (const Fixture& p : m_ports) n += p.passed;
  return n;
}

unsigned StationModel::Failed() const {
  unsigned n = 0;
  for (const Fixture& p : m_ports) n += p.failed;
  return n;
}

bool StationModel::AnyFlashing() const {
  return std::any_of(m_ports.begin(), m_ports.end(),
                     [](const Fixture& p) { return p.state == BoardState::Flashing; });
}

double StationModel::SecondsRunning(Clock::time_point now) const {
  return std::chrono::duration<double>(now - m_start).count();
}

// 30 boards after 900 seconds give 30 / 0.25 = 120 an hour. With no time gone the rate is 0, which
// avoids a division by zero.
double StationModel::BoardsPerHour(Clock::time_point now) const {
  const double hours = SecondsRunning(now) / 3600.0;
  return hours > 0 ? static_cast<double>(Passed() + Failed()) / hours : 0.0;
}

double StationModel::BoardsPerHour(size_t i, Clock::time_point now) const {
  const double hours = SecondsRunning(now) / 3600.0;
  const Fixture& p = m_ports[i];
  return hours > 0 ? static_cast<double>(p.passed + p.failed) / hours : 0.0;
}

std::string StationModel::StateText(size_t i) const {
  const Fixture& p = m_ports[i];
  std::string text;
  switch (p.state) {
    case BoardState::Starting: return txt::kCliStateStarting.Get();
    case BoardState::Waiting: return txt::kCliStateWaitingBoard.Get();
    case BoardState::Flashing: return Format("%s %3d%%", txt::kCliStateFlashing.Get(), p.percent);
    case BoardState::Passed: text = txt::kCliStatePassed.Get(); break;
    case BoardState::Failed: text = Format(txt::kCliStateFailed, p.reason.c_str()); break;
    case BoardState::Unavailable: return Format(txt::kCliStateUnavailable, p.reason.c_str());
    case BoardState::Stopped: return p.reason;
  }
  // Only Passed and Failed get here; the other states have returned above.
  return p.remove ? Format(txt::kCliStateRemove, text.c_str()) : text;
}

namespace {

std::string RangeText(const std::optional<uint64_t>& first, const std::optional<uint64_t>& last) {
  if (!first || !last) return std::string();
  return Format(txt::kCliSerialRange, static_cast<unsigned long long>(*first),
                static_cast<unsigned long long>(*last));
}

}  // namespace

std::string StationModel::SerialRange(size_t i) const {
  return RangeText(m_ports[i].firstSerial, m_ports[i].lastSerial);
}

std::string StationModel::SessionRange() const { return RangeText(m_firstSerial, m_lastSerial); }

std::string StationModel::Totals(Clock::time_point now) const {
  std::string totals = Format(txt::kCliStationTotals, Passed(), Failed(), BoardsPerHour(now));
  const std::string range = SessionRange();
  if (!range.empty()) totals += "   " + range;
  return totals;
}

}  // namespace cli

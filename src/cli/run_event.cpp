/*
 * Turns run events, board records and the closing summary into single lines of JSON, and event
 * lines back into events. WriteEvent and ReadEvent switch on the event's kind and hand the same
 * field list a Writer or a Reader, so both directions share one set of keys. The names of kinds
 * and outcomes come from tables searched both ways. Nothing is kept between calls, and EmitLine is
 * the one function here that prints.
 */
#include "cli/run_event.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "res/format.h"
#include "res/json.h"

namespace cli {

namespace {

// Fields in the order they were always written: scripts that grep a line keep working.
using Json = nlohmann::ordered_json;

struct KindRow {
  EventKind kind;
  const char* name;
};
// Searched by kind for writing and by name for reading. A kind without a row would be written with
// an empty name, which ReadEvent refuses.
constexpr KindRow kKinds[] = {
    {EventKind::Identify, "identify"}, {EventKind::Sector, "sector"},
    {EventKind::End, "end"},           {EventKind::Waiting, "waiting"},
    {EventKind::Remove, "remove"},     {EventKind::Gone, "gone"},
    {EventKind::PortUnavailable, "port"},
};

const char* KindName(EventKind kind) {
  for (const KindRow& k : kKinds)
    if (k.kind == kind) return k.name;
  return "";
}

// Seconds to the millisecond, as a person reads them.
double Ms(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

Json Text(const std::string& text) { return ValidUtf8(text); }

Json OrNull(const std::optional<std::string>& text) {
  return text ? Text(*text) : Json(nullptr);
}

// An indent of -1 keeps the object on one line, and a newline inside a string is escaped, so
// readers can split the output at line ends.
std::string Line(const Json& j) {
  // Every string went through ValidUtf8; replacing is the fallback that never throws.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The fields of each event's facts, in the order they are written: the one
// list the writer and the reader both go by.
template <class D, class F>
void IdentifyFields(D& d, F&& field) {
  // D is const when WriteEvent passes an event and plain when ReadEvent fills one; the member's
  // type picks the overload of field.
  field("chip_id", d.chipId);
  field("chip_name", d.chipName);
  field("flash_size", d.flashSize);
  field("sector_size", d.sectorSize);
  field("sector_count", d.sectorCount);
  field("image_length", d.imageLength);
  field("sectors_to_program", d.sectorsToProgram);
  field("chip_info", d.chipInfo);
  field("serial", d.serial);
  field("serial_text", d.serialText);
}
template <class D, class F>
void SectorFields(D& d, F&& field) {
  field("sector", d.sector);
  field("done", d.done);
  field("of", d.of);
  field("percent", d.percent);
  field("bytes", d.bytes);
  field("bytes_per_second", d.bytesPerSecond);
  field("seconds_left", d.secondsLeft);
  field("seconds", d.seconds);
}
// After the outcome and its exit code.
template <class D, class F>
void EndFields(D& d, F&& field) {
  field("seconds", d.seconds);
  field("sectors", d.sectors);
  field("erased_only", d.erasedOnly);
  field("status", d.status);
  field("serial", d.serial);
  field("serial_text", d.serialText);
}

// Puts a field into a line: names made valid UTF-8, seconds to the millisecond.
class Writer {
 public:
  explicit Writer(Json& j) : m_j(j) {}
  void operator()(const char* key, const std::string& v) const { m_j[key] = Text(v); }
  // 1.23456 is written as 1.235. Being no template, this overload is taken for a double ahead of
  // the general one below.
  void operator()(const char* key, double v) const { m_j[key] = Ms(v); }
  template <class T>
  void operator()(const char* key, const std::optional<T>& v) const {
    // An unset field leaves no key at all. A set one goes back through the overloads, so text is
    // still made valid and a double still rounded.
    if (v) (*this)(key, *v);
  }
  template <class T>
  void operator()(const char* key, const T& v) const {
    m_j[key] = v;
  }

 private:
  Json& m_j;
};

// Takes a field from a line; one missing or of another type keeps its default.
class Reader {
 public:
  explicit Reader(const Json& j) : m_j(j) {}
  void operator()(const char* key, std::string& v) const {
    const auto it = m_j.find(key);
    if (it != m_j.end() && it->is_string()) v = it->get<std::string>();
  }
  template <class T>
  void operator()(const char* key, std::optional<T>& v) const {
    const auto it = m_j.find(key);
    if (it == m_j.end() || it->is_string() != std::is_same<T, std::string>::value) return;
    T value{};
    (*this)(key, value);
    v = value;
  }
  // Whole: a serial number may lie beyond what a double holds exactly.
  void operator()(const char* key, uint64_t& v) const {
    const auto it = m_j.find(key);
    // By way of a double, 9007199254740993 would come back as 9007199254740992. A number written
    // as 5.0 is parsed as floating point and passed over.
    if (it != m_j.end() && it->is_number_unsigned()) v = it->get<uint64_t>();
  }
  template <class T>
  void operator()(const char* key, T& v) const {
    const auto it = m_j.find(key);
    if (it == m_j.end() || !it->is_number()) return;
    // For a whole-number field the cast drops the fraction, so 3.7 gives 3, while -1 for an
    // unsigned count changes nothing.
    const double n = it->get<double>();
    // Counts are never negative: such a number keeps the default.
    if (std::is_floating_point<T>::value || std::is_signed<T>::value || n >= 0)
      v = static_cast<T>(n);
  }

 private:
  const Json& m_j;
};

}  // namespace

const char* OutcomeName(Outcome outcome) {
  for (const OutcomeRow& o : kOutcomes)
    if (o.outcome == outcome) return o.name;
  return "";
}

int ExitCode(Outcome outcome) {
  for (const OutcomeRow& o : kOutcomes)
    if (o.outcome == outcome) return o.exitCode;
  return CLI_EXIT_CRASHED;
}

std::optional<Outcome> OutcomeNamed(const std::string& name) {
  for (const OutcomeRow& o : kOutcomes)
    if (name == o.name) return o.outcome;
  return std::nullopt;
}

std::string WriteEvent(const RunEvent& e) {
  Json j;
  if (!e.port.empty()) j["port"] = Text(e.port);
  j["event"] = KindName(e.kind);
  const Writer field(j);
  switch (e.kind) {
    case EventKind::Identify:
      IdentifyFields(e.identify, field);
      break;
    case EventKind::Sector:
      SectorFields(e.sector, field);
      break;
    case EventKind::End:
      // The outcome is an enum and has to be turned into a name, so it stays out of EndFields. The
      // exit code follows from it, and ReadEvent takes only the name.
      j["outcome"] = OutcomeName(e.end.outcome);
      j["exit_code"] = ExitCode(e.end.outcome);
      EndFields(e.end, field);
      field("message", e.message);
      break;
    case EventKind::PortUnavailable:
      j["state"] = "unavailable";
      field("message", e.message);
      break;
    case EventKind::Waiting:
    case EventKind::Remove:
    case EventKind::Gone:
      break;
  }
  return Line(j);
}

std::optional<RunEvent> ReadEvent(const std::string& line) {
  // With exceptions off, text that is not JSON gives a discarded value. That is no object either,
  // so the one test below turns away both it and valid JSON such as a bare number.
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const Reader field(j);
  RunEvent e;
  std::string kind;
  field("event", kind);
  const KindRow* row = nullptr;
  // A line without an event leaves kind empty, which matches no row. A summary line is turned away
  // here too, as its name is not in the table.
  for (const KindRow& k : kKinds)
    if (kind == k.name) row = &k;
  if (row == nullptr) return std::nullopt;
  e.kind = row->kind;
  field("port", e.port);
  switch (e.kind) {
    case EventKind::Identify:
      IdentifyFields(e.identify, field);
      break;
    case EventKind::Sector:
      SectorFields(e.sector, field);
      break;
    case EventKind::End: {
      // An end that names no outcome of ours is no report.
      std::string name;
      field("outcome", name);
      const std::optional<Outcome> outcome = OutcomeNamed(name);
      if (!outcome) return std::nullopt;
      e.end.outcome = *outcome;
      EndFields(e.end, field);
      field("message", e.message);
      break;
    }
    case EventKind::PortUnavailable:
      field("message", e.message);
      break;
    case EventKind::Waiting:
    case EventKind::Remove:
    case EventKind::Gone:
      break;
  }
  return e;
}

void EmitLine(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  // Output to a pipe is usually buffered in blocks; without the flush a reader would get the lines
  // late and in bunches.
  std::fflush(stdout);
}

std::string WriteSummary(int exitCode, const std::optional<std::string>& message,
                         const std::vector<PortSummary>& ports) {
  Json j;
  j["event"] = "summary";
  j["exit_code"] = exitCode;
  if (message) j["message"] = Text(*message);
  // Set before the loop so that a run without ports still writes the key, with an empty list.
  j["ports"] = Json::array();
  for (const PortSummary& p : ports) {
    Json one;
    one["port"] = Text(p.port);
    one["chip_name"] = OrNull(p.chipName);
    // A port without an outcome gets an empty name and, below, the code -1.
    one["outcome"] = p.outcome ? OutcomeName(*p.outcome) : "";
    one["exit_code"] = p.outcome ? ExitCode(*p.outcome) : -1;
    one["sectors"] = p.sectors;
    one["seconds"] = Ms(p.seconds);
    if (p.passed) one["passed"] = *p.passed;
    if (p.failed) one["failed"] = *p.failed;
    if (p.firstSerial) one["first_serial"] = *p.firstSerial;
    if (p.lastSerial) one["last_serial"] = *p.lastSerial;
    j["ports"].push_back(std::move(one));
  }
  return Line(j);
}

std::string WriteRecord(const BoardRecord& r) {
  Json j;
  j["time"] = Text(r.time);
  j["host"] = Text(r.host);
  j["port"] = Text(r.port);
  // Both branches are made Json because a conditional needs one common type. Unknown facts are
  // written as null, so their keys are in each record; only serial_text is left out when unset.
  j["chip_id"] = r.chipId ? Json(*r.chipId) : Json(nullptr);
  j["chip_name"] = OrNull(r.chipName);
  j["flash_size"] = r.flashSize ? Json(*r.flashSize) : Json(nullptr);
  j["sector_size"] = r.sectorSize ? Json(*r.sectorSize) : Json(nullptr);
  j["image"] = Text(r.image);
  j["image_size"] = r.imageSize;
  // Written as text of eight hex digits with leading zeros: 0x1a2b becomes 00001a2b.
  j["image_crc32"] = Format("%08x", r.imageCrc);
  j["image_sha256"] = Text(r.imageSha256);
  j["serial"] = r.serial ? Json(*r.serial) : Json(nullptr);
  if (r.serialText) j["serial_text"] = Text(*r.serialText);
  j["outcome"] = OutcomeName(r.outcome);
  j["exit_code"] = ExitCode(r.outcome);
  j["sectors"] = r.sectors;
  j["seconds"] = Ms(r.seconds);
  j["version"] = Text(r.version);
  return Line(j);
}

}  // namespace cli

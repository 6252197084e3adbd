#include "cli/run_event.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

std::string Line(const Json& j) {
  // Every string went through ValidUtf8; replacing is the fallback that never throws.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Fields of an event read back; a missing or mistyped one reads as its fallback.
class Fields {
 public:
  explicit Fields(const Json& j) : m_j(j) {}
  std::string Str(const char* key) const {
    const auto it = m_j.find(key);
    return it != m_j.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  std::optional<std::string> OptStr(const char* key) const {
    const auto it = m_j.find(key);
    if (it == m_j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  double Num(const char* key, double fallback = 0) const {
    const auto it = m_j.find(key);
    return it != m_j.end() && it->is_number() ? it->get<double>() : fallback;
  }
  uint32_t U32(const char* key) const {
    const double v = Num(key);
    return v > 0 && v <= 4294967295.0 ? static_cast<uint32_t>(v) : 0;
  }
  std::optional<uint32_t> OptU32(const char* key) const {
    if (!m_j.contains(key) || !m_j[key].is_number()) return std::nullopt;
    return U32(key);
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
  switch (e.kind) {
    case EventKind::Identify: {
      const RunEvent::Identify& d = e.identify;
      j["chip_id"] = d.chipId;
      j["chip_name"] = Text(d.chipName);
      j["flash_size"] = d.flashSize;
      j["sector_size"] = d.sectorSize;
      j["sector_count"] = d.sectorCount;
      j["image_length"] = d.imageLength;
      j["sectors_to_program"] = d.sectorsToProgram;
      j["chip_info"] = Text(d.chipInfo);
      break;
    }
    case EventKind::Sector: {
      const RunEvent::Sector& s = e.sector;
      j["sector"] = s.sector;
      j["done"] = s.done;
      j["of"] = s.of;
      j["percent"] = s.percent;
      j["bytes"] = s.bytes;
      j["bytes_per_second"] = static_cast<uint64_t>(std::llround(std::max(0.0, s.bytesPerSecond)));
      j["seconds_left"] = Ms(s.secondsLeft);
      j["seconds"] = Ms(s.seconds);
      break;
    }
    case EventKind::End: {
      const RunEvent::End& d = e.end;
      j["outcome"] = OutcomeName(d.outcome);
      j["exit_code"] = ExitCode(d.outcome);
      j["seconds"] = Ms(d.seconds);
      j["sectors"] = d.sectors;
      if (d.erasedOnly) j["erased_only"] = *d.erasedOnly;
      if (d.status) j["status"] = Text(*d.status);
      j["message"] = Text(e.message);
      break;
    }
    case EventKind::PortUnavailable:
      j["state"] = "unavailable";
      j["message"] = Text(e.message);
      break;
    case EventKind::Waiting:
    case EventKind::Remove:
    case EventKind::Gone:
      break;
  }
  return Line(j);
}

std::optional<RunEvent> ReadEvent(const std::string& line) {
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const Fields f(j);
  RunEvent e;
  const std::string kind = f.Str("event");
  const KindRow* row = nullptr;
  for (const KindRow& k : kKinds)
    if (kind == k.name) row = &k;
  if (row == nullptr) return std::nullopt;
  e.kind = row->kind;
  e.port = f.Str("port");
  switch (e.kind) {
    case EventKind::Identify: {
      RunEvent::Identify& d = e.identify;
      d.chipId = static_cast<int>(f.Num("chip_id", -1));
      d.chipName = f.Str("chip_name");
      d.flashSize = f.U32("flash_size");
      d.sectorSize = f.U32("sector_size");
      d.sectorCount = f.U32("sector_count");
      d.imageLength = f.U32("image_length");
      d.sectorsToProgram = f.U32("sectors_to_program");
      d.chipInfo = f.Str("chip_info");
      break;
    }
    case EventKind::Sector: {
      RunEvent::Sector& s = e.sector;
      s.sector = f.U32("sector");
      s.done = f.U32("done");
      s.of = f.U32("of");
      s.percent = static_cast<int>(f.Num("percent"));
      s.bytes = static_cast<uint64_t>(std::max(0.0, f.Num("bytes")));
      s.bytesPerSecond = f.Num("bytes_per_second");
      s.secondsLeft = f.Num("seconds_left");
      s.seconds = f.Num("seconds");
      break;
    }
    case EventKind::End: {
      // An end that names no outcome of ours is no report.
      const std::optional<Outcome> outcome = OutcomeNamed(f.Str("outcome"));
      if (!outcome) return std::nullopt;
      RunEvent::End& d = e.end;
      d.outcome = *outcome;
      d.seconds = f.Num("seconds");
      d.sectors = f.U32("sectors");
      d.erasedOnly = f.OptU32("erased_only");
      d.status = f.OptStr("status");
      e.message = f.Str("message");
      break;
    }
    case EventKind::PortUnavailable:
      e.message = f.Str("message");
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
  std::fflush(stdout);
}

std::string WriteSummary(int exitCode, const std::optional<std::string>& message,
                         const std::vector<PortSummary>& ports) {
  Json j;
  j["event"] = "summary";
  j["exit_code"] = exitCode;
  if (message) j["message"] = Text(*message);
  j["ports"] = Json::array();
  for (const PortSummary& p : ports) {
    Json one;
    one["port"] = Text(p.port);
    one["chip_name"] = OrNull(p.chipName);
    one["outcome"] = p.outcome ? OutcomeName(*p.outcome) : "";
    one["exit_code"] = p.outcome ? ExitCode(*p.outcome) : -1;
    one["sectors"] = p.sectors;
    one["seconds"] = Ms(p.seconds);
    if (p.passed) one["passed"] = *p.passed;
    if (p.failed) one["failed"] = *p.failed;
    j["ports"].push_back(std::move(one));
  }
  return Line(j);
}

std::string WriteRecord(const BoardRecord& r) {
  Json j;
  j["time"] = Text(r.time);
  j["host"] = Text(r.host);
  j["port"] = Text(r.port);
  j["chip_id"] = r.chipId ? Json(*r.chipId) : Json(nullptr);
  j["chip_name"] = OrNull(r.chipName);
  j["flash_size"] = r.flashSize ? Json(*r.flashSize) : Json(nullptr);
  j["sector_size"] = r.sectorSize ? Json(*r.sectorSize) : Json(nullptr);
  j["image"] = Text(r.image);
  j["image_size"] = r.imageSize;
  j["image_crc32"] = Format("%08x", r.imageCrc);
  j["outcome"] = OutcomeName(r.outcome);
  j["exit_code"] = ExitCode(r.outcome);
  j["sectors"] = r.sectors;
  j["seconds"] = Ms(r.seconds);
  j["version"] = Text(r.version);
  return Line(j);
}

}  // namespace cli

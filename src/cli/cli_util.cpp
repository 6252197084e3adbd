// Small pieces of the command line that need no window.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "gui/afx.h"
#include "res/format.h"
#include "base/path.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "serial/line_settings.h"

namespace cli {

namespace {

// Folds only A to Z, so the result does not depend on the locale and bytes outside ASCII pass
// through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// Strips blanks at both ends and keeps those inside. Text made of blanks alone gives an empty
// string.
std::string Trim(const std::string& s) {
  static const char kBlank[] = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(kBlank);
  // With nothing but blanks b is npos, and substr would throw on it.
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(kBlank);
  return s.substr(b, e - b + 1);
}

// Joins runs of consecutive numbers: 3, 4, 5, 9 gives "3-5, 9". Nothing is sorted here, so the
// caller passes ascending numbers; a repeated number starts a new entry, and an empty list gives
// empty text.
std::string SectorRanges(const std::vector<uint32_t>& sectors) {
  std::string out;
  for (size_t i = 0; i < sectors.size();) {
    size_t j = i;
    while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(sectors[i]);
    if (j > i) out += "-" + std::to_string(sectors[j]);
    i = j + 1;
  }
  return out;
}

// Gives the index in the rate table, negative when the text is refused. Callers test only the
// sign.
int ParseBaud(const std::string& value) {
  const std::string v = Trim(value);
  // Digits are checked first because strtoul alone would take a sign or stop quietly at a letter.
  // Nine digits reach 999999999 at most, which fits 32 bits, so the conversion cannot overflow.
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return -1;
  return BaudIndexOfRate(static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)));
}

std::string BaudProblem(const std::string& value) {
  if (ParseBaud(value) >= 0) return std::string();
  return Format(txt::kCliBaudNotOffered, value.c_str(), BaudRateList());
}

// On refusal the list keeps its entries and selection; on success *error is not touched.
bool ChooseBaud(CComboBox& list, const std::string& value, std::string* error) {
  const int index = ParseBaud(value);
  if (index < 0) {
    *error = BaudProblem(value);
    return false;
  }
  // The window's list ends at 115200; a LineSettings takes the entry's index
  // as the rate's, so the faster rates go in at theirs.
  for (int i = list.GetCount(); i < static_cast<int>(BAUD_RATE_COUNT); ++i)
    list.InsertString(i, std::to_string(g_baudRates[i]));
  // The index belongs to the rate table and fits the list only after the loop has filled it up. A
  // second call finds the list full and inserts nothing.
  list.SetCurSel(index);
  return true;
}

// The fault picks the message. Faults without a text of their own leave the switch and share the
// general message at the end.
std::string PortProblem(const std::string& port, int lastError, CommFault fault,
                        const std::string& systemText, const std::string& settings) {
  const char* p = port.c_str();
  switch (fault) {
    case CommFault::SettingsRefused:
      return Format(txt::kCliPortSettings, p, settings.c_str());
    case CommFault::Busy:
      return Format(txt::kCliPortBusy, p);
    case CommFault::Missing:
      return Format(txt::kCliPortMissing, p);
    case CommFault::PermissionDenied:
      return Format(txt::kCliPortDenied, p);
    case CommFault::NameTooLong:
      return Format(txt::kCliPortNameLong, p);
    case CommFault::NotSerial:
      return Format(txt::kCliPortNotSerial, p);
    case CommFault::None:
      // A refused configuration the system gave no word on.
      if (lastError == COMM_ERR_CONFIG) return Format(txt::kCliPortSettings, p, settings.c_str());
      break;
    case CommFault::IoError:
    case CommFault::HungUp:
    case CommFault::Other:
      break;
  }
  // The system's own words win; the text for lastError stands in when there are none.
  const char* why = systemText.empty() ? CommErrorText(lastError) : systemText.c_str();
  return Format(txt::kCliPortOther, p, why);
}

// For a load that left no image. Opening the file again separates a file that cannot be opened
// from one whose content was turned down; for the latter, boxShown tells whether the window had
// objected or just found no data.
std::string LoadProblem(const std::string& file, bool boxShown) {
  const char* f = file.c_str();
  // Opened as Load opens it, only to learn why.
  CFile probe;
  CFileException e(CFileException::none, 0, file);
  if (!probe.Open(file, CFile::modeRead | CFile::typeBinary, &e)) {
    if (e.m_cause == CFileException::notRegularFile) return Format(txt::kCliLoadNotRegular, f);
    if (e.m_cause == CFileException::accessDenied) return Format(txt::kCliLoadDenied, f);
    return Format(txt::kCliLoadFailed, f, std::strerror(e.m_lOsError));
  }
  if (!boxShown) return Format(txt::kCliNoData, f);
  return Format(txt::kCliLoadRefused, f);
}

// Case and outer blanks are ignored on both sides, and the first match wins; -1 means no entry
// fits.
int FindListEntry(const CComboBox& list, const std::string& value) {
  std::string want = Lower(Trim(value));
  // Lets " None " find an entry that reads "No".
  if (want == "none") want = "no";
  for (int i = 0; i < list.GetCount(); ++i)
    if (Lower(Trim(list.ItemText(i))) == want) return i;
  return -1;
}

// Compares by PortKey, so two spellings with one key count as the same port. Returns the later of
// the pair as it was typed, or empty text when all differ.
std::string PortGivenTwice(const std::vector<std::string>& ports) {
  for (size_t i = 0; i < ports.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (PortKey(ports[i]) == PortKey(ports[j])) return ports[i];
  return std::string();
}

std::string ListEntries(const CComboBox& list) {
  std::string out;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (i) out += ", ";
    out += Trim(list.ItemText(i));
  }
  return out;
}

// Gives each port its own trace by putting its name before the extension: "logs/run.txt" and
// "/dev/ttyUSB0" give "logs/run-ttyUSB0.txt".
std::string PortTracePath(const std::string& tracePath, const std::string& port) {
  std::string name;
  for (char c : FileNameOf(port)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
  }
  // A port name that is empty or only dots would say nothing in a file name, so a fixed word
  // replaces it.
  if (name.empty() || name == "." || name == "..") name = "port";
  const std::string file = FileNameOf(tracePath);
  // The file name is the tail of the path, so what is left keeps its separator and can be joined
  // as it is.
  const std::string folder = tracePath.substr(0, tracePath.size() - file.size());
  const size_t dot = file.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension: ".trace" becomes
  // ".trace-ttyUSB0".
  if (dot == std::string::npos || dot == 0) return folder + file + "-" + name;
  return folder + file.substr(0, dot) + "-" + name + file.substr(dot);
}

// The steady clock keeps the result right when the system's time is set meanwhile.
double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Empty text means the value is accepted. The whole text must be a number, so "5s" is refused at
// the "s".
std::string TimeoutProblem(const std::string& value) {
  const char* text = value.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it; an old ERANGE would refuse a good
  // value.
  errno = 0;
  const double v = std::strtod(text, &end);
  // The negated test also refuses NaN, for which every comparison is false.
  const bool ok = !value.empty() && end != nullptr && *end == '\0' && errno != ERANGE &&
                  std::isfinite(v) && v > 0 && v <= CLI_MAX_TIMEOUT_S;
  return ok ? std::string() : Format(txt::kCliBadTimeout, text, CLI_MAX_TIMEOUT_S);
}

}  // namespace cli

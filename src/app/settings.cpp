/*
 * Turns the window's settings into line-based text and back, and leaves the disk to settings_io.
 * Writing and reading walk the same key table, so a value returns to the member it came from. A
 * text with broken structure yields no settings at all, while a single over-long value is just
 * skipped.
 */
#include "app/settings.h"


namespace {

// The first line names the file's kind and layout; the last one says the
// file is whole.
constexpr char kHeader[] = "tarnwick window settings 1";
constexpr char kEnd[] = "end";

struct Key {
  const char* name;
  std::string WindowSettings::*value;
};
// A new setting needs a row here and a term in WindowSettings::operator==, or SaveWindowSettings
// misses its changes.
constexpr Key kKeys[] = {
    {"folder", &WindowSettings::folder},  {"port", &WindowSettings::port},
    {"baud", &WindowSettings::baud},      {"parity", &WindowSettings::parity},
    {"stop_bits", &WindowSettings::stopBits}, {"file", &WindowSettings::file},
};

bool Storable(const std::string& v) {
  // The explicit length 3 keeps the NUL in the set; the bare literal would end before it.
  return v.size() <= kSettingValueMax && v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::string FormatSettings(const WindowSettings& s) {
  std::string text = std::string(kHeader) + "\n";
  for (const Key& k : kKeys) {
    const std::string& v = s.*k.value;
    if (!v.empty() && Storable(v)) text += std::string(k.name) + "=" + v + "\n";
  }
  return text + kEnd + "\n";
}

std::optional<WindowSettings> ParseSettings(const std::string& text) {
  if (text.size() > kSettingsFileMax || text.find('\0') != std::string::npos) return std::nullopt;
  WindowSettings s;
  size_t at = 0;
  bool header = false;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return std::nullopt;  // cut short in a line
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // edited on Windows
    if (!header) {
      if (line != kHeader) return std::nullopt;
      header = true;
      continue;
    }
    if (line == kEnd) return at == text.size() ? std::optional<WindowSettings>(s) : std::nullopt;
    // Splits at the first '=', so "folder=/a=b" gives the value "/a=b".
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    const std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() > kSettingValueMax) continue;
    // A repeated key's last value wins. The move relies on the table's names being distinct.
    for (const Key& k : kKeys)
      if (name == k.name) s.*k.value = std::move(value);
  }
  return std::nullopt;  // no end line: cut short
}

std::optional<WindowSettings> LoadSettings(const std::string& path) {
  std::string text;
  // A file over the limit can still read successfully; ParseSettings then refuses it by size.
  if (path.empty() || !settings_io::ReadSmallFile(path, kSettingsFileMax, text)) return std::nullopt;
  return ParseSettings(text);
}

bool SaveSettings(const std::string& path, const WindowSettings& s, std::string* why) {
  return settings_io::WriteFileAtomically(path, FormatSettings(s), why);
}

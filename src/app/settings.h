// What the window remembers between starts: the last file loaded (its folder
// and name) and the port settings of the last run. Only the application's window
// uses them; the command line neither reads nor writes them, so a script's
// run depends on its flags alone.
#pragma once

#include <optional>
#include <string>

#include "res/language.h"

struct WindowSettings {
  std::string folder;  // of the last file loaded
  // The lists' entries, as they read (without the padding of the lists).
  std::string port;
  std::string baud;
  std::string parity;
  std::string stopBits;
  std::string file;  // the last file's name, offered again by Load (never loaded by itself)
  bool operator==(const WindowSettings& o) const {
    return folder == o.folder && port == o.port && baud == o.baud && parity == o.parity &&
           stopBits == o.stopBits && file == o.file;
  }
  bool operator!=(const WindowSettings& o) const { return !(*this == o); }
};

// A longer value is refused (read as not set); a larger file is not ours.
constexpr size_t kSettingValueMax = 4096;
constexpr size_t kSettingsFileMax = 64 * 1024;
// The file's name in the settings folder.
inline constexpr char kSettingsFileName[] = "window.conf";

// The file's text. A value that would not read back (a line break, a NUL,
// too long) is left out.
std::string FormatSettings(const WindowSettings& s);
// The settings a file's text holds; nothing for a text that is not a whole
// settings file of this tool (another program's, cut short, damaged). Keys
// it does not know are skipped, over-long values refused one by one.
std::optional<WindowSettings> ParseSettings(const std::string& text);

// Where this user's settings live: Linux $XDG_CONFIG_HOME/tarnwick (when it
// is an absolute path, else ~/.config/tarnwick), Windows %APPDATA%\Tarnwick;
// "" when the environment names no such folder. One implementation per system.
std::string SettingsFolder(const txt::EnvLookup& env);
// The settings file in that folder ("" without one), from the process's environment.
std::string UserSettingsFile();

// The settings in a file; nothing when it is missing, unreadable, no regular
// file, larger than kSettingsFileMax or not a settings file.
std::optional<WindowSettings> LoadSettings(const std::string& path);
// Writes the file whole or not at all: the folder is made when missing, the
// text goes into a temporary file beside it, to the disk, and is renamed over
// the old one. False, with why, when any step failed (nothing is left behind).
bool SaveSettings(const std::string& path, const WindowSettings& s, std::string* why);

// The system's part (settings_posix.cpp, settings_win32.cpp).
namespace settings_io {
// At most max + 1 bytes of a regular file; false when it cannot be read.
bool ReadSmallFile(const std::string& path, size_t max, std::string& out);
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* why);
}  // namespace settings_io

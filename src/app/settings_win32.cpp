// Settings on Windows: the user's roaming application data, and the file
// replaced by MoveFileEx.
#include <cstdio>
#include <cwchar>
#include <io.h>
#include <stdlib.h>

#include <string>

#include "app/settings.h"
#include "base/platform.h"
#include "base/text_win32.h"

namespace {

using gui::Utf8FromWide;
using gui::WideFromUtf8;

// Locates the settings file under APPDATA, and reads and replaces files whose UTF-8 paths are
// widened for the system calls. An empty path means no folder was found. Writing fills a temporary
// file, then renames it over the target; a failure returns false with the reason in why, unless
// that is null.
bool Fail(std::string* why, const std::string& what) {
  if (why != nullptr) *why = what + ": " + gui::SystemErrorText(::GetLastError());
  return false;
}

}  // namespace

std::string SettingsFolder(const txt::EnvLookup& env) {
  const char* appData = env("APPDATA");
  // Unset and empty count alike; otherwise the path would start at the drive's root.
  if (appData == nullptr || appData[0] == '\0') return std::string();
  return std::string(appData) + "\\Tarnwick";
}

std::string UserSettingsFile() {
  // The environment in UTF-8: the ANSI code page cannot name every user's folder.
  std::string value;
  // value sits outside the lambda because the returned pointer must stay valid until
  // SettingsFolder has copied the text.
  const std::string folder = SettingsFolder([&value](const char* name) -> const char* {
    const wchar_t* w = ::_wgetenv(WideFromUtf8(name).c_str());
    if (w == nullptr) return nullptr;
    value = Utf8FromWide(w, std::wcslen(w));
    return value.c_str();
  });
  return folder.empty() ? std::string() : folder + "\\" + kSettingsFileName;
}

namespace settings_io {

// A file longer than max still returns true, with out longer than max: for 10000, reading stops at
// 12288 bytes. The caller must compare the size.
bool ReadSmallFile(const std::string& path, size_t max, std::string& out) {
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::FILE* f = ::_wfopen(WideFromUtf8(path).c_str(), L"rb");
  if (f == nullptr) return false;
  out.clear();
  char buf[4096];
  size_t n = 0;
  while (out.size() <= max && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* why) {
  const size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos) {
    const std::wstring folder = WideFromUtf8(path.substr(0, sep));
    // Only the last folder is created; its parents must exist.
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return Fail(why, path.substr(0, sep));
  }
  // The process id keeps two writing processes apart, and the shared folder keeps the rename on
  // one volume.
  const std::string temp = path + "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
  const std::wstring wideTemp = WideFromUtf8(temp);
  std::FILE* f = ::_wfopen(wideTemp.c_str(), L"wb");
  if (f == nullptr) return Fail(why, temp);
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // On the disk before the name points at it.
  ok = ok && std::fflush(f) == 0 && ::_commit(::_fileno(f)) == 0;
  // fclose comes first so that the file is closed even after a failed write.
  ok = std::fclose(f) == 0 && ok;
  if (ok && ::MoveFileExW(wideTemp.c_str(), WideFromUtf8(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // Called before DeleteFileW, which can change the last error.
  Fail(why, path);
  ::DeleteFileW(wideTemp.c_str());
  return false;
}

}  // namespace settings_io

// Where the settings live on Windows, and the file replaced whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/platform.h"

namespace {

// Only the first five members are given, so the last keeps its default and the round trip covers
// an unset value as well.
const WindowSettings kSettings{"C:\\Firmware", "COM7", "57600", "Even", "2"};

// Lists the names in a folder, sorted, because the search returns them in whatever order the file
// system keeps. A folder that cannot be searched gives an empty list, the same as an empty one.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE h = ::FindFirstFileA((folder + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(h, &found));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsFolder, TheUsersRoamingApplicationData) {
  struct Case {
    const char* appData;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\Users\\ana\\AppData\\Roaming", "C:\\Users\\ana\\AppData\\Roaming\\Tarnwick"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appData ? c.appData : "(unset)");
    // The lambda answers whatever variable name it is asked for; null stands for an unset
    // variable, as with getenv.
    EXPECT_EQ(SettingsFolder([&](const char*) { return c.appData; }), c.folder);
  }
}

TEST(SettingsFile, WrittenWholeReplacedAndRefusedWhereNoFolderCanBeMade) {
  char temp[MAX_PATH];
  ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
  // The process id keeps test programs running at the same time apart. If the folder is left over
  // from before, CreateDirectoryA fails and the test stops here.
  const std::string top = std::string(temp) + "tw-settings-" + std::to_string(::GetCurrentProcessId());
  ASSERT_TRUE(::CreateDirectoryA(top.c_str(), nullptr));
  const std::string folder = top + "\\Tarnwick";
  const std::string file = folder + "\\window.conf";
  std::string why;
  // The Tarnwick folder does not exist yet, so the first save has to make it.
  ASSERT_TRUE(SaveSettings(file, kSettings, &why)) << why;
  // The exact list also proves that no temporary file stays behind.
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"window.conf"});
  EXPECT_EQ(LoadSettings(file), kSettings);
  WindowSettings next = kSettings;
  next.port = "COM12";
  ASSERT_TRUE(SaveSettings(file, next, &why)) << why;
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"window.conf"});
  EXPECT_EQ(LoadSettings(file), next);

  // Here the parent of Tarnwick is absent too: one missing folder level is made, two are not.
  EXPECT_FALSE(SaveSettings(top + "\\missing\\Tarnwick\\window.conf", kSettings, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(LoadSettings(top + "\\missing\\Tarnwick\\window.conf"));
  EXPECT_FALSE(LoadSettings(folder));  // a folder is no settings file

  ::DeleteFileA(file.c_str());
  ::RemoveDirectoryA(folder.c_str());
  ::RemoveDirectoryA(top.c_str());
}

}  // namespace

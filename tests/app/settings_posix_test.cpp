// Where the settings live on Linux, how the file is written, and the window
// that restores them at start and keeps them.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/settings.h"
#include "res/texts.h"
#include "serial/linux/port_discovery_linux.h"
#include "support/file_access.h"
#include "support/pty_pair.h"
#include "support/scoped_env.h"
#include "support/window_fixture.h"

namespace fs = std::filesystem;

namespace {

class Folder {
 public:
  Folder() {
    // mkdtemp writes the unique name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/twsXXXXXX";
    path = ::mkdtemp(name);
  }
  ~Folder() {
    // Errors are collected here and dropped: an exception leaving a destructor would end the whole
    // test program.
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string path;
};

// Names in sorted order, because a directory is listed in no fixed order. A folder that does not
// exist gives an empty list, just like an empty folder.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Byte for byte, without newline translation. A missing file reads as an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // caller reads it back.
  std::ofstream(path, std::ios::binary) << text;
}

// In order: folder, port, baud, parity, stop bits, file name. The empty file name makes the round
// trips below cover an empty field. The port need not exist, since these values are only saved and
// loaded.
const WindowSettings kSettings{"/srv/firmware", "/dev/ttyUSB3", "57600", "Even", "2", ""};

TEST(SettingsFolder, XdgConfigHomeWhenAbsoluteElseTheHomesConfigFolder) {
  struct Case {
    const char* config;
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/etc/xdg-user", "/home/ana", "/etc/xdg-user/tarnwick"},
      {"relative/config", "/home/ana", "/home/ana/.config/tarnwick"},
      {"", "/home/ana", "/home/ana/.config/tarnwick"},
      {nullptr, "/home/ana", "/home/ana/.config/tarnwick"},
      {nullptr, nullptr, ""},
      {nullptr, "not/absolute", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config ? c.config : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    // A null pointer plays an unset variable, as getenv returns it. The map's at() throws for a
    // name it lacks, so asking for a variable other than these two fails the case.
    const std::map<std::string, const char*> env = {{"XDG_CONFIG_HOME", c.config}, {"HOME", c.home}};
    EXPECT_EQ(SettingsFolder([&](const char* name) { return env.at(name); }), c.folder);
  }
  // UserSettingsFile takes no lookup function, so this last check needs the real environment
  // changed.
  const ScopedEnv config("XDG_CONFIG_HOME", "/nowhere/cfg");
  EXPECT_EQ(UserSettingsFile(), "/nowhere/cfg/tarnwick/window.conf");
}

TEST(SettingsFile, WrittenWholeIntoFoldersMadeForItWithNoTemporaryFileLeft) {
  Folder top;
  const std::string folder = top.path + "/home/.config/tarnwick";
  const std::string file = folder + "/window.conf";
  std::string why;
  ASSERT_TRUE(SaveSettings(file, kSettings, &why)) << why;
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"window.conf"});
  EXPECT_EQ(LoadSettings(file), kSettings);
  // Private to the user, as the folders made for it.
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second save meets an existing file. It must replace the contents and again leave a single
  // entry in the folder.
  WindowSettings next = kSettings;
  next.port = "/dev/ttyACM0";
  ASSERT_TRUE(SaveSettings(file, next, &why)) << why;
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"window.conf"});
  EXPECT_EQ(LoadSettings(file), next);
}

TEST(SettingsFile, AFolderThatCannotBeWrittenFailsTheSaveAndKeepsTheOldFile) {
  Folder top;
  // A file where a folder should be: refused to anyone, root included.
  WriteText(top.path + "/plain", "x");
  std::string why;
  EXPECT_FALSE(SaveSettings(top.path + "/plain/tarnwick/window.conf", kSettings, &why));
  EXPECT_NE(why.find("plain"), std::string::npos) << why;

  // A folder without write permission: the old file stays as it was.
  const std::string folder = top.path + "/tarnwick";
  const std::string file = folder + "/window.conf";
  ASSERT_TRUE(SaveSettings(file, kSettings, &why)) << why;
  // Mode 0500 still lets the folder be listed and its file read, but no entry can be created,
  // renamed or removed. The good save has to come before it, or there would be no old file to
  // keep.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  // Root passes over mode bits, so the save would succeed and prove nothing unless that override
  // is given up first.
  fileaccess::ModesApply modes;
  if (!modes.Ok()) GTEST_SKIP() << "cannot give up root's file access overrides";
  WindowSettings next = kSettings;
  next.baud = "1200";
  // Cleared so that the text found afterwards can only come from the failing save.
  why.clear();
  EXPECT_FALSE(SaveSettings(file, next, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"window.conf"});
  EXPECT_EQ(LoadSettings(file), kSettings);
}

TEST(SettingsFile, WhatIsNoReadableSettingsFileReadsAsNone) {
  Folder top;
  const std::string good = FormatSettings(kSettings);
  // Valid settings followed by as many newlines as the limit allows in total, so the file is too
  // long by exactly the length of the valid part.
  WriteText(top.path + "/big", good + std::string(kSettingsFileMax, '\n'));
  // Only the last three characters are missing: the start still looks like a good file, and the
  // loader has to notice the damaged end.
  WriteText(top.path + "/damaged", good.substr(0, good.size() - 3));
  fs::create_directory(top.path + "/folder");
  ASSERT_EQ(::mkfifo((top.path + "/fifo").c_str(), 0600), 0);  // read, it would wait for a writer
  for (const char* name : {"missing", "big", "damaged", "folder", "fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LoadSettings(top.path + "/" + name));
  }
  EXPECT_FALSE(LoadSettings(""));
}

// The window with a port of its own in the list: a pseudo-terminal registered
// as simulators register theirs.
class RememberedSettingsTest : public WindowTest {
 protected:
  // The members are initialised before this runs, so the link is already in place when the base
  // class sets up the window. The last check makes sure that the port list picked it up.
  void SetUp() override {
    ASSERT_FALSE(link.empty());
    WindowTest::SetUp();
    ASSERT_NE(Index(dlg->m_portCombo, line.DevicePath()), CB_ERR);
  }
  // Position of an item, compared without its leading blanks because the baud list pads its
  // numbers: "9600" finds "  9600". CB_ERR when no item matches.
  static int Index(const CComboBox& list, const std::string& text) {
    for (int i = 0; i < list.GetCount(); ++i) {
      std::string item = list.ItemText(i);
      item.erase(0, item.find_first_not_of(' '));
      if (item == text) return i;
    }
    return CB_ERR;
  }
  // The item as the list holds it, padding included, so a baud rate is compared as "  9600" and
  // not "9600".
  static std::string Chosen(const CComboBox& list) { return list.ItemText(list.GetCurSel()); }
  // Keyed by control id, so one comparison covers the four lists and a failure shows which of them
  // moved.
  std::map<int, int> Selections() const {
    return {{IDC_PORT, dlg->m_portCombo.GetCurSel()}, {IDC_BAUD, dlg->m_baudCombo.GetCurSel()},
            {IDC_PARITY, dlg->m_parityCombo.GetCurSel()}, {IDC_STOPBITS, dlg->m_stopBitsCombo.GetCurSel()}};
  }

  // Declaration order matters from here on: the folder must exist before the variable names it,
  // and the variable must be set before the link is registered. Destruction runs backwards, so the
  // folder goes after the variable is restored.
  Folder runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path};
  PtyPair line;
  std::string link = RegisterVirtualPort("line", line.DevicePath());
  Folder config;
  // Only a path. A test that wants stored settings writes the file itself, and the others start
  // without one.
  std::string file = config.path + "/tarnwick/window.conf";
};

TEST_F(RememberedSettingsTest, RestoredAtStartWhereTheListsOfferThem) {
  // "Odd" and "1.5" differ from the "No" and "1" that a fresh window has, so the checks cannot
  // pass on untouched defaults.
  WriteText(file, FormatSettings({config.path, line.DevicePath(), "9600", "Odd", "1.5", "fw.hex"}));
  dlg->RememberSettings(file);
  EXPECT_EQ(Chosen(dlg->m_portCombo), line.DevicePath());
  EXPECT_EQ(Chosen(dlg->m_baudCombo), "  9600");
  EXPECT_EQ(Chosen(dlg->m_parityCombo), "Odd");
  EXPECT_EQ(Chosen(dlg->m_stopBitsCombo), "1.5");
  // Load's file dialog opens in the folder of the last file, that file chosen,
  // and nothing is loaded until the user says so.
  std::string initial = "(no dialog)", name;
  // Records what the dialog was opened with and picks no file. If the click opened no dialog, "(no
  // dialog)" would remain and fail the folder check.
  ui.onFileDialog = [&](CFileDialog& d, std::string&) {
    initial = d.m_initialDir;
    name = d.m_fileName;
    return false;
  };
  dlg->Click(IDC_LOAD);
  EXPECT_EQ(initial, config.path);
  EXPECT_EQ(name, "fw.hex");
  EXPECT_EQ(dlg->m_imageLength, 0u);
}

TEST_F(RememberedSettingsTest, ValuesTheListsDoNotOfferAndFilesNotOursChangeNothing) {
  // Taken before any settings are read. Since no text in the loop may change a selection, the same
  // values serve for each pass.
  const std::map<int, int> defaults = Selections();
  const std::string good = FormatSettings({"", line.DevicePath(), "9600", "Odd", "2", ""});
  // Three ways to be unusable: well-formed with values the lists lack, damaged at the end, and
  // another format. The last two hold a baud rate the list does offer, so a partial read would
  // show up as a changed selection.
  const std::string texts[] = {
      FormatSettings({"", "/dev/ttyGONE9", "12345", "Mark", "3", ""}),
      good.substr(0, good.size() - 4),  // cut short
      "[Settings]\nbaud=9600\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    WriteText(file, text);
    dlg->RememberSettings(file);
    EXPECT_EQ(Selections(), defaults);
    EXPECT_TRUE(ui.boxes.empty());
    // Read, never rewritten at start.
    EXPECT_EQ(Contents(file), text);
  }
}

TEST_F(RememberedSettingsTest, APortNotPluggedInAtStartIsChosenWhenItComes) {
  // The terminal is open but has no link yet, which is how a port that is not plugged in looks to
  // the window.
  PtyPair later;
  WriteText(file, FormatSettings({"", later.DevicePath(), "", "", "", ""}));
  dlg->RememberSettings(file);
  // A remembered port that is absent must not be added to the list as if it were there.
  EXPECT_EQ(Index(dlg->m_portCombo, later.DevicePath()), CB_ERR);
  dlg->WatchPorts(true);
  ASSERT_FALSE(RegisterVirtualPort("later", later.DevicePath()).empty());
  // The watch notices the new link in its own time, so the choice is waited for and not checked at
  // once.
  EXPECT_TRUE(WaitFor([&] { return Chosen(dlg->m_portCombo) == later.DevicePath(); }));
}

TEST_F(RememberedSettingsTest, KeptWhenARunStartsAfterALoadAndAtExit) {
  dlg->RememberSettings(file);
  // Nothing to keep yet: nothing written.
  EXPECT_TRUE(Entries(config.path).empty());

  const std::string firmware = config.path + "/fw.bin";
  WriteText(firmware, std::string(2000, '\x11'));
  dlg->LoadFile(firmware, "fw.bin");
  ASSERT_EQ(dlg->m_imageLength, 2000u);
  // No run has started and the window is still open, so this file can only come from the load.
  EXPECT_EQ(LoadSettings(file)->folder, config.path);
  EXPECT_EQ(LoadSettings(file)->file, "fw.bin");

  dlg->m_portCombo.UserSelect(Index(dlg->m_portCombo, line.DevicePath()));
  dlg->m_baudCombo.UserSelect(Index(dlg->m_baudCombo, "19200"));
  dlg->Click(IDC_UPDATE);
  ASSERT_TRUE(dlg->Running());
  // Read while the run is still going: the start itself must have saved, not the stop or the exit.
  std::optional<WindowSettings> kept = LoadSettings(file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->port, line.DevicePath());
  EXPECT_EQ(kept->baud, "19200");
  // Parity and stop bits were never touched, so the window's initial choices are saved along with
  // the picked ones.
  EXPECT_EQ(kept->parity, "No");
  EXPECT_EQ(kept->stopBits, "1");
  // The same button ends the run, so that the parity choice below really is one made without a
  // run.
  dlg->Click(IDC_UPDATE);
  ASSERT_FALSE(dlg->Running());

  // A choice made without a run is kept when the window closes.
  dlg->m_parityCombo.UserSelect(Index(dlg->m_parityCombo, "Even"));
  // Destroying the window triggers the last save. It must add the new parity and still carry the
  // folder remembered from the load.
  dlg.reset();
  kept = LoadSettings(file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->parity, "Even");
  EXPECT_EQ(kept->folder, config.path);
  EXPECT_EQ(Entries(config.path + "/tarnwick"), std::vector<std::string>{"window.conf"});
}

TEST_F(RememberedSettingsTest, ASaveThatFailsIsNotFatal) {
  // The settings folder's place is taken by a file.
  WriteText(config.path + "/plain", "x");
  dlg->RememberSettings(config.path + "/plain/tarnwick/window.conf");
  const std::string firmware = config.path + "/fw.bin";
  WriteText(firmware, std::string(100, '\x02'));
  // The capture spans two failing saves, one after the load and one at exit. A single line in it
  // shows that the second failure is not reported again.
  testing::internal::CaptureStderr();
  dlg->LoadFile(firmware, "fw.bin");
  // A changed choice gives the save at exit something new to write.
  dlg->m_parityCombo.UserSelect(2);
  dlg.reset();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ui.boxes.empty());
  // Said once, on stderr, in the user's language.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(config.path + "/plain"), std::string::npos) << err;
}

// The command line drives this same window without a settings file: it
// neither reads the user's settings nor writes them.
TEST_F(RememberedSettingsTest, WithoutASettingsFileNothingIsReadOrWritten) {
  // UserSettingsFile now leads into the test's own folder, so a real user's settings are neither
  // read nor at risk.
  const ScopedEnv configHome("XDG_CONFIG_HOME", config.path);
  const std::string text = FormatSettings({config.path, line.DevicePath(), "1200", "Odd", "2", ""});
  WriteText(UserSettingsFile(), text);
  // The fixture's window was made before the file existed. A new one is needed to show that
  // creating a window does not read it.
  dlg.reset();
  dlg = std::make_unique<CQuillonDlg>();
  ASSERT_TRUE(dlg->Create());
  EXPECT_NE(Chosen(dlg->m_baudCombo), "  1200");
  const std::string firmware = config.path + "/fw.bin";
  WriteText(firmware, std::string(100, '\x02'));
  dlg->LoadFile(firmware, "fw.bin");
  dlg->m_portCombo.UserSelect(Index(dlg->m_portCombo, line.DevicePath()));
  dlg->Click(IDC_UPDATE);
  ASSERT_TRUE(dlg->Running());
  // Closed in the middle of a run, so load, start and exit, the three moments that save elsewhere,
  // have all passed before the file is compared.
  dlg.reset();
  EXPECT_EQ(Contents(UserSettingsFile()), text);
}

}  // namespace

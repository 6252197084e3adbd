// The Load button on the headless window: the file dialog, the type decision,
// the messages and the state each file leaves behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "hex_files.h"
#include "image/file_kind.h"
#include "image/hex_loader.h"
#include "res/format.h"
#include "res/texts.h"
#include "support/file_access.h"
#include "support/window_fixture.h"

using hexfiles::SameImage;

namespace {

const std::string kSmallHex = ":0400100001020304E2\n:00000001FF\n";

class LoadTest : public WindowTest {
 protected:
  void TearDown() override {
    dlg->m_running = 0;
    WindowTest::TearDown();
  }

  // Presses Load and picks path in the file dialog.
  void Load(const std::string& path) {
    dialogs = 0;
    ui.onFileDialog = [this, path](CFileDialog& d, std::string& out) {
      ++dialogs;
      shown.title = d.m_title;
      shown.filter = d.m_filter;
      shown.fileName = d.m_fileName;
      shown.defExt = d.m_defExt;
      shown.parent = d.m_parent;
      out = path;
      return true;
    };
    ui.boxes.clear();
    dlg->Click(IDC_LOAD);
  }

  // A successful load of a small HEX file, to see what later loads keep.
  void LoadGood() {
    Load(dir.Write("good.hex", kSmallHex));
    ASSERT_EQ(dlg->m_imageLength, 0x14u);
    ASSERT_TRUE(ui.boxes.empty());
  }

  std::vector<uint8_t> Image() const {
    return std::vector<uint8_t>(dlg->m_imageData, dlg->m_imageData + IMAGE_BUFFER_SIZE);
  }

  void ExpectOneBox(const std::string& text, UINT type) {
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, text);
    EXPECT_EQ(ui.boxes[0].type, type);
    EXPECT_EQ(ui.boxes[0].caption, AfxGetAppName());
  }

  hexfiles::TempDir dir;
  int dialogs = 0;
  struct {
    std::string title, filter, fileName, defExt;
    CWnd* parent = nullptr;
  } shown;
};

}  // namespace

TEST_F(LoadTest, HexFileFillsImage) {
  // Something of an earlier load that the new one must not keep.
  SetImage(std::vector<uint8_t>(64, 0x11), 64);
  dlg->m_loadBase = 0x40;
  const std::string path = dir.Write("firmware.hex", kSmallHex);
  Load(path);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(shown.title, "加载文件");
  EXPECT_EQ(shown.filter, "Intel-Hex (*.hex)|*.hex|binary (*.bin)|*.bin||");
  EXPECT_EQ(shown.fileName, "*.hex");
  EXPECT_EQ(shown.defExt, "*");
  EXPECT_EQ(shown.parent, dlg.get());

  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Text(IDC_FILE_PATH), path);
  EXPECT_EQ(dlg->m_imageLength, 0x14u);
  EXPECT_EQ(dlg->m_loadBase, 0u);
  std::vector<uint8_t> want = hexfiles::Blank();
  hexfiles::Place(want, 0x10, {1, 2, 3, 4});
  EXPECT_TRUE(SameImage(want, dlg->m_imageData));
}

// A good load says what is loaded now, with the CRC-32 that tarnwick info
// gives (here the standard check value of "123456789").
TEST_F(LoadTest, AGoodLoadSaysWhatIsLoaded) {
  dlg->OnBnClickedUpdate();  // no file: the status line says so
  ASSERT_EQ(Text(IDC_STATUS), txt::kNoFile.Get());
  Load(dir.Write("check.ihx", ":090000003132333435363738391A\n:00000001FF\n"));
  ASSERT_EQ(dlg->m_imageLength, 9u);
  EXPECT_EQ(Text(IDC_STATUS), Format(txt::kLoaded, "check.ihx", 9u, 0xCBF43926u));
}

TEST_F(LoadTest, CancelKeepsEverything) {
  LoadGood();
  const std::vector<uint8_t> before = Image();
  const std::string path = Text(IDC_FILE_PATH);
  ui.onFileDialog = [](CFileDialog&, std::string&) { return false; };
  dlg->Click(IDC_LOAD);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Text(IDC_FILE_PATH), path);
  EXPECT_EQ(dlg->m_imageLength, 0x14u);
  EXPECT_TRUE(SameImage(before, dlg->m_imageData));
}

// Intel HEX by its name (its own, not its folder's) or by its content; a
// binary image otherwise.
TEST_F(LoadTest, TypeByNameOrContent) {
  const std::string binary("\x00\x11\x22\x33:\n", 6);
  struct Case {
    std::string name;
    std::string content;
    KindReason reason;
  };
  const std::vector<Case> cases = {
      {"firmware.hex", kSmallHex, KindReason::HexName},
      {"FIRMWARE.HEX", kSmallHex, KindReason::HexName},
      {"firmware.Hex", kSmallHex, KindReason::HexName},
      {"hex", kSmallHex, KindReason::HexName},
      {"v1.2/hex", kSmallHex, KindReason::HexName},
      {"firmware.ihx", kSmallHex, KindReason::HexContent},
      {"firmware.a43", kSmallHex, KindReason::HexContent},
      {"firmware.hex.bak", kSmallHex, KindReason::HexContent},
      {"firmware.", kSmallHex, KindReason::HexContent},
      {"dir.hex/firmware", kSmallHex, KindReason::HexContent},
      {"crlf.bin", ":0400100001020304E2\r\n\r\n:00000001FF\r\n", KindReason::HexContent},
      {"firmware.bin", binary, KindReason::NoColon},
      {"colon.bin", ":" + binary, KindReason::NotRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(dir.Write(c.name, c.content));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(dlg->m_lastLoad.reason, c.reason);
    if (c.reason == KindReason::HexName || c.reason == KindReason::HexContent) {
      EXPECT_EQ(dlg->m_lastLoad.kind, FileKind::Hex);
      EXPECT_EQ(dlg->m_imageLength, 0x14u);
      EXPECT_EQ(dlg->m_imageData[0x10], 0x01);
      EXPECT_EQ(dlg->m_imageData[0], 0xFF);
    } else {
      EXPECT_EQ(dlg->m_lastLoad.kind, FileKind::Binary);
      EXPECT_EQ(dlg->m_imageLength, c.content.size());
      EXPECT_EQ(0, std::memcmp(dlg->m_imageData, c.content.data(), c.content.size()));
      EXPECT_EQ(dlg->m_imageData[c.content.size()], 0xFF);
    }
  }
}

// A file whose name does not say HEX, which starts with ':' and turns out to
// be no HEX, is a binary image: its first records leave nothing behind, nor
// does a start record move the next load.
TEST_F(LoadTest, ContentThatIsNoHexAfterAllIsBinary) {
  const std::string content = ":0400100001020304E2\n:0400000500001000E7\n\x01\x02\n";
  Load(dir.Write("almost.bin", content));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(dlg->m_lastLoad.reason, KindReason::NotRecord);
  EXPECT_EQ(dlg->m_lastLoad.line, 3u);
  EXPECT_EQ(dlg->m_loadBase, 0u);
  EXPECT_EQ(dlg->m_imageLength, content.size());
  std::vector<uint8_t> want = hexfiles::Blank();
  hexfiles::Place(want, 0, std::vector<uint8_t>(content.begin(), content.end()));
  EXPECT_TRUE(SameImage(want, dlg->m_imageData));
}

// Two kinds of file are loaded only on the user's Yes, No being the default:
// a HEX file that ends without its End Of File record (it may be cut short:
// a copy or a build that did not finish), whatever the name that made it HEX,
// and a binary image whose first bytes are text (release notes picked by
// mistake; firmware never looks like that).
TEST_F(LoadTest, DoubtfulFilesAreLoadedOnlyOnYes) {
  const std::string cut = ":0400100001020304E2\n";
  const std::string notes = "Release notes\r\n\tv1.2: faster start\n";
  const std::string chinese = "版本说明：启动更快。\n";
  const auto no = [](const gui::ShownBox&) { return IDNO; };
  const auto yes = [](const gui::ShownBox&) { return IDYES; };
  struct Case {
    const char* name;
    std::string content;
    std::function<int(const gui::ShownBox&)> answer;  // empty: the default
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"cut.hex", cut, nullptr, false},
      {"cut.hex", cut, no, false},
      {"cut.hex", cut, yes, true},
      {"cut.ihx", cut, nullptr, false},
      {"cut.ihx", cut, yes, true},
      {"notes.txt", notes, nullptr, false},
      {"notes.bin", notes, no, false},
      {"notes.bin", notes, yes, true},
      {"说明.txt", chinese, nullptr, false},
      // Starts like HEX, but its second line is no record: text.
      {"broken.txt", cut + "not a record\n", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.answer ? "" : ", default answer"));
    const bool hex = c.content == cut;
    LoadGood();
    const std::string path = dir.Write(c.name, c.content);
    ui.onBox = c.answer;
    Load(path);
    ui.onBox = nullptr;
    ExpectOneBox(Format(hex ? txt::kNoEndRecordAsk : txt::kTextAsBinaryAsk, path.c_str()),
                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(dlg->m_lastLoad.doubt, hex ? LoadDoubt::NoEndRecord : LoadDoubt::LooksLikeText);
    std::vector<uint8_t> want = hexfiles::Blank();
    if (!c.loaded) {
      EXPECT_EQ(Text(IDC_FILE_PATH), "");
      EXPECT_EQ(Text(IDC_STATUS), txt::kNoFilePath.Get());
      EXPECT_EQ(dlg->m_imageLength, 0u);
      if (!hex) {
        EXPECT_TRUE(SameImage(want, dlg->m_imageData));
      }
      continue;
    }
    EXPECT_EQ(Text(IDC_FILE_PATH), path);
    if (hex) {
      EXPECT_EQ(dlg->m_imageLength, 0x14u);
      hexfiles::Place(want, 0x10, {1, 2, 3, 4});
    } else {
      EXPECT_EQ(dlg->m_imageLength, c.content.size());
      hexfiles::Place(want, 0, std::vector<uint8_t>(c.content.begin(), c.content.end()));
    }
    EXPECT_TRUE(SameImage(want, dlg->m_imageData));
  }
  // The same HEX file with its end record asks nothing.
  Load(dir.Write("whole.ihx", cut + ":00000001FF\n"));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(dlg->m_imageLength, 0x14u);
}

// Judged by the first byte alone, although the reader would skip white space.
TEST_F(LoadTest, HexFileNotStartingWithColon) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"blank first line", "\n" + kSmallHex},
      {"space first", " " + kSmallHex},
      {"byte-order mark", "\xEF\xBB\xBF" + kSmallHex},
  };
  int n = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    LoadGood();
    const std::vector<uint8_t> before = Image();
    Load(dir.Write("bad" + std::to_string(n++) + ".hex", f.second));
    ExpectOneBox("文件格式错误，不是Hex类型文件！", MB_OK);
    // The refusal is no path: the path field empties, the status line says it.
    EXPECT_EQ(Text(IDC_FILE_PATH), "");
    EXPECT_EQ(Text(IDC_STATUS), "无文件！");
    EXPECT_EQ(dlg->m_imageLength, 0u);
    EXPECT_TRUE(SameImage(before, dlg->m_imageData));
  }
  // With nothing loaded, Update says so, although a file had been loaded before.
  ui.boxes.clear();
  dlg->Click(IDC_UPDATE);
  ExpectOneBox(txt::kNoFile, MB_OK);
  EXPECT_FALSE(dlg->Running());
}

TEST_F(LoadTest, HexFileRefusedAtALine) {
  struct Refused {
    std::string name;
    std::string content;
    const char* format;
    int line;
    std::vector<uint8_t> keptAt0;  // bytes of the records before the bad line
  };
  const std::vector<Refused> files = {
      {"line not a record", ":0100000011EE\n\n:0100010022DC\nX\n", txt::kHexFormatError, 4,
       {0x11, 0x22}},
      {"field not hex", ":0100000011EE\n:01000100ZZDC\n", txt::kHexFormatError, 2, {0x11}},
      {"flash address without start record", ":020000040800F2\n:0100000011EE\n:00000001FF\n",
       txt::kHexAddressError, 2, {}},
      {"wrong checksum", ":0100000011EE\n:0100010022DD\n:00000001FF\n", txt::kHexFormatError, 2,
       {0x11}},
      {"addresses past 4 GiB", ":0100000011EE\n:02000004FFFFFC\n:020000021000EC\n:0100000022DD\n",
       txt::kHexAddressError, 4, {0x11}},
  };
  int n = 0;
  for (const Refused& f : files) {
    SCOPED_TRACE(f.name);
    LoadGood();
    const std::string path = dir.Write("refused" + std::to_string(n++) + ".hex", f.content);
    Load(path);
    ExpectOneBox(Format(f.format, path.c_str(), f.line), MB_OK);
    EXPECT_EQ(Text(IDC_FILE_PATH), path);
    EXPECT_EQ(dlg->m_imageLength, 0u);
    std::vector<uint8_t> want = hexfiles::Blank();
    hexfiles::Place(want, 0, f.keptAt0);
    EXPECT_TRUE(SameImage(want, dlg->m_imageData));
  }
}

// Every load starts from load base 0; a start record's base stays in the
// window until the next load.
TEST_F(LoadTest, LoadBaseStartsAtZero) {
  Load(dir.Write("based.hex", ":0400000500001000E7\n:02100000AABB89\n:00000001FF\n"));
  EXPECT_EQ(dlg->m_loadBase, 0x1000u);
  EXPECT_EQ(dlg->m_imageLength, 2u);
  EXPECT_EQ(dlg->m_imageData[0], 0xAA);
  Load(dir.Write("plain.hex", kSmallHex));
  EXPECT_EQ(dlg->m_loadBase, 0u);
  EXPECT_EQ(dlg->m_imageLength, 0x14u);
  EXPECT_EQ(dlg->m_imageData[0x10], 0x01);
  EXPECT_EQ(dlg->m_imageData[0], 0xFF);
}

TEST_F(LoadTest, BinarySizes) {
  for (size_t size : {size_t{1000}, size_t{IMAGE_BUFFER_SIZE}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> data = hexfiles::RandomBytes(size, static_cast<uint32_t>(size));
    Load(dir.Write("fw" + std::to_string(size) + ".bin", data));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(dlg->m_imageLength, size);
    std::vector<uint8_t> want = hexfiles::Blank();
    hexfiles::Place(want, 0, data);
    EXPECT_TRUE(SameImage(want, dlg->m_imageData));
  }

  LoadGood();
  const std::string big = dir.Write("big.bin", hexfiles::RandomBytes(IMAGE_BUFFER_SIZE + 1, 3));
  Load(big);
  ExpectOneBox("文件太大，超过256KB！\n\nFile Name  :  " + big +
                   " \nFile Size  :  262145 Byte > 262144 Byte",
               MB_OK);
  EXPECT_EQ(Text(IDC_FILE_PATH), big);
  EXPECT_EQ(dlg->m_imageLength, 0u);
  EXPECT_TRUE(SameImage(hexfiles::Blank(), dlg->m_imageData));

  LoadGood();
  Load(dir.Write("empty.bin", ""));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(dlg->m_imageLength, 0u);
  EXPECT_TRUE(SameImage(hexfiles::Blank(), dlg->m_imageData));
}

// A file that cannot be opened: the box says whether it is missing, not
// readable, or not a file at all (a FIFO or a device would hang or lose bytes).
TEST_F(LoadTest, FileThatCannotBeOpened) {
  const std::string unreadableHex = dir.Write("unreadable.hex", kSmallHex);
  const std::string unreadableBin = dir.Write("unreadable.bin", "data");
  ASSERT_EQ(::chmod(unreadableHex.c_str(), 0), 0);
  ASSERT_EQ(::chmod(unreadableBin.c_str(), 0), 0);
  const std::string folderHex = dir.Path() + "/folder.hex";
  ASSERT_EQ(::mkdir(folderHex.c_str(), 0755), 0);
  const std::string deviceHex = dir.Path() + "/device.hex", deviceBin = dir.Path() + "/device.bin";
  ASSERT_EQ(::symlink("/dev/null", deviceHex.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", deviceBin.c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.Path() + "/absent.hex", "没有找到 %s。"},
      {dir.Path() + "/absent.bin", "没有找到 %s。"},
      {unreadableHex, "拒绝访问 %s。"},
      {unreadableBin, "拒绝访问 %s。"},
      {folderHex, "%s 不是普通文件。"},
      {deviceHex, "%s 不是普通文件。"},
      {deviceBin, "%s 不是普通文件。"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    LoadGood();
    {
      fileaccess::ModesApply modes;
      if (!modes.Ok()) GTEST_SKIP() << "cannot give up root's file access";
      Load(path);
    }
    ExpectOneBox(Format(text.c_str(), path.c_str()), MB_OK | MB_ICONSTOP);
    EXPECT_EQ(Text(IDC_FILE_PATH), path);
    // The field names the new file: no old length may stand over its name,
    // or Update would write the old image.
    EXPECT_EQ(dlg->m_imageLength, 0u);
    if (!IsHexFileName(path)) {
      EXPECT_TRUE(SameImage(hexfiles::Blank(), dlg->m_imageData));
    }
  }
}

// Another program reading the same file, under a lock of any kind, does not
// keep it from loading: readers take no lock.
TEST_F(LoadTest, FileHeldByAnotherProgramLoads) {
  const std::string hex = dir.Write("held.hex", kSmallHex);
  const std::string bin = dir.Write("held.bin", std::string("\x00\x11\x22\x33", 4));
  for (int op : {LOCK_SH, LOCK_EX}) {
    for (const std::string& path : {hex, bin}) {
      SCOPED_TRACE(path + (op == LOCK_EX ? ", exclusive lock" : ", shared lock"));
      const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, op), 0);
      Load(path);
      ::close(held);
      EXPECT_TRUE(ui.boxes.empty());
      EXPECT_EQ(dlg->m_imageLength, path == hex ? 0x14u : 4u);
    }
  }
}

// A file that opens but cannot be read: this process's own memory file fails
// its first read.
TEST_F(LoadTest, ReadErrorEndsTheLoad) {
  if (::access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
  for (const char* name : {"mem.bin", "mem.hex"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.Path() + "/" + name;
    ASSERT_EQ(::symlink("/proc/self/mem", path.c_str()), 0);
    LoadGood();
    Load(path);
    ExpectOneBox("访问 " + path + " 时发生未知错误。", MB_OK | MB_ICONSTOP);
    EXPECT_EQ(dlg->m_imageLength, 0u);
  }
}

TEST_F(LoadTest, RefusedDuringARun) {
  LoadGood();
  const std::vector<uint8_t> before = Image();
  const std::string path = Text(IDC_FILE_PATH);
  const std::string other = dir.Write("other.bin", "other");

  dlg->m_running = 1;
  ui.boxes.clear();
  bool asked = false;
  ui.onFileDialog = [&](CFileDialog&, std::string& out) {
    asked = true;
    out = other;
    return true;
  };
  dlg->OnBnClickedLoad();
  EXPECT_FALSE(asked);
  ExpectOneBox(txt::kLoadRefusedInRun, MB_OK);

  // The command line's way in is refused the same.
  ui.boxes.clear();
  dlg->LoadFile(other, "other.bin");
  ExpectOneBox(txt::kLoadRefusedInRun, MB_OK);

  // A run that starts while the file dialog is open.
  dlg->m_running = 0;
  ui.boxes.clear();
  ui.onFileDialog = [&](CFileDialog&, std::string& out) {
    dlg->m_running = 1;
    out = other;
    return true;
  };
  dlg->Click(IDC_LOAD);
  ExpectOneBox(txt::kLoadRefusedInRun, MB_OK);

  EXPECT_EQ(Text(IDC_FILE_PATH), path);
  EXPECT_EQ(dlg->m_imageLength, 0x14u);
  EXPECT_TRUE(SameImage(before, dlg->m_imageData));
}

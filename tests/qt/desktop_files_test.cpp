// Files from the desktop on the real Qt window (offscreen): dropped on it,
// or named on the command line (`tarnwick FILE`).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/quillon_dlg.h"
#include "qt/qt_script.h"
#include "res/format.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "serial/linux/port_discovery_linux.h"
#include "support/pty_pair.h"
#include "support/spawn_args.h"

namespace {

namespace fs = std::filesystem;
using qtest::Press;
using qtest::Script;

// Brings files to the main window by drop, by a direct load and by a name given at start, and
// checks what gets loaded or asked. The fixture owns a temporary folder and one dialog; a test
// queues Script steps, then RunWith opens the dialog and the steps run inside its loop, each when
// its condition holds, with a separate step for each expected message box. The dialog's members
// and controls show the outcome. The last test starts the program itself as a child and watches
// the settings file it writes.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Owns a temporary directory for as long as the object lives. The destructor removes it with all
// its contents and takes errors in ec, so that a failed removal does not throw from a destructor.
class Folder {
 public:
  Folder() {
    char name[] = "/tmp/twdXXXXXX";
    path = ::mkdtemp(name);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string Write(const std::string& name, size_t size) const {
    const std::string file = path + "/" + name;
    // Bytes no text has: a firmware image, not a file Load would ask about.
    std::ofstream(file, std::ios::binary) << std::string(size, '\xA5');
    return file;
  }
  std::string WriteText(const std::string& name, const std::string& text) const {
    const std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  std::string path;
};

// A drag that enters the widget and is dropped on it, as the platform
// delivers one from a file manager. True when the widget took the drop.
bool Drop(QWidget* target, const QList<QUrl>& urls) {
  // Both events keep only a pointer to this object, so it must outlive them.
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // Qt delivers no drop to a widget that turned the drag away on entry, so the sequence stops here
  // too.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

QList<QUrl> Files(std::initializer_list<std::string> paths) {
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(Q(p));
  return urls;
}

class QtDesktopTest : public ::testing::Test {
 protected:
  // The link is global and outlives the fixture; a port left open by a run would carry over into
  // the next test.
  void TearDown() override { g_commLink.Close(); }
  // Builds a condition for a step to wait on: the window exists, is visible and is the active
  // modal one. While a message box is open, the box is the active one, so a step that waits on
  // this after a box runs only once that box is closed.
  std::function<bool()> Up() {
    return [this] {
      return qtest::WindowOf(dlg) != nullptr && qtest::WindowOf(dlg)->isVisible() &&
             Script::ActiveModal() == qtest::WindowOf(dlg);
    };
  }
  QWidget* W(int id) { return qtest::WindowOf(dlg)->Control(id); }
  std::string Shown(int id) { return qobject_cast<QLineEdit*>(W(id))->text().toStdString(); }
  int RunWith(Script& s) {
    s.Start();
    const int r = dlg.DoModal();
    EXPECT_TRUE(s.Finished());
    return r;
  }

  // Declared before the dialog, so the folder is destroyed after it and its files are there for
  // the dialog's whole life.
  Folder folder;
  CQuillonDlg dlg;
};

TEST_F(QtDesktopTest, AFileDroppedOnTheWindowIsLoadedAsLoadWouldAndRefusedDuringARun) {
  // A line whose device never answers keeps the run going.
  ::setenv("XDG_RUNTIME_DIR", folder.path.c_str(), 1);
  PtyPair line;
  line.HoldDeviceOpen();
  ASSERT_FALSE(RegisterVirtualPort("drop", line.DevicePath()).empty());
  const std::string first = folder.Write("first.bin", 3000);
  const std::string second = folder.Write("second.bin", 100);

  Script s;
  s.Then("window up", Up(), [&] {
    QWidget* win = qtest::WindowOf(dlg);
    // Only local files are taken; the controls leave drops to the window.
    EXPECT_FALSE(Drop(win, {QUrl(QStringLiteral("https://example.org/fw.hex"))}));
    for (int id : {IDC_PORT, IDC_BAUD, IDC_FILE_PATH, IDC_STATUS, IDC_LOAD}) {
      EXPECT_FALSE(W(id)->acceptDrops()) << id;
      // A line edit accepts drops by default, and an editable combo box has one inside that would
      // catch the drop before the window does, so it is checked as well.
      if (auto* c = qobject_cast<QComboBox*>(W(id))) {
        EXPECT_FALSE(c->lineEdit()->acceptDrops()) << id;
      }
    }
    // True says only that the window took the event. Whether the file was loaded shows in the next
    // step, which waits for its 3000 bytes.
    EXPECT_TRUE(Drop(win, Files({first})));
  });
  s.Then("loaded", [&] { return dlg.m_imageLength == 3000; }, [&] {
    EXPECT_EQ(Shown(IDC_FILE_PATH), first);
    // Two files at once: which one was meant is not known.
    EXPECT_TRUE(Drop(qtest::WindowOf(dlg), Files({first, second})));
  });
  s.OnModal<QMessageBox>("one file at a time", [&](QMessageBox* box) {
    EXPECT_EQ(box->text(), QString::fromUtf8(txt::kDropOneFile.Get()));
    Press(box, Qt::Key_Escape);
  });
  s.Then("a run", Up(), [&] {
    // Chosen by its text, since its place in the list depends on the other ports of the machine.
    for (int i = 0; i < dlg.m_portCombo.GetCount(); ++i)
      if (dlg.m_portCombo.ItemText(i) == line.DevicePath()) dlg.m_portCombo.UserSelect(i);
    qobject_cast<QPushButton*>(W(IDC_UPDATE))->click();
    ASSERT_TRUE(dlg.Running());
    // The window takes this drop even though the run forbids loading: the refusal comes as a
    // message box, not as a rejected event.
    EXPECT_TRUE(Drop(qtest::WindowOf(dlg), Files({second})));
  });
  s.OnModal<QMessageBox>("refused", [&](QMessageBox* box) {
    EXPECT_EQ(box->text(), QString::fromUtf8(txt::kLoadRefusedInRun.Get()));
    Press(box, Qt::Key_Escape);
  });
  s.Then("the first file stays", Up(), [&] {
    // second.bin has 100 bytes, so a length of 3000 shows that the refused file replaced nothing.
    EXPECT_EQ(dlg.m_imageLength, 3000u);
    EXPECT_EQ(Shown(IDC_FILE_PATH), first);
    // During a run the same button stops it; the silent device would not bring it to an end here.
    qobject_cast<QPushButton*>(W(IDC_UPDATE))->click();
    EXPECT_FALSE(dlg.Running());
    qobject_cast<QPushButton*>(W(IDCANCEL))->click();
  });
  EXPECT_EQ(RunWith(s), IDCANCEL);
}

// A HEX file without its end record and text offered as a binary image are
// questions on the real window: No is the default, Yes loads the file.
TEST_F(QtDesktopTest, DoubtfulFilesAreAQuestionWhoseDefaultIsNo) {
  // One data record of four bytes for address 0x0010. Its bytes add up to 0x1E and 0x100 - 0x1E =
  // 0xE2, so the checksum is right and the missing end record is the only thing to ask about.
  const std::string cut = folder.WriteText("cut.hex", ":0400100001020304E2\n");
  const std::string notes = folder.WriteText("notes.txt", "Release notes\n");
  auto expectQuestion = [](QMessageBox* box, const std::string& text) {
    EXPECT_EQ(box->text().toStdString(), text);
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  };
  Script s;
  s.Then("window up", Up(), [&] { dlg.LoadFile(cut, "cut.hex"); });
  s.OnModal<QMessageBox>("no end record", [&](QMessageBox* box) {
    expectQuestion(box, Format(txt::kNoEndRecordAsk, cut.c_str()));
    // Return presses the default button, so this answers No without naming it.
    Press(box, Qt::Key_Return);
  });
  s.Then("refused by default", Up(), [&] {
    EXPECT_EQ(dlg.m_imageLength, 0u);
    EXPECT_EQ(Shown(IDC_FILE_PATH), "");
    dlg.LoadFile(notes, "notes.txt");
  });
  s.OnModal<QMessageBox>("text as binary", [&](QMessageBox* box) {
    expectQuestion(box, Format(txt::kTextAsBinaryAsk, notes.c_str()));
    box->button(QMessageBox::Yes)->click();
  });
  s.Then("loaded on Yes", Up(), [&] {
    // "Release notes" is 13 characters and the line end makes 14: the text is loaded byte for
    // byte.
    EXPECT_EQ(dlg.m_imageLength, 14u);
    EXPECT_EQ(Shown(IDC_FILE_PATH), notes);
    qobject_cast<QPushButton*>(W(IDCANCEL))->click();
  });
  EXPECT_EQ(RunWith(s), IDCANCEL);
}

TEST_F(QtDesktopTest, AFileNamedAtStartIsLoadedOnceTheWindowIsUp) {
  const std::string file = folder.Write("start.bin", 1234);
  dlg.LoadAtStart(file);
  Script s;
  // LoadAtStart was called before DoModal made the window, so the step waits for both the window
  // and the 1234 bytes.
  s.Then("loaded", [&] { return Up()() && dlg.m_imageLength == 1234; }, [&] {
    EXPECT_EQ(Shown(IDC_FILE_PATH), file);
    qobject_cast<QPushButton*>(W(IDCANCEL))->click();
  });
  EXPECT_EQ(RunWith(s), IDCANCEL);
}

TEST_F(QtDesktopTest, AMissingFileNamedAtStartShowsLoadsErrorInTheOpenWindow) {
  const std::string missing = folder.path + "/gone.hex";
  dlg.LoadAtStart(missing);
  Script s;
  s.OnModal<QMessageBox>("the load's error", [&](QMessageBox* box) {
    // The error must come up over the open window, not before it.
    EXPECT_TRUE(qtest::WindowOf(dlg)->isVisible());
    // The expected text is built from the same kind of exception, so the test does not repeat the
    // wording.
    EXPECT_EQ(box->text().toStdString(),
              CFileException(CFileException::fileNotFound, 2, missing).ReportText());
    Press(box, Qt::Key_Escape);
  });
  // Runs after the box is closed: the window has to stay open and usable with nothing loaded.
  s.Then("window", Up(), [&] {
    EXPECT_EQ(dlg.m_imageLength, 0u);
    qobject_cast<QPushButton*>(W(IDCANCEL))->click();
  });
  EXPECT_EQ(RunWith(s), IDCANCEL);
}

// The program itself: `tarnwick FILE` opens the window with FILE loaded,
// which it shows by remembering the file's folder in the settings it keeps.
TEST(QtProgram, TarnwickFileOpensTheWindowWithTheFileLoaded) {
  Folder folder;
  const std::string file = folder.Write("app.bin", 777);
  const std::string config = folder.path + "/config";
  // The offscreen platform needs no display. The config folder inside the temporary one keeps the
  // user's own settings out of the test and tells it where to look.
  const SpawnArgs args = MakeSpawnArgs(
      std::string(TW_BIN_DIR) + "/tarnwick", {file},
      {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", config}, {"TARNWICK_LANG", "en"}});
  const pid_t pid = SpawnClean(args, nullptr);
  ASSERT_GT(pid, 0);
  const std::string settings = config + "/tarnwick/window.conf";
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The file may not exist yet or may be half written. A failed open leaves text empty and the
  // loop tries again, for up to 30 seconds; the line end in the search keeps a longer path or a
  // cut line from matching.
  while (MsLeft(deadline) > 0 && text.find("folder=" + folder.path + "\n") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(settings);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int status = 0;
  // With WNOHANG, 0 means that the child is still running. This has to be asked before the kill,
  // which would end it in any case.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the window ended by itself";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // Checked last, so that the child is already killed and collected when the text is missing.
  EXPECT_NE(text.find("folder=" + folder.path + "\n"), std::string::npos) << text;
}

}  // namespace

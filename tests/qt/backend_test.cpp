// The Qt backend's boxes, file dialog, thread hand-over and program start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "gui/headless/headless.h"
#include "gui/qt/qt_backend.h"
#include "qt/qt_script.h"
#include "res/resource.h"
#include "res/texts.h"

// Drives the Qt backend through the MFC-style calls and checks both what Qt shows and what the
// calls return. A modal call blocks its caller, so a test that makes one first queues steps on a
// Script and starts it; the steps then run inside the modal loop, inspect the window and close it,
// and Finished() tells afterwards whether they were all reached. The thread tests add a worker
// whose sends must be answered on the UI thread. The last test spawns the built program without a
// usable display and reads its exit status and stderr.
extern char** environ;

namespace {

using qtest::Press;
using qtest::Script;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// ---------------------------------------------------------------- message boxes

struct BoxCase {
  // Becomes part of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  UINT type;
  QMessageBox::Icon icon;
};

class QtBoxTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(QtBoxTest, ShowsTitleTextIconAndOneOk) {
  // Text that looks like markup is shown as written.
  const std::string text = "串口被占用或是不存在 <b>COM9</b>\n\nline two";
  Script s;
  s.OnModal<QMessageBox>("box", [&](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(AfxGetAppName()));
    EXPECT_EQ(box->text(), Q(text));
    // QMessageBox starts out guessing the format and would take the <b> for rich text. text()
    // returns the same string either way, so only this line shows the difference.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), GetParam().icon);
    // front() below needs a button to be there.
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
    box->buttons().front()->click();
  });
  s.Start();
  EXPECT_EQ(AfxMessageBox(text, GetParam().type), IDOK);
  EXPECT_TRUE(s.Finished());
}

INSTANTIATE_TEST_SUITE_P(Icons, QtBoxTest,
                         ::testing::Values(BoxCase{"Plain", MB_OK, QMessageBox::NoIcon},
                                           BoxCase{"Exclamation", MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning},
                                           BoxCase{"Stop", MB_OK | MB_ICONSTOP, QMessageBox::Critical}),
                         [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST(QtBox, EscAnswersOk) {
  Script s;
  // The box has no Cancel button; Qt lets Esc press the only button of a box that has just one.
  s.OnModal<QMessageBox>("box", [](QMessageBox* box) { Press(box, Qt::Key_Escape); });
  s.Start();
  EXPECT_EQ(AfxMessageBox("x", MB_OK | MB_ICONSTOP), IDOK);
  EXPECT_TRUE(s.Finished());
}

// Qt's own buttons follow the window's language: without the system's
// translations a Chinese window would ask its questions with "Yes" and "No".
TEST(QtBox, StandardButtonsSpeakTheChosenLanguage) {
  struct Case {
    const char* locale;
    bool english;
  };
  // English comes second, so its row also shows that the Chinese translation no longer applies.
  for (const Case c : {Case{"zh_CN", false}, Case{"en", true}}) {
    ASSERT_TRUE(gui::qt::UseSystemTranslations(c.locale))
        << c.locale << ": Qt's translations are missing (Debian: qt6-translations-l10n)";
    QString yes, no;
    Script s;
    s.OnModal<QMessageBox>("question", [&](QMessageBox* box) {
      yes = box->button(QMessageBox::Yes)->text();
      no = box->button(QMessageBox::No)->text();
      box->button(QMessageBox::No)->click();
    });
    s.Start();
    EXPECT_EQ(AfxMessageBox("?", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_TRUE(s.Finished());
    // The ampersand marks the shortcut key and is part of the text. For zh_CN the text need only
    // differ from the English, so the test does not depend on the wording of Qt's translation.
    EXPECT_EQ(yes == QStringLiteral("&Yes"), c.english) << c.locale << ": " << yes.toStdString();
    EXPECT_EQ(no == QStringLiteral("&No"), c.english) << c.locale << ": " << no.toStdString();
  }
}

// ---------------------------------------------------------------- file dialog

TEST(QtFilter, ConvertsTheListForm) {
  // The list form alternates labels and patterns between bars and ends at an empty field; Qt wants
  // one string per filter, with the patterns in parentheses and split by spaces. So
  // "Images|*.hex;*.bin||" gives "Images (*.hex *.bin)". A label that already ends in its patterns
  // is kept as it is, a label without patterns is dropped, and what follows the double bar is
  // ignored.
  struct Case {
    const char* in;
    QStringList out;
  };
  const Case cases[] = {
      {"Intel-Hex (*.hex)|*.hex|binary (*.bin)|*.bin||", {"Intel-Hex (*.hex)", "binary (*.bin)"}},
      {"Images|*.hex;*.bin||", {"Images (*.hex *.bin)"}},
      {"Hex (Intel)|*.hex||", {"Hex (Intel) (*.hex)"}},  // Qt takes the last parentheses
      {"All (*.*)|*.*|", {"All (*.*)"}},
      {"No patterns||", {}},
      {"Text|*.txt||ignored|*.x||", {"Text (*.txt)"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::qt::ConvertFilter(c.in), c.out) << c.in;
}

// Gives each test a folder of its own with one file in it. The file's name is not ASCII, so a path
// that loses its UTF-8 on the way to Qt or back fails the comparison.
class QtFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tw-qt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/固件.hex";
    std::ofstream(file) << ":00000001FF\n";
  }
  void TearDown() override {
    // rmdir takes only an empty folder, so the file goes first.
    std::remove(file.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, file;
};

TEST_F(QtFileDialogTest, OpensWithTitleAndFiltersAndReturnsTheChosenFile) {
  CFileDialog fd(TRUE, txt::kLoadDefExt, txt::kLoadInitialName, 0, txt::kLoadFilter);
  fd.m_title = txt::kLoadTitle.Get();
  Script s;
  s.OnModal<QFileDialog>("file dialog", [&](QFileDialog* d) {
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8(txt::kLoadTitle.Get()));
    EXPECT_EQ(d->nameFilters(), QStringList({"Intel-Hex (*.hex)", "binary (*.bin)"}));
    EXPECT_EQ(d->selectedNameFilter(), QStringLiteral("Intel-Hex (*.hex)"));
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    // The wildcard name picks the filter; it does not become a default suffix.
    EXPECT_TRUE(d->defaultSuffix().isEmpty());
    d->selectFile(Q(file));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
  });
  s.Start();
  ASSERT_EQ(fd.DoModal(), IDOK);
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(fd.GetPathName(), file);
  EXPECT_EQ(fd.GetFileName(), "固件.hex");
}

TEST_F(QtFileDialogTest, CancelReturnsCancel) {
  CFileDialog fd(TRUE, "hex", "firmware.hex", 0, "Hex|*.hex||");
  Script s;
  s.OnModal<QFileDialog>("file dialog", [](QFileDialog* d) {
    // With a plain initial name the extension does become the default suffix, unlike with the
    // wildcard name in the test above.
    EXPECT_EQ(d->defaultSuffix(), QStringLiteral("hex"));
    d->reject();
  });
  s.Start();
  EXPECT_EQ(fd.DoModal(), IDCANCEL);
  EXPECT_TRUE(s.Finished());
  EXPECT_TRUE(fd.GetPathName().empty());
}

// ---------------------------------------------------------------- thread hand-over

constexpr UINT WM_PING = WM_USER + 21;

// Answers a ping with twice its number and notes which thread served it. The members are plain,
// not atomic, which is enough only while the handler runs on the thread that made the dialog, the
// very thing being tested.
class PingDlg : public CDialog {
 public:
  PingDlg() : CDialog(IDD_ABOUTBOX) {}
  LRESULT OnPing(WPARAM w, LPARAM) {
    // Once false it stays false, so a single ping on the wrong thread is not hidden by later ones.
    handledOnUiThread = handledOnUiThread && std::this_thread::get_id() == uiThread;
    ++pings;
    return static_cast<LRESULT>(w * 2);
  }
  std::thread::id uiThread = std::this_thread::get_id();
  bool handledOnUiThread = true;
  int pings = 0;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(PingDlg, CDialog)
  ON_MESSAGE(WM_PING, OnPing)
END_MESSAGE_MAP()

TEST(QtThreads, SendFromAWorkerIsServedByTheQtLoop) {
  PingDlg dlg;
  std::atomic<LRESULT> sum{0};
  std::thread worker;
  Script s;
  // The worker starts only when the dialog is the active modal window, so its sends find a running
  // loop to serve them.
  s.Then("dialog up", [&] { return Script::ActiveModal() == qtest::WindowOf(dlg); }, [&] {
    worker = std::thread([&] {
      for (int i = 1; i <= 50; ++i) sum += dlg.SendMessage(WM_PING, static_cast<WPARAM>(i));
      // Each SendMessage waits for its reply, so this OK is posted after all fifty pings are
      // answered and cannot close the dialog under them.
      dlg.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
  });
  s.Start();
  EXPECT_EQ(dlg.DoModal(), IDOK);
  worker.join();
  EXPECT_TRUE(s.Finished());
  // The replies are doubled: 2 * (1 + ... + 50) = 2 * 1275 = 2550.
  EXPECT_EQ(sum.load(), 2 * (50 * 51 / 2));
  EXPECT_EQ(dlg.pings, 50);
  EXPECT_TRUE(dlg.handledOnUiThread);
}

// The worker's body. It gets to the return only after the UI thread has answered both sends, so an
// exit code of 7 shows that the join served them.
UINT PingTwice(LPVOID p) {
  auto* dlg = static_cast<PingDlg*>(p);
  dlg->SendMessage(WM_PING, 1);
  dlg->SendMessage(WM_PING, 2);
  return 7;
}

TEST(QtThreads, JoinOnTheUiThreadServesTheWorkersSends) {
  PingDlg dlg;
  UINT exitCode = 0;
  Script s;
  s.Then("dialog up", [&] { return Script::ActiveModal() == qtest::WindowOf(dlg); }, [&] {
    // Inside a handler of the Qt loop: the join must not wait on a worker that waits on us.
    auto t = AfxBeginThread(PingTwice, &dlg);
    ASSERT_NE(t, nullptr);
    t->Join();
    exitCode = t->ExitCode();
    dlg.EndDialog(IDOK);
  });
  s.Start();
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(s.Finished());
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(dlg.pings, 2);
  EXPECT_TRUE(dlg.handledOnUiThread);
}

// ---------------------------------------------------------------- program start

struct Outcome {
  // Stays -1 when there was no normal exit: no temporary file, a failed spawn, death by a signal
  // or the kill at the deadline. A crash therefore cannot pass for the expected 1.
  int status = -1;
  std::string err;
};

// Runs the program with the given environment and no arguments; its stderr is kept.
Outcome RunProgram(const std::vector<std::string>& env) {
  Outcome out;
  char errPath[] = "/tmp/tw-stderr-XXXXXX";
  int errFd = mkstemp(errPath);
  if (errFd < 0) return out;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stderr goes to a file, which takes the output without anyone reading it while the
  // parent only waits.
  posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string bin = std::string(TW_BIN_DIR) + "/tarnwick";
  char* argv[] = {bin.data(), nullptr};
  // The pointers lead into env's strings, which must live until the spawn returns; the array has
  // to end with a null pointer.
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) == 0) {
    // It must end by itself; a window it opened by mistake would not.
    QDeadlineTimer deadline(20000);
    int st = 0;
    pid_t r = 0;
    while ((r = waitpid(pid, &st, WNOHANG)) == 0 && !deadline.hasExpired())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // r is still 0 only if the deadline ended the loop. After the kill, a blocking waitpid
    // collects the child so that no zombie stays.
    if (r == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    } else if (WIFEXITED(st)) {
      out.status = WEXITSTATUS(st);
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  // Opened anew by its name, because errFd shares its file position with the child's stderr and
  // stands at the end of the output.
  std::ifstream in(errPath);
  out.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  close(errFd);
  unlink(errPath);
  return out;
}

TEST(QtProgram, WithoutADisplayItSaysSoInsteadOfCrashing) {
  // The child gets just the variables listed here, so the display and locale of the desktop that
  // runs the tests do not reach it.
  const std::string path = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin");
  // No display at all, and a display whose server is not there.
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{path}, std::vector<std::string>{path, "DISPLAY=:239"},
        std::vector<std::string>{path, "DISPLAY=unix:238.0"}}) {
    SCOPED_TRACE(env.back());
    Outcome o = RunProgram(env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, txt::kNoDisplay.en);  // no locale set: English
  }
}

}  // namespace

// The framework's thread rules and its file classes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "gui/afx.h"
#include "gui/headless/headless.h"
#include "res/resource.h"
#include "res/texts.h"
#include "support/file_access.h"

namespace {

constexpr UINT WM_PROBE = WM_USER + 7;

class ProbeDlg : public CDialog {
 public:
  ProbeDlg() : CDialog(IDD_ABOUTBOX) {}
  LRESULT OnProbe(WPARAM w, LPARAM l) {
    handledOn.push_back(std::this_thread::get_id());
    order.push_back(static_cast<int>(w));
    return static_cast<LRESULT>(w + l);
  }
  std::vector<std::thread::id> handledOn;
  std::vector<int> order;
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDlg, CDialog)
  ON_MESSAGE(WM_PROBE, OnProbe)
END_MESSAGE_MAP()

bool Serve(const std::function<bool()>& pred) {
  return gui::MessageQueue::Instance().ServeUntil(pred, 5000);
}

// As the system's control: a position never lies outside the range, so a
// sector past the image's end shows a full bar and no backend clamps again.
TEST(Framework, TheBarsPositionStaysWithinItsRange) {
  struct Step {
    int lower, upper;
    int pos;  // -1000: the range changes, the position is not set
    int want;
  } steps[] = {
      {0, 100, 102, 100}, {0, 100, -3, 0}, {0, 100, 54, 54},
      {0, 40, -1000, 40},  // a narrower range takes the position with it
      {0, 0, 7, 7},        // an empty range has nothing to hold it to
  };
  CProgressCtrl bar;
  for (const Step& s : steps) {
    bar.SetRange32(s.lower, s.upper);
    if (s.pos != -1000) bar.SetPos(s.pos);
    EXPECT_EQ(bar.GetPos(), s.want) << s.lower << ".." << s.upper << " at " << s.pos;
  }
}

TEST(Framework, SendFromAnotherThreadRunsOnTheWindowsThreadAndWaits) {
  ProbeDlg dlg;
  ASSERT_TRUE(dlg.Create());
  std::atomic<LRESULT> result{-1};
  std::atomic<bool> returned{false};
  std::thread t([&] {
    result = dlg.SendMessage(WM_PROBE, 40, 2);
    returned = true;
  });
  // Nothing is handled while the window's thread does not serve its queue.
  std::this_thread::yield();
  EXPECT_TRUE(dlg.order.empty());
  ASSERT_TRUE(Serve([&] { return returned.load(); }));
  t.join();
  EXPECT_EQ(result.load(), 42);
  ASSERT_EQ(dlg.handledOn.size(), 1u);
  EXPECT_EQ(dlg.handledOn[0], std::this_thread::get_id());
}

// A sender that sleeps while its message is handled still gets the answer,
// and never before the window has handled it: whether the sleep ends first
// (the window is slow) or the handling does.
TEST(Framework, ASendThatSleepsMeanwhileReturnsOnlyOnceHandled) {
  for (const bool windowFirst : {false, true}) {
    SCOPED_TRACE(windowFirst ? "handled during the sleep" : "the sleep ends first");
    ProbeDlg dlg;
    ASSERT_TRUE(dlg.Create());
    std::atomic<bool> asleep{false}, wakeUp{false}, returned{false};
    std::atomic<LRESULT> result{-1};
    std::thread t([&] {
      result = dlg.SendMessageMeanwhile(WM_PROBE, 40, 2, [&] {
        asleep = true;
        while (windowFirst && !wakeUp) std::this_thread::yield();
      });
      returned = true;
    });
    // Not serving meanwhile: the message waits in the queue.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!asleep && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    ASSERT_TRUE(asleep.load());
    EXPECT_TRUE(dlg.order.empty());
    if (!windowFirst) {
      // The sleep is over and nothing served the queue since: still waiting.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(returned.load());
    }
    ASSERT_TRUE(Serve([&] { return !dlg.order.empty(); }));
    if (windowFirst) {
      EXPECT_FALSE(returned.load()) << "returned before its sleep ended";
    }
    wakeUp = true;
    ASSERT_TRUE(Serve([&] { return returned.load(); }));
    t.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(dlg.order, std::vector<int>{40});
  }
}

UINT SendThenEnd(LPVOID p) {
  auto* dlg = static_cast<ProbeDlg*>(p);
  for (int i = 0; i < 3; ++i) dlg->SendMessage(WM_PROBE, static_cast<WPARAM>(i), 0);
  return 7;
}

TEST(Framework, JoinServesTheMessagesOfTheThreadItWaitsFor) {
  ProbeDlg dlg;
  ASSERT_TRUE(dlg.Create());
  auto t = AfxBeginThread(SendThenEnd, &dlg);
  ASSERT_TRUE(t);
  t->Join();  // would deadlock if the join did not serve the sends
  EXPECT_EQ(t->ExitCode(), 7u);
  EXPECT_EQ(dlg.order, (std::vector<int>{0, 1, 2}));
}

// The About box opens while the reader thread sends to the window: creating it
// must leave the windows' owner alone (ThreadSanitizer sees any rewrite).
TEST(Framework, ADialogCreatedWhileAnotherThreadSendsKeepsTheOwner) {
  ProbeDlg dlg;
  ASSERT_TRUE(dlg.Create());
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (!stop) {
      dlg.SendMessage(WM_PROBE, 1, 0);
      ++sent;
    }
    done = true;
  });
  for (int i = 0; i < 50; ++i) {
    ProbeDlg about;
    EXPECT_TRUE(about.Create());
    EXPECT_EQ(gui::MessageQueue::Instance().Owner(), ui);
    EXPECT_TRUE(Serve([&] { return sent.load() > i; }));
  }
  stop = true;
  EXPECT_TRUE(Serve([&] { return done.load(); }));
  sender.join();
  ASSERT_FALSE(dlg.handledOn.empty());
  for (std::thread::id id : dlg.handledOn) EXPECT_EQ(id, ui);
}

// Each case runs in a fresh process, where no window exists yet.
TEST(FrameworkDeathTest, SendBeforeAnyWindowExistsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ProbeDlg dlg;
        dlg.SendMessage(WM_PROBE, 1, 2);
      },
      "programming error: SendMessage before any window was created");
}

TEST(FrameworkDeathTest, AWindowCreatedOnASecondThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ProbeDlg first;
        first.Create();
        std::thread([] {
          ProbeDlg second;
          second.Create();
        }).join();
      },
      "programming error: a window created on a second thread");
}

TEST(Framework, PostedMessagesArriveInOrder) {
  ProbeDlg dlg;
  ASSERT_TRUE(dlg.Create());
  for (int i = 0; i < 5; ++i) dlg.PostMessage(WM_PROBE, static_cast<WPARAM>(i), 0);
  EXPECT_TRUE(dlg.order.empty());
  ASSERT_TRUE(Serve([&] { return dlg.order.size() == 5; }));
  EXPECT_EQ(dlg.order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Framework, MessageBoxesCarryTheApplicationTitle) {
  CWinApp app("Probe");
  gui::HeadlessBackend& ui = gui::Headless();
  ui.Reset();
  ProbeDlg dlg;
  ASSERT_TRUE(dlg.Create());
  dlg.MessageBox("own");
  AfxMessageBox("app", MB_OK | MB_ICONEXCLAMATION);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].caption, "Probe");
  EXPECT_EQ(ui.boxes[0].type & MB_ICONMASK, 0u);
  EXPECT_EQ(ui.boxes[1].caption, "Probe");
  EXPECT_EQ(ui.boxes[1].type & MB_ICONMASK, MB_ICONEXCLAMATION);
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reports' texts are the application's, as in the program.
    AfxSetFileErrorTexts(txt::FileErrorText);
    char tmpl[] = "/tmp/tw-file-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string Write(const std::string& name, const std::string& content) {
    std::string p = dir + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string dir;
};

TEST_F(FileTest, FileErrorsEndTheCommandWithTheStandardBox) {
  gui::HeadlessBackend& ui = gui::Headless();
  ui.Reset();
  std::string missing = dir + "/missing.bin";
  bool after = false;
  AfxRunCommand([&] {
    CFile f(missing, CFile::modeRead);
    after = true;
  });
  EXPECT_FALSE(after);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "没有找到 " + missing + "。");
  EXPECT_EQ(ui.boxes[0].type & MB_ICONMASK, MB_ICONSTOP);

  CFileException e(CFileException::genericException, 5, "/x/y.hex");
  EXPECT_EQ(e.ReportText(), "访问 /x/y.hex 时发生未知错误。");
}

// Readers take no lock: a second reader, or a lock another program holds,
// never keeps a firmware file from opening.
TEST_F(FileTest, ReadersDoNotShutEachOtherOut) {
  const std::string file = Write("fw.bin", "data");
  const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  CFile a, b;
  EXPECT_TRUE(a.Open(file, CFile::modeRead | CFile::shareExclusive));
  EXPECT_TRUE(b.Open(file, CFile::modeRead | CFile::shareDenyWrite));
  char buf[8];
  EXPECT_EQ(b.Read(buf, sizeof buf), 4u);
  ::close(held);
}

// Only regular files open, and the report says why one did not.
TEST_F(FileTest, RefusedOpensNameTheirCause) {
  const std::string fifo = dir + "/fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer, so that an open that waits for one could not hang this test.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string unreadable = Write("unreadable.bin", "data");
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  struct Case {
    std::string path;
    int cause;
    std::string text;
  };
  const std::vector<Case> cases = {
      {dir + "/missing.bin", CFileException::fileNotFound, "没有找到 " + dir + "/missing.bin。"},
      {unreadable, CFileException::accessDenied, "拒绝访问 " + unreadable + "。"},
      {dir, CFileException::notRegularFile, dir + " 不是普通文件。"},
      {fifo, CFileException::notRegularFile, fifo + " 不是普通文件。"},
      {"/dev/null", CFileException::notRegularFile, "/dev/null 不是普通文件。"},
  };
  fileaccess::ModesApply modes;
  if (!modes.Ok()) GTEST_SKIP() << "cannot give up root's file access";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CFile f;
    CFileException e(CFileException::none, 0, "");
    EXPECT_FALSE(f.Open(c.path, CFile::modeRead, &e));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(e.m_cause, c.cause);
    EXPECT_EQ(e.m_strFileName, c.path);
    EXPECT_EQ(e.ReportText(), c.text);
  }
  ::close(writer);
}

}  // namespace

// Whole runs pressed on the real Win32 window against tarnwick-sim, whose
// pseudo-terminal Wine serves as a COM port. tools/windows.sh --test starts
// the simulator and names the port and the firmware in TW_WINE_PORT and
// TW_WINE_FIRMWARE (a Windows path); without them there is no device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/quillon_dlg.h"
#include "base/text_win32.h"
#include "res/format.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "serial/line_settings.h"
#include "win32/win32_driver.h"

namespace {

using namespace w32test;

// A whole update of the demo firmware at 115200 baud takes a few seconds.
constexpr int kRunMs = 120000;

// Esc and the close box end the window with IDCANCEL; its loop ending
// without either (WM_QUIT) leaves the result at 0.
constexpr const char* kEndedByItself = "the window did not end by Esc or its close box";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The success text up to its seconds: "软件升级成功，用时".
std::string SuccessPrefix() {
  const std::string t = txt::kSuccess;
  return t.substr(0, t.find('%'));
}

class Win32UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = Env("TW_WINE_PORT");
    firmware = Env("TW_WINE_FIRMWARE");
    if (port.empty() || firmware.empty())
      GTEST_SKIP() << "no simulated device: tools/windows.sh --test sets TW_WINE_PORT and TW_WINE_FIRMWARE";
    dlg = std::make_unique<CQuillonDlg>();
  }
  void TearDown() override {
    dlg.reset();
    g_commLink.Close();
  }

  // Loads the firmware and picks the port as a user does.
  bool Prepare(HWND h) {
    if (!LoadGoodFile(h, firmware)) return false;
    const HWND combo = ::GetDlgItem(h, IDC_PORT);
    const std::wstring wport = gui::WideFromUtf8(port);
    const LRESULT index = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(wport.c_str()));
    if (index != CB_ERR) {
      ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
      ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_PORT, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    } else {  // not in the list: typed into its edit field
      ::SetWindowTextW(combo, wport.c_str());
      ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_PORT, CBN_EDITCHANGE), reinterpret_cast<LPARAM>(combo));
    }
    return true;
  }

  // The texts of a box the window opened, when one is open.
  std::string BoxText(HWND h) {
    const HWND box = FindOwned(h, AfxGetAppName());
    if (box == nullptr) return std::string();
    const std::vector<std::string> texts = StaticTexts(box);
    return texts.empty() ? std::string("(a box without text)") : texts.front();
  }

  std::string port;
  std::string firmware;
  std::unique_ptr<CQuillonDlg> dlg;
};

// tools/windows.sh runs this one against a simulator that writes its flash
// into a file when the run finishes, and compares it with the image.
TEST_F(Win32UpdateTest, UpdatePressedOnTheWindowProgramsTheDevice) {
  std::string status;
  const int result = RunDriven(*dlg, [&](HWND h) {
    if (!Prepare(h)) return;
    Press(h, IDC_UPDATE);
    // The settings lock while the run goes on.
    EXPECT_TRUE(WaitFor([&] { return !::IsWindowEnabled(::GetDlgItem(h, IDC_BAUD)); }))
        << "Update did not start a run: " << TextOf(::GetDlgItem(h, IDC_STATUS)) << BoxText(h);
    EXPECT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(h, IDC_UPDATE)) == txt::kCaptionClose; }));
    const bool done = WaitFor(
        [&] { return TextOf(::GetDlgItem(h, IDC_STATUS)).rfind(SuccessPrefix(), 0) == 0; }, kRunMs);
    status = TextOf(::GetDlgItem(h, IDC_STATUS));
    EXPECT_TRUE(done) << "status: " << status;
    EXPECT_EQ(::SendDlgItemMessageW(h, IDC_PROGRESS, PBM_GETPOS, 0, 0), 100);
    EXPECT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(h, IDC_UPDATE)) == txt::kCaptionUpdate; }));
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(h, IDC_BAUD)));
    EXPECT_FALSE(TextOf(::GetDlgItem(h, IDC_CHIP_INFO)).empty());
    // The success text is blue.
    HDC dc = ::CreateCompatibleDC(nullptr);
    ::SendMessageW(h, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                   reinterpret_cast<LPARAM>(::GetDlgItem(h, IDC_STATUS)));
    EXPECT_EQ(::GetTextColor(dc), RGB(0, 0, 255));
    ::DeleteDC(dc);
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
  EXPECT_EQ(status.rfind(SuccessPrefix(), 0), 0u) << status;
  EXPECT_EQ(result, IDCANCEL) << kEndedByItself;
  EXPECT_FALSE(g_commLink.IsOpen());
}

TEST_F(Win32UpdateTest, ClosingTheWindowDuringARunStopsItAndReleasesThePort) {
  const int result = RunDriven(*dlg, [&](HWND h) {
    if (!Prepare(h)) return;
    Press(h, IDC_UPDATE);
    ASSERT_TRUE(WaitFor([&] { return ::SendDlgItemMessageW(h, IDC_PROGRESS, PBM_GETPOS, 0, 0) > 0; }, kRunMs))
        << "the run did not start: " << TextOf(::GetDlgItem(h, IDC_STATUS)) << BoxText(h);
    // The close box, and Yes to the question whether to stop the run.
    ::PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
    ASSERT_NE(box, nullptr) << "no question before quitting the run";
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  });
  EXPECT_EQ(result, IDCANCEL) << kEndedByItself;
  EXPECT_FALSE(dlg->m_running);
  EXPECT_FALSE(g_commLink.IsOpen());
  // Another Tarnwick can have the port now.
  CCommLink other;
  EXPECT_EQ(other.Open(PackLineSettings(BAUD_DEFAULT_INDEX, DATA_BITS, NOPARITY, STOPBITS_ONE),
                       port.c_str()),
            0)
      << "the port is still held";
  other.Close();
}

// The port held as a second Tarnwick holds it: a channel of its own, open
// on the same port (Wine's serial driver lets a second open through; the
// channel's own mark of a held port refuses it).
TEST_F(Win32UpdateTest, APortHeldByAnotherTarnwickGetsTheBusyText) {
  CCommLink other;
  ASSERT_EQ(other.Open(PackLineSettings(BAUD_DEFAULT_INDEX, DATA_BITS, NOPARITY, STOPBITS_ONE),
                       port.c_str()),
            0)
      << "cannot hold the port for the test";
  std::vector<std::string> texts;
  RunDriven(*dlg, [&](HWND h) {
    if (!Prepare(h)) return;
    Press(h, IDC_UPDATE);
    const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
    ASSERT_NE(box, nullptr) << "no box; status: " << TextOf(::GetDlgItem(h, IDC_STATUS));
    texts = TakeBox(box);
    EXPECT_EQ(TextOf(::GetDlgItem(h, IDC_UPDATE)), txt::kCaptionUpdate);  // no run
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(h, IDC_BAUD)));
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
  other.Close();
  EXPECT_EQ(g_commLink.LastFault(), CommFault::Busy);
  const std::string expected = g_commLink.ErrorText();
  ASSERT_FALSE(texts.empty());
  // The channel's text, then why and what to do.
  EXPECT_EQ(texts.front(), expected + "\n" + txt::kPortWhyBusy.Get());
}

// Run by tools/windows.sh against a simulator that stops reading after
// "ready for data" for sector 0 of 32 KiB, a fresh one for each test.
class Win32StallTest : public Win32UpdateTest {
 protected:
  // The window answers a message sent to it, within the deadline.
  static bool Answers(HWND h) {
    DWORD_PTR r = 0;
    return ::SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kWaitMs, &r) != 0;
  }
};

// Once the bytes have had their time on the wire, the run ends by itself
// and the status line names the sector.
TEST_F(Win32StallTest, ALineThatStopsTakingBytesEndsTheRun) {
  const std::string stalled = Format(txt::Texts().lineStalled, 0u);
  std::string status;
  RunDriven(*dlg, [&](HWND h) {
    if (!Prepare(h)) return;
    Press(h, IDC_UPDATE);
    const bool ended = WaitFor([&] { return TextOf(::GetDlgItem(h, IDC_STATUS)) == stalled; }, kRunMs);
    status = TextOf(::GetDlgItem(h, IDC_STATUS));
    EXPECT_TRUE(ended) << "status: " << status;
    EXPECT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(h, IDC_UPDATE)) == txt::kCaptionUpdate; }));
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(h, IDC_BAUD)));
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
  EXPECT_EQ(status, stalled);
  EXPECT_FALSE(g_commLink.IsOpen());
}

// At 1200 baud the stuck sector is given minutes: meanwhile the window
// answers, and Close ends the run.
TEST_F(Win32StallTest, CloseEndsARunWhoseSectorTheLineDoesNotTake) {
  RunDriven(*dlg, [&](HWND h) {
    if (!Prepare(h)) return;
    const HWND baud = ::GetDlgItem(h, IDC_BAUD);
    ::SendMessageW(baud, CB_SETCURSEL, 0, 0);
    ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_BAUD, CBN_SELCHANGE), reinterpret_cast<LPARAM>(baud));
    ASSERT_EQ(TextOf(baud), "  1200");
    Press(h, IDC_UPDATE);
    ASSERT_TRUE(WaitFor([&] { return !TextOf(::GetDlgItem(h, IDC_CHIP_INFO)).empty(); }, kRunMs))
        << "the device did not answer: " << TextOf(::GetDlgItem(h, IDC_STATUS));
    // The sector's bytes go out from here on, and stay in the line.
    ASSERT_TRUE(Answers(h)) << "the window is held";
    EXPECT_EQ(TextOf(::GetDlgItem(h, IDC_UPDATE)), txt::kCaptionClose);
    Press(h, IDC_UPDATE);
    EXPECT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(h, IDC_UPDATE)) == txt::kCaptionUpdate; }))
        << "Close did not end the run";
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(h, IDC_BAUD)));
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
  EXPECT_FALSE(dlg->m_running);
  EXPECT_FALSE(g_commLink.IsOpen());
}

}  // namespace

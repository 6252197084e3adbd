// What the Windows window adds to the controls of the shared window: the port
// list following the system's device notices, a tooltip with the chosen entry
// and an open list as wide as the longest, the percentage on the bar, the
// question before quitting a run, the texts of either language, and files
// dropped from Explorer.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/quillon_dlg.h"
#include "gui/utf16_win32.h"
#include "gui/win32/win32_backend.h"
#include "res/resource.h"
#include "res/format.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "serial/line_settings.h"
#include "serial/port_discovery.h"
#include "serial/port_watch.h"
#include "support/status_texts.h"
#include "win32/win32_driver.h"

namespace {

using namespace w32test;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A port as a virtual COM port driver registers one (the value's name is the
// driver's device, its data the port's name); gone again at the end.
class RegisteredPort {
 public:
  RegisteredPort(std::wstring device, std::string name) : m_device(std::move(device)), m_name(std::move(name)) {}
  ~RegisteredPort() { Remove(); }
  bool Add() {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                          REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    const std::wstring data = WideFromUtf8(m_name);
    const LONG r = ::RegSetValueExW(key, m_device.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return r == ERROR_SUCCESS;
  }
  void Remove() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_SET_VALUE,
                        &key) != ERROR_SUCCESS)
      return;
    ::RegDeleteValueW(key, m_device.c_str());
    ::RegCloseKey(key);
  }

 private:
  std::wstring m_device;
  std::string m_name;
};

std::vector<std::string> ListOf(HWND combo) {
  std::vector<std::string> items;
  const int n = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    wchar_t item[256] = {};
    ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
    items.push_back(Utf8FromWide(item, wcslen(item)));
  }
  return items;
}

bool Listed(HWND combo, const std::string& name) {
  const std::vector<std::string> items = ListOf(combo);
  return std::find(items.begin(), items.end(), name) != items.end();
}

std::string ChosenOf(HWND combo) {
  const LRESULT sel = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (sel == CB_ERR) return std::string();
  return ListOf(combo).at(static_cast<size_t>(sel));
}

// Chooses an entry as the user does in the open list.
void Choose(HWND dlg, HWND combo, const std::string& name) {
  const std::wstring w = WideFromUtf8(name);
  const LRESULT index = ::SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(w.c_str()));
  ASSERT_NE(index, CB_ERR) << name;
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  ::SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
}

// The tooltip the window shows over a control (owned by the dialog).
std::string TipText(HWND dlg, HWND control) {
  struct Search {
    HWND owner;
    HWND tip;
  } s{dlg, nullptr};
  ::EnumThreadWindows(
      ::GetWindowThreadProcessId(dlg, nullptr),
      [](HWND h, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        if (ClassOf(h) == "tooltips_class32" && ::GetWindow(h, GW_OWNER) == s->owner) {
          s->tip = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  if (s.tip == nullptr) return "(no tooltip)";
  wchar_t text[1024] = {};
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;
  ti.hwnd = dlg;
  ti.uId = reinterpret_cast<UINT_PTR>(control);
  ti.lpszText = text;
  ::SendMessageW(s.tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&ti));
  return Utf8FromWide(text, wcslen(text));
}

// What the system does when a device comes or goes. Wine sends no such notice
// for a port added to its registry (nor for the pseudo-terminal behind a COM
// link), so the test sends it as Windows would: DBT_DEVNODES_CHANGED to every
// top-level window, the port's own removal as DBT_DEVICEREMOVECOMPLETE.
void DevicesChanged(HWND h, WPARAM event, const std::string& port = std::string()) {
  struct {
    DEV_BROADCAST_PORT_W header;
    wchar_t rest[32];
  } notice{};
  notice.header.dbcp_size = sizeof notice;
  notice.header.dbcp_devicetype = DBT_DEVTYP_PORT;
  const std::wstring w = WideFromUtf8(port);
  wcsncpy(notice.header.dbcp_name, w.c_str(), 32);
  ::SendMessageW(h, WM_DEVICECHANGE, event, event == DBT_DEVNODES_CHANGED ? 0 : reinterpret_cast<LPARAM>(&notice));
}

class Win32LiveTest : public ::testing::Test {
 protected:
  void SetUp() override { dlg = std::make_unique<CQuillonDlg>(); }
  void TearDown() override {
    dlg.reset();
    g_commLink.Close();
    txt::SetLanguage(txt::Lang::Zh);
  }
  std::unique_ptr<CQuillonDlg> dlg;
};

TEST_F(Win32LiveTest, ThePortListFollowsComPortsThatComeAndGoWhileIdle) {
  RegisteredPort late(L"\\Device\\TarnwickLate", "COM42");
  // A long name a virtual port driver may give: wider than the box.
  RegisteredPort wide(L"\\Device\\TarnwickWide", "COM_TARNWICK_VIRTUAL_PORT_43");
  dlg->WatchPorts(true);
  const int result = RunDriven(*dlg, [&](HWND h) {
    const HWND combo = ::GetDlgItem(h, IDC_PORT);
    const std::string before = ChosenOf(combo);
    ASSERT_FALSE(Listed(combo, "COM42"));

    ASSERT_TRUE(late.Add());
    ASSERT_TRUE(wide.Add());
    DevicesChanged(h, DBT_DEVNODES_CHANGED);
    EXPECT_TRUE(WaitFor([&] { return Listed(combo, "COM42") && Listed(combo, "COM_TARNWICK_VIRTUAL_PORT_43"); }));
    // At their sorted places; what was chosen stays chosen.
    EXPECT_EQ(ListOf(combo), OrderPortNames(FindSerialPorts()));
    if (!before.empty()) {
      EXPECT_EQ(ChosenOf(combo), before);
    }

    // The open list shows the long name whole.
    HDC dc = ::GetDC(combo);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(combo, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, L"COM_TARNWICK_VIRTUAL_PORT_43", 28, &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(combo, dc);
    RECT box{};
    ::GetWindowRect(combo, &box);
    ASSERT_GT(size.cx, box.right - box.left) << "the name fits the box: no test of the open list";
    EXPECT_GE(::SendMessageW(combo, CB_GETDROPPEDWIDTH, 0, 0), size.cx + ::GetSystemMetrics(SM_CXVSCROLL));

    // Chosen, its whole name (and what the system says of it) in the tooltip,
    // over the box and its edit field.
    Choose(h, combo, "COM42");
    const std::string note = PortDescription("COM42");  // none under Wine: it must say so, not fail
    const std::string tip = note.empty() ? "COM42" : "COM42\r\n" + note;
    EXPECT_EQ(TipText(h, combo), tip);
    EXPECT_EQ(TipText(h, ::GetWindow(combo, GW_CHILD)), tip);

    // Unplugged: out of the list, another port chosen.
    late.Remove();
    DevicesChanged(h, DBT_DEVICEREMOVECOMPLETE, "COM42");
    EXPECT_TRUE(WaitFor([&] { return !Listed(combo, "COM42"); }));
    EXPECT_NE(ChosenOf(combo), "COM42");
    EXPECT_EQ(TipText(h, combo), ChosenOf(combo));
    // Back, with nothing else chosen meanwhile: chosen again.
    ASSERT_TRUE(late.Add());
    DevicesChanged(h, DBT_DEVICEARRIVAL, "COM42");
    EXPECT_TRUE(WaitFor([&] { return ChosenOf(combo) == "COM42"; }));
    EXPECT_EQ(dlg->m_portCombo.ItemText(dlg->m_portCombo.GetCurSel()), "COM42");  // what Update reads

    // Other notices (a query before removal, a custom event) read nothing again.
    wide.Remove();
    ::SendMessageW(h, WM_DEVICECHANGE, 0x8001 /* DBT_DEVICEQUERYREMOVE */, 0);
    ::SendMessageW(h, WM_NULL, 0, 0);
    EXPECT_TRUE(Listed(combo, "COM_TARNWICK_VIRTUAL_PORT_43"));
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
  EXPECT_EQ(result, IDCANCEL);
}

// The bar's percentage: its text, and where it is drawn in which colour.
TEST_F(Win32LiveTest, TheBarShowsItsPercentageReadableOnBothParts) {
  ASSERT_TRUE(dlg->Create());
  const HWND h = gui::win32::WindowOf(dlg.get());
  ASSERT_NE(h, nullptr);
  const HWND bar = ::GetDlgItem(h, IDC_PROGRESS);
  RECT rc{};
  ::GetClientRect(bar, &rc);
  const struct {
    int lo, hi, pos;
    const char* text;
  } cases[] = {{0, 100, 0, "0%"}, {0, 8, 3, "37%"}, {0, 8, 4, "50%"}, {0, 7, 6, "85%"},
               {0, 8, 8, "100%"}, {0, 0, 0, "0%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dlg->m_progress.SetRange32(c.lo, c.hi);
    dlg->m_progress.SetPos(c.pos);
    EXPECT_EQ(TextOf(bar), c.text);

    // Drawn into a bitmap of our own, as the system would paint it.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = rc.right;
    bi.bmiHeader.biHeight = -rc.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bmp = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(dc, bmp);
    ::SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    ::GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    auto dist = [](COLORREF a, COLORREF b) {
      const int r = GetRValue(a) - GetRValue(b), g = GetGValue(a) - GetGValue(b),
                b2 = GetBValue(a) - GetBValue(b);
      return r * r + g * g + b2 * b2;
    };
    auto at = [&](int x, int y) {
      const uint32_t p = px[y * rc.right + x];
      return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
    };
    const int filled = c.hi > c.lo ? ::MulDiv(rc.right, c.pos - c.lo, c.hi - c.lo) : 0;
    // Each part's own colour where no text goes (its end), and its text colour.
    const COLORREF fillBg = at(3, rc.bottom / 2), restBg = at(rc.right - 4, rc.bottom / 2);
    const COLORREF fillText = ::GetSysColor(COLOR_HIGHLIGHTTEXT), restText = ::GetSysColor(COLOR_BTNTEXT);
    // A text pixel: moved from its part's colour toward that part's text
    // colour (a text drawn in the other colour would not count).
    int onFill = 0, onRest = 0, offCentre = 0;
    for (int y = 2; y < rc.bottom - 2; ++y)
      for (int x = 2; x < rc.right - 2; ++x) {
        const bool inFill = x < filled - 1, inRest = x > filled + 1;
        if (!inFill && !inRest) continue;
        const COLORREF bg = inFill ? fillBg : restBg, fg = inFill ? fillText : restText;
        const COLORREF p = at(x, y);
        if (dist(p, bg) * 16 <= dist(fg, bg) || dist(p, fg) >= dist(fg, bg)) continue;
        if (x < rc.right / 3 || x > rc.right * 2 / 3) ++offCentre;
        if (inFill) ++onFill;
        else ++onRest;
      }
    ::SelectObject(dc, old);
    ::DeleteObject(bmp);
    ::DeleteDC(dc);
    EXPECT_EQ(offCentre, 0) << "text away from the centre";
    // The text lies where the bar's edge is at the centre (50%) over both parts.
    const int centre = rc.right / 2;
    if (filled > centre + rc.right / 6) {
      EXPECT_GT(onFill, 5);
    }
    if (filled < centre - rc.right / 6) {
      EXPECT_GT(onRest, 5);
    }
    if (c.hi > c.lo && (c.pos - c.lo) * 2 == c.hi - c.lo) {
      EXPECT_GT(onFill, 5);
      EXPECT_GT(onRest, 5);
    }
  }
  // A run's rate and time left replace the bare percentage while it gives them.
  const std::string pace = "54% \u00b7 11.2 KiB/s \u00b7 0:03";
  dlg->m_progress.SetRange32(0, 100);
  dlg->m_progress.SetWindowText(pace);
  EXPECT_EQ(TextOf(bar), pace);
  dlg->m_progress.SetPos(60);
  EXPECT_EQ(TextOf(bar), pace);
  dlg->m_progress.SetWindowText("");
  EXPECT_EQ(TextOf(bar), "60%");
}

// Exit, Esc and the close box during a run: a question, No by default; No
// keeps the run, Yes closes the port as Close does and quits.
class QuitDuringRunTest : public Win32LiveTest {
 protected:
  void SetUp() override {
    port = Env("TW_WINE_SILENT_PORT");
    firmware = Env("TW_WINE_FIRMWARE");
    if (port.empty() || firmware.empty())
      GTEST_SKIP() << "no silent device: tools/windows.sh --test sets TW_WINE_SILENT_PORT and TW_WINE_FIRMWARE";
    dlg = std::make_unique<Loaded>(firmware);
  }
  // The window as it opens with the firmware already loaded.
  class Loaded : public CQuillonDlg {
   public:
    explicit Loaded(std::string file) : m_file(std::move(file)) {}
    BOOL OnInitDialog() override {
      CQuillonDlg::OnInitDialog();
      LoadFile(m_file, "demo-firmware.hex");
      return TRUE;
    }
   private:
    std::string m_file;
  };
  std::string port, firmware;
};

TEST_F(QuitDuringRunTest, AsksBeforeQuittingAndDoesWhatTheAnswerSays) {
  const struct {
    const char* way;
    std::function<void(HWND)> press;
  } ways[] = {
      {"Esc", [](HWND h) { PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE); }},
      {"Exit", [](HWND h) { ::PostMessageW(::GetDlgItem(h, IDCANCEL), BM_CLICK, 0, 0); }},
      {"the close box", [](HWND h) { ::PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    dlg = std::make_unique<Loaded>(firmware);
    const int result = RunDriven(*dlg, [&](HWND h) {
      const HWND update = ::GetDlgItem(h, IDC_UPDATE);
      Choose(h, ::GetDlgItem(h, IDC_PORT), port);
      ::PostMessageW(update, BM_CLICK, 0, 0);
      // The silent device never answers: the run waits for it until stopped.
      ASSERT_TRUE(WaitFor([&] { return TextOf(update) == txt::kCaptionClose; })) << "no run started";
      for (int answer : {IDNO, IDYES}) {
        way.press(h);
        const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
        ASSERT_NE(box, nullptr) << "no question";
        const std::vector<std::string> texts = StaticTexts(box);
        EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(txt::kQuitDuringRun)), texts.end());
        EXPECT_TRUE(::GetWindowLongW(::GetDlgItem(box, IDNO), GWL_STYLE) & BS_DEFPUSHBUTTON);
        EXPECT_FALSE(::GetWindowLongW(::GetDlgItem(box, IDYES), GWL_STYLE) & BS_DEFPUSHBUTTON);
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
        ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }));
        if (answer == IDNO) {
          ::SendMessageW(h, WM_NULL, 0, 0);  // the answer handled
          EXPECT_TRUE(::IsWindowVisible(h));
          EXPECT_TRUE(dlg->Running());
          EXPECT_EQ(TextOf(update), txt::kCaptionClose);
        }
      }
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(dlg->Running());
    EXPECT_FALSE(g_commLink.IsOpen());
    // Released: another program (here this one) can open the port.
    EXPECT_EQ(g_commLink.Open(PackLineSettings(BAUD_DEFAULT_INDEX, DATA_BITS, 0, 0), port.c_str()), 0);
    g_commLink.Close();
  }
}

// The window waits on a silent device, but after 5 s its status line says
// how long the device has been silent and what to check.
TEST_F(QuitDuringRunTest, ASilentDeviceIsToldOnTheStatusLine) {
  const int result = RunDriven(*dlg, [&](HWND h) {
    const HWND update = ::GetDlgItem(h, IDC_UPDATE);
    const HWND status = ::GetDlgItem(h, IDC_STATUS);
    Choose(h, ::GetDlgItem(h, IDC_PORT), port);
    ::PostMessageW(update, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return TextOf(update) == txt::kCaptionClose; })) << "no run started";
    const std::string starting = TextOf(status);
    ASSERT_TRUE(WaitFor([&] { return TextOf(status) != starting; })) << "nothing told";
    const std::string told = TextOf(status);
    EXPECT_TRUE(told == Format(txt::kDeviceSilent, 5u) || told == Format(txt::kDeviceSilent, 6u))
        << told;
    EXPECT_EQ(TextOf(update), txt::kCaptionClose);  // told, not ended
    ::PostMessageW(update, BM_CLICK, 0, 0);  // Close
    ASSERT_TRUE(WaitFor([&] { return TextOf(update) == txt::kCaptionUpdate; }));
    PressKey(update, VK_ESCAPE);
  });
  EXPECT_EQ(result, IDCANCEL);
}

// A run holds the port: the list stays as it is until the run ends, then
// takes in what came meanwhile.
TEST_F(QuitDuringRunTest, ThePortListStaysFrozenDuringARun) {
  RegisteredPort late(L"\\Device\\TarnwickDuringRun", "COM44");
  dlg->WatchPorts(true);
  const int result = RunDriven(*dlg, [&](HWND h) {
    const HWND update = ::GetDlgItem(h, IDC_UPDATE);
    const HWND combo = ::GetDlgItem(h, IDC_PORT);
    Choose(h, combo, port);
    ::PostMessageW(update, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return TextOf(update) == txt::kCaptionClose; })) << "no run started";
    const std::vector<std::string> during = ListOf(combo);
    ASSERT_TRUE(late.Add());
    DevicesChanged(h, DBT_DEVNODES_CHANGED);
    ::Sleep(300);
    ::SendMessageW(h, WM_NULL, 0, 0);  // whatever was posted has been handled
    EXPECT_EQ(ListOf(combo), during);
    EXPECT_EQ(ChosenOf(combo), port);
    EXPECT_FALSE(::IsWindowEnabled(combo));

    ::PostMessageW(update, BM_CLICK, 0, 0);  // Close
    ASSERT_TRUE(WaitFor([&] { return TextOf(update) == txt::kCaptionUpdate; }));
    EXPECT_TRUE(WaitFor([&] { return Listed(combo, "COM44"); }));
    EXPECT_EQ(ChosenOf(combo), port);
    PressKey(update, VK_ESCAPE);
  });
  EXPECT_EQ(result, IDCANCEL);
}

// Esc when idle quits without a question.
// The window cannot be resized: every status text fits its line in the
// line's own font, in both languages; and the whole text is the line's
// tooltip, following the text.
TEST_F(Win32LiveTest, EveryStatusTextFitsItsLineWhichShowsItAsItsTooltip) {
  txt::SetLanguage(txt::Lang::En);
  RunDriven(*dlg, [&](HWND h) {
    const HWND status = ::GetDlgItem(h, IDC_STATUS);
    RECT room{};
    ::SendMessageW(status, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    const HDC dc = ::GetDC(status);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(status, WM_GETFONT, 0, 0)));
    for (txt::Lang lang : {txt::Lang::Zh, txt::Lang::En}) {
      txt::SetLanguage(lang);
      for (const std::string& text : WidestStatusTexts()) {
        const std::wstring w = WideFromUtf8(text);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
        EXPECT_LE(size.cx, room.right - room.left) << text;
      }
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(status, dc);
    txt::SetLanguage(txt::Lang::En);

    Press(h, IDC_UPDATE);  // no file loaded: the status line says so, and a box
    const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(TextOf(status), txt::kNoFile.Get());
    EXPECT_EQ(TipText(h, status), txt::kNoFile.Get());
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box) && ::IsWindowEnabled(h); }));
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
}

TEST_F(Win32LiveTest, EscWhenIdleQuitsAtOnce) {
  const int result = RunDriven(*dlg, [&](HWND h) { PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE); });
  EXPECT_EQ(result, IDCANCEL);
}

// The window's own texts (menu, About box, file dialog, boxes) in either language.
TEST_F(Win32LiveTest, TheWindowSpeaksTheChosenLanguage) {
  for (txt::Lang lang : {txt::Lang::En, txt::Lang::Zh}) {
    SCOPED_TRACE(lang == txt::Lang::En ? "English" : "Chinese");
    txt::SetLanguage(lang);
    dlg = std::make_unique<CQuillonDlg>();
    const int result = RunDriven(*dlg, [&](HWND h) {
      HMENU sys = ::GetSystemMenu(h, FALSE);
      wchar_t item[128] = {};
      ::GetMenuStringW(sys, ::GetMenuItemCount(sys) - 1, item, 128, MF_BYPOSITION);
      EXPECT_EQ(Utf8FromWide(item, wcslen(item)), txt::kAboutMenu.In(lang));

      ::PostMessageW(h, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
      const HWND about = WaitFor([&] { return FindOwned(h, txt::kAboutCaption.In(lang)); });
      ASSERT_NE(about, nullptr) << "no About box titled " << txt::kAboutCaption.In(lang);
      EXPECT_EQ(TextOf(::GetDlgItem(about, IDC_ABOUT_VERSION)), txt::kAboutVersion.In(lang));
      EXPECT_EQ(TextOf(::GetDlgItem(about, IDC_ABOUT_NOTICE)), txt::kAboutNotice.In(lang));
      EXPECT_EQ(TextOf(::GetDlgItem(about, IDOK)), txt::kAboutOk.In(lang));
      ::PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(about) && ::IsWindowEnabled(h); }));

      // The file dialog's title and its first file type.
      ::PostMessageW(::GetDlgItem(h, IDC_LOAD), BM_CLICK, 0, 0);
      const HWND open = WaitFor([&] { return FindOwned(h, txt::kLoadTitle.In(lang)); });
      ASSERT_NE(open, nullptr) << "no file dialog titled " << txt::kLoadTitle.In(lang);
      const HWND types = ::GetDlgItem(open, 0x470);  // the file type list
      if (types != nullptr) {
        const std::string filter = txt::kLoadFilter.In(lang);
        EXPECT_EQ(ChosenOf(types), filter.substr(0, filter.find('|')));
      }
      ::PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      ASSERT_TRUE(WaitFor([&] { return !::IsWindow(open) && ::IsWindowEnabled(h); }));

      // Update without a file: the box says so.
      ::PostMessageW(::GetDlgItem(h, IDC_UPDATE), BM_CLICK, 0, 0);
      const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
      ASSERT_NE(box, nullptr);
      const std::vector<std::string> texts = StaticTexts(box);
      EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(txt::kNoFile.In(lang))), texts.end());
      ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      ASSERT_TRUE(WaitFor([&] { return !::IsWindow(box) && ::IsWindowEnabled(h); }));
      PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL);
  }
}

// Files dropped from Explorer, as the shell hands them over: a DROPFILES
// block of wide paths, posted to the window.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  std::wstring list;
  for (const std::string& p : paths) list += WideFromUtf8(p) + L'\0';
  list += L'\0';
  const size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  HGLOBAL mem = ::GlobalAlloc(GHND, bytes);
  auto* head = static_cast<DROPFILES*>(::GlobalLock(mem));
  head->pFiles = sizeof(DROPFILES);
  head->fWide = TRUE;
  std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(head + 1));
  ::GlobalUnlock(mem);
  return static_cast<HDROP>(mem);
}

TEST_F(Win32LiveTest, AFileDroppedOnTheWindowIsLoadedAsLoadWouldLoadIt) {
  const std::string firmware = Env("TW_WINE_FIRMWARE");
  if (firmware.empty()) GTEST_SKIP() << "tools/windows.sh --test sets TW_WINE_FIRMWARE";
  const int result = RunDriven(*dlg, [&](HWND h) {
    EXPECT_NE(::GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0) << "takes no drops";
    // Two at once: refused, nothing loaded.
    ::PostMessageW(h, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({firmware, firmware})), 0);
    const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
    ASSERT_NE(box, nullptr) << "two files gave no box";
    const std::vector<std::string> texts = TakeBox(box);
    EXPECT_NE(std::find(texts.begin(), texts.end(), std::string(txt::kDropOneFile)), texts.end());
    EXPECT_EQ(TextOf(::GetDlgItem(h, IDC_FILE_PATH)), "");

    ::PostMessageW(h, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({firmware})), 0);
    EXPECT_TRUE(WaitFor([&] { return TextOf(::GetDlgItem(h, IDC_FILE_PATH)) == firmware; }))
        << "the window shows " << TextOf(::GetDlgItem(h, IDC_FILE_PATH));
    EXPECT_EQ(FindOwned(h, AfxGetAppName()), nullptr) << "a box came for a good file";
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_GT(dlg->m_imageLength, 0u);
}

}  // namespace

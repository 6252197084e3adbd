// The main window as a real Win32 dialog (run under Wine with a display):
// laid out by Windows from the template, mirroring the model, driven through
// the system's own messages from a second thread as a user would drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/quillon_dlg.h"
#include "base/text_win32.h"
#include "gui/dialog_template.h"
#include "gui/win32/win32_backend.h"
#include "res/format.h"
#include "res/resource.h"
#include "res/resources.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "support/window_layout.h"
#include "win32/win32_driver.h"

namespace {

using gui::Utf8FromWide;
using gui::WideFromUtf8;
using namespace w32test;

class Win32Environment : public ::testing::Environment {
 public:
  void SetUp() override { gui::win32::Install(); }
  void TearDown() override { gui::win32::Uninstall(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Win32Environment);

class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { dlg = std::make_unique<CQuillonDlg>(); }
  void TearDown() override {
    dlg.reset();
    g_commLink.Close();
  }
  HWND Open() {
    EXPECT_TRUE(dlg->Create());
    return gui::win32::WindowOf(dlg.get());
  }
  std::unique_ptr<CQuillonDlg> dlg;
};

TEST_F(Win32WindowTest, WindowsLaysOutEveryControlWhereTheWindowMustHaveIt) {
  const HWND h = Open();
  ASSERT_NE(h, nullptr);
  const DialogTemplate* t = &layout::kMain;

  RECT client{};
  ::GetClientRect(h, &client);
  EXPECT_TRUE(SameRect(client, DialogRect(h, 0, 0, t->w, t->h)));
  // The template's font, 9 points at the screen's resolution.
  LOGFONTW lf{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(h, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(Utf8FromWide(lf.lfFaceName, wcslen(lf.lfFaceName)), "宋体");
  HDC screen = ::GetDC(nullptr);
  EXPECT_EQ(lf.lfHeight, -::MulDiv(9, ::GetDeviceCaps(screen, LOGPIXELSY), 72));
  ::ReleaseDC(nullptr, screen);
  // A dialog frame with a taskbar button, and no minimise or maximise box.
  const LONG style = ::GetWindowLongW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(::GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_APPWINDOW);

  for (size_t i = 0; i < t->count; ++i) {
    const ControlTemplate& c = t->controls[i];
    SCOPED_TRACE("control " + std::to_string(c.id));
    const HWND ch = ::GetDlgItem(h, c.id);
    ASSERT_NE(ch, nullptr);
    const std::string cls = ClassOf(ch);
    const LONG cs = ::GetWindowLongW(ch, GWL_STYLE);
    // The styles the window must have (tab stops, groups, sorted lists,
    // read-only fields). A list box's scroll bar is its dropped-down list's.
    const UINT style = c.kind == ControlKind::ComboBox ? c.style & ~WS_VSCROLL : c.style;
    EXPECT_EQ(static_cast<UINT>(cs) & style, style);
    EXPECT_EQ(static_cast<UINT>(::GetWindowLongW(ch, GWL_EXSTYLE)) & c.exStyle, c.exStyle);
    if (c.text[0] != '\0') EXPECT_EQ(TextOf(ch), c.text);
    switch (c.kind) {
      case ControlKind::ComboBox: {
        EXPECT_EQ(cls, "ComboBox");
        EXPECT_EQ(cs & 0x3, CBS_DROPDOWN);
        // The template's height is the dropped-down list's most; a short
        // list drops down only as far as its entries need.
        RECT dropped{};
        ::SendMessageW(ch, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
        ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&dropped), 2);
        RECT want = DialogRect(h, c.x, c.y, c.w, c.h);
        // As wide as the box, or wider where an entry needs it.
        want.right = want.left + std::max<LONG>(want.right - want.left,
                                                ::SendMessageW(ch, CB_GETDROPPEDWIDTH, 0, 0));
        EXPECT_TRUE(SameRect(RECT{dropped.left, dropped.top, dropped.right, want.bottom}, want));
        EXPECT_LE(dropped.bottom, want.bottom);
        EXPECT_GT(dropped.bottom, ClientRect(h, ch).bottom);
        continue;
      }
      case ControlKind::Edit:
        EXPECT_EQ(cls, "Edit");
        EXPECT_TRUE(cs & ES_READONLY);
        EXPECT_TRUE(::GetWindowLongW(ch, GWL_EXSTYLE) & WS_EX_STATICEDGE);
        break;
      case ControlKind::Button:
        EXPECT_EQ(cls, "Button");
        EXPECT_EQ(cs & BS_TYPEMASK, BS_PUSHBUTTON);
        break;
      case ControlKind::GroupBox:
        EXPECT_EQ(cls, "Button");
        EXPECT_EQ(cs & BS_TYPEMASK, BS_GROUPBOX);
        break;
      case ControlKind::Progress: EXPECT_EQ(cls, "msctls_progress32"); break;
      default: EXPECT_EQ(cls, "Static"); break;
    }
    EXPECT_TRUE(SameRect(ClientRect(h, ch), DialogRect(h, c.x, c.y, c.w, c.h)));
  }
}

TEST_F(Win32WindowTest, ControlsMirrorTheModelAndTheUsersChoicesReachIt) {
  const HWND h = Open();
  ASSERT_NE(h, nullptr);
  // Texts cross the edge as UTF-16 and come back as the same UTF-8.
  EXPECT_EQ(TextOf(h), std::string(txt::kCaptionPrefix) + txt::kContactAddress);
  EXPECT_EQ(TextOf(h).rfind("Tarnwick v1.0 ", 0), 0u);
  dlg->SetStatusText(txt::kLoadRefusedInRun);
  EXPECT_EQ(TextOf(::GetDlgItem(h, IDC_STATUS)), txt::kLoadRefusedInRun);
  EXPECT_EQ(TextOf(::GetDlgItem(h, IDC_UPDATE)), txt::kCaptionUpdate);

  // The lists as the model filled them, in its order and with its selections.
  for (CComboBox* combo : {&dlg->m_portCombo, &dlg->m_baudCombo, &dlg->m_parityCombo,
                           &dlg->m_stopBitsCombo}) {
    const HWND ch = ::GetDlgItem(h, combo->GetDlgCtrlID());
    ASSERT_EQ(::SendMessageW(ch, CB_GETCOUNT, 0, 0), combo->GetCount());
    for (int i = 0; i < combo->GetCount(); ++i) {
      wchar_t item[256] = {};
      ::SendMessageW(ch, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
      EXPECT_EQ(Utf8FromWide(item, wcslen(item)), combo->ItemText(i));
    }
    EXPECT_EQ(::SendMessageW(ch, CB_GETCURSEL, 0, 0), combo->GetCurSel());
  }
  // The user picks another baud rate: the model follows.
  const HWND baud = ::GetDlgItem(h, IDC_BAUD);
  ASSERT_GT(dlg->m_baudCombo.GetCount(), 1);
  const int other = dlg->m_baudCombo.GetCurSel() == 0 ? 1 : 0;
  ::SendMessageW(baud, CB_SETCURSEL, other, 0);
  ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_BAUD, CBN_SELCHANGE), reinterpret_cast<LPARAM>(baud));
  EXPECT_EQ(dlg->m_baudCombo.GetCurSel(), other);
  // Typed text leaves the list without a selection.
  const HWND port = ::GetDlgItem(h, IDC_PORT);
  ::SetWindowTextW(port, L"COM42");
  ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(IDC_PORT, CBN_EDITCHANGE), reinterpret_cast<LPARAM>(port));
  EXPECT_EQ(dlg->m_portCombo.GetCurSel(), CB_ERR);
  EXPECT_EQ(dlg->m_portCombo.GetWindowText(), "COM42");

  // Progress and enabled states.
  const HWND bar = ::GetDlgItem(h, IDC_PROGRESS);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  dlg->m_progress.SetPos(37);
  EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 37);
  dlg->m_baudCombo.EnableWindow(FALSE);
  EXPECT_FALSE(::IsWindowEnabled(baud));
  dlg->m_baudCombo.EnableWindow(TRUE);
  EXPECT_TRUE(::IsWindowEnabled(baud));
}

TEST_F(Win32WindowTest, OnlyTheStatusLineIsBlue) {
  const HWND h = Open();
  ASSERT_NE(h, nullptr);
  HDC dc = ::CreateCompatibleDC(nullptr);
  for (int id : {IDC_STATUS, IDC_CHIP_INFO, IDC_FILE_PATH}) {
    SCOPED_TRACE("control " + std::to_string(id));
    ::SetTextColor(dc, RGB(1, 2, 3));
    // Read-only edit boxes ask with WM_CTLCOLORSTATIC.
    const LRESULT brush = ::SendMessageW(h, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                         reinterpret_cast<LPARAM>(::GetDlgItem(h, id)));
    if (id == IDC_STATUS) {
      EXPECT_EQ(::GetTextColor(dc), RGB(0, 0, 255));
      EXPECT_NE(brush, 0);  // the default background stays
    } else {
      EXPECT_NE(::GetTextColor(dc), RGB(0, 0, 255));
    }
  }
  ::DeleteDC(dc);
}

TEST_F(Win32WindowTest, SystemMenuOpensTheAboutBoxAndEnterEndsNothingButIt) {
  bool menuChecked = false;
  const int result = RunDriven(*dlg, [&](HWND h) {
    // The separator and the About item end the window's system menu.
    HMENU sys = ::GetSystemMenu(h, FALSE);
    const int n = ::GetMenuItemCount(sys);
    ASSERT_GE(n, 2);
    EXPECT_EQ(::GetMenuState(sys, n - 2, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(::GetMenuItemID(sys, n - 1), IDM_ABOUTBOX);
    wchar_t item[128] = {};
    ::GetMenuStringW(sys, n - 1, item, 128, MF_BYPOSITION);
    EXPECT_EQ(Utf8FromWide(item, wcslen(item)), txt::kAboutMenu);
    menuChecked = true;

    ::PostMessageW(h, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    const HWND about = WaitFor([&] { return FindOwned(h, txt::kAboutCaption); });
    ASSERT_NE(about, nullptr) << "no About box";
    EXPECT_FALSE(::IsWindowEnabled(h));  // modal
    EXPECT_EQ(TextOf(::GetDlgItem(about, IDC_ABOUT_VERSION)), txt::kAboutVersion);
    EXPECT_EQ(TextOf(::GetDlgItem(about, IDOK)), txt::kAboutOk);
    EXPECT_NE(::SendDlgItemMessageW(about, IDC_ABOUT_ICON, STM_GETICON, 0, 0), 0);
    // Enter in the About box presses its OK button.
    PressKey(::GetDlgItem(about, IDOK), VK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(about) && ::IsWindowEnabled(h); }));

    // Enter in the main window, on a button or a list, does nothing.
    for (int id : {IDC_UPDATE, IDC_LOAD, IDCANCEL, IDC_BAUD}) {
      HWND target = ::GetDlgItem(h, id);
      if (id == IDC_BAUD) target = ::GetWindow(target, GW_CHILD);  // the list's edit field
      PressKey(target, VK_RETURN);
    }
    // A message sent after the keys is handled after them.
    ::SendMessageW(h, WM_NULL, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(h));
    EXPECT_EQ(TextOf(::GetDlgItem(h, IDC_UPDATE)), txt::kCaptionUpdate);
    // Esc ends it.
    PressKey(::GetDlgItem(h, IDC_UPDATE), VK_ESCAPE);
  });
  EXPECT_TRUE(menuChecked);
  EXPECT_EQ(result, IDCANCEL);
}

// Load through the system's file dialog: files the Linux window refuses are
// refused here with the same box texts, and the questions it asks are asked
// here too (answered otherwise than Yes, nothing is loaded).
TEST_F(Win32WindowTest, LoadRefusesBadFilesWithTheirTexts) {
  wchar_t tempDir[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, tempDir);
  const std::string dir = Utf8FromWide(tempDir, wcslen(tempDir)) + "tarnwick-win32-test\\";
  ::CreateDirectoryW(WideFromUtf8(dir).c_str(), nullptr);
  struct Case {
    const char* name;
    std::string content;
    std::function<std::string(const std::string& path)> box;
  };
  const Case cases[] = {
      {"notes.hex", "no colon here\n", [](const std::string&) { return std::string(txt::kNotHexFile); }},
      {"broken.hex", ":0400000001020304F2\nline two without a colon\n",
       [](const std::string& p) { return Format(txt::kHexFormatError, p.c_str(), 2); }},
      {"huge.bin", std::string(IMAGE_BUFFER_SIZE + 1, '\x5A'),
       [](const std::string& p) {
         return Format(txt::kBinaryTooLong, p.c_str(), static_cast<unsigned long long>(IMAGE_BUFFER_SIZE + 1));
       }},
      {"cut.hex", ":0400100001020304E2\n",
       [](const std::string& p) { return Format(txt::kNoEndRecordAsk, p.c_str()); }},
      {"notes.txt", "Release notes\r\n",
       [](const std::string& p) { return Format(txt::kTextAsBinaryAsk, p.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name;
    {
      std::ofstream f(WideFromUtf8(path).c_str(), std::ios::binary);
      f << c.content;
    }
    auto window = std::make_unique<CQuillonDlg>();
    std::vector<std::string> boxTexts;
    RunDriven(*window, [&](HWND h) {
      boxTexts = LoadThroughDialog(h, path);
      ::PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    const std::string shownPath = window->GetDlgItem(IDC_FILE_PATH)->GetWindowText();
    // A refused file leaves the field empty.
    const std::string usedPath = shownPath.empty() ? path : shownPath;
    const std::string want = c.box(usedPath);
    bool found = false;
    for (const std::string& t : boxTexts) found = found || t == want;
    EXPECT_TRUE(found) << "wanted: " << want << "\nshown: "
                       << (boxTexts.empty() ? std::string("(nothing)") : boxTexts.front());
    EXPECT_EQ(window->m_imageLength, 0u);
    ::DeleteFileW(WideFromUtf8(path).c_str());
  }
  ::RemoveDirectoryW(WideFromUtf8(dir).c_str());
}

// The window thread joining a thread that sends to one of its windows with
// the system's SendMessage (as a test driver's GetWindowText does, or any
// program that broadcasts): the join serves it, or the two wait on each other.
TEST_F(Win32WindowTest, AJoinServesWhatAnotherThreadSendsToTheWindow) {
  const HWND h = Open();
  ASSERT_NE(h, nullptr);
  ::SetWindowTextW(h, L"joined");
  struct Shared {
    HWND h;
    bool answered = false;
    std::wstring text;
  } shared{h, false, {}};
  auto other = AfxBeginThread(
      [](LPVOID p) -> UINT {
        auto* s = static_cast<Shared*>(p);
        wchar_t buf[64] = {};
        DWORD_PTR got = 0;
        // Bounded, so that a join that serves nothing fails instead of hanging.
        s->answered = ::SendMessageTimeoutW(s->h, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buf),
                                            SMTO_NORMAL, 10000, &got) != 0;
        s->text.assign(buf, got);
        return 0;
      },
      &shared);
  ASSERT_NE(other, nullptr);
  other->Join();
  EXPECT_TRUE(shared.answered) << "the join did not serve the message sent to the window";
  EXPECT_EQ(shared.text, L"joined");
}

// ---------------------------------------------------------------- the program file

std::wstring ProgramPath() {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  for (int i = 0; i < 2; ++i) path.erase(path.find_last_of(L"\\/"));  // tests\test_win32.exe
  return path + L"\\tarnwick.exe";
}

std::string VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT len = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
  if (!::VerQueryValueW(info.data(), key.c_str(), &value, &len) || len == 0) return "(none)";
  const auto* text = static_cast<const wchar_t*>(value);
  return Utf8FromWide(text, wcslen(text));
}

TEST(Win32ProgramFile, CarriesTheVersionTheIconAndTheManifestOfAConsoleProgram) {
  const std::wstring exe = ProgramPath();
  SCOPED_TRACE(Utf8FromWide(exe));
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<BYTE> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(TARNWICK_VERSION_MINOR, TARNWICK_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(TARNWICK_VERSION_TWEAK, TARNWICK_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  DWORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &len));
  EXPECT_EQ(*translation, static_cast<DWORD>(MAKELONG(0x0804, 1200)));
  EXPECT_EQ(VersionString(info, L"FileVersion"), TARNWICK_VERSION_COMMAS);
  EXPECT_EQ(VersionString(info, L"ProductVersion"), TARNWICK_VERSION_COMMAS);
  EXPECT_EQ(VersionString(info, L"FileDescription"), version::kFileDescription);
  EXPECT_EQ(VersionString(info, L"ProductName"), version::kProductName);
  EXPECT_EQ(VersionString(info, L"InternalName"), "Quillon");
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), "Quillon.EXE");

  const HMODULE mod = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(mod, nullptr);
  // RT_GROUP_ICON (14) and RT_MANIFEST (24) as wide resource types.
  EXPECT_NE(::FindResourceW(mod, MAKEINTRESOURCEW(IDR_MAINFRAME), MAKEINTRESOURCEW(14)), nullptr);
  const HRSRC res = ::FindResourceW(mod, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(res, nullptr) << "no manifest";
  const char* text = static_cast<const char*>(::LockResource(::LoadResource(mod, res)));
  const std::string manifest(text, ::SizeofResource(mod, res));
  for (const char* want : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2",
                           ">UTF-8<", ">detached<", "version=\"" TARNWICK_VERSION_TEXT "\""})
    EXPECT_NE(manifest.find(want), std::string::npos) << want;
  // No particular version of the common controls.
  EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  ::FreeLibrary(mod);

  // A console program: cmd and PowerShell wait for it and take its exit code.
  std::ifstream f(exe.c_str(), std::ios::binary);
  std::vector<char> head(4096);
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
  ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), head.size());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head.data() + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

}  // namespace

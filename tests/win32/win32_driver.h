// Drives the real Win32 window from a second thread, through the system's
// own messages, as a user would; for the tests under tests/win32/.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/quillon_dlg.h"
#include "base/text_win32.h"
#include "gui/win32/win32_backend.h"
#include "res/texts.h"

namespace w32test {

using gui::Utf8FromWide;
using gui::WideFromUtf8;

constexpr int kWaitMs = 15000;

inline std::string TextOf(HWND h) {
  wchar_t buf[1024] = {};
  const int n = ::GetWindowTextW(h, buf, 1024);
  return Utf8FromWide(buf, static_cast<size_t>(n > 0 ? n : 0));
}

inline std::string ClassOf(HWND h) {
  wchar_t buf[256] = {};
  const int n = ::GetClassNameW(h, buf, 256);
  return Utf8FromWide(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// A control's rectangle in its dialog's client coordinates.
inline RECT ClientRect(HWND dlg, HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Where the dialog manager puts a template rectangle: it converts the
// position and the size each on its own.
inline RECT DialogRect(HWND dlg, int x, int y, int w, int h) {
  RECT r{x, y, w, h};
  ::MapDialogRect(dlg, &r);
  return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
}

inline ::testing::AssertionResult SameRect(const RECT& got, const RECT& want) {
  if (got.left == want.left && got.top == want.top && got.right == want.right &&
      got.bottom == want.bottom)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << got.left << "," << got.top << " - " << got.right << "," << got.bottom
         << ", want " << want.left << "," << want.top << " - " << want.right << "," << want.bottom;
}

// Polls a condition of the system's windows from the driving thread.
template <typename F>
auto WaitFor(F f, int waitMs = kWaitMs) -> decltype(f()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto v = f();
    if (v || std::chrono::steady_clock::now() > deadline) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A visible top-level window with this caption owned by owner.
inline HWND FindOwned(HWND owner, const std::string& caption) {
  struct Search {
    HWND owner;
    std::wstring caption;
    HWND found;
  } s{owner, WideFromUtf8(caption), nullptr};
  ::EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        wchar_t buf[512] = {};
        ::GetWindowTextW(h, buf, 512);
        if (::IsWindowVisible(h) && ::GetWindow(h, GW_OWNER) == s->owner && s->caption == buf) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// The texts of a box's static controls.
inline std::vector<std::string> StaticTexts(HWND box) {
  std::vector<std::string> texts;
  ::EnumChildWindows(
      box,
      [](HWND h, LPARAM lp) -> BOOL {
        if (ClassOf(h) == "Static" && !TextOf(h).empty())
          reinterpret_cast<std::vector<std::string>*>(lp)->push_back(TextOf(h));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Closes what the window has open (boxes, the file dialog), then the window:
// a script that failed half-way must not leave the modal loop running.
inline void CloseEverything(HWND h) {
  for (int round = 0; round < 20 && ::IsWindowVisible(h); ++round) {
    ::EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
          if (::IsWindowVisible(w) && ::GetWindow(w, GW_OWNER) == reinterpret_cast<HWND>(lp))
            ::PostMessageW(w, WM_CLOSE, 0, 0);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(h));
    ::PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    WaitFor([&] { return !::IsWindowVisible(h); }, 1000);
  }
}

// Runs the window modally on this thread while script drives it from another.
// The script ends the window itself; if it has not ended soon after (a failed
// assertion returned early), it is closed and the test fails.
inline int RunDriven(CDialog& dlg, const std::function<void(HWND)>& script) {
  std::thread driver([&] {
    const HWND h = WaitFor([&] {
      HWND w = gui::win32::WindowOf(&dlg);
      return w != nullptr && ::IsWindowVisible(w) ? w : HWND{};
    });
    if (h == nullptr) {
      ADD_FAILURE() << "the window did not show";
      return;
    }
    script(h);
    if (!WaitFor([&] { return !::IsWindowVisible(h); })) {
      ADD_FAILURE() << "the window was still open after the test's steps; closed";
      CloseEverything(h);
    }
  });
  const int result = dlg.DoModal();
  driver.join();
  return result;
}

// Posts a key press to a window as the keyboard would deliver it.
inline void PressKey(HWND h, UINT vk) {
  ::PostMessageW(h, WM_KEYDOWN, vk, 1);
  ::PostMessageW(h, WM_KEYUP, vk, 0xC0000001);
}

// Presses Load and chooses path in the system's file dialog; false (and a
// failure) when the dialog did not come or took no name.
inline bool ChooseInFileDialog(HWND h, const std::string& path) {
  ::PostMessageW(::GetDlgItem(h, IDC_LOAD), BM_CLICK, 0, 0);
  const HWND open = WaitFor([&] { return FindOwned(h, txt::kLoadTitle); });
  if (open == nullptr) {
    ADD_FAILURE() << "no file dialog";
    return false;
  }
  // The file name field: a combo box with an edit field on Windows, an edit box in Wine.
  HWND name = ::GetDlgItem(open, 0x47C);
  if (name == nullptr) name = ::GetDlgItem(open, 0x480);
  if (name == nullptr) {
    ADD_FAILURE() << "no file name field";
    return false;
  }
  ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideFromUtf8(path).c_str()));
  ::PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return true;
}

// Closes a box with its OK button and returns its texts.
inline std::vector<std::string> TakeBox(HWND box) {
  std::vector<std::string> texts = StaticTexts(box);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }));
  return texts;
}

// Presses Load, chooses path in the system's file dialog and returns the
// texts of the box that follows (empty when none came within waitMs).
inline std::vector<std::string> LoadThroughDialog(HWND h, const std::string& path, int waitMs = kWaitMs) {
  if (!ChooseInFileDialog(h, path)) return {};
  const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); }, waitMs);
  if (box == nullptr) return {};
  return TakeBox(box);
}

// Loads a file the window takes, through the file dialog: done when the
// window shows its path and answers again (the path is set before the file
// is read; the window answers once the load has ended, or from the loop of a
// box it opens, which then fails the test with its text).
inline bool LoadGoodFile(HWND h, const std::string& path) {
  if (!ChooseInFileDialog(h, path)) return false;
  std::vector<std::string> boxTexts;
  const bool shown = WaitFor([&] {
    if (HWND box = FindOwned(h, AfxGetAppName())) {
      boxTexts = TakeBox(box);
      return true;
    }
    return TextOf(::GetDlgItem(h, IDC_FILE_PATH)) == path && FindOwned(h, txt::kLoadTitle) == nullptr;
  });
  if (!boxTexts.empty() || !shown) {
    ADD_FAILURE() << "Load did not take " << path << ": "
                  << (boxTexts.empty() ? "the window shows " + TextOf(::GetDlgItem(h, IDC_FILE_PATH))
                                       : boxTexts.front());
    return false;
  }
  return true;
}

// Presses a button of the window as a click does (the button's own mouse
// down and up). Windows may lose it on a dialog that is not the active one;
// Wine does not, and without a window manager it does not always activate a
// second window of the same program, so the press does not wait for that.
inline void Press(HWND h, int id) { ::PostMessageW(::GetDlgItem(h, id), BM_CLICK, 0, 0); }

}  // namespace w32test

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
#include "gui/utf16_win32.h"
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

// Runs the window modally on this thread while script drives it from another.
inline int RunDriven(CQuillonDlg& dlg, const std::function<void(HWND)>& script) {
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

// Presses Load, chooses path in the system's file dialog and returns the
// texts of the box that follows (empty when none came within waitMs).
inline std::vector<std::string> LoadThroughDialog(HWND h, const std::string& path, int waitMs = kWaitMs) {
  ::PostMessageW(::GetDlgItem(h, IDC_LOAD), BM_CLICK, 0, 0);
  const HWND open = WaitFor([&] { return FindOwned(h, txt::kLoadTitle); });
  if (open == nullptr) {
    ADD_FAILURE() << "no file dialog";
    return {};
  }
  // The file name field: a combo box with an edit field on Windows, an edit box in Wine.
  HWND name = ::GetDlgItem(open, 0x47C);
  if (name == nullptr) name = ::GetDlgItem(open, 0x480);
  if (name == nullptr) {
    ADD_FAILURE() << "no file name field";
    return {};
  }
  ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideFromUtf8(path).c_str()));
  ::PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  const HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); }, waitMs);
  if (box == nullptr) return {};
  std::vector<std::string> texts = StaticTexts(box);
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }));
  return texts;
}

}  // namespace w32test

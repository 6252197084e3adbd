// The platform's names that the framework and the tool are written with
// (DWORD, MSG, WM_USER, ...). On Windows they are the system's own; elsewhere
// this file gives the same names the same values, so that code using them
// compiles alike on both. No other file defines any of them.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>  // CLR_DEFAULT
#include <dbt.h>       // WM_DEVICECHANGE's events

// A message of 16-bit Windows that windowsx.h still defines, with this same text.
#define WM_CTLCOLOR 0x0019

#else  // not Windows

#include <chrono>
#include <cstdint>
#include <thread>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LPVOID = void*;
using COLORREF = DWORD;

// Handles are distinct pointer types, as with Windows' STRICT.
struct HWND__ { int unused; };
struct HICON__ { int unused; };
struct HACCEL__ { int unused; };
struct HBRUSH__ { int unused; };
using HWND = HWND__*;
using HICON = HICON__*;
using HACCEL = HACCEL__*;
using HBRUSH = HBRUSH__*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// Accelerator entry; fVirt FVIRTKEY: key is a virtual-key code.
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};
constexpr BYTE FVIRTKEY = 0x01;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_CTLCOLOR = 0x0019;
constexpr UINT WM_CONTEXTMENU = 0x007B;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_USER = 0x0400;

// WM_DEVICECHANGE's events.
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr UINT BN_CLICKED = 0;
constexpr UINT CBN_SELCHANGE = 1;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr UINT MB_OK = 0x00;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_TYPEMASK = 0x0F;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONMASK = 0xF0;

constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;

constexpr int CB_ERR = -1;
constexpr COLORREF CLR_DEFAULT = 0xFF000000u;

constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;

constexpr int THREAD_PRIORITY_NORMAL = 0;

// Window and control styles.
constexpr UINT WS_TABSTOP = 0x00010000;
constexpr UINT WS_GROUP = 0x00020000;
constexpr UINT WS_SYSMENU = 0x00080000;
constexpr UINT WS_THICKFRAME = 0x00040000;
constexpr UINT WS_MAXIMIZEBOX = 0x00010000;  // on a window, as WS_TABSTOP on a control
constexpr UINT WS_VSCROLL = 0x00200000;
constexpr UINT WS_CAPTION = 0x00C00000;
constexpr UINT WS_VISIBLE = 0x10000000;
constexpr UINT WS_POPUP = 0x80000000;
constexpr UINT DS_MODALFRAME = 0x80;
constexpr UINT CBS_DROPDOWN = 0x0002;
constexpr UINT CBS_SORT = 0x0100;
constexpr UINT ES_AUTOHSCROLL = 0x0080;
constexpr UINT ES_READONLY = 0x0800;
constexpr UINT SS_LEFT = 0x0000;
constexpr UINT SS_NOPREFIX = 0x0080;
constexpr UINT BS_DEFPUSHBUTTON = 0x0001;
constexpr UINT WS_EX_WINDOWEDGE = 0x00000100;
constexpr UINT WS_EX_STATICEDGE = 0x00020000;
constexpr UINT WS_EX_APPWINDOW = 0x00040000;

// The serial line's parity and stop bits as the device control block takes them.
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t ONE5STOPBITS = 1;
constexpr uint8_t TWOSTOPBITS = 2;

inline constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
  return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16);
}
inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}

// Milliseconds on a monotonic clock; wraps after 49.7 days as Windows' does.
inline DWORD GetTickCount() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
inline void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#endif

// Win32 backend: each framework dialog is a real Windows dialog created from
// its template; the model stays the truth and every change of it is mirrored
// on the system's controls, while what the user does on them (clicks, list
// choices, typing, keys, the system menu, the close box) goes to the model.
// Beside the system's controls it draws the bar's percentage, gives combo
// boxes a tooltip with the chosen entry and its note and an open list as wide
// as their longest entry, and hands the system's device notices to the model.
#include "base/text_win32.h"
#include "gui/win32/win32_backend.h"

// After windows.h (through the headers above), which it needs.
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>

namespace gui::win32 {

namespace {

// The window that wakes the user-interface thread for the framework's queue.
// A window message, not a thread message: the loops of message boxes, the
// file dialog and menus dispatch it too, and drop thread messages.
constexpr wchar_t kWakeClass[] = L"TarnwickWake";
constexpr UINT WM_TW_DRAIN = WM_APP + 1;

std::wstring W(const std::string& s) { return WideFromUtf8(s); }

std::string TextOf(HWND h) {
  const int n = ::GetWindowTextLengthW(h);
  if (n <= 0) return std::string();
  std::wstring buf(static_cast<size_t>(n) + 1, L'\0');
  const int got = ::GetWindowTextW(h, &buf[0], n + 1);
  return Utf8FromWide(buf.data(), static_cast<size_t>(std::max(got, 0)));
}

CDialog* DialogOf(CWnd* w) { return w ? w->Dialog() : nullptr; }

// An icon of the framework (ARGB pixels) as a system icon.
HICON MakeIcon(HICON handle) {
  const IconResource* icon = IconOf(handle);
  if (icon == nullptr || icon->argb == nullptr || icon->size <= 0) return nullptr;
  const int n = icon->size;
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = n;
  bi.bV5Height = -n;  // top-down, as the pixels are
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits,
                                     nullptr, 0);
  ::ReleaseDC(nullptr, dc);
  if (color == nullptr) return nullptr;
  std::copy(icon->argb, icon->argb + static_cast<size_t>(n) * n, static_cast<uint32_t*>(bits));
  HBITMAP mask = ::CreateBitmap(n, n, 1, 1, nullptr);
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = color;
  ii.hbmMask = mask;
  HICON result = ::CreateIconIndirect(&ii);
  ::DeleteObject(color);
  ::DeleteObject(mask);
  return result;
}

// One dialog on screen.
struct Window {
  CDialog* model = nullptr;
  HWND hwnd = nullptr;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  HDEVNOTIFY portNotice = nullptr;
  // A dialog that may be resized: its client size and each control's
  // rectangle as Windows laid them out from the template.
  SIZE laidOut{};
  std::vector<std::pair<HWND, RECT>> placed;
};

// ---- tiles: a back colour over the whole control, the text as large as it takes.

// Draws text centred in box with the dialog's font face at the largest
// height up to maxPx whose wrapped lines fit; returns that height.
int DrawFitted(HDC dc, const LOGFONTW& face, const RECT& box, const std::wstring& text, int maxPx) {
  const int width = box.right - box.left, height = box.bottom - box.top;
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), L'\n')) + 1;
  int px = std::max(6, std::min(maxPx, height / lines * 3 / 4));
  LOGFONTW lf = face;
  HFONT font = nullptr;
  RECT need{};
  for (;; px = px * 9 / 10) {
    lf.lfHeight = -px;
    if (font) ::DeleteObject(font);
    font = ::CreateFontIndirectW(&lf);
    ::SelectObject(dc, font);
    need = RECT{0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    if (px <= 6 || (need.right - need.left <= width && need.bottom - need.top <= height)) break;
  }
  RECT at = box;
  at.top += (height - (need.bottom - need.top)) / 2;
  ::DrawTextW(dc, text.c_str(), -1, &at, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
  ::DeleteObject(font);
  return px;
}

// The first line is the headline: it takes the upper part at its own size,
// the lines after it share the rest at a smaller one (as the Linux window).
void PaintTile(HWND dlg, const DRAWITEMSTRUCT& di, const CWnd& model) {
  const RECT rc = di.rcItem;
  HDC target = di.hDC;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return;
  // Off screen, then copied at once, so the text never flickers.
  HDC dc = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, w, h);
  const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
  const RECT all{0, 0, w, h};
  HBRUSH back = ::CreateSolidBrush(model.BackColor() == CLR_DEFAULT ? ::GetSysColor(COLOR_3DFACE)
                                                                    : model.BackColor());
  ::FillRect(dc, &all, back);
  ::DeleteObject(back);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, model.TextColor() == CLR_DEFAULT ? ::GetSysColor(COLOR_WINDOWTEXT) : model.TextColor());
  LOGFONTW face{};
  HFONT dialogFont = reinterpret_cast<HFONT>(::SendMessageW(dlg, WM_GETFONT, 0, 0));
  if (dialogFont == nullptr || ::GetObjectW(dialogFont, sizeof face, &face) == 0)
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face);
  face.lfWeight = FW_NORMAL;
  face.lfQuality = ANTIALIASED_QUALITY;
  const int m = std::max(2, h / 20);
  const RECT box{m, m, w - m, h - m};
  const std::wstring text = W(model.GetWindowText());
  const size_t nl = text.find(L'\n');
  if (nl == std::wstring::npos) {
    DrawFitted(dc, face, box, text, box.bottom - box.top);
  } else {
    const std::wstring rest = text.substr(nl + 1);
    const int lines = static_cast<int>(std::count(rest.begin(), rest.end(), L'\n')) + 1;
    const int boxH = box.bottom - box.top;
    const int headH = std::min(boxH / 2, boxH * 2 / (lines + 2));
    const RECT head{box.left, box.top, box.right, box.top + headH};
    const RECT body{box.left, box.top + headH, box.right, box.bottom};
    const int headPx = DrawFitted(dc, face, head, text.substr(0, nl), headH);
    DrawFitted(dc, face, body, rest, headPx * 3 / 4);
  }
  ::BitBlt(target, rc.left, rc.top, w, h, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
}

// Remembers where Windows put every control, for a dialog that may be resized.
BOOL CALLBACK RememberPlace(HWND child, LPARAM lp) {
  auto* w = reinterpret_cast<Window*>(lp);
  if (::GetParent(child) != w->hwnd) return TRUE;
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, w->hwnd, reinterpret_cast<POINT*>(&r), 2);
  w->placed.emplace_back(child, r);
  return TRUE;
}

// The template's layout stretched to the client area's new size.
void LayOut(const Window& w, int width, int height) {
  if (w.laidOut.cx <= 0 || w.laidOut.cy <= 0 || width <= 0 || height <= 0) return;
  const double sx = static_cast<double>(width) / w.laidOut.cx;
  const double sy = static_cast<double>(height) / w.laidOut.cy;
  HDWP moves = ::BeginDeferWindowPos(static_cast<int>(w.placed.size()));
  for (const auto& [child, r] : w.placed) {
    const int l = static_cast<int>(r.left * sx + 0.5), t = static_cast<int>(r.top * sy + 0.5);
    const int rr = static_cast<int>(r.right * sx + 0.5), b = static_cast<int>(r.bottom * sy + 0.5);
    if (moves) moves = ::DeferWindowPos(moves, child, nullptr, l, t, rr - l, b - t, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (moves) ::EndDeferWindowPos(moves);
  ::InvalidateRect(w.hwnd, nullptr, TRUE);
}

// ---- the bar's percentage: msctls_progress32 draws no text of its own.

constexpr wchar_t kBarProcProp[] = L"TarnwickBarProc";
constexpr wchar_t kTipProp[] = L"TarnwickTip";
// The program's own text for the bar, a std::wstring the bar owns.
constexpr wchar_t kBarTextProp[] = L"TarnwickBarText";

// Whole percent, never 100 before the end, as the Linux window's bar counts.
int BarPercent(int lo, int hi, int pos) {
  if (hi <= lo) return 0;
  pos = std::clamp(pos, lo, hi);
  return static_cast<int>(static_cast<long long>(pos - lo) * 100 / (static_cast<long long>(hi) - lo));
}

std::wstring BarText(HWND bar) {
  // A bar with text of its own (rate, time left) shows it instead of the bare percentage.
  if (const auto* own = static_cast<const std::wstring*>(::GetPropW(bar, kBarTextProp));
      own != nullptr && !own->empty())
    return *own;
  PBRANGE range{};
  ::SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  const int pos = static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0));
  return std::to_wstring(BarPercent(range.iLow, range.iHigh, pos)) + L"%";
}

// The control's own drawing, then the percentage centred on it: over the
// filled part in the selection's text colour, over the rest in the buttons'
// text colour, so it reads on both in any colour scheme. Drawn off screen
// and copied at once, so the text never flickers.
void PaintBar(HWND bar, WNDPROC original, HDC target) {
  RECT rc{};
  ::GetClientRect(bar, &rc);
  if (rc.right <= 0 || rc.bottom <= 0) return;
  HDC dc = ::CreateCompatibleDC(target);
  HBITMAP bitmap = ::CreateCompatibleBitmap(target, rc.right, rc.bottom);
  const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
  ::FillRect(dc, &rc, ::GetSysColorBrush(COLOR_3DFACE));
  ::CallWindowProcW(original, bar, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ::CallWindowProcW(original, bar, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);

  PBRANGE range{};
  ::SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  const int pos = std::clamp(static_cast<int>(::SendMessageW(bar, PBM_GETPOS, 0, 0)), range.iLow,
                             std::max(range.iLow, range.iHigh));
  const int filled = range.iHigh > range.iLow
                         ? ::MulDiv(rc.right, pos - range.iLow, range.iHigh - range.iLow)
                         : 0;
  const std::wstring text = BarText(bar);
  const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(bar), WM_GETFONT, 0, 0));
  const HGDIOBJ oldFont = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  ::SetBkMode(dc, TRANSPARENT);
  const struct {
    RECT clip;
    int colour;
  } parts[] = {{{0, 0, filled, rc.bottom}, COLOR_HIGHLIGHTTEXT},
               {{filled, 0, rc.right, rc.bottom}, COLOR_BTNTEXT}};
  for (const auto& part : parts) {
    if (part.clip.right <= part.clip.left) continue;
    const int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, part.clip.left, part.clip.top, part.clip.right, part.clip.bottom);
    ::SetTextColor(dc, ::GetSysColor(part.colour));
    RECT r = rc;
    ::DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::RestoreDC(dc, saved);
  }
  if (oldFont != nullptr) ::SelectObject(dc, oldFont);
  ::BitBlt(target, 0, 0, rc.right, rc.bottom, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
}

LRESULT CALLBACK BarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const auto original = reinterpret_cast<WNDPROC>(::GetPropW(h, kBarProcProp));
  if (original == nullptr) return ::DefWindowProcW(h, msg, wp, lp);
  switch (msg) {
    case WM_PAINT:
      if (wp == 0) {
        PAINTSTRUCT ps;
        const HDC dc = ::BeginPaint(h, &ps);
        PaintBar(h, original, dc);
        ::EndPaint(h, &ps);
      } else {
        PaintBar(h, original, reinterpret_cast<HDC>(wp));
      }
      return 0;
    case WM_PRINTCLIENT:
      PaintBar(h, original, reinterpret_cast<HDC>(wp));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers it all
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The control redraws only what its bar gained or lost; the text moves too.
      const LRESULT r = ::CallWindowProcW(original, h, msg, wp, lp);
      ::SetWindowTextW(h, BarText(h).c_str());  // what a screen reader or a test reads
      ::InvalidateRect(h, nullptr, FALSE);
      return r;
    }
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      ::RemovePropW(h, kBarProcProp);
      delete static_cast<std::wstring*>(::RemovePropW(h, kBarTextProp));
      break;
    default:
      break;
  }
  return ::CallWindowProcW(original, h, msg, wp, lp);
}

void SetBarText(HWND bar, const std::wstring& text) {
  auto* own = static_cast<std::wstring*>(::GetPropW(bar, kBarTextProp));
  if (own == nullptr) {
    if (text.empty()) return;
    own = new std::wstring;
    ::SetPropW(bar, kBarTextProp, own);
  }
  *own = text;
  ::SetWindowTextW(bar, BarText(bar).c_str());
  ::InvalidateRect(bar, nullptr, FALSE);
}

void ShowPercentOn(HWND bar) {
  if (bar == nullptr || ::GetPropW(bar, kBarProcProp) != nullptr) return;
  ::SetPropW(bar, kBarProcProp, reinterpret_cast<HANDLE>(::GetWindowLongPtrW(bar, GWLP_WNDPROC)));
  ::SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarProc));
  // One smooth bar: the gaps between the classic blocks would cut through the text.
  ::SetWindowLongW(bar, GWL_STYLE, ::GetWindowLongW(bar, GWL_STYLE) | PBS_SMOOTH);
  ::SetWindowTextW(bar, BarText(bar).c_str());
}

// ---- combo boxes: the chosen entry's whole text and note as a tooltip, and
// an open list as wide as its longest entry.

// The tooltip of a dialog's combo boxes (one for all), made on first use.
HWND TipOf(HWND dlg) {
  if (auto tip = static_cast<HWND>(::GetPropW(dlg, kTipProp))) return tip;
  const HWND tip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                     WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dlg, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
  if (tip == nullptr) return nullptr;
  // A width makes the tooltip break its lines at the note's line end.
  ::SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 600);
  ::SetPropW(dlg, kTipProp, tip);
  return tip;
}

TTTOOLINFOW ToolOf(HWND dlg, HWND control) {
  TTTOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;  // the size the classic common controls take
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = dlg;
  ti.uId = reinterpret_cast<UINT_PTR>(control);
  return ti;
}

// The combo box and its edit field, which covers most of it.
std::vector<HWND> ComboParts(HWND combo) {
  std::vector<HWND> parts{combo};
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (::GetComboBoxInfo(combo, &info) && info.hwndItem != nullptr && info.hwndItem != combo)
    parts.push_back(info.hwndItem);
  return parts;
}

void AddTip(HWND dlg, const std::vector<HWND>& parts) {
  const HWND tip = TipOf(dlg);
  if (tip == nullptr) return;
  for (HWND part : parts) {
    TTTOOLINFOW ti = ToolOf(dlg, part);
    ti.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void SetTip(HWND dlg, const std::vector<HWND>& parts, std::wstring text) {
  const HWND tip = static_cast<HWND>(::GetPropW(dlg, kTipProp));
  if (tip == nullptr) return;
  for (HWND part : parts) {
    TTTOOLINFOW ti = ToolOf(dlg, part);
    ti.lpszText = &text[0];  // the control copies it; empty shows no tooltip
    ::SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void AddComboTip(HWND dlg, HWND combo) { AddTip(dlg, ComboParts(combo)); }

void SetComboTip(HWND dlg, HWND combo, const CComboBox& model) {
  std::wstring text;
  const int sel = model.GetCurSel();
  if (sel != CB_ERR) {
    const std::string note = model.ItemNote(sel);
    text = W(note.empty() ? model.ItemText(sel) : model.ItemText(sel) + "\r\n" + note);
  }
  SetTip(dlg, ComboParts(combo), std::move(text));
}

// A read-only line (the path, the status) may hold more than it shows: its
// whole text is its tooltip.
bool IsReadOnlyLine(HWND h) {
  wchar_t cls[16] = {};
  ::GetClassNameW(h, cls, 16);
  return ::lstrcmpiW(cls, L"Edit") == 0 && (::GetWindowLongW(h, GWL_STYLE) & ES_READONLY) != 0;
}

// Never narrower than the box; wider when an entry needs it (a long port name).
void FitDroppedWidth(HWND combo) {
  const HDC dc = ::GetDC(combo);
  const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(combo, WM_GETFONT, 0, 0));
  const HGDIOBJ oldFont = font != nullptr ? ::SelectObject(dc, font) : nullptr;
  int widest = 0;
  const int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length <= 0) continue;
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(length), &size);
    widest = std::max(widest, static_cast<int>(size.cx));
  }
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  if (oldFont != nullptr) ::SelectObject(dc, oldFont);
  ::ReleaseDC(combo, dc);
  RECT box{};
  ::GetWindowRect(combo, &box);
  // The list's margins and a scroll bar, which a long list shows.
  const int needed = widest + tm.tmAveCharWidth + ::GetSystemMetrics(SM_CXVSCROLL) +
                     2 * ::GetSystemMetrics(SM_CXEDGE);
  ::SendMessageW(combo, CB_SETDROPPEDWIDTH,
                 static_cast<WPARAM>(std::max(static_cast<int>(box.right - box.left), needed)), 0);
}

// Arrivals and removals of COM port interfaces (ntddser.h's GUID_DEVINTERFACE_COMPORT):
// a USB adapter's port, announced once its driver runs. DBT_DEVNODES_CHANGED
// reaches every top-level window without asking.
HDEVNOTIFY ListenForComPorts(HWND h) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
  return ::RegisterDeviceNotificationW(h, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

Window* WindowData(const CDialog* dlg) { return dlg ? static_cast<Window*>(dlg->BackendData()) : nullptr; }

class Win32Backend : public Backend {
 public:
  void DialogCreated(CDialog& dlg) override {
    auto w = std::make_unique<Window>();
    w->model = &dlg;
    dlg.SetBackendData(w.get());
    const std::vector<BYTE> tmpl = BuildDialogTemplate(*dlg.Template());
    HWND parent = Top();
    const HWND h = ::CreateDialogIndirectParamW(
        ::GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(tmpl.data()), parent,
        &DialogProc, reinterpret_cast<LPARAM>(w.get()));
    if (h == nullptr) {
      m_createError = ::GetLastError();
      dlg.SetBackendData(nullptr);
      return;
    }
    w->hwnd = h;
    if (dlg.Template()->style & WS_THICKFRAME) {
      RECT client{};
      ::GetClientRect(h, &client);
      w->laidOut = SIZE{client.right, client.bottom};
      ::EnumChildWindows(h, &RememberPlace, reinterpret_cast<LPARAM>(w.get()));
    }
    for (size_t i = 0; i < dlg.Template()->count; ++i) {
      const ControlTemplate& t = dlg.Template()->controls[i];
      if (t.kind == ControlKind::Progress) ShowPercentOn(::GetDlgItem(h, t.id));
      if (t.kind == ControlKind::ComboBox) AddComboTip(h, ::GetDlgItem(h, t.id));
      if (IsReadOnlyLine(::GetDlgItem(h, t.id))) AddTip(h, {::GetDlgItem(h, t.id)});
    }
    w->portNotice = ListenForComPorts(h);
    for (size_t i = 0; i < dlg.Template()->count; ++i)
      if (CWnd* c = dlg.GetDlgItem(dlg.Template()->controls[i].id)) SyncAll(*c);
    ::SetWindowTextW(h, W(dlg.GetWindowText()).c_str());
    w.release();
  }

  void DialogDestroyed(CDialog& dlg) override {
    Window* w = WindowData(&dlg);
    dlg.SetBackendData(nullptr);
    if (w == nullptr) return;
    w->model = nullptr;
    if (w->portNotice != nullptr) ::UnregisterDeviceNotification(w->portNotice);
    if (w->hwnd != nullptr) {
      ::SetWindowLongPtrW(w->hwnd, DWLP_USER, 0);
      ::RemovePropW(w->hwnd, kTipProp);  // the tooltip goes with its owner
      ::DestroyWindow(w->hwnd);
    }
    if (w->bigIcon) ::DestroyIcon(w->bigIcon);
    if (w->smallIcon) ::DestroyIcon(w->smallIcon);
    m_modal.erase(std::remove(m_modal.begin(), m_modal.end(), w), m_modal.end());
    delete w;
  }

  void ControlChanged(CWnd& control, Change what) override {
    CDialog* dlg = DialogOf(&control);
    Window* w = WindowData(dlg);
    if (w == nullptr || w->hwnd == nullptr) return;
    if (control.Kind() == ControlKind::Dialog) {
      if (what == Change::Text) ::SetWindowTextW(w->hwnd, W(control.GetWindowText()).c_str());
      else if (what == Change::Enabled) ::EnableWindow(w->hwnd, control.IsWindowEnabled());
      return;
    }
    Sync(w->hwnd, control, what);
  }

  void RunModal(CDialog& dlg) override {
    Window* w = WindowData(&dlg);
    if (w == nullptr) {
      // No window to end it: say why, with the system's words, and end at once.
      ShowSystemError(m_createError);
      dlg.EndDialog(-1);
      return;
    }
    const HWND h = w->hwnd;
    ApplyIcons(*w);
    ApplySystemMenu(*w);
    // Known only after OnInitDialog, which has run by now.
    ::DragAcceptFiles(h, dlg.AcceptsDroppedFiles() ? TRUE : FALSE);
    // Modal: the window it belongs to takes no input until it ends.
    const HWND owner = ::GetWindow(h, GW_OWNER);
    const bool ownerWasEnabled = owner != nullptr && ::IsWindowEnabled(owner);
    if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
    m_modal.push_back(w);
    ::ShowWindow(h, SW_SHOW);
    ::SetForegroundWindow(h);
    if (HWND first = ::GetNextDlgTabItem(h, nullptr, FALSE)) ::SetFocus(first);
    MessageQueue::Instance().Drain();
    while (!dlg.Ended()) {
      MSG msg;
      const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        ::PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
        break;
      }
      if (got < 0) break;
      const bool mine = msg.hwnd == h || ::IsChild(h, msg.hwnd);
      if (mine && (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) &&
          dlg.PreTranslateMessage(&msg))
        continue;
      if (mine && ::IsDialogMessageW(h, &msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    m_modal.erase(std::remove(m_modal.begin(), m_modal.end(), w), m_modal.end());
    // The owner first, or Windows activates some other program's window.
    if (ownerWasEnabled) ::EnableWindow(owner, TRUE);
    if (WindowData(&dlg) == w) ::ShowWindow(h, SW_HIDE);
  }

  void EndModal(CDialog& dlg) override {
    if (Window* w = WindowData(&dlg))
      if (w->hwnd) ::PostMessageW(w->hwnd, WM_NULL, 0, 0);  // the loop looks again
    MessageQueue::Instance().Notify();
  }

  int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                     UINT type) override {
    HWND parent = nullptr;
    if (Window* w = WindowData(DialogOf(owner))) parent = w->hwnd;
    if (parent == nullptr) parent = Top();
    if (parent == nullptr) type |= MB_TASKMODAL;
    return ::MessageBoxW(parent, W(text).c_str(), W(caption).c_str(), type);
  }

  bool ShowFileDialog(CFileDialog& fd, std::string& path) override {
    // "Name|*.a|Other|*.b||" as the system wants it: zeros between, two at the end.
    std::wstring filter = W(fd.m_filter);
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.append(2, L'\0');
    std::wstring file(32768, L'\0');
    const std::wstring initial = W(fd.m_fileName);
    std::copy(initial.begin(), initial.begin() + std::min(initial.size(), file.size() - 1),
              file.begin());
    const std::wstring title = W(fd.m_title);
    const bool plainExt = !fd.m_defExt.empty() &&
                          fd.m_defExt.find_first_of("*?") == std::string::npos;
    const std::wstring defExt = plainExt ? W(fd.m_defExt) : std::wstring();
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    Window* w = WindowData(DialogOf(fd.m_parent));
    ofn.hwndOwner = w ? w->hwnd : Top();
    ofn.lpstrFilter = fd.m_filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = &file[0];
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    ofn.lpstrDefExt = defExt.empty() ? nullptr : defExt.c_str();
    const std::wstring folder = W(fd.m_initialDir);
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    // As the Linux window: only a file that is there can be chosen.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST |
                OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!::GetOpenFileNameW(&ofn)) return false;
    path = Utf8FromWide(file.c_str(), wcslen(file.c_str()));
    return !path.empty();
  }

  UINT ShowMenu(CDialog& dlg, const CMenu& menu, int x, int y) override {
    Window* w = WindowData(&dlg);
    HMENU m = ::CreatePopupMenu();
    for (const MenuItem& item : menu.Items()) {
      if (item.flags & MF_SEPARATOR) ::AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
      else ::AppendMenuW(m, MF_STRING, item.id, W(item.text).c_str());
    }
    const UINT id = static_cast<UINT>(::TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY, x, y, 0,
                                                       w ? w->hwnd : nullptr, nullptr));
    ::DestroyMenu(m);
    return id;
  }

  void Alert() override { ::MessageBeep(MB_ICONHAND); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

  // The window new dialogs and boxes belong to: the innermost modal dialog.
  HWND Top() const { return m_modal.empty() ? nullptr : m_modal.back()->hwnd; }

  static void SyncAll(CWnd& c) {
    Window* w = WindowData(DialogOf(&c));
    if (w == nullptr || w->hwnd == nullptr) return;
    for (Change what : {Change::Items, Change::Text, Change::Enabled, Change::Selection,
                        Change::Range, Change::Position})
      Sync(w->hwnd, c, what);
  }

  static void Sync(HWND dlg, CWnd& c, Change what) {
    const HWND h = ::GetDlgItem(dlg, c.GetDlgCtrlID());
    if (h == nullptr) return;
    auto* combo = dynamic_cast<CComboBox*>(&c);
    switch (what) {
      case Change::Text:
        if (c.Kind() == ControlKind::Progress) SetBarText(h, W(c.GetWindowText()));
        else if (c.Kind() != ControlKind::Icon) ::SetWindowTextW(h, W(c.GetWindowText()).c_str());
        if (c.Kind() == ControlKind::Tile) ::InvalidateRect(h, nullptr, FALSE);
        if (IsReadOnlyLine(h)) SetTip(dlg, {h}, W(c.GetWindowText()));
        break;
      case Change::Enabled:
        ::EnableWindow(h, c.IsWindowEnabled());
        break;
      case Change::Items:
        if (combo == nullptr) break;
        // By index: the list keeps the program's order whatever the box's sort style.
        ::SendMessageW(h, CB_RESETCONTENT, 0, 0);
        for (int i = 0; i < combo->GetCount(); ++i)
          ::SendMessageW(h, CB_INSERTSTRING, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(W(combo->ItemText(i)).c_str()));
        FitDroppedWidth(h);
        [[fallthrough]];
      case Change::Selection:
        if (combo == nullptr) break;
        ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(combo->GetCurSel()), 0);
        if (combo->GetCurSel() == CB_ERR)  // a typed text survives new entries
          ::SetWindowTextW(h, W(combo->GetWindowText()).c_str());
        SetComboTip(dlg, h, *combo);
        break;
      case Change::Range:
      case Change::Position:
        if (auto* bar = dynamic_cast<CProgressCtrl*>(&c)) {
          int lo = 0, hi = 0;
          bar->GetRange(lo, hi);
          ::SendMessageW(h, PBM_SETRANGE32, static_cast<WPARAM>(lo), hi);
          ::SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(bar->GetPos()), 0);
        }
        break;
      case Change::Colour:
        ::InvalidateRect(h, nullptr, TRUE);
        break;
    }
  }

  void ApplyIcons(Window& w) {
    if (w.bigIcon == nullptr) w.bigIcon = MakeIcon(w.model->GetIcon(TRUE));
    if (w.smallIcon == nullptr) w.smallIcon = MakeIcon(w.model->GetIcon(FALSE));
    if (w.bigIcon) ::SendMessageW(w.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w.bigIcon));
    if (w.smallIcon) ::SendMessageW(w.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w.smallIcon));
    if (m_programIcon == nullptr && w.bigIcon != nullptr) m_programIcon = ::CopyIcon(w.bigIcon);
    // Icon controls show the program's icon.
    for (size_t i = 0; i < w.model->Template()->count; ++i) {
      const ControlTemplate& t = w.model->Template()->controls[i];
      if (t.kind == ControlKind::Icon && m_programIcon != nullptr)
        ::SendDlgItemMessageW(w.hwnd, t.id, STM_SETICON, reinterpret_cast<WPARAM>(m_programIcon), 0);
    }
  }

  // What the model put into its system menu goes into the window's.
  static void ApplySystemMenu(Window& w) {
    CMenu* menu = w.model->GetSystemMenu(FALSE);
    HMENU sys = ::GetSystemMenu(w.hwnd, FALSE);
    if (menu == nullptr || sys == nullptr || ::GetPropW(w.hwnd, L"TarnwickMenu") != nullptr) return;
    for (const MenuItem& item : menu->Items()) {
      if (item.flags & MF_SEPARATOR) ::AppendMenuW(sys, MF_SEPARATOR, 0, nullptr);
      else ::AppendMenuW(sys, MF_STRING, item.id, W(item.text).c_str());
    }
    ::SetPropW(w.hwnd, L"TarnwickMenu", reinterpret_cast<HANDLE>(1));
  }

  static bool InSystemMenu(CDialog& dlg, UINT id) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    if (menu == nullptr) return false;
    for (const MenuItem& item : menu->Items())
      if (!(item.flags & MF_SEPARATOR) && item.id == id) return true;
    return false;
  }

  static void ShowSystemError(DWORD error) {
    ::MessageBoxW(nullptr, W(SystemErrorText(error)).c_str(), W(AfxGetAppName()).c_str(),
                  MB_OK | MB_ICONSTOP | MB_TASKMODAL);
  }

  std::vector<Window*> m_modal;
  HICON m_programIcon = nullptr;
  DWORD m_createError = 0;
};

INT_PTR CALLBACK Win32Backend::DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    ::SetWindowLongPtrW(h, DWLP_USER, lp);
    return TRUE;
  }
  auto* w = reinterpret_cast<Window*>(::GetWindowLongPtrW(h, DWLP_USER));
  CDialog* dlg = w ? w->model : nullptr;
  if (dlg == nullptr) return FALSE;
  // Nothing of w is used after a call into the model: it may end the dialog.
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const UINT code = HIWORD(wp);
      CWnd* c = lp != 0 ? dlg->GetDlgItem(id) : nullptr;
      if (auto* combo = dynamic_cast<CComboBox*>(c)) {
        const HWND ch = reinterpret_cast<HWND>(lp);
        if (code == CBN_SELCHANGE) {
          combo->UserChoose(static_cast<int>(::SendMessageW(ch, CB_GETCURSEL, 0, 0)));
          SetComboTip(h, ch, *combo);
        } else if (code == CBN_EDITCHANGE) {
          // Typing leaves the list without a selection, as the model expects.
          combo->UserType(TextOf(ch));
          SetComboTip(h, ch, *combo);
        }
      } else if (c != nullptr && c->Kind() != ControlKind::Button &&
                 c->Kind() != ControlKind::DefButton) {
        return TRUE;  // the edit boxes' notices: the model has no use for them
      }
      dlg->SendMessage(WM_COMMAND, wp, 0);
      return TRUE;
    }
    case WM_SYSCOMMAND:
      // The model's own items; the system's (move, close ...) work as usual,
      // and the close box comes back as WM_CLOSE.
      if (!InSystemMenu(*dlg, static_cast<UINT>(wp & 0xFFF0))) return FALSE;
      dlg->SendMessage(WM_SYSCOMMAND, wp, lp);
      return TRUE;
    case WM_CLOSE:
      dlg->SendMessage(WM_CLOSE, 0, 0);
      return TRUE;
    case WM_DROPFILES: {
      // Files from Explorer: read, handed back to the system, then given to
      // the model as UTF-8 paths.
      const HDROP drop = reinterpret_cast<HDROP>(wp);
      std::vector<std::string> paths;
      const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        const UINT n = ::DragQueryFileW(drop, i, &path[0], static_cast<UINT>(path.size()));
        if (n > 0) paths.push_back(Utf8FromWide(path.c_str(), n));
      }
      ::DragFinish(drop);
      dlg->DropFiles(paths);
      return TRUE;
    }
    case WM_DEVICECHANGE:
      // Devices came or went: the model decides what to read again. Its data
      // (lp) is left out: the model runs on this thread but reads none of it.
      dlg->SendMessage(WM_DEVICECHANGE, wp, 0);
      return FALSE;  // nothing refused
    case WM_DRAWITEM: {
      const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      CWnd* c = dlg->GetDlgItem(static_cast<int>(di->CtlID));
      if (c == nullptr || c->Kind() != ControlKind::Tile) return FALSE;
      PaintTile(h, *di, *c);
      return TRUE;
    }
    case WM_SIZE:
      if (wp != SIZE_MINIMIZED && !w->placed.empty()) LayOut(*w, LOWORD(lp), HIWORD(lp));
      return FALSE;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: {
      CWnd* c = dlg->GetDlgItem(::GetDlgCtrlID(reinterpret_cast<HWND>(lp)));
      if (c == nullptr || c->TextColor() == CLR_DEFAULT) return FALSE;
      // The default colours and brush, then the model's text colour.
      const LRESULT brush = ::DefWindowProcW(h, msg, wp, lp);
      ::SetTextColor(reinterpret_cast<HDC>(wp), c->TextColor());
      return static_cast<INT_PTR>(brush);
    }
    default:
      return FALSE;
  }
}

LRESULT CALLBACK WakeProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TW_DRAIN) {
    MessageQueue::Instance().Drain();
    return 0;
  }
  return ::DefWindowProcW(h, msg, wp, lp);
}

Win32Backend* g_backend = nullptr;
HWND g_wake = nullptr;
// Set by the wake hook: ends a wait of the window thread in ServeUntil.
HANDLE g_queueEvent = nullptr;

// The window thread waiting outside its loop (a join): another thread's
// SendMessage to one of its windows waits for it, so what is sent is served
// meanwhile; what is posted waits for the loop.
void WaitServingSent(int timeoutMs) {
  ::MsgWaitForMultipleObjectsEx(1, &g_queueEvent, static_cast<DWORD>(timeoutMs), QS_SENDMESSAGE, 0);
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

HWND WindowOf(const CDialog* dlg) {
  Window* w = WindowData(dlg);
  return w ? w->hwnd : nullptr;
}

void Install() {
  if (g_backend != nullptr) return;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&icc);
  WNDCLASSW wc{};
  wc.lpfnWndProc = &WakeProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kWakeClass;
  ::RegisterClassW(&wc);
  g_wake = ::CreateWindowW(kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                           nullptr);
  g_backend = new Win32Backend;
  SetBackend(g_backend);
  MessageQueue::Instance().SetOwner(std::this_thread::get_id());
  // A message sent from another thread wakes the window thread's loop, whichever
  // loop runs (the dialog's, a message box's, the file dialog's), which serves it.
  const HWND wake = g_wake;
  g_queueEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const HANDLE queueEvent = g_queueEvent;
  MessageQueue::Instance().SetWakeHook([wake, queueEvent] {
    if (queueEvent) ::SetEvent(queueEvent);
    ::PostMessageW(wake, WM_TW_DRAIN, 0, 0);
  });
  if (g_queueEvent) MessageQueue::Instance().SetWaitHook(&WaitServingSent);
}

void Uninstall() {
  if (g_backend == nullptr) return;
  MessageQueue::Instance().SetWaitHook(nullptr);
  MessageQueue::Instance().SetWakeHook(nullptr);
  SetBackend(nullptr);
  delete g_backend;
  g_backend = nullptr;
  if (g_wake) ::DestroyWindow(g_wake);
  g_wake = nullptr;
  if (g_queueEvent) ::CloseHandle(g_queueEvent);
  g_queueEvent = nullptr;
}

void ReleaseOwnConsole() {
  const HWND console = ::GetConsoleWindow();
  if (console == nullptr) return;
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return;
  ::ShowWindow(console, SW_HIDE);
  ::FreeConsole();
}

}  // namespace gui::win32

// Win32 backend: each framework dialog is a real Windows dialog created from
// its template; the model stays the truth and every change of it is mirrored
// on the system's controls, while what the user does on them (clicks, list
// choices, typing, keys, the system menu, the close box) goes to the model.
#include "gui/utf16_win32.h"
#include "gui/win32/win32_backend.h"

// After windows.h (through the headers above), which it needs.
#include <commdlg.h>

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

CDialog* DialogOf(CWnd* w) {
  if (w == nullptr) return nullptr;
  return w->Kind() == ControlKind::Dialog ? static_cast<CDialog*>(w) : w->Owner();
}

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
};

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
    if (w->hwnd != nullptr) {
      ::SetWindowLongPtrW(w->hwnd, DWLP_USER, 0);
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
        if (c.Kind() != ControlKind::Icon && c.Kind() != ControlKind::Progress)
          ::SetWindowTextW(h, W(c.GetWindowText()).c_str());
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
        [[fallthrough]];
      case Change::Selection:
        if (combo == nullptr) break;
        ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(combo->GetCurSel()), 0);
        if (combo->GetCurSel() == CB_ERR)  // a typed text survives new entries
          ::SetWindowTextW(h, W(combo->GetWindowText()).c_str());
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
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::wstring shown = text ? text : (L"Windows error " + std::to_wstring(error));
    if (text) ::LocalFree(text);
    ::MessageBoxW(nullptr, shown.c_str(), W(AfxGetAppName()).c_str(), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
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
          const int index = static_cast<int>(::SendMessageW(ch, CB_GETCURSEL, 0, 0));
          combo->UserSelect(index);
          combo->UserSetText(combo->ItemText(combo->GetCurSel()));
        } else if (code == CBN_EDITCHANGE) {
          // Typing leaves the list without a selection, as the model expects.
          combo->UserSelect(CB_ERR);
          combo->UserSetText(TextOf(ch));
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
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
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

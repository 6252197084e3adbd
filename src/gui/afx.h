// The small dialog framework the tool is written against. It offers what the
// tool uses, under the names its code uses: an application object, dialogs
// built from a template, controls found by id, a message map, SendMessage that
// is synchronous across threads, modal message boxes, the open-file dialog,
// file classes that report errors the standard way, threads and ticks.
// A backend (headless, Qt or Win32) puts dialogs on a screen or keeps them in memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"

class CWnd;
class CDialog;
class CDataExchange;
class CWinApp;
struct DialogTemplate;
struct ControlTemplate;

// ---------------------------------------------------------------- messages

struct AFX_MSGMAP_ENTRY {
  UINT message;
  UINT code;  // notification code for WM_COMMAND
  UINT id;    // control or command id for WM_COMMAND; 0 otherwise
  LRESULT (*handler)(CWnd* self, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* base;
  const AFX_MSGMAP_ENTRY* entries;
  size_t count;
};

#define DECLARE_MESSAGE_MAP() \
 public:                      \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)            \
  const AFX_MSGMAP* theClass::GetMessageMap() const {     \
    using ThisClass = theClass;                           \
    using TheBaseClass = baseClass;                       \
    static_assert(sizeof(ThisClass) > 0, "");             \
    static const AFX_MSGMAP_ENTRY kEntries[] = {

#define END_MESSAGE_MAP()                                                  \
  {0, 0, 0, nullptr}};                                                     \
  static const AFX_MSGMAP kMap = {TheBaseClass::GetThisMessageMapBase(),   \
                                  kEntries, sizeof(kEntries) / sizeof(kEntries[0]) - 1}; \
  return &kMap;                                                            \
  }

#define ON_MESSAGE(msg, fn) \
  {msg, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT { return static_cast<ThisClass*>(w)->fn(wp, lp); }},
#define ON_BN_CLICKED(id, fn) \
  {WM_COMMAND, BN_CLICKED, id, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->fn(); return 0; }},
#define ON_COMMAND(id, fn) \
  {WM_COMMAND, 0xFFFF, id, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->fn(); return 0; }},
#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT { static_cast<ThisClass*>(w)->OnSysCommand(static_cast<UINT>(wp), lp); return 0; }},
#define ON_WM_CTLCOLOR() \
  {WM_CTLCOLOR, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT { return reinterpret_cast<LRESULT>(static_cast<ThisClass*>(w)->OnCtlColor(reinterpret_cast<CDC*>(wp), reinterpret_cast<CWnd*>(lp), 0)); }},
#define ON_WM_DESTROY() \
  {WM_DESTROY, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT { static_cast<ThisClass*>(w)->OnDestroy(); return 0; }},
// lParam points at the CPoint in screen coordinates (the message is sent, never
// posted): whole ints, so no coordinate of a wide desktop or a screen left of
// or above the primary one is cut to 16 bits.
#define ON_WM_CONTEXTMENU() \
  {WM_CONTEXTMENU, 0, 0, [](CWnd* w, WPARAM, LPARAM lp) -> LRESULT { static_cast<ThisClass*>(w)->OnContextMenu(nullptr, *reinterpret_cast<const CPoint*>(lp)); return 0; }},

// lParam points at the dropped files' paths in UTF-8, a std::vector<std::string>
// (the message is sent, never posted): each backend reads its system's drop
// (an HDROP on Windows) and sends this.
#define ON_WM_DROPFILES() \
  {WM_DROPFILES, 0, 0, [](CWnd* w, WPARAM, LPARAM lp) -> LRESULT { static_cast<ThisClass*>(w)->OnDropFiles(*reinterpret_cast<const std::vector<std::string>*>(lp)); return 0; }},

struct CPoint {
  int x = 0;
  int y = 0;
};

// Device context of a control about to be drawn: only the text colour is used.
class CDC {
 public:
  COLORREF SetTextColor(COLORREF c) { COLORREF old = m_textColor; m_textColor = c; return old; }
  COLORREF GetTextColor() const { return m_textColor; }
 private:
  COLORREF m_textColor = CLR_DEFAULT;
};

// ---------------------------------------------------------------- windows

// A Tile is a static that fills its rectangle with its back colour and sets
// its text, centred, as large as the rectangle takes.
enum class ControlKind { Dialog, Button, DefButton, ComboBox, Static, GroupBox, Edit, Progress, Icon, Tile };

// What changed on a control, so a backend can mirror it.
enum class Change { Text, Enabled, Items, Selection, Range, Position, Colour };

// A window: the dialog itself or one of its controls. The model holds every
// property; a backend mirrors it on screen.
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  int GetDlgCtrlID() const { return m_id; }
  ControlKind Kind() const { return m_kind; }
  CDialog* Owner() const { return m_owner; }
  // The dialog this window is or belongs to (null when it belongs to none).
  CDialog* Dialog();

  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const { return m_enabled; }
  COLORREF TextColor() const { return m_textColor; }
  COLORREF BackColor() const { return m_backColor; }
  // Text and background at once, for a control whose colour tells its state.
  void SetColors(COLORREF text, COLORREF back);
  // Files dropped from the desktop reach the window as WM_DROPFILES.
  void DragAcceptFiles(BOOL accept = TRUE) { m_acceptFiles = accept != FALSE; }
  bool AcceptsDroppedFiles() const { return m_acceptFiles; }

  CWnd* GetDlgItem(int id) const;
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // SendMessage from a thread that has nothing to do for a while after it:
  // meanwhile() (a sleep) runs while the window handles the message, and the
  // sender waits to be woken for the result only if that is not in by then,
  // which saves it a wake-up a message.
  LRESULT SendMessageMeanwhile(UINT message, WPARAM wParam, LPARAM lParam,
                               const std::function<void()>& meanwhile);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  int MessageBox(const std::string& text, const char* caption = nullptr, UINT type = MB_OK);

  // Dispatch through the message map; what SendMessage reaches on the owning thread.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual const AFX_MSGMAP* GetMessageMap() const { return nullptr; }
  static const AFX_MSGMAP* GetThisMessageMapBase() { return nullptr; }

  // Called by a backend when a user acts; the model is updated without echo.
  void UserSetText(const std::string& text) { m_text = text; }

 protected:
  friend class CDialog;
  friend void DDX_Control(CDataExchange*, int, CWnd&);
  void Notify(Change what);
  // Handled when nothing in the message map took the message.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  BOOL OnCmdMsgDefault(UINT id, UINT code);

  int m_id = 0;
  ControlKind m_kind = ControlKind::Static;
  CDialog* m_owner = nullptr;
  std::string m_text;
  bool m_enabled = true;
  COLORREF m_textColor = CLR_DEFAULT;
  COLORREF m_backColor = CLR_DEFAULT;
  bool m_acceptFiles = false;
};

class CComboBox : public CWnd {
 public:
  int InsertString(int index, const std::string& text);
  int AddString(const std::string& text);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  int GetCurSel() const { return m_curSel; }
  int SetCurSel(int index);
  std::string ItemText(int index) const;
  // What the system says about an entry, shown beside it in the open list;
  // the entry's text stays as it is.
  void SetItemNote(int index, const std::string& note);
  std::string ItemNote(int index) const;
  void ResetContent();
  // A user's choice in the list, from a backend.
  void UserSelect(int index);
  // The user picked entry index: its text becomes the box's text.
  void UserChoose(int index);
  // The user typed text into the box: no entry is chosen any more.
  void UserType(const std::string& text);
 private:
  std::vector<std::string> m_items;
  std::vector<std::string> m_notes;
  int m_curSel = CB_ERR;
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper) const { lower = m_lower; upper = m_upper; }
  int SetStep(int step) { int old = m_step; m_step = step; return old; }
  int GetStep() const { return m_step; }
  int SetPos(int pos);
  int GetPos() const { return m_pos; }
  int StepIt();
 private:
  int m_lower = 0;
  int m_upper = 100;
  int m_step = 10;
  int m_pos = 0;
};

// Data exchange: binds member controls to the template's controls.
class CDataExchange {
 public:
  explicit CDataExchange(CDialog* dlg, bool save) : m_dlg(dlg), m_bSaveAndValidate(save) {}
  CDialog* m_dlg;
  bool m_bSaveAndValidate;
};
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

// Accelerator table: key to command. An HACCEL of the framework names one.
struct AccelTable {
  const ACCEL* entries;
  size_t count;
};
inline HACCEL AccelHandle(const AccelTable* table) {
  return reinterpret_cast<HACCEL>(const_cast<AccelTable*>(table));
}
inline const AccelTable* AccelTableOf(HACCEL accel) { return reinterpret_cast<const AccelTable*>(accel); }
int TranslateAccelerator(CWnd* wnd, HACCEL accel, MSG* msg);

// The window's menu: a separator and items appended at run time.
struct MenuItem {
  UINT flags;
  UINT id;
  std::string text;
};
class CMenu {
 public:
  BOOL AppendMenu(UINT flags, UINT id = 0, const std::string& text = std::string());
  const std::vector<MenuItem>& Items() const { return m_items; }
 private:
  std::vector<MenuItem> m_items;
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  // A dialog whose template is made at run time; it must outlive the dialog.
  explicit CDialog(const DialogTemplate* made, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog until EndDialog; returns its result.
  virtual int DoModal();
  // Builds the dialog without running a loop (headless tests, the command line).
  BOOL Create();
  void EndDialog(int result);
  void DestroyWindow();
  bool IsOpen() const { return m_open; }
  bool Ended() const { return m_ended; }
  int Result() const { return m_result; }

  CWnd* GetDlgItem(int id) const;
  const std::vector<std::unique_ptr<CWnd>>& Controls() const { return m_controls; }
  const DialogTemplate* Template() const { return m_template; }
  CMenu* GetSystemMenu(BOOL revert);
  void SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const { return big ? m_bigIcon : m_smallIcon; }

  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange*) {}
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  BOOL UpdateData(BOOL save = TRUE);

  // Key press on the dialog or one of its controls, from a backend or a test.
  void KeyDown(UINT vk, int focusId = 0);
  // A click on a control, from a backend or a test.
  void Click(int id);
  // The close box.
  void Close();
  // A request for the window's menu (right click on its background).
  void ContextMenu(int x, int y);
  // A choice from the window's menu.
  void MenuCommand(UINT id);
  // Files dropped on the dialog (UTF-8 paths), from a backend or a test;
  // nothing happens unless it accepts dropped files.
  void DropFiles(const std::vector<std::string>& paths);

  // The backend's own object for this dialog.
  void* BackendData() const { return m_backendData; }
  void SetBackendData(void* p) { m_backendData = p; }

  // Asks the dialog for a control's text colour (WM_CTLCOLOR).
  COLORREF QueryTextColor(CWnd* control);

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  friend class CWnd;
  void BuildControls();
  void Attach(CWnd& member, int id);

  UINT m_templateId;
  const DialogTemplate* m_made = nullptr;
  const DialogTemplate* m_template = nullptr;
  CWnd* m_parent;
  std::vector<std::unique_ptr<CWnd>> m_controls;
  std::map<int, CWnd*> m_bound;  // member controls that replace template ones
  CMenu m_sysMenu;
  HICON m_bigIcon = nullptr;
  HICON m_smallIcon = nullptr;
  bool m_open = false;
  bool m_ended = false;
  int m_result = 0;
  void* m_backendData = nullptr;
  friend void DDX_Control(CDataExchange*, int, CWnd&);
};

// ---------------------------------------------------------------- files

class CFileException {
 public:
  enum Cause { none = 0, genericException = 1, fileNotFound = 2, accessDenied = 5, endOfFile = 14,
               notRegularFile = 15 };  // a folder, a FIFO, a device
  CFileException(int cause, int osError, std::string fileName)
      : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}
  int m_cause;
  int m_lOsError;
  std::string m_strFileName;
  // The standard report's text for this error.
  std::string ReportText() const;
};

// The standard file-error report's text for a cause, "%1" standing for the
// file's name. The application gives them: its texts live above the
// framework. Without them a report names the file alone.
using FileErrorTextFn = std::string (*)(int cause);
void AfxSetFileErrorTexts(FileErrorTextFn texts);

// Binary file; every failure after open throws CFileException.
class CFile {
 public:
  enum OpenFlags { modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002,
                   shareDenyWrite = 0x0020, shareExclusive = 0x0010, typeText = 0x4000,
                   typeBinary = 0x8000 };
  CFile() = default;
  CFile(const std::string& path, UINT flags);  // throws on failure
  virtual ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  // Returns FALSE and fills err (when given) instead of throwing.
  virtual BOOL Open(const std::string& path, UINT flags, CFileException* err = nullptr);
  UINT Read(void* buf, UINT count);
  uint64_t GetLength() const;
  virtual void Close();
  bool IsOpen() const { return m_fd >= 0; }
  const std::string& GetFilePath() const { return m_path; }
  [[noreturn]] void ThrowOsError(int err) const;
 protected:
  int m_fd = -1;
  std::string m_path;
};

// ---------------------------------------------------------------- dialogs

class CFileDialog {
 public:
  CFileDialog(BOOL openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
              DWORD flags = 0, const char* filter = nullptr, CWnd* parent = nullptr);
  int DoModal();
  std::string GetPathName() const { return m_path; }
  std::string GetFileName() const;
  std::string m_title;  // m_ofn.lpstrTitle in spirit
  std::string m_defExt;
  std::string m_fileName;
  std::string m_filter;
  std::string m_initialDir;  // m_ofn.lpstrInitialDir in spirit: where it opens, when set and there
  CWnd* m_parent;
 private:
  std::string m_path;
};

// ---------------------------------------------------------------- threads

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread {
 public:
  CWinThread(AFX_THREADPROC proc, LPVOID param);
  ~CWinThread();
  bool Start();
  // Waits for the thread to end. On the user-interface thread it keeps serving
  // the messages sent to it meanwhile, so a thread blocked in SendMessage ends.
  void Join();
  bool Running() const { return !m_done.load(); }
  UINT ExitCode() const { return m_exitCode; }
 private:
  AFX_THREADPROC m_proc;
  LPVOID m_param;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  UINT m_exitCode = 0;
};

// Starts a worker thread at once; nullptr when it cannot be started.
std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, LPVOID param,
                                           int priority = THREAD_PRIORITY_NORMAL,
                                           UINT stackSize = 0, DWORD flags = 0,
                                           void* security = nullptr);

// ---------------------------------------------------------------- application

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  virtual BOOL InitInstance() { return FALSE; }
  const char* m_pszAppName = nullptr;
  CWnd* m_pMainWnd = nullptr;
  // Sets the title from the program file's name (argv[0] or /proc/self/exe).
  void SetProgramPath(const std::string& path);
 private:
  std::string m_appName;
  CWinApp* m_previous;
};

CWinApp* AfxGetApp();
const char* AfxGetAppName();
int AfxMessageBox(const std::string& text, UINT type = MB_OK);
// The system's alert sound, once (MessageBeep(MB_ICONHAND) on Windows).
void AfxAlert();
void AfxEnableControlContainer();
// Shows the standard report of a file error (stop icon).
void AfxReportFileException(const CFileException& e);

// Runs a command handler; a file error that escapes it ends the command and
// is shown in the standard file-error box, as the framework's dispatcher does.
template <typename F>
void AfxRunCommand(F&& f) {
  try {
    f();
  } catch (const CFileException& e) {
    AfxReportFileException(e);
  }
}

namespace gui {

// One message waiting for the user-interface thread: posted, or sent from
// another thread that waits for its result.
struct QueuedMessage {
  CWnd* target;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool sent;
  LRESULT result = 0;
  bool done = false;
};

// The user-interface thread's queue. A backend drains it on its own loop; a
// thread that waits (a join, a test's wait) drains it too.
class MessageQueue {
 public:
  static MessageQueue& Instance();
  // The thread that owns the windows: the first dialog created claims it for
  // the life of the process. A claim by another thread is a programming error
  // and ends the process with a message.
  void SetOwner(std::thread::id id);
  std::thread::id Owner() const { return m_owner.load(); }
  bool OnOwnerThread() const { return std::this_thread::get_id() == m_owner.load(); }

  LRESULT Send(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam,
               const std::function<void()>* meanwhile = nullptr);
  void Post(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam);
  // Handles everything queued now; returns how many messages it handled.
  int Drain();
  // Serves messages until pred() holds or the deadline passes; true if it holds.
  // Between messages pred() is tested every sliceMs, for what no message changes.
  bool ServeUntil(const std::function<bool()>& pred, int timeoutMs = -1, int sliceMs = 5);
  // The same, with pred() looked at again after nextLookMs() (asked after
  // each look; negative: only when a message or Notify comes).
  bool ServeUntil(const std::function<bool()>& pred, int timeoutMs,
                  const std::function<int()>& nextLookMs);
  // Wakes a thread in ServeUntil so it tests its predicate again.
  void Notify();
  // Completes every message for a window being destroyed, unhandled.
  void Forget(CWnd* target);
  // A backend's hook to learn that messages are waiting or a waiter should
  // look again (Qt posts an event, Win32 posts to its wake window).
  void SetWakeHook(std::function<void()> hook);
  // A backend's wait on the window thread for ServeUntil, in place of the
  // plain one: it returns after at most timeoutMs, or once the wake hook has
  // run since the last wait. Win32 serves the system's sent messages meanwhile.
  void SetWaitHook(std::function<void(int timeoutMs)> hook);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<QueuedMessage*> m_queue;
  std::deque<std::unique_ptr<QueuedMessage>> m_posted;
  std::atomic<std::thread::id> m_owner{};
  std::function<void()> m_wakeHook;
  std::function<void(int)> m_waitHook;
  uint64_t m_generation = 0;
};

// A backend puts dialogs on screen (or keeps them in memory).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void DialogCreated(CDialog& dlg) = 0;
  virtual void DialogDestroyed(CDialog& dlg) = 0;
  virtual void ControlChanged(CWnd& control, Change what) = 0;
  // Runs the modal loop of dlg until it has ended.
  virtual void RunModal(CDialog& dlg) = 0;
  // Ends a modal loop run by RunModal.
  virtual void EndModal(CDialog& dlg) = 0;
  virtual int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                             UINT type) = 0;
  // Shows the open-file dialog; true with the chosen path, false when cancelled.
  virtual bool ShowFileDialog(CFileDialog& dlg, std::string& path) = 0;
  // Shows the window's menu at a point; returns the chosen id or 0.
  virtual UINT ShowMenu(CDialog& dlg, const CMenu& menu, int x, int y) = 0;
  virtual void Alert() = 0;
};

Backend& CurrentBackend();
void SetBackend(Backend* backend);  // nullptr returns to the headless backend

}  // namespace gui

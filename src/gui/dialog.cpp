/*
 * Builds a dialog's controls in memory from its template, runs it modally and turns user actions
 * into messages. Create claims the window thread, builds the controls, tells the backend and calls
 * OnInitDialog, whose UpdateData pass lets DDX_Control put member controls in place of the
 * template's. Keys, clicks and the close box go through SendMessage; commands the message map
 * leaves reach DefWindowProc, which calls OnOK or OnCancel. EndDialog records the result, and
 * DoModal then destroys the window and returns it.
 */
#include "gui/afx.h"
#include "gui/dialog_template.h"

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {
  m_kind = ControlKind::Dialog;
}

CDialog::CDialog(const DialogTemplate* made, CWnd* parent)
    : m_templateId(made ? made->id : 0), m_made(made), m_parent(parent) {
  m_kind = ControlKind::Dialog;
}

// Virtual calls made during this destructor stop at CDialog, so a derived class sees WM_DESTROY
// only if the dialog was destroyed earlier, as DoModal does.
CDialog::~CDialog() { DestroyWindow(); }

void CDialog::BuildControls() {
  m_template = m_made ? m_made : FindDialogTemplate(m_templateId);
  m_controls.clear();
  m_bound.clear();
  if (m_template == nullptr) return;
  m_text = m_template->caption ? m_template->caption : "";
  for (size_t i = 0; i < m_template->count; ++i) {
    const ControlTemplate& t = m_template->controls[i];
    std::unique_ptr<CWnd> c;
    if (t.kind == ControlKind::ComboBox) c = std::make_unique<CComboBox>();
    else if (t.kind == ControlKind::Progress) c = std::make_unique<CProgressCtrl>();
    else c = std::make_unique<CWnd>();
    c->m_id = t.id;
    c->m_kind = t.kind;
    c->m_owner = this;
    c->m_text = t.text ? t.text : "";
    m_controls.push_back(std::move(c));
  }
}

// The member takes over the template control's state, and m_bound makes GetDlgItem return it from
// then on. The template's own control stays in m_controls. An id the template lacks leaves the
// member without an owner.
void CDialog::Attach(CWnd& member, int id) {
  for (auto& c : m_controls) {
    if (c->m_id != id) continue;
    member.m_id = id;
    member.m_kind = c->m_kind;
    member.m_owner = this;
    member.m_text = c->m_text;
    member.m_enabled = c->m_enabled;
    m_bound[id] = &member;
    return;
  }
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  // A control that already has an owner is skipped, so later UpdateData calls do not reset its
  // text to the template's.
  if (pDX != nullptr && pDX->m_dlg != nullptr && control.m_owner == nullptr)
    pDX->m_dlg->Attach(control, id);
}

CWnd* CDialog::GetDlgItem(int id) const {
  auto it = m_bound.find(id);
  if (it != m_bound.end()) return it->second;
  for (auto& c : m_controls)
    if (c->m_id == id) return c.get();
  return nullptr;
}

BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save != FALSE);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

CMenu* CDialog::GetSystemMenu(BOOL) {
  if (m_template == nullptr || !(m_template->style & WS_SYSMENU)) return nullptr;
  return &m_sysMenu;
}

void CDialog::SetIcon(HICON icon, BOOL big) {
  (big ? m_bigIcon : m_smallIcon) = icon;
}

COLORREF CDialog::QueryTextColor(CWnd* control) {
  CDC dc;
  // The handler answers by setting the colour on this local CDC; if it sets none, the result is
  // CLR_DEFAULT.
  WindowProc(WM_CTLCOLOR, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(control));
  return dc.GetTextColor();
}

BOOL CDialog::Create() {
  if (m_open) return TRUE;
  gui::MessageQueue& q = gui::MessageQueue::Instance();
  q.SetOwner(std::this_thread::get_id());
  BuildControls();
  if (m_template == nullptr) return FALSE;
  // Both flags are set before OnInitDialog, so an EndDialog called from there counts and DoModal
  // skips the loop.
  m_ended = false;
  m_open = true;
  gui::CurrentBackend().DialogCreated(*this);
  OnInitDialog();
  // The control-colour query: made once, after initialisation.
  for (auto& c : m_controls) {
    // Looked up by id so that a bound member, not the template control it replaces, gets the
    // colour.
    CWnd* w = GetDlgItem(c->m_id);
    COLORREF col = QueryTextColor(w);
    if (col != w->m_textColor) {
      w->m_textColor = col;
      w->Notify(Change::Colour);
    }
  }
  return TRUE;
}

int CDialog::DoModal() {
  if (!Create()) return -1;
  CWinApp* app = AfxGetApp();
  CWnd* previousMain = app ? app->m_pMainWnd : nullptr;
  if (!m_ended) gui::CurrentBackend().RunModal(*this);
  DestroyWindow();
  if (app && app->m_pMainWnd == this) app->m_pMainWnd = previousMain;
  return m_result;
}

void CDialog::EndDialog(int result) {
  // The first result stands: EndDialog(IDOK) followed by EndDialog(IDCANCEL) still returns IDOK.
  if (m_ended) return;
  m_result = result;
  m_ended = true;
  if (m_open) gui::CurrentBackend().EndModal(*this);
  gui::MessageQueue::Instance().Notify();
}

void CDialog::DestroyWindow() {
  if (!m_open) return;
  // WM_DESTROY goes first, while the controls still exist and the dialog counts as open. Forget
  // then completes messages still queued for the dialog, its controls and bound members, so no
  // sender is left waiting on them.
  WindowProc(WM_DESTROY, 0, 0);
  gui::MessageQueue::Instance().Forget(this);
  for (auto& c : m_controls) gui::MessageQueue::Instance().Forget(c.get());
  for (auto& b : m_bound) gui::MessageQueue::Instance().Forget(b.second);
  gui::CurrentBackend().DialogDestroyed(*this);
  m_open = false;
  m_ended = true;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) OnOK();
      else if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) OnCancel();
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off before comparing: 0xF063 becomes 0xF060, which is
      // SC_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
      return 0;
    case WM_CLOSE:
      // Closing is sent as a Cancel command, so a message map entry for IDCANCEL sees it before
      // OnCancel would.
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

void CDialog::KeyDown(UINT vk, int focusId) {
  CWnd* focus = focusId ? GetDlgItem(focusId) : nullptr;
  // No reader of the message needs its window handle.
  MSG msg{};
  msg.message = WM_KEYDOWN;
  msg.wParam = vk;
  // The dialog's PreTranslateMessage has first claim on the key; Escape and Enter get their usual
  // meaning only if it returns FALSE.
  if (PreTranslateMessage(&msg)) return;
  // The dialog's own keyboard handling.
  if (vk == VK_ESCAPE) {
    SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  } else if (vk == VK_RETURN) {
    bool button = focus && (focus->Kind() == ControlKind::Button ||
                            focus->Kind() == ControlKind::DefButton);
    // Enter presses the focused button, so focus on button 1005 sends 1005, while focus on an edit
    // box or nothing sends IDOK.
    int id = button ? focusId : IDOK;
    CWnd* target = GetDlgItem(id);
    if (id == IDOK || (target && target->IsWindowEnabled()))
      SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
  }
}

void CDialog::Click(int id) {
  CWnd* c = GetDlgItem(id);
  if (c == nullptr || !c->IsWindowEnabled()) return;
  SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
}

void CDialog::Close() { SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }

void CDialog::ContextMenu(int x, int y) {
  const CPoint at{x, y};
  SendMessage(WM_CONTEXTMENU, 0, reinterpret_cast<LPARAM>(&at));
}

// Sent as WM_SYSCOMMAND, so ON_COMMAND entries do not see it; an id of SC_CLOSE takes the same
// path as the close box.
void CDialog::MenuCommand(UINT id) { SendMessage(WM_SYSCOMMAND, id, 0); }

void CDialog::DropFiles(const std::vector<std::string>& paths) {
  if (!AcceptsDroppedFiles() || paths.empty()) return;
  SendMessage(WM_DROPFILES, 0, reinterpret_cast<LPARAM>(&paths));
}

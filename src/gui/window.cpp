/*
 * Keeps the state of windows and controls in plain fields and tells the current backend of a
 * change only while the dialog concerned is open. Setters store first and then call Notify, so the
 * backend finds the new value when it looks. Messages go the other way: SendMessage and
 * PostMessage hand them to the shared queue, and WindowProc looks up the handler in the message
 * maps. The User methods of the combo box record what was picked or typed without calling Notify
 * themselves.
 */
#include <algorithm>

#include "gui/afx.h"
#include "gui/dialog_template.h"

// ---------------------------------------------------------------- CWnd

void CWnd::Notify(Change what) {
  // A dialog answers for itself, a control through its owner. With no owner or a dialog not open,
  // the change stays in the fields alone.
  CDialog* dlg = m_kind == ControlKind::Dialog ? static_cast<CDialog*>(this) : m_owner;
  if (dlg != nullptr && dlg->IsOpen()) gui::CurrentBackend().ControlChanged(*this, what);
}

void CWnd::SetWindowText(const std::string& text) {
  m_text = text;
  Notify(Change::Text);
}

std::string CWnd::GetWindowText() const { return m_text; }

void CWnd::SetColors(COLORREF text, COLORREF back) {
  // Setting the same pair again costs no notification; both colours must match for the call to be
  // skipped.
  if (text == m_textColor && back == m_backColor) return;
  m_textColor = text;
  m_backColor = back;
  Notify(Change::Colour);
}

BOOL CWnd::EnableWindow(BOOL enable) {
  // Read before the new state is stored, since the caller gets the earlier one: TRUE means the
  // window was disabled.
  BOOL wasDisabled = !m_enabled;
  m_enabled = enable != FALSE;
  Notify(Change::Enabled);
  return wasDisabled;
}

CWnd* CWnd::GetDlgItem(int id) const {
  const CDialog* dlg = m_kind == ControlKind::Dialog ? static_cast<const CDialog*>(this) : m_owner;
  return dlg ? dlg->GetDlgItem(id) : nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return gui::MessageQueue::Instance().Send(this, message, wParam, lParam);
}

LRESULT CWnd::SendMessageMeanwhile(UINT message, WPARAM wParam, LPARAM lParam,
                                   const std::function<void()>& meanwhile) {
  return gui::MessageQueue::Instance().Send(this, message, wParam, lParam, &meanwhile);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  gui::MessageQueue::Instance().Post(this, message, wParam, lParam);
  return TRUE;
}

int CWnd::MessageBox(const std::string& text, const char* caption, UINT type) {
  std::string cap = caption ? caption : AfxGetAppName();
  return gui::CurrentBackend().ShowMessageBox(this, text, cap, type);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Walks from the most derived class's map to its bases, so the first match wins and a derived
  // entry hides a base entry for the same message.
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr; map = map->base) {
    for (size_t i = 0; i < map->count; ++i) {
      const AFX_MSGMAP_ENTRY& e = map->entries[i];
      if (e.message != message) continue;
      // WM_COMMAND entries must also match the control id in the low word and the notification
      // code in the high word; an entry code of 0xFFFF takes any notification.
      if (message == WM_COMMAND &&
          (e.id != LOWORD(wParam) || (e.code != 0xFFFF && e.code != HIWORD(wParam))))
        continue;
      return e.handler(this, wParam, lParam);
    }
  }
  return DefWindowProc(message, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

CDialog* CWnd::Dialog() { return m_kind == ControlKind::Dialog ? static_cast<CDialog*>(this) : m_owner; }

// ---------------------------------------------------------------- CComboBox

int CComboBox::InsertString(int index, const std::string& text) {
  // An index out of range appends, which is how AddString's -1 works; index equal to the count is
  // already the end.
  if (index < 0 || index > GetCount()) index = GetCount();
  m_items.insert(m_items.begin() + index, text);
  // Notes run parallel to the items, so both vectors must grow and shrink together for an index to
  // mean the same entry in each.
  m_notes.insert(m_notes.begin() + index, std::string());
  // Keeps the same item selected: with item 1 selected, an insertion at 1 makes it 2. CB_ERR is
  // negative, so no selection stays no selection.
  if (m_curSel >= index) ++m_curSel;
  Notify(Change::Items);
  return index;
}

int CComboBox::AddString(const std::string& text) { return InsertString(-1, text); }

int CComboBox::SetCurSel(int index) {
  // An index out of range clears the selection, and the backend is still told.
  if (index < 0 || index >= GetCount()) {
    m_curSel = CB_ERR;
    Notify(Change::Selection);
    return CB_ERR;
  }
  m_curSel = index;
  Notify(Change::Selection);
  return index;
}

std::string CComboBox::ItemText(int index) const {
  return (index < 0 || index >= GetCount()) ? std::string() : m_items[index];
}

void CComboBox::SetItemNote(int index, const std::string& note) {
  // An unchanged note is dropped here, so repeated updates do not make the backend refresh the
  // list.
  if (index < 0 || index >= GetCount() || m_notes[index] == note) return;
  m_notes[index] = note;
  Notify(Change::Items);
}

std::string CComboBox::ItemNote(int index) const {
  return (index < 0 || index >= GetCount()) ? std::string() : m_notes[index];
}

void CComboBox::ResetContent() {
  m_items.clear();
  m_notes.clear();
  m_curSel = CB_ERR;
  Notify(Change::Items);
}

void CComboBox::UserSelect(int index) {
  m_curSel = (index < 0 || index >= GetCount()) ? CB_ERR : index;
}

void CComboBox::UserChoose(int index) {
  // The selection goes first because the text is taken from it; a bad index leaves CB_ERR, whose
  // item text is empty.
  UserSelect(index);
  UserSetText(ItemText(GetCurSel()));
}

void CComboBox::UserType(const std::string& text) {
  // Typed text belongs to no list entry, even when it equals one.
  UserSelect(CB_ERR);
  UserSetText(text);
}

// ---------------------------------------------------------------- CProgressCtrl

void CProgressCtrl::SetRange(short lower, short upper) { SetRange32(lower, upper); }

void CProgressCtrl::SetRange32(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
  // std::clamp needs its lower bound not above its upper, so an empty or reversed range leaves the
  // position as it is.
  if (m_lower < m_upper) m_pos = std::clamp(m_pos, m_lower, m_upper);
  Notify(Change::Range);
}

int CProgressCtrl::SetPos(int pos) {
  int old = m_pos;
  // As the system's control: a position past either end stays at that end.
  m_pos = m_lower < m_upper ? std::clamp(pos, m_lower, m_upper) : pos;
  Notify(Change::Position);
  return old;
}

// Returns the position before the step. With range 0 to 100, position 95 and step 10, it stores
// 100 and returns 95.
int CProgressCtrl::StepIt() { return SetPos(m_pos + m_step); }

// ---------------------------------------------------------------- menus, keys

BOOL CMenu::AppendMenu(UINT flags, UINT id, const std::string& text) {
  m_items.push_back(MenuItem{flags, id, text});
  return TRUE;
}

int TranslateAccelerator(CWnd* wnd, HACCEL accel, MSG* msg) {
  const AccelTable* table = AccelTableOf(accel);
  if (wnd == nullptr || table == nullptr || msg == nullptr) return 0;
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
  for (size_t i = 0; i < table->count; ++i) {
    if (table->entries[i].key == msg->wParam) {
      // The high word 1 marks the command as coming from an accelerator. It is sent, not posted,
      // and the key counts as used whatever the handler returns.
      wnd->SendMessage(WM_COMMAND, MAKEWPARAM(table->entries[i].cmd, 1), 0);
      return 1;
    }
  }
  return 0;
}

/*
 * Answers modal dialogs, boxes and menus without a display, through hooks on one shared object, or
 * by fixed defaults where a hook is unset.
 */
#include "gui/headless/headless.h"

namespace gui {

HeadlessBackend& Headless() {
  static HeadlessBackend b;
  return b;
}

// Drops the hooks too, so set them afterwards; not for use inside RunModal, whose pop_back needs
// its stack entry.
void HeadlessBackend::Reset() {
  boxes.clear();
  alerts = 0;
  onBox = nullptr;
  onFileDialog = nullptr;
  onMenu = nullptr;
  menuAt = CPoint{};
  onModal = nullptr;
  modalStack.clear();
}

void HeadlessBackend::RunModal(CDialog& dlg) {
  modalStack.push_back(&dlg);
  // Runs before the loop, with dlg already on top of modalStack, so the hook can end it.
  if (onModal) onModal(dlg);
  MessageQueue::Instance().ServeUntil([&] { return dlg.Ended(); });
  modalStack.pop_back();
}

int HeadlessBackend::ShowMessageBox(CWnd* owner, const std::string& text,
                                    const std::string& caption, UINT type) {
  ShownBox box{text, caption, type, owner ? owner->GetDlgCtrlID() : -1};
  boxes.push_back(box);
  // The hook gets the local copy: a box shown from within it may reallocate boxes.
  return onBox ? onBox(box) : IDOK;
}

bool HeadlessBackend::ShowFileDialog(CFileDialog& dlg, std::string& path) {
  return onFileDialog ? onFileDialog(dlg, path) : false;
}

UINT HeadlessBackend::ShowMenu(CDialog&, const CMenu& menu, int x, int y) {
  // Stored first, so onMenu can read it.
  menuAt = CPoint{x, y};
  return onMenu ? onMenu(menu) : 0;
}

}  // namespace gui

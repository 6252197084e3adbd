// The backend without a display: tests and the command line drive dialogs,
// answer their boxes and read every control.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/afx.h"

namespace gui {

struct ShownBox {
  std::string text;
  std::string caption;
  UINT type;
  int ownerId;  // -1 for the application's box without a window
};

class HeadlessBackend : public Backend {
 public:
  void DialogCreated(CDialog&) override {}
  void DialogDestroyed(CDialog&) override {}
  void ControlChanged(CWnd&, Change) override {}
  void RunModal(CDialog& dlg) override;
  void EndModal(CDialog&) override { MessageQueue::Instance().Notify(); }
  int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                     UINT type) override;
  bool ShowFileDialog(CFileDialog& dlg, std::string& path) override;
  UINT ShowMenu(CDialog& dlg, const CMenu& menu, int x, int y) override;
  void Alert() override { ++alerts; }

  // The alerts sounded. Cleared by Reset.
  int alerts = 0;
  // Every box shown, in order. Cleared by Reset.
  std::vector<ShownBox> boxes;
  // Answers a box; without it a box is answered IDOK at once.
  std::function<int(const ShownBox&)> onBox;
  // Chooses a file; without it the dialog is cancelled.
  std::function<bool(CFileDialog&, std::string&)> onFileDialog;
  // Chooses from a menu; without it nothing is chosen.
  std::function<UINT(const CMenu&)> onMenu;
  // Where the last menu was shown, in screen coordinates.
  CPoint menuAt;
  // Dialogs run modally inside a modal loop (the About box), newest last.
  std::vector<CDialog*> modalStack;
  // What a box shown inside a modal dialog does to it.
  std::function<void(CDialog&)> onModal;

  void Reset();
};

HeadlessBackend& Headless();

}  // namespace gui

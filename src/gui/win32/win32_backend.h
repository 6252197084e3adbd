// The Win32 backend: real Windows dialogs for the dialog framework, built
// from the same templates in memory and laid out by Windows in dialog units.
#pragma once

#include <string>
#include <vector>

#include "gui/afx.h"
#include "gui/dialog_template.h"

namespace gui::win32 {

// Makes Win32 the framework's backend; call once, on the thread that will own
// the windows.
void Install();
// Returns to the headless backend.
void Uninstall();

// The dialog's window, or nullptr while it has none.
HWND WindowOf(const CDialog* dlg);

// The template as Windows' extended dialog template (DLGTEMPLATEEX and its
// items), ready for CreateDialogIndirectParam. Hidden: the modal loop shows it.
std::vector<BYTE> BuildDialogTemplate(const DialogTemplate& t);

// Started from Explorer, the console window the system gave this program
// belongs to it alone: hide and release it, so only the window shows.
// A console shared with a shell (cmd, PowerShell) is left alone.
void ReleaseOwnConsole();

}  // namespace gui::win32

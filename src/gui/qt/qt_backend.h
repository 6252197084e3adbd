// The Qt 6 backend: real windows for the dialog framework. This header stays
// free of Qt so that main() and tools can use it without Qt's headers.
#pragma once

#include <string>

#include "gui/afx.h"

namespace gui::qt {

// Whether a window can be shown here: a platform is named (QT_QPA_PLATFORM),
// a Wayland display is set, or the X display answers. Qt aborts the program
// when it finds none, so ask before Install.
bool HaveDisplay();

// Creates the Qt application and makes Qt the framework's backend. argc and
// argv must outlive the backend (Qt keeps them). Call once.
void Install(int& argc, char** argv);
// Returns to the headless backend and ends the Qt application.
void Uninstall();

// Qt's own texts (the standard buttons, the file dialog) in the language of
// the locale named, e.g. "zh_CN", from the system's Qt translations. Without
// them those stay English. False when the system has none for that locale
// (Debian: qt6-translations-l10n); "en" needs none and gives true.
bool UseSystemTranslations(const std::string& locale);

// Writes an icon as a PNG file; false when it cannot be written.
bool SaveIconPng(HICON icon, const std::string& path);

}  // namespace gui::qt

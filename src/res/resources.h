// The program's resources: templates, accelerators, icon, version.
#pragma once

#include <string>
#include <vector>

#include "gui/afx.h"
#include "gui/dialog_template.h"
#include "res/version.h"

extern const AccelTable g_mainAccel;
// The program icon at 32 or 16 pixels.
HICON LoadAppIcon(int size);
// The program icon drawn at any size, 0xAARRGGBB row by row (the desktop entry's picture).
std::vector<uint32_t> DrawAppIcon(int size);
// Loads a string resource; empty when the id is unknown.
std::string LoadResString(unsigned id);

namespace version {
inline constexpr char kNumeric[] = TARNWICK_VERSION_TEXT;
inline constexpr char kBuild[] = TARNWICK_BUILD;
inline constexpr char kFileDescription[] = TARNWICK_FILE_DESCRIPTION;
inline constexpr char kProductName[] = TARNWICK_PRODUCT_NAME;
inline constexpr char kLegalCopyright[] = TARNWICK_LEGAL_COPYRIGHT;
// What `tarnwick --version` prints.
std::string Text();
}  // namespace version

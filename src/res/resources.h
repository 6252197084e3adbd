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
inline constexpr char kFileDescription[] = "Quillon Application Update";
inline constexpr char kProductName[] = "Quillon AppUpdate";
inline constexpr char kLegalCopyright[] = "Copyright (C) 2026 Tarnwick project";
// What `tarnwick --version` prints.
std::string Text();
}  // namespace version

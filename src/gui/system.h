// What the framework asks of the system it runs on; one implementation per
// system (app_posix.cpp, app_win32.cpp).
#pragma once

#include <string>

namespace gui {

// The running program's file, or an empty string when the system will not say.
std::string ProgramFilePath();

}  // namespace gui

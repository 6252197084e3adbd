// What the framework asks of the system it runs on; one implementation per
// system (app_posix.cpp with app_linux.cpp, app_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace gui {

// The running program's file, or an empty string when the system will not say.
std::string ProgramFilePath();

// The program's arguments in UTF-8. Windows hands main() its arguments in
// the ANSI code page, which cannot name every file: there they come from the
// wide command line instead.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// fopen for a path in UTF-8; binary or text as mode says, on every system.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Removes path when it is a regular file (not a device, a pipe or a folder,
// nor a link to one); false when it is not, or when it stays.
bool RemoveRegularFile(const std::string& path);

}  // namespace gui

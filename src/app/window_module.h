// The window lives in a module of its own (Linux: tarnwick-qt.so), which the
// program opens only when the window is to be shown: the command line,
// --version and --help load no Qt library.
#pragma once

#include <functional>

#include "res/version.h"


// The module's file name, and where the program looks for it: beside itself
// (the build tree), then in WINDOW_MODULE_DIR relative to its own folder
// (an installed program: <prefix>/bin/tarnwick finds <prefix>/lib/tarnwick/).
inline constexpr char kWindowModuleFile[] = "tarnwick-qt.so";
inline constexpr char kWindowModuleDir[] = "../lib/tarnwick";
// The module and the program come from one build: a module of another
// version would call into a program it does not fit.
inline constexpr char kWindowModuleVersion[] = TARNWICK_VERSION_TEXT;

// Opens the module and runs the window; the exit code. A module that is
// missing or does not load is reported on stderr (exit code 1).
int RunWindowModule(int& argc, char** argv);
// Opens the module and runs body with the window's toolkit up (the station's
// window); body's exit code, or 1 as above.
int RunInWindowModule(int& argc, char** argv, const std::function<int()>& body);


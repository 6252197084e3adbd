// The program: the window without arguments (or with a file alone), the
// command line with a command.
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/quillon_app.h"
#include "gui/system.h"
#include "res/language.h"
#include "res/resources.h"
#include "res/texts.h"
#ifdef TARNWICK_HAVE_QT
#include "app/window_module.h"
#endif
#ifdef TARNWICK_HAVE_WIN32_GUI
#include "gui/win32/win32_backend.h"
#endif

#ifdef TARNWICK_HAVE_CLI
// The command line (src/cli/): `tarnwick <command> ...`. It never opens a
// window of the system, so it runs on a machine without a display.
namespace cli {
int Main(int argc, char** argv, const std::function<int(const std::string& file)>& openFile,
         const std::function<int(const std::function<int()>& body)>& window);
}
#endif

namespace {

#if !defined(TARNWICK_HAVE_QT) && !defined(TARNWICK_HAVE_WIN32_GUI)
int NoWindowInBuild() {
  std::cerr << txt::kNoWindowInBuild;
  return 1;
}
#endif

#ifdef TARNWICK_HAVE_WIN32_GUI
// body with the Win32 windows installed. A shortcut's own console would only
// stand behind the window: it is let go first.
int WithWin32Windows(const std::function<int()>& body) {
  gui::win32::ReleaseOwnConsole();
  gui::win32::Install();
  const int code = body();
  gui::win32::Uninstall();
  return code;
}
#endif

int RunWindow(int& argc, char** argv) {
#ifdef TARNWICK_HAVE_QT
  return RunWindowModule(argc, argv);
#elif defined(TARNWICK_HAVE_WIN32_GUI)
  (void)argc;
  (void)argv;
  return WithWin32Windows([] {
    theApp.InitInstance();
    return 0;
  });
#else
  (void)argc;
  (void)argv;
  return NoWindowInBuild();
#endif
}

// A window of the command line's (the station's): body runs with the
// window's toolkit up, on this thread.
int WithWindow(char** argv, const std::function<int()>& body) {
#ifdef TARNWICK_HAVE_QT
  int argc = 1;  // the command's flags are no options of the toolkit
  return RunInWindowModule(argc, argv, body);
#elif defined(TARNWICK_HAVE_WIN32_GUI)
  (void)argv;
  return WithWin32Windows(body);
#else
  (void)argv;
  (void)body;
  return NoWindowInBuild();
#endif
}

// `tarnwick FILE`, as a file manager's "Open with" runs it: the window,
// with FILE loaded once it is up (a missing file shows Load's error there).
int OpenInWindow(const std::string& file, char** argv) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(file), ec);
  theApp.SetStartFile(ec ? file : absolute.u8string());
  int argc = 1;  // the file is no option of the window's toolkit
  return RunWindow(argc, argv);
}

bool Is(const char* arg, const char* a, const char* b) {
  return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // UTF-8 from here on, on every system (a file name in any script).
  std::vector<std::string> args = gui::ProgramArguments(argc, argv);
  std::vector<char*> utf8Argv;
  for (std::string& a : args) utf8Argv.push_back(&a[0]);
  utf8Argv.push_back(nullptr);
  argv = utf8Argv.data();
  theApp.SetProgramPath(argv[0]);
  txt::SetLanguage(txt::UserLanguage());
  if (argc == 2 && Is(argv[1], "--version", "-V")) {
    std::cout << version::Text();
    return 0;
  }
#ifdef TARNWICK_HAVE_CLI
  if (argc > 1)
    return cli::Main(
        argc, argv, [argv](const std::string& file) { return OpenInWindow(file, argv); },
        [argv](const std::function<int()>& body) { return WithWindow(argv, body); });
#endif
  if (argc == 2 && Is(argv[1], "--help", "-h")) {
    std::cout << txt::kUsage;
    return 0;
  }
  if (argc == 2 && argv[1][0] != '-') return OpenInWindow(argv[1], argv);
  if (argc > 1) {
    std::cerr << txt::kUnknownArgument << argv[1] << "\n" << txt::kUsage;
    return 2;
  }
  return RunWindow(argc, argv);
}

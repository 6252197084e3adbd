// The entry point of the window's module (tarnwick-qt.so): the program opens
// the module only to show the window, so the command line never maps Qt.
#include <iostream>

#include "app/quillon_app.h"
#include "gui/qt/qt_backend.h"
#include "app/window_module.h"
#include "res/texts.h"

extern "C" __attribute__((visibility("default"))) int tarnwick_window_main(int* argc, char** argv) {
  // Without a display Qt aborts the program; say what is wrong instead.
  if (!gui::qt::HaveDisplay()) {
    std::cerr << txt::kNoDisplay;
    return 1;
  }
  gui::qt::Install(*argc, argv);
  // The boxes' buttons and the file dialog speak the window's language too.
  gui::qt::UseSystemTranslations(txt::Language() == txt::Lang::Zh ? "zh_CN" : "en");
  theApp.InitInstance();
  gui::qt::Uninstall();
  return 0;
}

// The station's window: body runs with Qt up, and its exit code is the program's.
extern "C" __attribute__((visibility("default"))) int tarnwick_window_run(int* argc, char** argv,
                                                                         int (*body)(void*), void* context) {
  if (!gui::qt::HaveDisplay()) {
    std::cerr << txt::kNoDisplay;
    return 1;
  }
  gui::qt::Install(*argc, argv);
  gui::qt::UseSystemTranslations(txt::Language() == txt::Lang::Zh ? "zh_CN" : "en");
  const int code = body(context);
  gui::qt::Uninstall();
  return code;
}

// The loader checks the module against the program it was built with.
extern "C" __attribute__((visibility("default"))) const char* tarnwick_window_version() {
  return kWindowModuleVersion;
}

// Opens the window's module with dlopen, found relative to the program (never
// through the library search path, which the environment could redirect).
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "gui/system.h"
#include "app/window_module.h"
#include "res/format.h"
#include "res/texts.h"


namespace {

// The module's loaded handle, or nullptr after saying on stderr why not.
void* OpenModule() {
  const std::string program = gui::ProgramFilePath();
  const size_t slash = program.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : program.substr(0, slash);
  const std::string candidates[] = {dir + "/" + kWindowModuleFile,
                                    dir + "/" + kWindowModuleDir + "/" + kWindowModuleFile};
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), F_OK) != 0) continue;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      std::cerr << Format(txt::kWindowModuleBroken, path.c_str(), why ? why : "") << "\n";
      return nullptr;
    }
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(::dlsym(module, "tarnwick_window_version"));
    if (version == nullptr || std::strcmp(version(), kWindowModuleVersion) != 0 ||
        ::dlsym(module, "tarnwick_window_main") == nullptr ||
        ::dlsym(module, "tarnwick_window_run") == nullptr) {
      std::cerr << Format(txt::kWindowModuleMismatch, path.c_str(), kWindowModuleVersion) << "\n";
      return nullptr;
    }
    // Never closed: Qt keeps threads and exit handlers of its own.
    return module;
  }
  std::cerr << Format(txt::kWindowModuleMissing, kWindowModuleFile, candidates[0].c_str(),
                      candidates[1].c_str())
            << "\n";
  return nullptr;
}

int CallBody(void* body) { return (*static_cast<const std::function<int()>*>(body))(); }

}  // namespace

int RunWindowModule(int& argc, char** argv) {
  void* module = OpenModule();
  if (module == nullptr) return 1;
  using MainFn = int (*)(int*, char**);
  return reinterpret_cast<MainFn>(::dlsym(module, "tarnwick_window_main"))(&argc, argv);
}

int RunInWindowModule(int& argc, char** argv, const std::function<int()>& body) {
  void* module = OpenModule();
  if (module == nullptr) return 1;
  using RunFn = int (*)(int*, char**, int (*)(void*), void*);
  return reinterpret_cast<RunFn>(::dlsym(module, "tarnwick_window_run"))(
      &argc, argv, CallBody, const_cast<std::function<int()>*>(&body));
}


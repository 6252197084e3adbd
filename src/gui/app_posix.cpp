/*
 * POSIX side of the argument and file helpers, handing paths to the system byte for byte.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "gui/system.h"

namespace gui {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool RemoveRegularFile(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0;
}

}  // namespace gui

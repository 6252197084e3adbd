// The program's own file, which Linux names in /proc.
#include <unistd.h>

#include "gui/system.h"

namespace gui {

std::string ProgramFilePath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace gui

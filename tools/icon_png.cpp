// Writes the program's icon as a PNG file: tarnwick-icon OUT.png [SIZE]. tools/icons.sh runs
// it to redraw the committed icon files; the build itself never does.
#include <cstdio>
#include <cstdlib>

#include "gui/qt/qt_backend.h"
#include "res/resources.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.png [SIZE]\n", argv[0]);
    return 2;
  }
  const int size = argc > 2 ? std::atoi(argv[2]) : 64;
  if (size < 16 || size > 512) {
    std::fprintf(stderr, "%s: size %d is not within 16..512\n", argv[0], size);
    return 2;
  }
  const std::vector<uint32_t> pixels = DrawAppIcon(size);
  const IconResource icon{size, pixels.data()};
  if (!gui::qt::SaveIconPng(IconHandle(&icon), argv[1])) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}

// Paths split alike on both systems, whichever separator the user typed.
#include <gtest/gtest.h>

#include "base/path.h"

namespace {

TEST(Path, NameAndStem) {
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
  };
  const Case cases[] = {
      {"firmware.hex", "firmware.hex", "firmware"},
      {"/home/tw/fw/firmware.hex", "firmware.hex", "firmware"},
      {"C:\\Users\\tw\\firmware.hex", "firmware.hex", "firmware"},
      {"C:\\Users/tw\\mixed/firmware.bin", "firmware.bin", "firmware"},
      {"\\\\server\\share\\fw.hex", "fw.hex", "fw"},
      {"/opt/tarnwick/bin/tarnwick", "tarnwick", "tarnwick"},
      {"C:\\Program Files\\Tarnwick\\tarnwick.exe", "tarnwick.exe", "tarnwick"},
      // Trailing separators: the path names a folder, no file.
      {"/home/tw/fw/", "", ""},
      {"C:\\fw\\", "", ""},
      {"/", "", ""},
      // Dots: only the last one starts the extension; a leading one does not.
      {"a.b.hex", "a.b.hex", "a.b"},
      {"/dir.v2/firmware", "firmware", "firmware"},
      {"C:\\dir.v2\\firmware", "firmware", "firmware"},
      {".hex", ".hex", ".hex"},
      {"/home/tw/.profile", ".profile", ".profile"},
      {"firmware.", "firmware.", "firmware"},
      {"", "", ""},
      // Non-ASCII names pass through byte for byte.
      {"/固件/新固件.hex", "新固件.hex", "新固件"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.name) << "'" << c.path << "'";
    EXPECT_EQ(FileStemOf(c.path), c.stem) << "'" << c.path << "'";
  }
}

}  // namespace

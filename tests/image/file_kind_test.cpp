// Telling text from a firmware image by its first bytes.
#include <gtest/gtest.h>

#include <string>

#include "hex_files.h"
#include "image/file_kind.h"

namespace {

// The size goes along with the pointer, so a zero byte inside s is judged like the other bytes and
// does not end the text early.
bool Text(const std::string& s) {
  return LooksLikeText(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(FileKind, TextAndFirmware) {
  const std::string ascii = "Release notes\r\n\tv1.2: faster start.\n";
  // A Chinese character is three bytes; the probe may end inside one.
  std::string cut(TEXT_PROBE_BYTES - 1, 'a');
  // Of this character only 0xE7 lies within the first TEXT_PROBE_BYTES bytes. Its two continuation
  // bytes come after them, and that cut must not count as broken UTF-8.
  cut += "\xE7\x89\x88";
  struct Case {
    const char* what;
    std::string data;
    bool text;
  };
  // Data with zero bytes needs an explicit length: from a bare literal, std::string would stop at
  // the first zero, and the vector table case would shrink to the empty one.
  const std::vector<Case> cases = {
      {"ASCII, tabs and both line ends", ascii, true},
      {"UTF-8 Chinese", "版本说明：启动更快。\n", true},
      {"a UTF-8 character cut by the probe", cut, true},
      {"text that turns binary after the probe", std::string(TEXT_PROBE_BYTES, 'x') + '\0', true},
      {"empty", "", false},
      {"a zero byte", std::string("notes\0", 6), false},
      {"DEL", "notes\x7F", false},
      {"escape", "\x1B[1m", false},
      {"a lone continuation byte", "notes \xA5", false},
      {"a lead byte without its continuation", "notes \xE7x", false},
      {"all 0xFF", std::string(64, '\xFF'), false},
      {"a vector table", std::string("\x00\x20\x00\x20\xC1\x01\x00\x08", 8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(c.data), c.text);
  }
  const std::vector<uint8_t> code = hexfiles::RandomBytes(TEXT_PROBE_BYTES, 7);
  EXPECT_FALSE(LooksLikeText(code.data(), code.size()));
}

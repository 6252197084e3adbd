// The settings file's text: what reads back, and what is not taken.
#include <gtest/gtest.h>

#include <string>

#include "app/settings.h"

namespace {

// The folder holds '=', a space and non-ASCII bytes, so it reads back whole only if a line is
// split at its first '='.
const WindowSettings kSome{"/home/ana/固件 (new)/a=b", "/dev/ttyUSB0", "9600", "Odd", "1.5", "fw (2).hex"};

TEST(SettingsText, ReadsBackWhatWasWritten) {
  const std::optional<WindowSettings> back = ParseSettings(FormatSettings(kSome));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kSome);
  // Nothing set reads back as nothing set.
  EXPECT_EQ(ParseSettings(FormatSettings(WindowSettings{})), WindowSettings{});
}

TEST(SettingsText, AFileThatIsNotAWholeSettingsFileIsIgnored) {
  const std::string good = FormatSettings(kSome);
  // Everything after the header line, so the later-layout case differs from a good file in its
  // version number alone.
  const std::string body = good.substr(good.find('\n') + 1);
  struct Case {
    const char* what;
    std::string text;
  };
  // Most rows damage one thing in an otherwise acceptable text. The cut before the end line uses
  // rfind because that line is the last, so an earlier "end" inside a value could not be hit.
  const Case cases[] = {
      {"empty", ""},
      {"another program's", "[General]\nport=/dev/ttyUSB0\n"},
      {"a later layout", "tarnwick window settings 2\n" + body},
      {"cut before the end line", good.substr(0, good.rfind("end"))},
      {"cut in a line", good.substr(0, good.size() / 2)},
      {"no line break after the end", good.substr(0, good.size() - 1)},
      {"something after the end", good + "port=/dev/ttyS9\n"},
      {"a line without '='", "tarnwick window settings 1\nport /dev/ttyUSB0\nend\n"},
      {"a line without a key", "tarnwick window settings 1\n=9600\nend\n"},
      {"a NUL inside", std::string("tarnwick window settings 1\nbaud=96") + '\0' + "00\nend\n"},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01") + std::string(3, '\0')},
      {"far too long", "tarnwick window settings 1\n" + std::string(kSettingsFileMax, '#') + "\nend\n"},
  };
  for (const Case& c : cases) {
    // Names the failing row, which the bare EXPECT_FALSE would not show.
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseSettings(c.text));
  }
}

TEST(SettingsText, UnknownKeysAreSkippedAndOverlongValuesRefused) {
  // CR LF line ends are accepted too. The good baud line stands after the overlong folder, so it
  // shows that reading goes on past a refused value.
  const std::string text = "tarnwick window settings 1\r\n"
                           "colour=blue\r\n"
                           "port=/dev/ttyACM1\r\n"
                           "folder=" + std::string(kSettingValueMax + 1, 'x') + "\r\n"
                           "baud=57600\r\n"
                           "end\r\n";
  const std::optional<WindowSettings> s = ParseSettings(text);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->port, "/dev/ttyACM1");
  EXPECT_EQ(s->baud, "57600");
  // One character over the limit drops the value entirely; it is not cut to fit, and the rest of
  // the file still counts.
  EXPECT_EQ(s->folder, "");
}

TEST(SettingsText, AValueThatWouldNotReadBackIsNotWritten) {
  WindowSettings s = kSome;
  // Written as it is, the break would leave "lines" on a line of its own without '=', and the
  // reader would then refuse the whole file.
  s.folder = "/tmp/two\nlines";
  s.port = std::string(kSettingValueMax + 1, 'p');
  const std::optional<WindowSettings> back = ParseSettings(FormatSettings(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->folder, "");
  EXPECT_EQ(back->port, "");
  EXPECT_EQ(back->baud, kSome.baud);
}

}  // namespace

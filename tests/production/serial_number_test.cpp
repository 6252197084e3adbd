// A serial number's bytes in each format at the edges of its width, and
// where in the image they may go.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "production/serial_number.h"

namespace {

using production::SerialFormat;
using production::SerialLayout;

// Runs tables of inputs through the serial-number functions and compares the bytes, texts and
// messages with values written out by hand. One table drives encoding: an empty expected vector
// marks a number that does not fit, so the same row also checks the log text and the largest
// number of its width. A second test parses format names and numbers, and the last one asks where
// a span may go in an image that is blank but for two bytes. The tests share no state, so their
// order does not matter.
std::vector<uint8_t> Ascii(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(SerialNumber, BytesOfEachFormatAtTheEdgesOfTheWidth) {
  struct Case {
    SerialFormat format;
    unsigned width;
    uint64_t number;
    std::vector<uint8_t> bytes;  // empty: does not fit
  } const cases[] = {
      {SerialFormat::Le, 4, 1000, {0xE8, 0x03, 0x00, 0x00}},
      {SerialFormat::Be, 4, 1000, {0x00, 0x00, 0x03, 0xE8}},
      {SerialFormat::Le, 1, 0, {0x00}},
      {SerialFormat::Le, 1, 255, {0xFF}},
      {SerialFormat::Le, 1, 256, {}},
      {SerialFormat::Be, 2, 0xFFFF, {0xFF, 0xFF}},
      {SerialFormat::Be, 2, 0x10000, {}},
      {SerialFormat::Le, 3, 0x123456, {0x56, 0x34, 0x12}},
      {SerialFormat::Le, 8, UINT64_MAX, std::vector<uint8_t>(8, 0xFF)},
      {SerialFormat::Be, 8, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
      {SerialFormat::Dec, 6, 1002, Ascii("001002")},
      {SerialFormat::Dec, 1, 9, Ascii("9")},
      {SerialFormat::Dec, 1, 10, {}},
      {SerialFormat::Dec, 3, 999, Ascii("999")},
      {SerialFormat::Dec, 3, 1000, {}},
      {SerialFormat::Dec, 20, UINT64_MAX, Ascii("18446744073709551615")},
      {SerialFormat::Dec, 20, 7, Ascii("00000000000000000007")},
      {SerialFormat::Hex, 4, 0xBEEF, Ascii("BEEF")},
      {SerialFormat::Hex, 6, 0xabc, Ascii("000ABC")},
      {SerialFormat::Hex, 2, 0x100, {}},
      {SerialFormat::Hex, 16, UINT64_MAX, Ascii("FFFFFFFFFFFFFFFF")},
      {SerialFormat::Hex, 20, UINT64_MAX, Ascii("0000FFFFFFFFFFFFFFFF")},
      // Widths no format takes.
      {SerialFormat::Le, 0, 0, {}},
      {SerialFormat::Be, 9, 1, {}},
      {SerialFormat::Dec, 21, 1, {}},
  };
  for (const Case& c : cases) {
    const SerialLayout layout{c.format, c.width};
    // A stray byte to begin with, so a row passes only if SerialBytes replaces the contents:
    // appending 1000 as Le/4 would give 5A E8 03 00 00.
    std::vector<uint8_t> bytes{0x5A};
    const bool fits = production::SerialBytes(layout, c.number, &bytes);
    const std::string what = std::string(production::SerialFormatName(c.format)) + "/" +
                             std::to_string(c.width) + " " + std::to_string(c.number);
    EXPECT_EQ(fits, !c.bytes.empty()) << what;
    if (fits) {
      EXPECT_EQ(bytes, c.bytes) << what;
    }
    // The log's text is the digits themselves; a binary number has none.
    const bool digits = c.format == SerialFormat::Dec || c.format == SerialFormat::Hex;
    EXPECT_EQ(production::SerialText(layout, c.number),
              digits && fits ? std::string(c.bytes.begin(), c.bytes.end()) : std::string())
        << what;
    // What fits is exactly up to the largest number.
    if (c.width >= 1 && c.width <= production::MaxSerialWidth(c.format)) {
      // Le/1 takes 255 and refuses 256, so MaxSerial must be exactly 255 there. Dec/20 and Hex/20
      // have room for more than 64 bits, so their limit must be UINT64_MAX itself. The guard keeps
      // widths such as 0, Be/9 and Dec/21 away from MaxSerial.
      EXPECT_EQ(c.number <= production::MaxSerial(layout), fits) << what;
    }
  }
}

TEST(SerialNumber, FormatNamesAndNumbersAsFlagsGiveThem) {
  for (const char* name : {"le", "be", "dec", "hex"}) {
    SerialFormat f;
    // f has no value until the parse succeeds, so a failure must end the test before the next line
    // reads it.
    ASSERT_TRUE(production::ParseSerialFormat(name, &f)) << name;
    EXPECT_STREQ(production::SerialFormatName(f), name);
  }
  SerialFormat f;
  for (const char* bad : {"", "LE", "bin", "decimal"}) EXPECT_FALSE(production::ParseSerialFormat(bad, &f)) << bad;

  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } const numbers[] = {
      {"0", true, 0},
      {"4096", true, 4096},
      {" 0x7F00 ", true, 0x7F00},
      {"0XfF", true, 0xFF},
      {"0x", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"12k", false, 0},
      {"0x1g", false, 0},
      {"1.5", false, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {"0x10000000000000000", false, 0},
  };
  for (const Case& c : numbers) {
    uint64_t v = 0;
    EXPECT_EQ(production::ParseNumber(c.text, &v), c.ok) << c.text;
    // What a refused text leaves in v is not checked.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(SerialNumber, PlacedOnlyOnBlankBytesInsideTheBuffer) {
  // With data only at 0x100 and 0x1FF, a 4-byte number at 0xFC ends on 0xFF and goes in, while one
  // at 0xFD reaches 0x100. Twenty bytes from 0x101 end at 0x114, well short of the second byte.
  std::vector<uint8_t> image(IMAGE_BUFFER_SIZE, 0xFF);
  image[0x100] = 0x00;  // firmware
  image[0x1FF] = 0xFE;
  const uint32_t size = IMAGE_BUFFER_SIZE;
  struct Case {
    // Wider than the buffer needs, so that an overflowing end can be tried: UINT64_MAX - 1 plus 8
    // wraps to 6, which a plain comparison with the size would accept.
    uint64_t address;
    unsigned width;
    const char* problem;  // a piece of the reason; nullptr: it goes there
  } const cases[] = {
      {0x0, 4, nullptr},
      {0xFC, 4, nullptr},  // ends just before the data
      {0xFD, 4, "holds data at 0x100 (0x00)"},
      {0x1FC, 8, "holds data at 0x1FF (0xFE)"},
      {0x101, 20, nullptr},
      {size - 4, 4, nullptr},  // the last bytes of the buffer
      {size - 3, 4, "end at 0x40000, beyond the image buffer (0x40000 bytes)"},
      {size, 1, "beyond the image buffer"},
      {UINT64_MAX - 1, 8, "beyond the image buffer"},  // no wrap back into it
  };
  for (const Case& c : cases) {
    const std::string problem = production::PlacementProblem(image.data(), size, c.address, c.width);
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, "") << c.address;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      // The address the flag gave leads the message.
      char flag[40];
      std::snprintf(flag, sizeof flag, "--serial 0x%llX", static_cast<unsigned long long>(c.address));
      // rfind from position 0 can match only at the start, so this is a prefix check.
      EXPECT_EQ(problem.rfind(flag, 0), 0u) << problem;
    }
  }
}

}  // namespace

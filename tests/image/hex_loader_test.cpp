// The Intel HEX loader on its own: records, bases, refusals, real files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hex_files.h"
#include "image/hex_loader.h"
#include "res/texts.h"

using hexfiles::Join;
using hexfiles::Record;
using hexfiles::SameImage;
using hexfiles::TempDir;

namespace {

// The end record has no data, address 0 and type 1, so its checksum is 0x100 - 0x01 = 0xFF. Expect
// compares upper-cased lines with this string, so its digits must stay upper case.
const std::string kEof = ":00000001FF";

struct Placed {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

struct Case {
  std::string name;
  std::vector<std::string> lines;
  HexStatus status;
  // Just past the bytes stored last in file order, which need not be the highest offset: four
  // bytes at 0x100 followed by two at 0x10 give 0x12.
  uint32_t end;
  uint32_t line;               // of a refusal
  std::vector<Placed> placed;  // every byte that is not 0xFF afterwards
  uint32_t loadBaseAfter = 0;
  uint32_t loadBaseBefore = 0;
  bool finalLineEnd = true;
};

// Expect compares these names instead of the enum values, so a failure reads "FormatError" against
// "Ok". A status added to HexStatus needs its own case here, or it shows as "?".
const char* StatusName(HexStatus s) {
  switch (s) {
    case HexStatus::Ok: return "Ok";
    case HexStatus::OpenFailed: return "OpenFailed";
    case HexStatus::FormatError: return "FormatError";
    case HexStatus::AddressError: return "AddressError";
  }
  return "?";
}

// Without finalLineEnd the last line end is cut off again, one byte for LF and two for CR LF. This
// needs at least one line in the case, or the subtraction would wrap around.
std::string Text(const Case& c, const std::string& end) {
  std::string s = Join(c.lines, end);
  if (!c.finalLineEnd) s.resize(s.size() - end.size());
  return s;
}

// Checks all that a load leaves behind, with loadBase being the value after it. The argument how
// tells the runs of one case apart in a failure message.
void Expect(const Case& c, const std::string& how, const HexLoadResult& r,
            const std::vector<uint8_t>& image, uint32_t loadBase) {
  SCOPED_TRACE(c.name + " (" + how + ")");
  EXPECT_STREQ(StatusName(r.status), StatusName(c.status));
  EXPECT_EQ(r.endOffset, c.end);
  EXPECT_EQ(r.line, c.line);
  // Only a file read whole to its end record says it has one.
  bool endRecord = false;
  for (const std::string& line : c.lines) {
    const size_t at = line.find(':');
    // A line without a colon is kept whole. It cannot equal kEof, which starts with one.
    std::string record = at == std::string::npos ? line : line.substr(at);
    for (char& ch : record) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Only white space may stand before the colon: for a tab followed by the end record both
    // searches give 1. Upper-casing the copy lets ":00000001ff" count too.
    endRecord |= record == kEof && line.find_first_not_of(" \t\v\f\r") == at;
  }
  EXPECT_EQ(r.endRecord, endRecord && c.status == HexStatus::Ok);
  EXPECT_EQ(loadBase, c.loadBaseAfter);
  // Building the full image from erased bytes makes a byte stored in the wrong place fail, not
  // just a missing one.
  std::vector<uint8_t> want = hexfiles::Blank();
  for (const Placed& p : c.placed) hexfiles::Place(want, p.offset, p.bytes);
  EXPECT_TRUE(SameImage(want, image.data()));
}

// Each case through a file with LF and with CR LF line ends, and through the
// reader fed one byte at a time, so that no line depends on where a read ends.
void RunCases(const std::vector<Case>& cases) {
  TempDir dir;
  // With an empty path, Write would put the case files into the root folder.
  ASSERT_FALSE(dir.Path().empty());
  int n = 0;
  for (const Case& c : cases) {
    for (const char* end : {"\n", "\r\n"}) {
      const std::string path = dir.Write("case" + std::to_string(n++) + ".hex", Text(c, end));
      std::vector<uint8_t> image = hexfiles::Blank();
      // The load both reads and changes this variable, so each run starts from its own copy, as it
      // does from its own erased image.
      uint32_t loadBase = c.loadBaseBefore;
      HexLoadResult r = LoadHexFile(image.data(), path, loadBase);
      Expect(c, end[0] == '\r' ? "file, CR LF" : "file, LF", r, image, loadBase);
    }
    const std::string text = Text(c, "\n");
    std::vector<uint8_t> image = hexfiles::Blank();
    uint32_t loadBase = c.loadBaseBefore;
    HexReader reader(image.data(), loadBase);
    // Finish is called whether or not Feed stopped the loop. A last line without a line end is
    // known to be complete only then.
    for (char ch : text)
      if (!reader.Feed(&ch, 1)) break;
    Expect(c, "byte by byte", reader.Finish(), image, loadBase);
  }
}

}  // namespace

TEST(HexLoader, RecordsAndBases) {
  // The expected offset is linear value * 0x10000 + segment value * 16 + record address - load
  // base. With linear 1, segment 0x1000 and address 0x1000 that is 0x10000 + 0x10000 + 0x1000 =
  // 0x21000, and two bytes end at 0x21002. A start linear address replaces the load base only for
  // the records after it. The plain record used here is 19 characters long, so HEX_LINE_MAX - 19
  // zeros after it fill a line exactly to the limit.
  const std::vector<Case> cases = {
      {"end record first", {kEof, ":0400100001020304E2"}, HexStatus::Ok, 0, 0, {}},
      {"data record", {":0400100001020304E2", kEof}, HexStatus::Ok, 0x14, 0, {{0x10, {1, 2, 3, 4}}}},
      {"segment base", {":020000021000EC", ":02100000AABB89", kEof}, HexStatus::Ok, 0x11002, 0,
       {{0x11000, {0xAA, 0xBB}}}},
      {"linear base", {":020000040001F9", Record(0, 0, {1, 2}), kEof}, HexStatus::Ok, 0x10002, 0,
       {{0x10000, {1, 2}}}},
      {"linear and segment bases add", {":020000040001F9", ":020000021000EC", ":02100000AABB89"},
       HexStatus::Ok, 0x21002, 0, {{0x21000, {0xAA, 0xBB}}}},
      {"start linear address before data", {":0400000500001000E7", ":02100000AABB89", kEof},
       HexStatus::Ok, 2, 0, {{0, {0xAA, 0xBB}}}, 0x1000},
      {"start linear address after data", {":02100000AABB89", ":0400000500001000E7", kEof},
       HexStatus::Ok, 0x1002, 0, {{0x1000, {0xAA, 0xBB}}}, 0x1000},
      {"load base from the caller", {Record(0, 0x110, {7})}, HexStatus::Ok, 0x11, 0, {{0x10, {7}}},
       0x100, 0x100},
      {"linear record carrying data", {":040000040001AABB92", kEof}, HexStatus::Ok, 0x10002, 0,
       {{0x10000, {0xAA, 0xBB}}}},
      {"segment record carrying data", {Record(2, 0x20, {0x10, 0x00, 0xAA, 0xBB})}, HexStatus::Ok,
       0x10022, 0, {{0x10020, {0xAA, 0xBB}}}},
      {"segment record of two bytes stores nothing", {Record(0, 0x10, {1}), ":020000021000EC"},
       HexStatus::Ok, 0x11, 0, {{0x10, {1}}}},
      {"start segment address ignored", {":0400100001020304E2", ":020000030000FB", kEof},
       HexStatus::Ok, 0x14, 0, {{0x10, {1, 2, 3, 4}}}},
      {"undefined types ignored", {Record(0, 0, {1}), Record(6, 0x100, {1, 2}), Record(0xFF, 0, {9})},
       HexStatus::Ok, 1, 0, {{0, {1}}}},
      {"end follows file order", {Record(0, 0x100, {1, 2, 3, 4}), Record(0, 0x10, {5, 6})},
       HexStatus::Ok, 0x12, 0, {{0x100, {1, 2, 3, 4}}, {0x10, {5, 6}}}},
      {"empty data record keeps the end", {Record(0, 0x10, {1, 2}), Record(0, 0x500, {})},
       HexStatus::Ok, 0x12, 0, {{0x10, {1, 2}}}},
      {"offsets run on past 64 KiB", {Record(0, 0xFFFE, {1, 2, 3, 4})}, HexStatus::Ok, 0x10002, 0,
       {{0xFFFE, {1, 2, 3, 4}}}},
      {"lowercase digits", {Record(0, 0x10, {0xAB, 0xCD}, true), ":00000001ff"}, HexStatus::Ok, 0x12,
       0, {{0x10, {0xAB, 0xCD}}}},
      {"leading white space", {" \t\v\f\r:0400100001020304E2", "\t:00000001FF"}, HexStatus::Ok, 0x14,
       0, {{0x10, {1, 2, 3, 4}}}},
      {"lines after the end record never read", {":0400100001020304E2", kEof, "garbage", ":zz"},
       HexStatus::Ok, 0x14, 0, {{0x10, {1, 2, 3, 4}}}},
      {"last line without line end", {":0400100001020304E2"}, HexStatus::Ok, 0x14, 0,
       {{0x10, {1, 2, 3, 4}}}, 0, 0, false},
      {"full-length record", {Record(0, 0, std::vector<uint8_t>(255, 0x5A))}, HexStatus::Ok, 255, 0,
       {{0, std::vector<uint8_t>(255, 0x5A)}}},
      {"line of exactly the limit", {":0400100001020304E2" + std::string(HEX_LINE_MAX - 19, '0')},
       HexStatus::Ok, 0x14, 0, {{0x10, {1, 2, 3, 4}}}},
      {"long leading white space is not counted",
       {std::string(5000, ' ') + ":0400100001020304E2"}, HexStatus::Ok, 0x14, 0,
       {{0x10, {1, 2, 3, 4}}}},
      {"flash address with start record first",
       {Record(5, 0, {0x08, 0, 0, 0}), ":020000040800F2", Record(0, 0x10, {1, 2})}, HexStatus::Ok,
       0x12, 0, {{0x10, {1, 2}}}, 0x08000000},
      {"record ending at the image end", {Record(4, 0, {0, 3}), Record(0, 0xFFFC, {1, 2, 3, 4})},
       HexStatus::Ok, IMAGE_BUFFER_SIZE, 0, {{0x3FFFC, {1, 2, 3, 4}}}},
  };
  RunCases(cases);
}

// A refusal reports end 0 and the number of the offending line, counted from 1 with blank lines
// included. Records before that line stay in the image, and a load base they set stays too.
TEST(HexLoader, RefusedFiles) {
  // Record supplies correct checksums, so the address cases can fail only by their addresses.
  // Segment value 0x4FFF gives 0x4FFF0, past the image end at 0x40000. In the last case
  // 0x100000000 + 0x20 - 0x10 is 0x100000010, which cut to 32 bits would pass as offset 0x10; the
  // sum therefore has to be judged in more than 32 bits.
  std::vector<Case> cases = {
      {"line 7 not a record",
       {Record(0, 0x00, {1}), Record(0, 0x10, {2}), Record(0, 0x20, {3}), Record(0, 0x30, {4}),
        Record(0, 0x40, {5}), Record(0, 0x50, {6}), "X1000000", kEof},
       HexStatus::FormatError, 0, 7,
       {{0x00, {1}}, {0x10, {2}}, {0x20, {3}}, {0x30, {4}}, {0x40, {5}}, {0x50, {6}}}},
      {"blank lines counted", {Record(0, 0, {1}), Record(0, 1, {2}), "", " \t", "X"},
       HexStatus::FormatError, 0, 5, {{0, {1, 2}}}},
      {"bad last line without line end", {Record(0, 0, {1}), "X"}, HexStatus::FormatError, 0, 2,
       {{0, {1}}}, 0, 0, false},
      {"byte above the image", {Record(0, 0, {1}), Record(4, 0, {0, 4}), Record(0, 0, {2})},
       HexStatus::AddressError, 0, 3, {{0, {1}}}},
      // Nothing of a refused record is stored, not even its bytes that fit.
      {"record across the image end", {Record(4, 0, {0, 3}), Record(0, 0xFFFE, {1, 2, 3, 4})},
       HexStatus::AddressError, 0, 2, {}},
      {"byte below the load base", {":0400000500001000E7", Record(0, 0x0FFF, {1})},
       HexStatus::AddressError, 0, 2, {}, 0x1000},
      {"flash address without start record", {":020000040800F2", Record(0, 0, {1, 2}), kEof},
       HexStatus::AddressError, 0, 2, {}},
      {"segment record data above the image", {Record(2, 0, {0x4F, 0xFF, 1, 2, 3})},
       HexStatus::AddressError, 0, 1, {}},
      // 0xFFFF0000 + 0x10000 is 4 GiB, which 32 bits would take for offset 0.
      {"bases adding up past 4 GiB", {Record(0, 0, {1}), ":02000004FFFFFC", ":020000021000EC",
                                      Record(0, 0, {2, 3})},
       HexStatus::AddressError, 0, 4, {{0, {1}}}},
      {"past 4 GiB, less the load base",
       {Record(5, 0, {0, 0, 0, 0x10}), ":02000004FFFFFC", ":020000021000EC", Record(0, 0x20, {1})},
       HexStatus::AddressError, 0, 4, {}, 0x10},
  };
  // Lines this reader cannot take, each after one good record.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"count not hex", ":0G00100001020304E2"},
      {"address not hex", ":04001X0001020304E2"},
      {"type not hex", ":040010 001020304E2"},
      {"data not hex", ":04001000010203G4E2"},
      {"data with a space", ":04001000 1020304E2"},
      {"segment value not hex", ":02000002100GEC"},
      {"linear value not hex", ":02000004000GF9"},
      {"start address not hex", ":040000050000100GE7"},
      {"data cut short", ":04001000010203"},
      {"header cut short", ":0400"},
      {"start code alone", ":"},
      {"segment value missing", ":00000002"},
      {"segment value cut short", ":0200000210"},
      {"start address cut short", ":0400000500001"},
      {"other start character", ";0400100001020304E2"},
      {"line over the limit", ":0400100001020304E2" + std::string(HEX_LINE_MAX - 18, '0')},
      {"line far over the limit", std::string(100000, '0')},
      // Checksums: a changed byte, a changed sum, and each record type's own.
      {"data byte changed", ":0400100001020305E2"},
      {"checksum changed", ":0400100001020304E3"},
      {"checksum missing", ":0400100001020304"},
      {"checksum cut short", ":0400100001020304E"},
      {"checksum not hex", ":04001000010203041G"},
      {"end record checksum", ":00000001FE"},
      {"segment record checksum", ":020000021000ED"},
      {"linear record checksum", ":020000040001F8"},
      {"start segment record checksum", ":020000030000FC"},
      {"start linear record checksum", ":0400000500001000E6"},
      {"undefined type checksum", ":0100000601F7"},
      {"empty data record checksum", ":00001000F1"},
  };
  for (const auto& b : bad)
    cases.push_back({b.first, {Record(0, 0, {1}), b.second, kEof}, HexStatus::FormatError, 0, 2,
                     {{0, {1}}}});
  RunCases(cases);
}

TEST(HexLoader, MissingFileIsNotOpened) {
  TempDir dir;
  std::vector<uint8_t> image = hexfiles::Blank();
  // A base other than 0 shows that a failed open leaves the caller's value alone, where a reset to
  // 0 would go unnoticed.
  uint32_t loadBase = 5;
  HexLoadResult r = LoadHexFile(image.data(), dir.Path() + "/absent.hex", loadBase);
  EXPECT_EQ(r.status, HexStatus::OpenFailed);
  EXPECT_EQ(r.endOffset, 0u);
  EXPECT_EQ(loadBase, 5u);
  // There is no line to report when nothing was opened, so the loader has no text of its own for
  // this status.
  EXPECT_EQ(HexErrorText(r, "x"), "");
}

TEST(HexLoader, ErrorTexts) {
  // The result is filled by hand, as the text depends only on the status, the line and the path
  // given.
  HexLoadResult r;
  r.status = HexStatus::FormatError;
  r.line = 5;
  EXPECT_EQ(HexErrorText(r, "/tmp/a b.hex"),
            "Intel-Hex File Type Error!\n\nFile Name  :  /tmp/a b.hex \nLine Number:  00000005");
  r.status = HexStatus::AddressError;
  // The line number is padded with zeros to eight digits, which is a minimum: 5 becomes 00000005,
  // while these nine digits are kept whole.
  r.line = 123456789;
  EXPECT_EQ(HexErrorText(r, "f.hex"),
            "Intel-Hex File Address Error!\n\nFile Name  :  f.hex \nLine Number:  123456789");
}

// A binary file with no line feed at all is refused at its first line, and the
// reader keeps no more of it than one line's worth.
TEST(HexLoader, HugeLineWithoutLineFeed) {
  TempDir dir;
  // This is 20 MiB of valid hex digits after a proper start character, so neither a bad digit nor
  // a wrong first character can be the ground for refusing it.
  const std::string path = dir.Write("big.hex", ":" + std::string(20u << 20, 'A'));
  std::vector<uint8_t> image = hexfiles::Blank();
  uint32_t loadBase = 0;
  HexLoadResult r = LoadHexFile(image.data(), path, loadBase);
  EXPECT_EQ(r.status, HexStatus::FormatError);
  EXPECT_EQ(r.line, 1u);
  EXPECT_TRUE(SameImage(hexfiles::Blank(), image.data()));
}

// Files shaped the way linkers and object copiers write them.
TEST(HexLoader, ToolchainFiles) {
  // Describes how to write one image as a HEX file. The test builds the records from it, loads
  // them back and compares the result with the data they were made from.
  struct Shape {
    std::string name;
    size_t size;
    size_t recordSize;
    bool lower;
    bool segments;         // extended segment records instead of linear ones
    uint32_t flashBase;    // where the image sits in the device's address space
    bool startFirst;       // start linear address record before the data
    bool startLast;        // and at the end, as the entry point
  };
  const std::vector<Shape> shapes = {
      {"full image, lowercase, 32-byte records", IMAGE_BUFFER_SIZE, 32, true, false, 0, false, true},
      {"segment records, 16-byte records", 200000, 16, false, true, 0, false, false},
      {"flash at 0x08000000 with its start record", 100000, 32, false, false, 0x08000000, true, true},
      {"odd size, full-length records", 70001, 255, true, false, 0, false, false},
  };
  TempDir dir;
  int n = 0;
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    // The generator is seeded, so a failure repeats with the same bytes. n grows by two per shape,
    // once for each line end, so the shapes get different seeds.
    const std::vector<uint8_t> data = hexfiles::RandomBytes(s.size, 100 + n);
    std::vector<std::string> lines;
    auto be32 = [](uint32_t v) {
      return std::vector<uint8_t>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    };
    if (s.startFirst) lines.push_back(Record(5, 0, be32(s.flashBase), s.lower));
    // Neither an upper half, at most 0xFFFF, nor a segment, at most 0xF000, can equal this value,
    // so a base record is written before the first data record.
    uint32_t upper = 0xFFFFFFFF;
    for (size_t at = 0; at < data.size(); at += s.recordSize) {
      const uint32_t addr = s.flashBase + static_cast<uint32_t>(at);
      // The last record may be shorter: 70001 bytes in records of 255 make 274 full ones and one
      // of 131.
      const size_t len = std::min(s.recordSize, data.size() - at);
      if (s.segments) {
        // The segment moves with the data; a record never crosses 64 KiB here.
        const uint32_t seg = (addr >> 4) & 0xF000;
        if (seg != upper) {
          // The mask leaves only the top four bits of seg, so its low byte is zero and can be
          // written as a constant.
          lines.push_back(Record(2, 0, {static_cast<uint8_t>(seg >> 8), 0}, s.lower));
          upper = seg;
        }
      } else if ((addr >> 16) != upper) {
        // A new linear record is due only when a record starts in another 64 KiB block. With
        // 255-byte records one starts at 0xFFFF and runs on to 0x100FD under the old base; the
        // next, at 0x100FE, brings the new one. The loader must not wrap the former to offset 0.
        upper = addr >> 16;
        lines.push_back(Record(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)},
                               s.lower));
      }
      // The record address is what the base leaves over. With segments, 0x12340 has seg 0x1000,
      // which stands for 0x10000, leaving 0x2340; otherwise the cast keeps the low 16 bits.
      const uint16_t low = static_cast<uint16_t>(s.segments ? addr - ((addr >> 4) & 0xF000) * 16 : addr);
      lines.push_back(Record(0, low, std::vector<uint8_t>(data.begin() + at, data.begin() + at + len),
                             s.lower));
    }
    // The entry point differs from flashBase, so a loader that applied this late record to data
    // already stored would be caught.
    const uint32_t entry = s.flashBase + 0x1C1;
    if (s.startLast) lines.push_back(Record(5, 0, be32(entry), s.lower));
    lines.push_back(Record(1, 0, {}, s.lower));

    std::vector<uint8_t> want = hexfiles::Blank();
    hexfiles::Place(want, 0, data);
    for (const char* end : {"\n", "\r\n"}) {
      const std::string path = dir.Write("tc" + std::to_string(n++) + ".hex", Join(lines, end));
      std::vector<uint8_t> image = hexfiles::Blank();
      uint32_t loadBase = 0;
      HexLoadResult r = LoadHexFile(image.data(), path, loadBase);
      EXPECT_EQ(r.status, HexStatus::Ok);
      EXPECT_EQ(r.endOffset, s.size);
      EXPECT_TRUE(SameImage(want, image.data()));
      // The last start linear record in the file wins. The flash shape has two: its data is placed
      // with 0x08000000, yet the base ends as 0x080001C1.
      EXPECT_EQ(loadBase, s.startLast ? entry : s.flashBase);
    }
  }
}

TEST(HexLoader, FileNames) {
  // What counts is the part after the last dot, slash or backslash, in either letter case. So a
  // bare "hex" is accepted, while a folder named dir.hex does not make the file in it one.
  const std::vector<std::pair<std::string, bool>> names = {
      {"firmware.hex", true},       {"FIRMWARE.HEX", true},     {"firmware.Hex", true},
      {"hex", true},                {"HeX", true},              {"a.b.hex", true},
      {"firmware.bin", false},      {"firmware.txt", false},    {"firmware.hex.bak", false},
      {"firmware.", false},         {"firmware", false},        {".hex", true},
      {"firmware.hexx", false},     {"firmware.he", false},     {"", false},
      {"/dir.v2/hex", true},        {"/dir.hex/firmware", false}, {"/dir.hex/", false},
      {"C:\\fw\\FIRMWARE.HEX", true}, {"C:\\dir.hex\\firmware", false}, {"C:\\dir.v2\\hex", true},
  };
  for (const auto& n : names) EXPECT_EQ(IsHexFileName(n.first), n.second) << "'" << n.first << "'";
}

// tarnwick info: Load's image of a file, checked against srec_cat's conversion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "cli/cli_child.h"
#include "cli/cli_fixture.h"
#include "res/texts.h"
#include "support/file_access.h"

namespace {

// A file of the source tree, so the tests pass it to info only as input and send each --image-out
// elsewhere.
const std::string kDemo = RepoPath("examples/demo-firmware.hex");

// CRC-32 bit by bit, apart from the table the tool uses.
uint32_t SlowCrc32(const std::vector<uint8_t>& data) {
  // Starts from all ones and inverts at the end, so empty data gives 0. The result is compared
  // with info's crc32 line, and sharing code with the tool would let one mistake pass on both
  // sides.
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the reflected
    // polynomial is XORed in only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The value after "key: " in info's output.
std::string Field(const std::string& out, const std::string& key) {
  // The key must stand at the start of a line, and the first such line wins. From "length: 16
  // (0x10)" the key "length" skips 6 + 2 characters and gives "16 (0x10)".
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  // An absent line gives a text of its own instead of an empty string. Tests compare with it to
  // require absence, as with "(no fits)" and "(no note)".
  return "(no " + key + ")";
}

// Upper case without padding, the form info prints sizes in: 32784 gives 0x8010. The longest
// result, 0x and eight digits, fits the buffer.
std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// googletest builds a new fixture object for each test, so files one test writes into dir are not
// seen by the next.
class InfoTest : public ::testing::Test {
 protected:
  // Runs the tool as a child process with "info" put before args, and with XDG_RUNTIME_DIR
  // pointing into the test's own directory. With fileSizeBlocks at 1 writing the demo's image
  // fails with "File too large"; the default 0 lets a full 262144-byte image through.
  ChildResult Info(const std::vector<std::string>& args, int fileSizeBlocks = 0) {
    std::vector<std::string> all = {"info"};
    all.insert(all.end(), args.begin(), args.end());
    ChildOptions o{{{"XDG_RUNTIME_DIR", dir.Path()}}, {}, false, 10000, {}, {}};
    o.fileSizeBlocks = fileSizeBlocks;
    return RunTarnwick(all, o);
  }
  TempDir dir;
};

TEST_F(InfoTest, ImageAgreesWithSrecCat) {
  using Blocks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
  HexStyle crlfLower;
  crlfLower.crlf = true;
  crlfLower.lowerCase = true;
  crlfLower.recordSize = 32;
  HexStyle segments;
  segments.segments = true;
  HexStyle wide;
  wide.recordSize = 255;
  struct Case {
    const char* what;
    Blocks blocks;
    HexStyle style;
    uint32_t sectorSize;
  };
  // The blocks reach the edges of the 0x40000-byte image: 0x3FF00 + 0x100 ends exactly there. With
  // 65535-byte sectors the full image needs a fifth sector of 4 bytes, since 4 * 65535 = 262140.
  const std::vector<Case> cases = {
      {"contiguous", {{0, Pattern(12288, 1)}}, {}, 1024},
      {"gaps between blocks", {{0, Pattern(3000, 2)}, {0x2000, Pattern(1024, 3)}, {0x7C00, Pattern(500, 4)}}, {}, 1024},
      {"above 64 KiB up to the end of the image", {{0, Pattern(1000, 5)}, {0x10000, Pattern(0x8000, 6)}, {0x3FF00, Pattern(0x100, 7)}}, {}, 4096},
      {"segment records", {{0, Pattern(2048, 8)}, {0x12340, Pattern(4096, 9)}}, segments, 512},
      {"CR LF, lower case, 32-byte records", {{0, Pattern(5000, 10)}}, crlfLower, 1024},
      {"255-byte records, the whole image", {{0, Pattern(0x40000, 11)}}, wide, 65535},
  };
  // Each file travels with its sector size, because the demo file at the end has no entry in
  // cases.
  std::vector<std::pair<std::string, uint32_t>> files;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = dir / ("case" + std::to_string(i) + ".hex");
    WriteFile(path, HexText(cases[i].blocks, cases[i].style));
    files.push_back({path, cases[i].sectorSize});
  }
  files.push_back({kDemo, 1024});

  for (const auto& [file, sectorSize] : files) {
    SCOPED_TRACE(file);
    const std::string ref = dir / "ref.bin", out = dir / "out.bin";
    // The file is named twice: once as data, once as the range that -over fills. Gaps between
    // blocks thereby become 0xFF in the reference, the value info's image has there.
    const std::string cmd = "srec_cat " + file + " -intel -fill 0xFF -over " + file + " -intel -o " +
                            ref + " -binary";
    // ref.bin and out.bin are reused by each round, so a failed command has to end the test here;
    // otherwise the files of the round before would be compared.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const ChildResult r =
        Info({file, "--sector-size", std::to_string(sectorSize), "--image-out", out});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> want = ReadFile(ref), got = ReadFile(out);
    EXPECT_EQ(got, want);
    const uint32_t size = static_cast<uint32_t>(want.size());
    EXPECT_EQ(Field(r.out, "length"), std::to_string(size) + " (" + Hex(size) + ")");
    // "data end" is one past the last byte that is not 0xFF. Trailing 0xFF bytes count as blank
    // even if a record stored them, so it can be below the length; an image of nothing but 0xFF
    // would give 0.
    uint32_t end = size;
    while (end > 0 && want[end - 1] == 0xFF) --end;
    EXPECT_EQ(Field(r.out, "data end"), std::to_string(end) + " (" + Hex(end) + ")");
    char crc[64];
    // The range names its last offset, hence size - 1: 12288 bytes are offsets 0x0 to 0x2FFF.
    std::snprintf(crc, sizeof crc, "0x%08X (offsets 0x0 to 0x%X, %u bytes)", SlowCrc32(want),
                  size - 1, size);
    EXPECT_EQ(Field(r.out, "crc32"), crc);
    // The sectors the window would program, counted here byte by byte.
    std::string sectors;
    uint32_t count = 0;
    // A last sector that the image fills only in part still counts. 5000 bytes in 1024-byte
    // sectors make five, the fifth with 904 bytes, and the inner loop stops at the end of the
    // image.
    for (uint32_t s = 0; s * sectorSize < want.size(); ++s) {
      bool data = false;
      for (uint32_t i = s * sectorSize; i < want.size() && i < (s + 1) * sectorSize; ++i) data |= want[i] != 0xFF;
      if (!data) continue;
      ++count;
      sectors += (sectors.empty() ? "" : " ") + std::to_string(s);
    }
    std::string listed = Field(r.out, "non-blank sectors");
    const std::string head = std::to_string(count) + " of ";
    // Has to hold before the list is cut out below: a missing line gives Field's "(no ...)" text,
    // which has no ranges to parse.
    ASSERT_EQ(listed.rfind(head, 0), 0u) << listed;
    // Expand "0-2, 5" into "0 1 2 5".
    std::string expanded;
    // The list follows "): ", so "2 of 256 (1024 bytes each): 0, 32" leaves "0, 32". Split at the
    // commas, the second item keeps its leading space, which the blank in the sscanf format skips.
    std::istringstream ranges(listed.substr(listed.find("): ") + 3));
    for (std::string item; std::getline(ranges, item, ',');) {
      uint32_t a = 0, b = 0;
      // "0-2" yields two numbers; a lone "5" yields one, and the range then ends where it starts.
      if (std::sscanf(item.c_str(), " %u-%u", &a, &b) != 2) b = a;
      for (uint32_t s = a; s <= b; ++s) expanded += (expanded.empty() ? "" : " ") + std::to_string(s);
    }
    EXPECT_EQ(expanded, sectors);
  }
}

// Load's length is where the file's last record ended; data stored earlier at
// a higher offset still lies in the image, the window programs it, and it
// counts against the flash. The binary is the whole image, as srec_cat gives it.
TEST_F(InfoTest, DataBeyondTheLengthIsShownAndWritten) {
  const std::string file = dir / "backwards.hex";
  // The order of the blocks matters: the record at 0 comes last, so the length is 16 although data
  // reaches 0x8000 + 16 = 0x8010.
  WriteFile(file, HexText({{0x8000, Pattern(16, 1)}, {0, Pattern(16, 2)}}));
  const std::string ref = dir / "ref.bin";
  const std::string cmd = "srec_cat " + file + " -intel -fill 0xFF -over " + file + " -intel -o " +
                          ref + " -binary";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<uint8_t> want = ReadFile(ref);
  ASSERT_EQ(want.size(), 0x8010u);
  char crc[64];
  std::snprintf(crc, sizeof crc, "0x%08X (offsets 0x0 to 0x800F, 32784 bytes)", SlowCrc32(want));
  struct Case {
    std::vector<std::string> flags;
    int code;
    const char* fits;
  };
  // The fit is judged by the data end, not by the length of 16, which would fit every flash here.
  // 32784 bytes is an exact fit, one byte less is refused with exit code 5, and without
  // --flash-size there is no "fits" line.
  const std::vector<Case> cases = {
      {{}, 0, "(no fits)"},
      {{"--flash-size", "32784"}, 0, "yes (flash 32784 bytes)"},
      {{"--flash-size", "32783"}, 5, "no: data up to 0x8010 > flash 0x800F"},
      {{"--flash-size", "16384"}, 5, "no: data up to 0x8010 > flash 0x4000"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {file, "--image-out", dir / "out.bin"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ChildResult r = Info(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Field(r.out, "length"), "16 (0x10)");
    EXPECT_EQ(Field(r.out, "data end"), "32784 (0x8010)");
    EXPECT_EQ(Field(r.out, "fits"), c.fits);
    EXPECT_EQ(Field(r.out, "crc32"), crc);
    // The image has to be complete after exit code 5 too: a poor fit is reported, but does not cut
    // the conversion.
    EXPECT_EQ(ReadFile(dir / "out.bin"), want);
  }
  const ChildResult r = Info({file});
  // Sector 32 starts at 32 * 1024 = 0x8000, where the first block lies. The total of 256 is the
  // whole 262144-byte image, not just the part with data.
  EXPECT_EQ(Field(r.out, "non-blank sectors"), "2 of 256 (1024 bytes each): 0, 32");
}

TEST_F(InfoTest, RefusedFilesExitWithTheirMessage) {
  WriteFile(dir / "text.hex", std::string("firmware\n"));
  WriteFile(dir / "badline.hex", std::string(":0400000001020304F2\n\nX\n"));
  // One byte more than the 262144 the image holds.
  WriteFile(dir / "big.bin", std::vector<uint8_t>(262145, 0x11));
  WriteFile(dir / "empty.bin", std::string());
  WriteFile(dir / "eof-only.hex", std::string(":00000001FF\n"));
  WriteFile(dir / "checksum.hex", std::string(":0400000001020304F2\n:0400040005060709DE\n:00000001FF\n"));
  WriteFile(dir / "past4g.hex", std::string(":02000004FFFFFC\n:020000021000EC\n:0400000001020304F2\n"));
  // No writer ever comes: opened the blocking way, this FIFO would hold info for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder.bin").c_str(), 0755), 0);
  // The link leads to a device that never ends, so the check for a regular file has to look at the
  // target and come before any reading.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.bin").c_str()), 0);
  struct Case {
    std::string file;
    std::string says;
  };
  const std::vector<Case> cases = {
      {dir / "missing.bin", "was not found"},
      {dir / "text.hex", txt::kNotHexFile.en},
      {dir / "badline.hex", "A line of this Intel HEX file is broken"},
      {dir / "big.bin", "262145 bytes > 262144 bytes"},
      {dir / "empty.bin", "the file holds no data"},
      {dir / "eof-only.hex", "the file holds no data"},
      {dir / "fifo.hex", "not a regular file"},
      {dir / "folder.bin", "not a regular file"},
      {dir / "zero.bin", "not a regular file"},
      {dir / "checksum.hex", "File:  " + dir / "checksum.hex" + "\nLine:  00000002"},
      {dir / "past4g.hex", "File:  " + dir / "past4g.hex" + "\nLine:  00000003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ChildResult r = Info({c.file, "--image-out", dir / "never.bin"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // The cases share this output name, so one look after the loop shows that no refused file led to
  // an image.
  EXPECT_TRUE(ReadFile(dir / "never.bin").empty());
}

// Intel HEX by name or by content, and why; a binary image otherwise.
TEST_F(InfoTest, SaysWhichWayItReadTheFileAndWhy) {
  // Length counts from offset 0, gap included: 0x100 + 64 = 320. The same 64 bytes as a binary
  // would give 64.
  const std::string hex = HexText({{0x100, Pattern(64, 1)}});
  std::vector<uint8_t> code = Pattern(64, 2);
  // Set by hand so that the way the file is read does not depend on what Pattern puts first: one
  // copy must not start with ':', the other must.
  code[0] = 0x00;
  std::vector<uint8_t> colonCode = code;
  colonCode[0] = ':';
  struct Case {
    std::string name;
    std::vector<uint8_t> content;
    std::string type;
    std::string length;
  };
  // The ending is matched in either case, and only at the very end of the name: fw.hex.bak is
  // recognised by its content instead.
  const std::vector<Case> cases = {
      {"fw.hex", {hex.begin(), hex.end()}, "Intel HEX (its name ends in .hex)", "320 (0x140)"},
      {"fw.HEX", {hex.begin(), hex.end()}, "Intel HEX (its name ends in .hex)", "320 (0x140)"},
      {"fw.ihx", {hex.begin(), hex.end()},
       "Intel HEX (by its content: it starts with ':' and every line is a record)", "320 (0x140)"},
      {"fw.hex.bak", {hex.begin(), hex.end()},
       "Intel HEX (by its content: it starts with ':' and every line is a record)", "320 (0x140)"},
      {"fw.bin", code, "binary (its name does not end in .hex and it does not start with ':')",
       "64 (0x40)"},
      {"colon.bin", colonCode,
       "binary (its name does not end in .hex and line 1 is no Intel HEX record)", "64 (0x40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / c.name, c.content);
    const ChildResult r = Info({dir / c.name});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Field(r.out, "type"), c.type);
    EXPECT_EQ(Field(r.out, "length"), c.length);
    EXPECT_EQ(Field(r.out, "note"), "(no note)");
  }
}

// A HEX file cut short and text offered as a binary image are refused with
// their own message; their flag loads them, and info says so.
TEST_F(InfoTest, DoubtfulFilesAreLoadedOnlyWithTheirFlag) {
  std::string cut = HexText({{0, Pattern(4096, 3)}});
  // Cuts exactly at the End Of File record, so the data records stay whole and the flag still
  // loads all 4096 bytes.
  cut.resize(cut.rfind(":00000001FF"));
  // 36 characters, so the expected length is "36 (0x24)".
  const std::string notes = "Release notes\n\nv1.2: starts faster.\n";
  WriteFile(dir / "cut.hex", cut);
  WriteFile(dir / "cut.ihx", cut);
  WriteFile(dir / "notes.txt", notes);
  struct Case {
    std::string file;
    std::string flag;       // the one that loads it
    std::string otherFlag;  // one that does not
    std::string says;
    std::string note;
    std::string length;
  };
  const std::string noEnd = "it ends without its End Of File record and may be cut short; "
                            "--allow-no-eof loads it anyway";
  const std::string text = "it is not Intel HEX and looks like text, not like a firmware image; "
                           "--binary loads it as a binary image anyway";
  const std::vector<Case> cases = {
      {dir / "cut.hex", "--allow-no-eof", "--binary", noEnd,
       "no End Of File record, the file may be cut short; loaded as --allow-no-eof asks",
       "4096 (0x1000)"},
      {dir / "cut.ihx", "--allow-no-eof", "--binary", noEnd,
       "no End Of File record, the file may be cut short; loaded as --allow-no-eof asks",
       "4096 (0x1000)"},
      {dir / "notes.txt", "--binary", "--allow-no-eof", text,
       "the file looks like text; loaded as a binary image as --binary asks",
       std::to_string(notes.size()) + " (0x" + Hex(static_cast<uint32_t>(notes.size())).substr(2) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Tried bare and with the other flag: each flag lifts only its own doubt, so --binary does not
    // let a cut HEX file through.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{c.file}, {c.file, c.otherFlag}}) {
      const ChildResult r = Info(args);
      EXPECT_EQ(r.code, 4) << r.err;
      EXPECT_NE(r.err.find("tarnwick info: " + c.file + ": the file was not loaded: " + c.says),
                std::string::npos)
          << r.err;
      // The command line asks nothing: the flag decides.
      EXPECT_EQ(r.err.find("anyway?"), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
    const ChildResult r = Info({c.file, c.flag});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Field(r.out, "note"), c.note);
    EXPECT_EQ(Field(r.out, "length"), c.length);
  }
}

// The conversion never replaces the firmware it was made from, however the
// output names it.
TEST_F(InfoTest, ImageOutIsNeverTheFileItself) {
  const std::string file = dir / "fw.hex";
  const std::string hex = HexText({{0, Pattern(2048, 4)}});
  WriteFile(file, hex);
  // Four names for one file: its own path, a symbolic link, a hard link and a detour through sub.
  // Comparing path strings would catch only the first, and a hard link has no target to resolve.
  ASSERT_EQ(::symlink(file.c_str(), (dir / "link.hex").c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), (dir / "hard.hex").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  for (const std::string& out :
       {file, dir / "link.hex", dir / "hard.hex", dir / "sub/../fw.hex"}) {
    SCOPED_TRACE(out);
    const ChildResult r = Info({file, "--image-out", out});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("--image-out " + out + ": this is FILE (" + file +
                         ") itself: writing would overwrite the firmware"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Read back because an error message alone does not prove it: opening the output with truncation
  // before the check would already have emptied the firmware.
  const std::vector<uint8_t> after = ReadFile(file);
  EXPECT_EQ(std::string(after.begin(), after.end()), hex);
  // A file of its own beside it is written.
  const ChildResult r = Info({file, "--image-out", dir / "fw.bin"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "fw.bin").size(), 2048u);
}

// A file that is there but cannot be read is not reported as missing.
TEST_F(InfoTest, UnreadableFileSaysPermissionDenied) {
  for (const char* name : {"locked.hex", "locked.bin"}) {
    SCOPED_TRACE(name);
    const std::string file = dir / name;
    WriteFile(file, std::string(":0400000001020304F2\n"));
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    ChildResult r;
    // Root reads files whatever their mode, so the child has to run without that privilege. When
    // this cannot be arranged the test is skipped, since r would not hold a result.
    if (!fileaccess::RunWhereModesApply([&] { r = Info({file}); }))
      GTEST_SKIP() << "cannot give up root's file access";
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("Access to " + file + " was denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file + ": the file could not be loaded: permission denied"), std::string::npos)
        << r.err;
  }
}

// Two stations reading one file at once: a lock held by the other never
// makes the file look missing.
TEST_F(InfoTest, FileReadByAnotherProgramMeanwhile) {
  const std::string file = dir / "shared.hex";
  WriteFile(file, HexText({{0, Pattern(4096, 3)}}));
  // Closed on exec, so the child does not inherit the descriptor that owns the lock and meets it
  // as another program would.
  const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The exclusive lock is held until Info has returned. flock locks are advisory: plain reading
  // goes on, but an attempt to take a lock on the child's own descriptor would conflict.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const ChildResult r = Info({file});
  ::close(held);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Field(r.out, "length"), "4096 (0x1000)");
}

TEST_F(InfoTest, UsageErrorsNameTheFlag) {
  WriteFile(dir / "fw.bin", Pattern(100, 1));
  const std::string file = dir / "fw.bin";
  struct Case {
    std::vector<std::string> args;
    std::string says;
    int fileSizeBlocks = 0;  // a limit the image is larger than
  };
  // Sector sizes 0 and 65536 lie just outside the accepted range; 65535 is used above. The sector
  // count covers the larger of image and flash: 262144 / 2 = 131072, but with a 1048576-byte flash
  // 1048576 / 4 = 262144.
  const std::vector<Case> cases = {
      {{}, "FILE is required"},
      {{file, "--sector-size", "0"}, "--sector-size"},
      {{file, "--sector-size", "65536"}, "--sector-size"},
      {{file, "--sector-size", "2"}, "--sector-size 2: 131072 sectors in 262144 bytes; the device can have at most 65535"},
      {{file, "--sector-size", "4", "--flash-size", "1048576"}, "--sector-size 4: 262144 sectors"},
      {{file, "--flash-size", "0"}, "--flash-size"},
      {{file, "--flash-size", "big"}, "--flash-size"},
      {{file, "--image-out", ""}, "--image-out: needs a file name"},
      {{file, "--image-out", dir / "no/such/out.bin"}, "--image-out " + std::string(dir / "no/such/out.bin") + ": cannot write: No such file or directory"},
      {{kDemo, "--image-out", dir / "big.bin"}, "--image-out " + std::string(dir / "big.bin") + ": cannot write: File too large", 1},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    const ChildResult r = Info(c.args, c.fileSizeBlocks);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // The parser puts the flag before a value's problem: the text must not name it again.
  const ChildResult r = Info({file, "--image-out", ""});
  // Compares the whole first line, because a search for the text would also succeed if the flag
  // stood there twice.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "--image-out: needs a file name") << r.err;
}

// A conversion cut short (a full disk, a file-size limit) is not left behind
// as if it were the image: not as a new file, nor as one it replaced; a
// device that fails the write stays.
TEST_F(InfoTest, AnImageOutCutShortIsNotLeft) {
  struct stat st {};
  ChildResult r = Info({kDemo, "--image-out", dir / "new.bin"}, 1);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(::stat((dir / "new.bin").c_str(), &st), 0) << "a cut image is left";
  // An existing output is lost as well: once the write over it has failed, its old 100 bytes are
  // gone and the name must be too.
  WriteFile(dir / "old.bin", Pattern(100, 2));
  r = Info({kDemo, "--image-out", dir / "old.bin"}, 1);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(::stat((dir / "old.bin").c_str(), &st), 0) << "a cut image is left";
  // Linux lets this device be opened but fails writes to it with "No space left on device", so the
  // error comes after a successful open.
  r = Info({kDemo, "--image-out", "/dev/full"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("--image-out /dev/full: cannot write: No space left on device"), std::string::npos)
      << r.err;
  // Has to succeed before st is read, since the earlier calls were expected to fail. Removing the
  // output without regard to its type would, with enough rights, delete the system's device node.
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

}  // namespace

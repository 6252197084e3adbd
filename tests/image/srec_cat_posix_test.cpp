// Load agrees with another reader: srec_cat, run as a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "hex_files.h"
#include "image/hex_loader.h"

using hexfiles::SameImage;
using hexfiles::TempDir;

namespace {

// True needs an executable in a directory PATH names: an unset PATH counts as empty, and empty
// entries are passed over.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && ::access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program as a child process; its exit status, or -1.
int RunProgram(const std::vector<std::string>& args) {
  // argv holds pointers into the strings of args, not copies, so args must stay unchanged until
  // the exec. The closing null ends the list for execvp.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // execvp returns only on failure. The child then leaves with 127, as shells do, through _exit,
  // so that it neither runs the parent's exit handlers nor flushes its copied output buffers.
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again; any other error gives -1.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Random binaries turned into Intel HEX by srec_cat load back into the same
// image and length.
TEST(HexLoader, MatchesSrecCat) {
  if (!OnPath("srec_cat")) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
  struct Variant {
    std::string name;
    std::vector<std::string> options;
  };
  const std::vector<Variant> variants = {
      {"linear records", {"-intel"}},
      {"segment records, 16-byte records", {"-intel", "-address-length=3", "-output_block_size=16"}},
      {"full-length records", {"-intel", "-output_block_size=255"}},
  };
  // 65535 to 65537 straddle the 64 KiB that a record's 16-bit address can reach; the last size
  // fills the whole image buffer.
  const std::vector<size_t> sizes = {1, 31, 1000, 65535, 65536, 65537, 200001, IMAGE_BUFFER_SIZE};
  TempDir dir;
  for (size_t size : sizes) {
    const std::vector<uint8_t> data = hexfiles::RandomBytes(size, static_cast<uint32_t>(size));
    const std::string bin = dir.Write("in" + std::to_string(size) + ".bin", data);
    std::vector<uint8_t> want = hexfiles::Blank();
    hexfiles::Place(want, 0, data);
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name + ", " + std::to_string(size) + " bytes");
      // Every round writes the same file, so the exit status is asserted before loading: a failed
      // run must not leave an earlier round's output to be read.
      const std::string hex = dir.Path() + "/out.hex";
      std::vector<std::string> args = {"srec_cat", bin, "-binary", "-o", hex};
      args.insert(args.end(), v.options.begin(), v.options.end());
      ASSERT_EQ(RunProgram(args), 0);
      // A fresh blank image keeps bytes of the previous variant from hiding ones this load missed.
      std::vector<uint8_t> image = hexfiles::Blank();
      uint32_t loadBase = 0;
      HexLoadResult r = LoadHexFile(image.data(), hex, loadBase);
      EXPECT_EQ(r.status, HexStatus::Ok);
      EXPECT_EQ(r.endOffset, size);
      EXPECT_TRUE(SameImage(want, image.data()));
    }
  }

  // A file for flash at 0x08000000, entry point at the end: refused at its
  // first data line, and taken once a start record comes first.
  const std::vector<uint8_t> data = hexfiles::RandomBytes(50000, 77);
  const std::string bin = dir.Write("flash.bin", data);
  const std::string hex = dir.Path() + "/flash.hex";
  ASSERT_EQ(RunProgram({"srec_cat", bin, "-binary", "-offset", "0x08000000", "-o", hex, "-intel",
                 "-execution-start-address=0x08000000"}),
            0);
  std::vector<uint8_t> image = hexfiles::Blank();
  uint32_t loadBase = 0;
  HexLoadResult r = LoadHexFile(image.data(), hex, loadBase);
  EXPECT_EQ(r.status, HexStatus::AddressError);
  EXPECT_EQ(r.line, 2u);

  // The added record has 4 data bytes, address 0000, type 05 (start address) and 08000000. Its
  // checksum brings the byte sum to zero: 04 + 05 + 08 = 0x11, and 0x100 - 0x11 = 0xEF.
  const std::string based = dir.Write("based.hex", ":0400000508000000EF\n" + ReadAll(hex));
  image = hexfiles::Blank();
  loadBase = 0;
  r = LoadHexFile(image.data(), based, loadBase);
  EXPECT_EQ(r.status, HexStatus::Ok);
  // The end counts from the load base: 50000, not 0x0800C350.
  EXPECT_EQ(r.endOffset, data.size());
  std::vector<uint8_t> want = hexfiles::Blank();
  hexfiles::Place(want, 0, data);
  EXPECT_TRUE(SameImage(want, image.data()));
}

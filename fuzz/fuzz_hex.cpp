// The Intel HEX loader on arbitrary text. The image is a heap block of exactly
// IMAGE_BUFFER_SIZE bytes, so a write outside it stops the address sanitizer;
// the end offset stays within the image, and the text read whole or in small
// pieces loads the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/hex_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size of the second reading.
  const size_t piece = 1 + data[0] % 97;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t len = size - 1;

  // Allocated once: a fresh 256 KiB block per input would cost more than the parse.
  static const std::unique_ptr<uint8_t[]> whole(new uint8_t[IMAGE_BUFFER_SIZE]);
  static const std::unique_ptr<uint8_t[]> pieces(new uint8_t[IMAGE_BUFFER_SIZE]);
  std::memset(whole.get(), 0xFF, IMAGE_BUFFER_SIZE);
  std::memset(pieces.get(), 0xFF, IMAGE_BUFFER_SIZE);

  uint32_t baseWhole = 0;
  const HexLoadResult a = LoadHexText(whole.get(), text, len, baseWhole);

  uint32_t basePieces = 0;
  HexReader reader(pieces.get(), basePieces);
  for (size_t at = 0; at < len; at += piece)
    if (!reader.Feed(text + at, len - at < piece ? len - at : piece)) break;
  const HexLoadResult b = reader.Finish();

  if (a.endOffset > IMAGE_BUFFER_SIZE) std::abort();
  if (a.status != HexStatus::Ok && a.endOffset != 0) std::abort();
  if (a.status == HexStatus::OpenFailed) std::abort();
  if (a.status != b.status || a.endOffset != b.endOffset || a.line != b.line) std::abort();
  if (baseWhole != basePieces) std::abort();
  if (std::memcmp(whole.get(), pieces.get(), IMAGE_BUFFER_SIZE) != 0) std::abort();
  return 0;
}

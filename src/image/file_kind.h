// What a firmware file is, judged by its content as well as its name.
#pragma once

#include <cstddef>
#include <cstdint>

// As much of a binary image as is looked at to tell text from firmware.
constexpr size_t TEXT_PROBE_BYTES = 4096;

enum class FileKind { None, Hex, Binary };

// Why Load read a file the way it did.
enum class KindReason {
  None,
  HexName,     // the name ends in .hex
  HexContent,  // it starts with ':' and every line is a record
  NoColon,     // it does not start with ':'
  NotRecord,   // it starts with ':', but a line is no record
};

// Load's doubts about a file that reads without error.
enum class LoadDoubt {
  None,
  NoEndRecord,  // Intel HEX without its End Of File record: maybe cut short
  LooksLikeText,  // read as a binary image, but its first bytes are text
};

// What a load did with its file, for whoever asked for it.
struct LoadReport {
  FileKind kind = FileKind::None;
  KindReason reason = KindReason::None;
  uint32_t line = 0;  // the line that is no record (NotRecord)
  LoadDoubt doubt = LoadDoubt::None;
  bool refused = false;  // for its doubt
};

// Whether the first TEXT_PROBE_BYTES of data hold only printable characters
// (UTF-8 included), tabs and line ends. Firmware has control bytes and
// zeroes within its first few hundred bytes; text picked by mistake has
// none. A character cut off at the end of the probe counts as printable.
bool LooksLikeText(const uint8_t* data, size_t size);

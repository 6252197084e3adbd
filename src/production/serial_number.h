// How a board's serial number is written into its copy of the image: a
// binary integer (little- or big-endian) or ASCII digits (decimal or
// upper-case hexadecimal, zero-padded), always exactly width bytes, into
// bytes the image leaves blank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace production {

enum class SerialFormat { Le, Be, Dec, Hex };

struct SerialLayout {
  SerialFormat format = SerialFormat::Le;
  unsigned width = 4;  // bytes; for dec and hex, characters
};

// "le", "be", "dec", "hex".
bool ParseSerialFormat(const std::string& text, SerialFormat* format);
const char* SerialFormatName(SerialFormat format);
// The widths a format takes: 1 to 8 bytes for a binary integer, 1 to 20
// characters for digits (the 20 decimal digits of the largest 64-bit number).
unsigned MaxSerialWidth(SerialFormat format);
// The largest number the layout can hold.
uint64_t MaxSerial(const SerialLayout& layout);
// The bytes of number in the layout; false when it does not fit.
bool SerialBytes(const SerialLayout& layout, uint64_t number, std::vector<uint8_t>* bytes);

// The digits a dec or hex number is written as ("001002"), for the log's
// serial_text; empty for a binary format or a number that does not fit.
std::string SerialText(const SerialLayout& layout, uint64_t number);

// Why the number cannot go at address in an image of size bytes: it would
// reach beyond the buffer, or the image holds data there (a serial number
// never overwrites firmware). Empty when every byte it takes is 0xFF.
std::string PlacementProblem(const uint8_t* image, uint32_t size, uint64_t address, unsigned width);

// A number as a flag gives it: decimal, or hexadecimal after 0x; blanks
// around it are dropped. false for anything else, or beyond 64 bits.
bool ParseNumber(const std::string& text, uint64_t* value);

}  // namespace production

/*
 * Turns a serial number into bytes of a fixed width and checks that a place in an image is free
 * for them. SerialBytes refuses a number above MaxSerial, then lays out its digits in the order of
 * the format; SerialText reuses those bytes for the two readable formats. The parsers leave their
 * output untouched when they return false.
 */
#include "production/serial_number.h"

#include "res/format.h"
#include "res/texts.h"

namespace production {

bool ParseSerialFormat(const std::string& text, SerialFormat* format) {
  for (const SerialFormat f : {SerialFormat::Le, SerialFormat::Be, SerialFormat::Dec, SerialFormat::Hex}) {
    if (text == SerialFormatName(f)) {
      *format = f;
      return true;
    }
  }
  return false;
}

const char* SerialFormatName(SerialFormat format) {
  switch (format) {
    case SerialFormat::Le: return "le";
    case SerialFormat::Be: return "be";
    case SerialFormat::Dec: return "dec";
    case SerialFormat::Hex: return "hex";
  }
  return "";
}

// Eight bytes hold any uint64_t, and its largest value has 20 decimal digits.
unsigned MaxSerialWidth(SerialFormat format) {
  return format == SerialFormat::Le || format == SerialFormat::Be ? 8 : 20;
}

uint64_t MaxSerial(const SerialLayout& layout) {
  const unsigned base = layout.format == SerialFormat::Dec ? 10
                        : layout.format == SerialFormat::Hex ? 16
                                                             : 256;
  uint64_t max = 0;
  for (unsigned i = 0; i < layout.width; ++i) {
    // Stops at UINT64_MAX before the next step would overflow: eight base-256 digits reach it
    // exactly, 20 decimal digits would pass it.
    if (max > (UINT64_MAX - (base - 1)) / base) return UINT64_MAX;
    max = max * base + (base - 1);
  }
  return max;
}

bool SerialBytes(const SerialLayout& layout, uint64_t number, std::vector<uint8_t>* bytes) {
  if (layout.width == 0 || layout.width > MaxSerialWidth(layout.format) || number > MaxSerial(layout))
    return false;
  bytes->assign(layout.width, 0);
  const unsigned base = layout.format == SerialFormat::Dec ? 10
                        : layout.format == SerialFormat::Hex ? 16
                                                             : 256;
  static const char kDigits[] = "0123456789ABCDEF";
  // Least significant first, from the end: big-endian and digits read left to right.
  for (unsigned i = 0; i < layout.width; ++i) {
    const unsigned digit = static_cast<unsigned>(number % base);
    number /= base;
    // Number 258 at width 4 gives 02 01 00 00 as Le, 00 00 01 02 as Be and the characters 0258 as
    // Dec.
    const unsigned at = layout.format == SerialFormat::Le ? i : layout.width - 1 - i;
    (*bytes)[at] = base == 256 ? static_cast<uint8_t>(digit) : static_cast<uint8_t>(kDigits[digit]);
  }
  return true;
}

std::string SerialText(const SerialLayout& layout, uint64_t number) {
  std::vector<uint8_t> bytes;
  if (layout.format == SerialFormat::Le || layout.format == SerialFormat::Be ||
      !SerialBytes(layout, number, &bytes))
    return std::string();
  return std::string(bytes.begin(), bytes.end());
}

std::string PlacementProblem(const uint8_t* image, uint32_t size, uint64_t address, unsigned width) {
  const unsigned long long at = address;
  // Subtracting from size avoids a sum that could wrap, and the first test keeps the subtraction
  // from going below zero. At address 100, width 4 fits a size of 104 but not 103.
  if (address > size || width > size - address) {
    const unsigned long long last = width == 0 ? at : at > UINT64_MAX - (width - 1) ? UINT64_MAX : at + width - 1;
    return Format(txt::kSerialBeyondImage, at, width, last, size);
  }
  for (unsigned i = 0; i < width; ++i) {
    const uint8_t b = image[address + i];
    // Only erased bytes may be taken; the first other one is reported with its address.
    if (b != 0xFF)
      return Format(txt::kSerialOverData, at, at + i, static_cast<unsigned>(b));
  }
  return std::string();
}

bool ParseNumber(const std::string& text, uint64_t* value) {
  const std::string t = Trimmed(text);
  // A bare 0x is too short to count as hex, so it is read as decimal and fails at the x.
  const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  const size_t from = hex ? 2 : 0;
  if (t.size() <= from) return false;
  uint64_t v = 0;
  for (size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    // Tested before multiplying: this quotient is the largest v for which v * base + d still fits.
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
  }
  *value = v;
  return true;
}

}  // namespace production

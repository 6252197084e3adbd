#include "image/hex_loader.h"

#include <cstring>
#include <vector>

#include "gui/afx.h"
#include "res/format.h"
#include "base/path.h"
#include "res/texts.h"

namespace {

constexpr size_t kReadChunk = 64 * 1024;

// A digit's value, or -1: one look-up a character, as every byte of a
// firmware file passes through here.
struct NibbleTable {
  int8_t value[256];
  constexpr NibbleTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<int8_t>(c - 'a' + 10);
  }
};
constexpr NibbleTable kNibble;

// The byte of the two hex digits at s, or -1.
inline int HexByte(const char* s) {
  const int hi = kNibble.value[static_cast<uint8_t>(s[0])];
  const int lo = kNibble.value[static_cast<uint8_t>(s[1])];
  return (hi | lo) < 0 ? -1 : (hi << 4) | lo;
}

// digits hex digits at s; the caller has made sure they are inside the line.
bool HexValue(const char* s, int digits, uint32_t& out) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int n = kNibble.value[static_cast<uint8_t>(s[i])];
    if (n < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(n);
  }
  out = v;
  return true;
}

bool IsLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool HexReader::Feed(const char* data, size_t size) {
  const char* p = data;
  const char* const end = data + size;
  while (p < end && m_phase != Phase::Done) {
    if (m_phase == Phase::Leading) {
      if (*p == '\n') {
        ++p;
        EndLine();
        continue;
      }
      m_inLine = true;
      if (IsLeadingSpace(*p)) {
        ++p;
        continue;
      }
      m_phase = Phase::Content;
    }
    // The line's text up to its line feed, in one copy rather than a
    // character at a time.
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    const char* stop = nl ? static_cast<const char*>(nl) : end;
    const size_t n = static_cast<size_t>(stop - p);
    if (n > 0) {
      m_inLine = true;
      const size_t room = sizeof m_line - m_len;
      const size_t take = n < room ? n : room;
      std::memcpy(m_line + m_len, p, take);
      m_len += take;
      if (n > take) m_overlong = true;  // the rest of the line is dropped, not kept
    }
    p = stop;
    if (nl) {
      ++p;
      EndLine();
    }
  }
  return m_phase != Phase::Done;
}

HexLoadResult HexReader::Finish() {
  if (m_phase != Phase::Done && m_inLine) EndLine();
  if (m_phase != Phase::Done) {
    m_phase = Phase::Done;
    m_result.endOffset = m_end;
  }
  return m_result;
}

void HexReader::EndLine() {
  ++m_lineNumber;
  size_t len = m_len;
  if (!m_overlong && len > 0 && m_line[len - 1] == '\r') --len;
  const bool overlong = m_overlong || len > HEX_LINE_MAX;
  m_len = 0;
  m_overlong = false;
  m_inLine = false;
  m_phase = Phase::Leading;
  if (overlong)
    Refuse(HexStatus::FormatError);
  else if (len > 0)
    TakeRecord(m_line, len);
}

void HexReader::TakeRecord(const char* s, size_t len) {
  uint32_t count = 0, address = 0, type = 0;
  if (s[0] != ':' || len < 9 || !HexValue(s + 1, 2, count) || !HexValue(s + 3, 4, address) ||
      !HexValue(s + 7, 2, type) || len < 11 + 2 * static_cast<size_t>(count))
    return Refuse(HexStatus::FormatError);
  // The checksum makes every byte of the record, its own included, add up to
  // 0: a corrupted record is refused, never flashed.
  uint8_t bytes[255];
  uint32_t sum = count + (address >> 8) + address + type;
  for (uint32_t i = 0; i <= count; ++i) {
    const int b = HexByte(s + 9 + 2 * i);
    if (b < 0) return Refuse(HexStatus::FormatError);
    if (i < count) bytes[i] = static_cast<uint8_t>(b);
    sum += static_cast<uint32_t>(b);
  }
  if ((sum & 0xFF) != 0) return Refuse(HexStatus::FormatError);

  // 64 bits: a linear and a segment base together can pass 4 GiB, and an
  // address there must not wrap round into the image.
  const auto at = [&] {
    return int64_t{address} + m_linearBase + m_segmentBase - int64_t{m_loadBase};
  };
  uint32_t value = 0;
  switch (type) {
    case 0x00:
      Store(at(), bytes, count);
      break;
    case 0x01:
      m_phase = Phase::Done;
      m_result.endOffset = m_end;
      m_result.endRecord = true;
      break;
    case 0x02:
    case 0x04:
      if (len < 13 || !HexValue(s + 9, 4, value)) return Refuse(HexStatus::FormatError);
      if (type == 0x02)
        m_segmentBase = value * 16;
      else
        m_linearBase = value << 16;
      // Bytes beyond the 2-byte value are data at the new base.
      if (count > 2) Store(at(), bytes + 2, count - 2);
      break;
    case 0x05:
      if (len < 17 || !HexValue(s + 9, 8, value)) return Refuse(HexStatus::FormatError);
      m_loadBase = value;
      break;
    default:
      break;
  }
}

void HexReader::Store(int64_t offset, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return;
  // A byte that does not fit would leave the firmware incomplete: the whole
  // file is refused rather than flashed without it.
  if (offset < 0 || offset + count > int64_t{IMAGE_BUFFER_SIZE})
    return Refuse(HexStatus::AddressError);
  std::memcpy(m_image + offset, bytes, count);
  m_end = static_cast<uint32_t>(offset) + count;
}

void HexReader::Refuse(HexStatus status) {
  m_phase = Phase::Done;
  m_result.status = status;
  m_result.line = m_lineNumber;
  m_result.endOffset = 0;
}

HexLoadResult LoadHexFile(uint8_t* image, const std::string& path, uint32_t& loadBase) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::typeText)) {
    HexLoadResult failed;
    failed.status = HexStatus::OpenFailed;
    return failed;
  }
  HexReader reader(image, loadBase);
  std::vector<char> buf(kReadChunk);
  for (;;) {
    const UINT n = file.Read(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0 || !reader.Feed(buf.data(), n)) break;
  }
  return reader.Finish();
}

HexLoadResult LoadHexText(uint8_t* image, const char* text, size_t size, uint32_t& loadBase) {
  HexReader reader(image, loadBase);
  reader.Feed(text, size);
  return reader.Finish();
}

std::string HexErrorText(const HexLoadResult& result, const std::string& path) {
  switch (result.status) {
    case HexStatus::FormatError:
      return Format(txt::kHexFormatError, path.c_str(), static_cast<int>(result.line));
    case HexStatus::AddressError:
      return Format(txt::kHexAddressError, path.c_str(), static_cast<int>(result.line));
    default:
      return std::string();
  }
}

bool IsHexFileName(const std::string& name) {
  const std::string own = FileNameOf(name);
  const size_t dot = own.find_last_of('.');
  const std::string ext = dot == std::string::npos ? own : own.substr(dot + 1);
  if (ext.size() != 3) return false;
  static const char kHex[] = "HEX";
  for (size_t i = 0; i < 3; ++i) {
    char c = ext[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kHex[i]) return false;
  }
  return true;
}

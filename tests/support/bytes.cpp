/*
 * Builds byte vectors from plain numbers or from a command and its payload, joins them, and prints
 * them as hex for messages.
 */
#include "support/bytes.h"

#include <cstdio>

#include "link/link_frame.h"

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> v;
  for (int x : values) v.push_back(static_cast<uint8_t>(x));
  return v;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    s += b;
  }
  return s;
}

std::vector<uint8_t> Frame(uint8_t command, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(data.size() + FRAME_OVERHEAD);
  // The buffer first has room for payload and overhead, then is cut to the length BuildFrame
  // returns.
  out.resize(BuildFrame(command, data.data(), data.size(), out.data()));
  return out;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The port list's order, the same on every system.
#include "serial/port_discovery.h"

#include <cctype>

int ComparePortNames(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Without the cast, a signed char above 127 would reach tolower negative, which is undefined.
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    // Digits count as characters: COM10 against COM2 gives '1' - '2' = -1, so COM10 goes first.
    if (ca != cb) return ca - cb;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

std::vector<std::string> OrderPortNames(const std::vector<std::string>& found) {
  std::vector<std::string> list;
  for (const std::string& name : found) {
    // Stopping at an equal entry reverses ties: COM1 then com1 gives com1, COM1.
    size_t j = 0;
    while (j < list.size() && ComparePortNames(list[j], name) < 0) ++j;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(j), name);
  }
  return list;
}

/*
 * Turns baud rates into the table indexes that packed line settings carry, and holds the lists'
 * texts.
 */
#include "serial/line_settings.h"

#include <algorithm>
#include <string>

const uint32_t g_baudRates[BAUD_RATE_COUNT] = {
    1200,   2400,   4800,   9600,   19200,   38400,   57600,   115200,  128000, 256000,
    230400, 460800, 500000, 576000, 921600, 1000000, 1500000, 2000000, 3000000};
// Entry i must name g_baudRates[i]: index 7 is 115200 in both.
const char* const g_baudTexts[BAUD_LIST_COUNT] = {"  1200", "  2400", "  4800", "  9600",
                                                  " 19200", " 38400", " 57600", "115200"};
const char* const g_parityTexts[3] = {" No", "Odd", "Even"};
const char* const g_stopBitsTexts[3] = {"  1", "1.5", "  2"};

int BaudIndexOfRate(uint32_t rate) {
  for (size_t i = 0; i < BAUD_RATE_COUNT; ++i)
    if (g_baudRates[i] == rate) return static_cast<int>(i);
  return -1;
}

const char* BaudRateList() {
  // Built once, on the first call; being static, it keeps the returned pointer valid.
  static const std::string list = [] {
    // Sorts a copy because positions in g_baudRates are the indexes: 230400 is 10, after 256000 at
    // 9.
    uint32_t sorted[BAUD_RATE_COUNT];
    std::copy(g_baudRates, g_baudRates + BAUD_RATE_COUNT, sorted);
    std::sort(sorted, sorted + BAUD_RATE_COUNT);
    std::string s;
    for (uint32_t r : sorted) s += (s.empty() ? "" : ", ") + std::to_string(r);
    return s;
  }();
  return list.c_str();
}

// Line settings packed as the window's lists select them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/platform.h"

using LineSettings = uint32_t;

// Every rate the tool can set, by the index a LineSettings carries: the
// window's list first (its entries' indexes), then 128000 and 256000, then
// the faster rates USB adapters and boot loaders use, which only the command
// line offers (the window's list and what it packs stay as they are).
constexpr size_t BAUD_RATE_COUNT = 19;
extern const uint32_t g_baudRates[BAUD_RATE_COUNT];
// The index of rate in g_baudRates, or -1 when the tool cannot set it. The
// one definition of what `--baud` takes, for every command that runs a line.
int BaudIndexOfRate(uint32_t rate);
// The rates of g_baudRates in ascending order, comma separated: what an
// error about --baud offers.
const char* BaudRateList();

// The parity and stop-bits lists hold the device control block's values in
// their order: NOPARITY, ODDPARITY, EVENPARITY and ONESTOPBIT, ONE5STOPBITS,
// TWOSTOPBITS (base/platform.h).
constexpr uint8_t STOPBITS_ONE = ONESTOPBIT;
constexpr uint8_t STOPBITS_ONE5 = ONE5STOPBITS;
constexpr uint8_t STOPBITS_TWO = TWOSTOPBITS;
constexpr uint8_t DATA_BITS = 8;

constexpr LineSettings PackLineSettings(uint8_t baudIndex, uint8_t dataBits, uint8_t parityIndex,
                                        uint8_t stopBitsIndex) {
  return static_cast<LineSettings>(baudIndex) | (static_cast<LineSettings>(dataBits) << 8) |
         (static_cast<LineSettings>(parityIndex) << 16) |
         (static_cast<LineSettings>(stopBitsIndex) << 24);
}
// What the window's three lists select: each selection's low 8 bits, 8 data bits.
constexpr LineSettings LineSettingsOfChoices(int baudIndex, int parityIndex, int stopBitsIndex) {
  return PackLineSettings(static_cast<uint8_t>(baudIndex & 0xFF), DATA_BITS,
                          static_cast<uint8_t>(parityIndex & 0xFF),
                          static_cast<uint8_t>(stopBitsIndex & 0xFF));
}
constexpr uint8_t BaudIndexOf(LineSettings s) { return static_cast<uint8_t>(s & 0xFF); }
constexpr uint8_t DataBitsOf(LineSettings s) { return static_cast<uint8_t>((s >> 8) & 0xFF); }
constexpr uint8_t ParityIndexOf(LineSettings s) { return static_cast<uint8_t>((s >> 16) & 0xFF); }
constexpr uint8_t StopBitsIndexOf(LineSettings s) { return static_cast<uint8_t>((s >> 24) & 0xFF); }

// The texts of the three fixed lists, in list order.
constexpr size_t BAUD_LIST_COUNT = 8;
extern const char* const g_baudTexts[BAUD_LIST_COUNT];
extern const char* const g_parityTexts[3];
extern const char* const g_stopBitsTexts[3];
constexpr int BAUD_DEFAULT_INDEX = 7;

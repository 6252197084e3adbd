// The command line's small pieces, in-process.
#include <gtest/gtest.h>

#include "res/texts.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "res/json.h"
#include "serial/comm_link.h"
#include "support/window_fixture.h"

namespace {

// Checks the helpers under the command line by direct calls, mostly from tables that pair an input
// with its exact expected result. The checksum, JSON, trace path, sector range and port message
// tests need no window, while the CliLists tests work on the combo boxes of the dialog their
// fixture supplies. Choosing a baud rate changes its combo box, so the order of steps inside that
// test matters. Tests that compare English sentences switch the text language, which outlives the
// test, and set it back to Chinese through a local guard.
TEST(CliUtil, Crc32MatchesTheStandardCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  // With no bytes the start value and the final inversion cancel, 0xFFFFFFFF ^ 0xFFFFFFFF = 0, and
  // the null pointer must not be read.
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// The CRC takes eight bytes a step: every length and start around that step
// must give what the bit-by-bit definition gives.
TEST(CliUtil, Crc32MatchesTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  // 80 bytes leave at least 73 after the largest start of 7, enough for several eight-byte steps
  // plus every possible remainder.
  std::vector<uint8_t> data(80);
  uint32_t x = 0x12345678u;
  // A fixed seed makes a failure repeatable. The top byte is taken because the low bits of such a
  // generator repeat after short periods; the unsigned product simply wraps.
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const auto bitwise = [](const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      // Bits are taken lowest first, so the polynomial is in its reflected form and the register
      // shifts right.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  for (size_t start = 0; start < 8; ++start)
    for (size_t n = 0; start + n <= data.size(); ++n)
      ASSERT_EQ(Crc32(data.data() + start, n), bitwise(data.data() + start, n))
          << "start " << start << ", " << n << " bytes";
}

TEST(CliUtil, JsonStringsRoundTrip) {
  // The text with an embedded NUL is given its length, 5; built from the pointer alone it would
  // end after "nul" and not test the escape.
  const std::vector<std::string> texts = {
      "", "plain", "say \"hi\"", "back\\slash", "line\nfeed\r\ttab", std::string("nul\0x", 5),
      "\x01\x1f", "软件升级成功，用时   3秒。", "ID: 12-TWSIM, Flash: 64KB Sector:1024Byte"};
  for (const std::string& t : texts) {
    const std::string j = JsonString(t);
    EXPECT_EQ(nlohmann::json::parse(j).get<std::string>(), t) << j;
  }
}

// Names in another encoding reach the events and the log: every byte that is
// no part of valid UTF-8 becomes U+FFFD, and valid sequences pass unchanged.
TEST(CliUtil, JsonStringsAreValidUtf8WhateverTheBytes) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each offending byte gets its own U+FFFD rather than one for the sequence: the surrogate ED A0
  // 80 gives three, F4 90 80 80 gives four. A cut sequence must not swallow what follows, so the
  // "x" after E4 B8 survives.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev/tty\xff", "/dev/tty" + r},
      {"caf\xe9.hex", "caf" + r + ".hex"},               // Latin-1
      {"\x80\xbf", r + r},                               // stray continuation bytes
      {"\xc3", r},                                      // cut at the end
      {"\xe4\xb8x", r + r + "x"},                        // cut in the middle
      {"\xc0\xaf", r + r},                               // overlong '/'
      {"\xed\xa0\x80", r + r + r},                        // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},                 // beyond U+10FFFF
      {"\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},  // valid: kept
  };
  for (const auto& c : cases) {
    const std::string j = JsonString(c.first);
    nlohmann::json parsed;
    // The parser throws on invalid UTF-8, so getting through it already proves the encoding; the
    // comparison below then proves the replacements.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(j)) << j;
    EXPECT_EQ(parsed.get<std::string>(), c.second) << j;
  }
}

TEST(CliUtil, PortTracePathPutsThePortBeforeTheExtension) {
  // Only the last part of the port's path is used, with ':' turned into '_'. The dot in
  // "logs.d/run" belongs to the folder and the one in ".trace" starts the name, so neither marks
  // an extension and the port goes at the end.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"run.trace", "/dev/ttyUSB0", "run-ttyUSB0.trace"},
      {"logs/run.trace", "/dev/pts/3", "logs/run-3.trace"},
      {"logs.d/run", "COM3", "logs.d/run-COM3"},
      {"a/.trace", "/dev/serial/by-id/usb-FTDI_x:1", "a/.trace-usb-FTDI_x_1"},
      {"C:\\t\\run.txt", "\\\\.\\COM12", "C:\\t\\run-COM12.txt"},
  };
  for (const auto& [trace, port, want] : cases) EXPECT_EQ(cli::PortTracePath(trace, port), want);
}

TEST(CliUtil, SectorRanges) {
  // Two neighbours already form a range, so 0, 1 gives "0-1", while a lone sector stands by
  // itself. No sectors give an empty text.
  const std::vector<std::pair<std::vector<uint32_t>, std::string>> cases = {
      {{}, ""}, {{3}, "3"}, {{0, 1, 2}, "0-2"}, {{0, 2, 4}, "0, 2, 4"},
      {{0, 1, 5, 6, 7, 9}, "0-1, 5-7, 9"}, {{65533, 65534}, "65533-65534"}};
  for (const auto& [sectors, text] : cases) EXPECT_EQ(cli::SectorRanges(sectors), text);
}

// Every kind of failure has its sentence; the rest say what the system said,
// or the channel's own text when the system said nothing.
TEST(CliUtil, PortProblemsName) {
  struct Case {
    int lastError;
    CommFault fault;
    const char* systemText;
    const char* says;  // after "--port /dev/ttyUSB0: "
  };
  // A recognised fault decides the sentence whether or not there is system text, as the two Busy
  // rows show. Error code and fault work together: None under COMM_ERR_CONFIG still reads as
  // refused settings, whereas HungUp without system text under COMM_ERR_OPEN falls back to a
  // general sentence.
  const std::vector<Case> cases = {
      {COMM_ERR_OPEN, CommFault::PermissionDenied, "Permission denied",
       "permission denied. Serial ports belong to the dialout group: sudo usermod -aG dialout "
       "$USER, then log out and in again"},
      {COMM_ERR_OPEN, CommFault::Busy, "Device or resource busy",
       "the port is busy: another program has it open"},
      {COMM_ERR_OPEN, CommFault::Busy, "", "the port is busy: another program has it open"},
      {COMM_ERR_OPEN, CommFault::Missing, "No such file or directory",
       "no such port (tarnwick ports lists the ports found)"},
      {COMM_ERR_OPEN, CommFault::Missing, "", "no such port (tarnwick ports lists the ports found)"},
      {COMM_ERR_OPEN, CommFault::NameTooLong, "", "the device name is longer than 19 characters"},
      {COMM_ERR_OPEN, CommFault::NotSerial, "Inappropriate ioctl for device", "not a serial port"},
      {COMM_ERR_CONFIG, CommFault::NotSerial, "Inappropriate ioctl for device", "not a serial port"},
      {COMM_ERR_CONFIG, CommFault::SettingsRefused, "Invalid argument",
       "the port refused the line settings (128000 baud)"},
      {COMM_ERR_CONFIG, CommFault::None, "", "the port refused the line settings (128000 baud)"},
      {COMM_ERR_OPEN, CommFault::Other, "Is a directory", "Is a directory"},
      {COMM_ERR_CONFIG, CommFault::IoError, "Input/output error", "Input/output error"},
      {COMM_ERR_CLOSE, CommFault::IoError, "Input/output error", "Input/output error"},
      {COMM_ERR_OPEN, CommFault::HungUp, "", "cannot be opened: busy or not there"},
      {COMM_ERR_INIT, CommFault::None, "", "cannot be set up"},
      {COMM_ERR_READ_EVENT, CommFault::Other, "Too many open files", "Too many open files"},
  };
  // The English column; the Chinese one is checked against it by tests/res.
  txt::SetLanguage(txt::Lang::En);
  // A destructor restores the language even when a failed ASSERT returns early, so later tests
  // don't inherit English.
  struct Restore {
    ~Restore() { txt::SetLanguage(txt::Lang::Zh); }
  } restore;
  for (const Case& c : cases) {
    EXPECT_EQ(cli::PortProblem("/dev/ttyUSB0", c.lastError, c.fault, c.systemText, "128000 baud"),
              std::string("--port /dev/ttyUSB0: ") + c.says)
        << "code " << c.lastError << ", kind " << static_cast<int>(c.fault);
  }
}

using CliLists = WindowTest;

// Flag values are looked up in the window's own lists.
TEST_F(CliLists, FlagValuesFindTheirListEntries) {
  struct Case {
    CComboBox* list;
    const char* value;
    // Position in the combo box, or -1 when no entry matches.
    int index;
  };
  // Surrounding blanks and letter case are ignored, and "none" is accepted for the entry "No". A
  // number must match whole: "96" does not select 9600.
  const std::vector<Case> cases = {
      {&dlg->m_baudCombo, "115200", 7}, {&dlg->m_baudCombo, "1200", 0}, {&dlg->m_baudCombo, " 9600 ", 3},
      {&dlg->m_baudCombo, "128000", -1}, {&dlg->m_baudCombo, "96", -1},
      {&dlg->m_parityCombo, "none", 0}, {&dlg->m_parityCombo, "No", 0}, {&dlg->m_parityCombo, "ODD", 1},
      {&dlg->m_parityCombo, "even", 2}, {&dlg->m_parityCombo, "mark", -1},
      {&dlg->m_stopBitsCombo, "1", 0}, {&dlg->m_stopBitsCombo, "1.5", 1}, {&dlg->m_stopBitsCombo, "2", 2},
      {&dlg->m_stopBitsCombo, "3", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::FindListEntry(*c.list, c.value), c.index) << c.value;
  EXPECT_EQ(cli::ListEntries(dlg->m_stopBitsCombo), "1, 1.5, 2");
}

// --baud takes the window's rates and the faster standard ones; the entry it
// selects packs the index of its rate, and the window's own entries stay.
TEST_F(CliLists, BaudTakesEveryRateTheToolCanSet) {
  // The same combo box serves all these values, so entries added for one are still there for the
  // next.
  const std::vector<std::pair<const char*, uint32_t>> taken = {
      {"1200", 1200}, {"115200", 115200}, {" 9600 ", 9600}, {"128000", 128000}, {"230400", 230400},
      {"256000", 256000}, {"460800", 460800}, {"921600", 921600}, {"3000000", 3000000}};
  for (const auto& [value, rate] : taken) {
    SCOPED_TRACE(value);
    std::string error;
    ASSERT_TRUE(cli::ChooseBaud(dlg->m_baudCombo, value, &error)) << error;
    // The selected position indexes the rate table directly, so the entries must stay in the
    // table's order.
    EXPECT_EQ(g_baudRates[dlg->m_baudCombo.GetCurSel()], rate);
    EXPECT_TRUE(error.empty());
  }
  for (size_t i = 0; i < BAUD_LIST_COUNT; ++i)
    EXPECT_EQ(dlg->m_baudCombo.ItemText(static_cast<int>(i)), g_baudTexts[i]);
  // The full table is expected although the loop never asks for some rates, such as 500000: the
  // faster rates are added together, and later choices must not add them again.
  EXPECT_EQ(dlg->m_baudCombo.GetCount(), static_cast<int>(BAUD_RATE_COUNT)) << "added once";

  txt::SetLanguage(txt::Lang::En);
  struct Restore {
    ~Restore() { txt::SetLanguage(txt::Lang::Zh); }
  } restore;
  // Near misses of valid rates: 0x1c200 is 115200 in hexadecimal, 4294967296 is 2^32 and would
  // wrap to 0 in 32 bits, and 3000001 is one above the highest rate.
  for (const char* value : {"96", "12345", "fast", "", "-9600", "921600.0", "0x1c200", "4294967296", "3000001"}) {
    SCOPED_TRACE(value);
    std::string error;
    EXPECT_EQ(cli::ParseBaud(value), -1);
    EXPECT_FALSE(cli::ChooseBaud(dlg->m_baudCombo, value, &error));
    // The value is echoed exactly as given, so the empty one leaves nothing between "--baud " and
    // the colon.
    EXPECT_EQ(error, std::string("--baud ") + value +
                         ": not a rate tarnwick can set; choose one of: 1200, 2400, 4800, 9600, "
                         "19200, 38400, 57600, 115200, 128000, 230400, 256000, 460800, 500000, "
                         "576000, 921600, 1000000, 1500000, 2000000, 3000000");
  }
}

}  // namespace

// The command line's small pieces, in-process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/cli_fixture.h"
#include "serial/comm_link.h"
#include "support/window_fixture.h"

namespace {

TEST(CliUtil, Crc32MatchesTheStandardCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(cli::Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(cli::Crc32(nullptr, 0), 0u);
}

TEST(CliUtil, JsonStringsRoundTrip) {
  const std::vector<std::string> texts = {
      "", "plain", "say \"hi\"", "back\\slash", "line\nfeed\r\ttab", std::string("nul\0x", 5),
      "\x01\x1f", "软件升级成功，用时   3秒。", "ID: 12-TWSIM, Flash: 64KB Sector:1024Byte"};
  for (const std::string& t : texts) {
    const std::string j = cli::JsonString(t);
    EXPECT_EQ(nlohmann::json::parse(j).get<std::string>(), t) << j;
  }
}

TEST(CliUtil, SectorRanges) {
  const std::vector<std::pair<std::vector<uint32_t>, std::string>> cases = {
      {{}, ""}, {{3}, "3"}, {{0, 1, 2}, "0-2"}, {{0, 2, 4}, "0, 2, 4"},
      {{0, 1, 5, 6, 7, 9}, "0-1, 5-7, 9"}, {{65533, 65534}, "65533-65534"}};
  for (const auto& [sectors, text] : cases) EXPECT_EQ(cli::SectorRanges(sectors), text);
}

TEST(CliUtil, PortProblemsName) {
  struct Case {
    int lastError;
    int systemError;
    const char* says;
  };
  const std::vector<Case> cases = {
      {COMM_ERR_OPEN, EACCES, "permission denied. Serial ports belong to the dialout group: sudo usermod -aG dialout $USER"},
      {COMM_ERR_OPEN, EPERM, "dialout"},
      {COMM_ERR_OPEN, EBUSY, "the port is busy"},
      {COMM_ERR_OPEN, ENOENT, "no such port"},
      {COMM_ERR_OPEN, ENODEV, "no such port"},
      {COMM_ERR_OPEN, ENAMETOOLONG, "longer than 19 characters"},
      {COMM_ERR_OPEN, ENOTTY, "not a serial port"},
      {COMM_ERR_CONFIG, EINVAL, "the port refused the line settings (128000 baud)"},
      {COMM_ERR_OPEN, EIO, std::strerror(EIO)},
      {COMM_ERR_INIT, 0, "无法初始化串口"},
  };
  for (const Case& c : cases) {
    const std::string text = cli::PortProblem("/dev/ttyUSB0", c.lastError, c.systemError, "128000 baud");
    EXPECT_EQ(text.rfind("--port /dev/ttyUSB0: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

using CliLists = WindowTest;

// Flag values are looked up in the window's own lists.
TEST_F(CliLists, FlagValuesFindTheirListEntries) {
  struct Case {
    CComboBox* list;
    const char* value;
    int index;
  };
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

}  // namespace

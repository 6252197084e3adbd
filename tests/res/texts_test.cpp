// The table of texts: both columns filled and interchangeable, and the
// language the user's settings pick.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "res/language.h"
#include "res/texts.h"

namespace {

// The printf conversions of a text (flags and widths dropped: a column may
// pad differently), and %1-style placeholders.
std::vector<std::string> Conversions(const char* s) {
  std::vector<std::string> out;
  for (const char* p = s; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    // "%1" names a placeholder unless a conversion follows (as in "%3d").
    if (*p >= '1' && *p <= '9' && !std::isalnum(static_cast<unsigned char>(p[1])) &&
        !(p[1] == '.' && std::isdigit(static_cast<unsigned char>(p[2])))) {
      out.push_back(std::string("%") + *p);
      continue;
    }
    while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
    std::string length;
    while (*p && std::strchr("hlLqjzt", *p)) length += *p++;
    if (!*p) {
      out.push_back("broken");
      break;
    }
    out.push_back(length + *p);
  }
  return out;
}

TEST(Texts, EveryRowHasBothColumnsWithTheSameConversions) {
  std::map<std::string, int> names;
  for (const txt::NamedText& row : txt::kAllTexts) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(++names[row.name], 1) << "a row is there twice";
    ASSERT_NE(row.text->zh, nullptr);
    ASSERT_NE(row.text->en, nullptr);
    EXPECT_GT(std::strlen(row.text->zh), 0u);
    EXPECT_GT(std::strlen(row.text->en), 0u);
    EXPECT_EQ(Conversions(row.text->zh), Conversions(row.text->en));
    // Written for people: no text is left the same in both columns by mistake,
    // apart from what is the same in both languages.
    // (the chip line is data, already in English; the bar's pace is figures and units).
    if (std::strcmp(row.name, "kCliPortOther") != 0 && std::strcmp(row.name, "kChipInfoLine") != 0 &&
        std::strcmp(row.name, "kBarPace") != 0) {
      EXPECT_STRNE(row.text->zh, row.text->en);
    }
  }
}

TEST(Texts, TheChineseColumnKeepsTheWindowsOriginalTexts) {
  struct Row {
    const txt::Text& text;
    const char* original;
  };
  const Row rows[] = {
      {txt::kSuccess, "软件升级成功，用时%4d秒。"},
      {txt::kEraseError, "擦除错误"},
      {txt::kProgramError, "编程错误"},
      {txt::kOverflow, "数据溢出:  Data(0x%X字节) > Flash(0x%X字节)"},
      {txt::kStarting, "开始自动复位下位机！重写....."},
      {txt::kCommErrOpen, "串口被占用或是不存在"},
      {txt::kHexFormatError, "Intel-Hex File Type Error!\n\nFile Name  :  %s \nLine Number:  %08d"},
      {txt::kLoadFilter, "Intel-Hex (*.hex)|*.hex|binary (*.bin)|*.bin||"},
      {txt::kAboutMenu, "关于 Quillon(&A)..."},
  };
  for (const Row& r : rows) EXPECT_STREQ(r.text.zh, r.original);
}

TEST(Texts, ReadAsTheLanguageInUse) {
  txt::SetLanguage(txt::Lang::En);
  EXPECT_STREQ(static_cast<const char*>(txt::kEraseError), "Erase error");
  EXPECT_STREQ(txt::Texts().eraseError, "Erase error");
  txt::SetLanguage(txt::Lang::Zh);
  EXPECT_STREQ(static_cast<const char*>(txt::kEraseError), "擦除错误");
  EXPECT_STREQ(txt::Texts().eraseError, "擦除错误");
}

TEST(Language, FollowsTheUsersSettings) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    txt::Lang expected;
  };
  using L = txt::Lang;
  const Case cases[] = {
      {"nothing set", {}, L::En},
      {"LANG Chinese", {{"LANG", "zh_CN.UTF-8"}}, L::Zh},
      {"LANG Taiwanese Chinese", {{"LANG", "zh_TW"}}, L::Zh},
      {"LANG English", {{"LANG", "en_GB.UTF-8"}}, L::En},
      {"LANG C", {{"LANG", "C.UTF-8"}}, L::En},
      {"LANG German", {{"LANG", "de_DE.UTF-8"}}, L::En},
      {"LC_MESSAGES before LANG", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, L::Zh},
      {"LC_ALL before both", {{"LANG", "zh_CN"}, {"LC_MESSAGES", "zh_CN"}, {"LC_ALL", "C"}}, L::En},
      {"an empty LC_ALL is not set", {{"LC_ALL", ""}, {"LANG", "zh_CN.GB18030"}}, L::Zh},
      {"TARNWICK_LANG=en overrides", {{"LANG", "zh_CN.UTF-8"}, {"TARNWICK_LANG", "en"}}, L::En},
      {"TARNWICK_LANG=zh overrides", {{"LC_ALL", "en_US.UTF-8"}, {"TARNWICK_LANG", "zh"}}, L::Zh},
      {"another TARNWICK_LANG is ignored", {{"LANG", "zh_CN"}, {"TARNWICK_LANG", "fr"}}, L::Zh},
  };
  for (const Case& c : cases) {
    const txt::EnvLookup env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    // The override holds on every system; the locale variables on this one.
    txt::Lang system = txt::SystemLanguage(env);
#ifdef _WIN32
    // No locale variables there: the UI language stands in for them unless
    // the override takes.
    const auto forced = c.env.find("TARNWICK_LANG");
    if (forced == c.env.end() || (forced->second != "zh" && forced->second != "en"))
      system = c.expected;
#endif
    EXPECT_EQ(txt::ChooseLanguage(env, system), c.expected) << c.what;
  }
}

}  // namespace

// The user's language on Linux: the locale variables, as the C library reads them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "res/language.h"

namespace {

// Gives SystemLanguage a made-up environment through a lookup function and checks the language it
// picks. LC_ALL is expected to win over LC_MESSAGES, and that over LANG, so LC_ALL=C gives English
// even when the other two are Chinese.
TEST(Language, FollowsTheLocaleVariables) {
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
      {"TARNWICK_LANG is no locale variable", {{"TARNWICK_LANG", "zh"}}, L::En},
  };
  for (const Case& c : cases) {
    const txt::EnvLookup env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      // Null means the variable is not set, which differs from set but empty. The pointer refers
      // to the string in the case's map, which outlives the call.
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(txt::SystemLanguage(env), c.expected) << c.what;
  }
}

}  // namespace

/*
 * Picks Chinese or English: TARNWICK_LANG wins when it is exactly "zh" or "en", and with another
 * value, such as "ZH", the system's choice stands.
 */
#include "res/language.h"

#include <cstdlib>

namespace txt {

Lang LanguageOfLocale(const std::string& locale) {
  // An empty or one-letter name compares unequal and gives English.
  return locale.compare(0, 2, "zh") == 0 ? Lang::Zh : Lang::En;
}

Lang ChooseLanguage(const EnvLookup& env, Lang systemChoice) {
  if (const char* forced = env("TARNWICK_LANG")) {
    const std::string v = forced;
    if (v == "zh") return Lang::Zh;
    if (v == "en") return Lang::En;
  }
  return systemChoice;
}

Lang UserLanguage() {
  const EnvLookup env = [](const char* name) -> const char* { return std::getenv(name); };
  return ChooseLanguage(env, SystemLanguage(env));
}

}  // namespace txt

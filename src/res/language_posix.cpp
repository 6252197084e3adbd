#include "res/language.h"

namespace txt {

// The order the C library reads them in for messages.
Lang SystemLanguage(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = env(name);
    if (v != nullptr && v[0] != '\0') return LanguageOfLocale(v);
  }
  return Lang::En;
}

}  // namespace txt

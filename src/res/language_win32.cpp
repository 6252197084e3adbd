#include "base/platform.h"
#include "res/language.h"

namespace txt {

// The language of the user's Windows, not of the program's locale.
Lang SystemLanguage(const EnvLookup&) {
  return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE ? Lang::Zh : Lang::En;
}

}  // namespace txt

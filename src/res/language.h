// Which column of the texts the user reads.
#pragma once

#include <functional>
#include <string>

#include "res/texts.h"

namespace txt {

// Looks up an environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// A locale name beginning with "zh" (zh_CN.UTF-8, zh_TW ...) gives Chinese;
// anything else English.
Lang LanguageOfLocale(const std::string& locale);

// TARNWICK_LANG=zh|en first; otherwise the system's choice.
Lang ChooseLanguage(const EnvLookup& env, Lang systemChoice);

// What the user's system settings ask for, without TARNWICK_LANG. Linux:
// the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty. Windows:
// the user's UI language. One implementation per system.
Lang SystemLanguage(const EnvLookup& env);

// ChooseLanguage on the process's environment and system.
Lang UserLanguage();

}  // namespace txt

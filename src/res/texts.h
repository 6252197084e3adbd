// Every text the tool shows, in one place (UTF-8): texts.def is the table,
// a Chinese and an English column; the user's language picks one.
#pragma once

#include <atomic>
#include <string>

#include "res/version.h"

namespace txt {

enum class Lang { Zh, En };

// The language in use; Chinese until the program sets the user's.
inline std::atomic<Lang> g_language{Lang::Zh};
inline Lang Language() { return g_language.load(std::memory_order_relaxed); }
inline void SetLanguage(Lang lang) { g_language.store(lang, std::memory_order_relaxed); }

// One row of the table: reads as the column of the language in use.
struct Text {
  const char* zh;
  const char* en;
  constexpr const char* In(Lang lang) const { return lang == Lang::En ? en : zh; }
  const char* Get() const { return In(Language()); }
  operator const char*() const { return Get(); }
  operator std::string() const { return Get(); }
  friend bool operator==(const std::string& a, const Text& b) { return a == b.Get(); }
  friend bool operator==(const Text& a, const std::string& b) { return b == a.Get(); }
};

constexpr bool HasText(const char* s) { return s != nullptr && s[0] != '\0'; }

#define TW_TEXT(name, chinese, english)                                \
  inline constexpr Text name{chinese, english};                        \
  static_assert(HasText(name.zh), #name ": the Chinese text is empty"); \
  static_assert(HasText(name.en), #name ": the English text is empty");
#include "res/texts.def"
#undef TW_TEXT

struct NamedText {
  const char* name;
  const Text* text;
};
// Every row, for the checks of the table.
inline constexpr NamedText kAllTexts[] = {
#define TW_TEXT(name, chinese, english) {#name, &name},
#include "res/texts.def"
#undef TW_TEXT
};

// Not texts to translate: the window's labels, patterns and the contact.
inline constexpr char kBlanks[] = "                ";
inline constexpr char kCaptionUpdate[] = "Update";
inline constexpr char kCaptionClose[] = "Close";
inline constexpr char kLoadInitialName[] = "*.hex";
inline constexpr char kLoadDefExt[] = "*";
inline constexpr char kCaptionPrefix[] = "Tarnwick v" TARNWICK_VERSION_SHORT " ";
inline constexpr char kContactAddress[] = "support@tarnwick.example";
// Layouts of the many-port tables: columns, not words.
inline constexpr char kCliPortSays[] = "%s: %s";
inline constexpr char kCliTableHead[] = "%-*s  %-8s  %-15s  %7s  %7s";
inline constexpr char kCliTableRow[] = "%-*s  %-8s  %-15s  %7u  %7.1f";
inline constexpr char kCliStationHead[] = "%-*s  %-8s  %6s  %6s  %s";
inline constexpr char kCliStationRow[] = "%-*s  %-8s  %6u  %6u  %s";
inline constexpr char kCliProgressRow[] = "%-*s  %-8s  %3d%%  %12s  %s";

// What the window shows during a run, read at run time: a language (or a
// test) puts its own column in. Nothing may decide anything by these texts.
struct WindowTexts {
  const char* chipInfoOk;
  const char* chipInfoLine;
  const char* overflow;
  const char* sectorOk;
  const char* sectorErased;
  const char* success;
  const char* eraseError;
  const char* programError;
  const char* unusableGeometry;
  const char* noFile;
  const char* starting;
  const char* readerFailed;
  const char* portLost;
  const char* lineStalled;
};

// The table's column for the language in use.
const WindowTexts& DefaultTexts();
// The column in use; on the window's thread only.
const WindowTexts& Texts();
// Takes another column (its strings must outlive their use) until ResetTexts.
void SetTexts(const WindowTexts& texts);
void ResetTexts();

// The framework's file-error report for a CFileException cause, "%1" for the
// file's name (AfxSetFileErrorTexts).
std::string FileErrorText(int cause);

}  // namespace txt

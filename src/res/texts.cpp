/*
 * Serves the window's texts: the column of the current language, or a replacement set by SetTexts
 * until ResetTexts. The two flags of that choice are plain variables, so they belong to one
 * thread.
 */
#include "res/texts.h"

#include "gui/afx.h"

namespace txt {

namespace {
// Filled by position: the order must match the members of WindowTexts, and as all are const char*
// the compiler would not notice a swap.
constexpr WindowTexts Column(Lang l) {
  return WindowTexts{kChipInfoOk.In(l),  kChipInfoLine.In(l), kOverflow.In(l),
                     kSectorOk.In(l),    kSectorErased.In(l), kSuccess.In(l),
                     kEraseError.In(l),  kProgramError.In(l), kUnusableGeometry.In(l),
                     kNoFile.In(l),      kStarting.In(l),     kReaderFailed.In(l),
                     kPortLost.In(l),    kLineStalled.In(l)};
}
constexpr WindowTexts kZh = Column(Lang::Zh);
constexpr WindowTexts kEn = Column(Lang::En);
WindowTexts g_texts = kZh;
bool g_replaced = false;
}  // namespace

const WindowTexts& DefaultTexts() { return Language() == Lang::En ? kEn : kZh; }
// The language is looked up on each call, so a change shows at the next one.
const WindowTexts& Texts() { return g_replaced ? g_texts : DefaultTexts(); }
void SetTexts(const WindowTexts& texts) {
  g_texts = texts;
  g_replaced = true;
}
void ResetTexts() { g_replaced = false; }

// A cause not listed gets the generic text.
std::string FileErrorText(int cause) {
  return (cause == CFileException::fileNotFound     ? kFileNotFound
          : cause == CFileException::accessDenied   ? kFileAccessDenied
          : cause == CFileException::notRegularFile ? kFileNotRegular
                                                    : kFileGenericError).Get();
}

}  // namespace txt

#include "res/texts.h"

namespace txt {

namespace {
constexpr WindowTexts kDefault{kChipInfoOk, kChipInfoLine, kOverflow,         kSectorOk,
                               kSectorErased, kSuccess,    kEraseError,       kProgramError,
                               kUnusableGeometry, kNoFile, kStarting,         kReaderFailed,
                               kPortLost};
WindowTexts g_texts = kDefault;
}  // namespace

const WindowTexts& DefaultTexts() { return kDefault; }
const WindowTexts& Texts() { return g_texts; }
void SetTexts(const WindowTexts& texts) { g_texts = texts; }

}  // namespace txt

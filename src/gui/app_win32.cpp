#include <string>

#include "gui/system.h"
#include "gui/utf16_win32.h"

namespace gui {

std::string ProgramFilePath() {
  // Long paths may exceed MAX_PATH: grow until the name fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return Utf8FromWide(buf.data(), n);
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

}  // namespace gui

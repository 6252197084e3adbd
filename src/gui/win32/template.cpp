// The framework's dialog templates as Windows' own extended template, so the
// dialog manager lays the dialog out in dialog units from the template's font.
#include "base/text_win32.h"
#include "gui/win32/win32_backend.h"

namespace gui::win32 {

namespace {

// Predefined window classes by their ordinals in a template.
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kStaticClass = 0x0082;
constexpr WORD kComboBoxClass = 0x0085;

class Writer {
 public:
  void Word(WORD v) { Put(&v, sizeof v); }
  void Dword(DWORD v) { Put(&v, sizeof v); }
  void Short(short v) { Put(&v, sizeof v); }
  void Byte(BYTE v) { m_bytes.push_back(v); }
  // A zero-terminated UTF-16 string.
  void Text(const char* utf8) {
    const std::wstring w = WideFromUtf8(utf8 ? utf8 : "");
    for (wchar_t c : w) Word(static_cast<WORD>(c));
    Word(0);
  }
  void Ordinal(WORD v) {
    Word(0xFFFF);
    Word(v);
  }
  // Items start on a DWORD boundary.
  void Align() {
    while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
  }
  std::vector<BYTE> Take() { return std::move(m_bytes); }

 private:
  void Put(const void* p, size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    m_bytes.insert(m_bytes.end(), b, b + n);
  }
  std::vector<BYTE> m_bytes;
};

DWORD ControlStyle(const ControlTemplate& c) {
  DWORD style = WS_CHILD | WS_VISIBLE | c.style;
  switch (c.kind) {
    case ControlKind::Button: style |= BS_PUSHBUTTON; break;
    case ControlKind::DefButton: style |= BS_DEFPUSHBUTTON; break;
    case ControlKind::GroupBox: style |= BS_GROUPBOX; break;
    case ControlKind::Icon: style |= SS_ICON; break;
    case ControlKind::Tile: style |= SS_OWNERDRAW; break;
    default: break;
  }
  return style;
}

}  // namespace

std::vector<BYTE> BuildDialogTemplate(const DialogTemplate& t) {
  Writer w;
  w.Word(1);       // dlgVer
  w.Word(0xFFFF);  // signature: the extended template
  w.Dword(0);      // helpID
  w.Dword(t.exStyle);
  w.Dword((t.style & ~WS_VISIBLE) | DS_SETFONT);
  w.Word(static_cast<WORD>(t.count));
  w.Short(0);
  w.Short(0);
  w.Short(static_cast<short>(t.w));
  w.Short(static_cast<short>(t.h));
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.Text(t.caption);
  w.Word(static_cast<WORD>(t.pointSize > 0 ? t.pointSize : 9));
  w.Word(FW_NORMAL);
  w.Byte(FALSE);             // italic
  w.Byte(DEFAULT_CHARSET);
  w.Text(t.fontName);
  for (size_t i = 0; i < t.count; ++i) {
    const ControlTemplate& c = t.controls[i];
    w.Align();
    w.Dword(0);  // helpID
    w.Dword(c.exStyle);
    w.Dword(ControlStyle(c));
    w.Short(static_cast<short>(c.x));
    w.Short(static_cast<short>(c.y));
    w.Short(static_cast<short>(c.w));
    w.Short(static_cast<short>(c.h));
    w.Dword(static_cast<DWORD>(c.id));
    switch (c.kind) {
      case ControlKind::Button:
      case ControlKind::DefButton:
      case ControlKind::GroupBox: w.Ordinal(kButtonClass); break;
      case ControlKind::Edit: w.Ordinal(kEditClass); break;
      case ControlKind::ComboBox: w.Ordinal(kComboBoxClass); break;
      case ControlKind::Progress: w.Text("msctls_progress32"); break;
      default: w.Ordinal(kStaticClass); break;
    }
    // An icon control gets its picture from the backend (STM_SETICON).
    w.Text(c.kind == ControlKind::Icon ? "" : c.text);
    w.Word(0);  // no creation data
  }
  return w.Take();
}

}  // namespace gui::win32

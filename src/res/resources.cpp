/*
 * Holds the dialogs, the accelerator and the icon as data and code in the program itself. Constant
 * tables describe the controls, FindDialogTemplate and LoadResString look entries up by the ids of
 * resource.h, and the icon is drawn pixel by pixel when first asked for. The tables refer to each
 * other by pointer, so they are static and stay in place while the program runs.
 */
#include "res/resources.h"

#include <cmath>

#include "res/resource.h"
#include "res/texts.h"

namespace {

// CBS_SORT asks for text order, in which "115200" comes before "9600"; an entry's position
// therefore says nothing about when it was added.
constexpr UINT kCombo = CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
constexpr UINT kReadOnlyEdit = ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP;

// After id, kind and text a row gives x, y, width and height, then style and extended style. The
// group box at 3, 56 sized 240 by 46 ends at 243, 102, just above the status line at 106, so
// moving one row means checking its neighbours.
const ControlTemplate kMainControls[] = {
    {IDC_UPDATE, ControlKind::Button, "Update", 203, 66, 30, 31, WS_TABSTOP, 0},
    {IDC_PORT, ControlKind::ComboBox, "", 53, 68, 46, 59, kCombo, 0},
    {IDC_BAUD, ControlKind::ComboBox, "", 150, 68, 44, 82, kCombo, 0},
    {IDC_PARITY, ControlKind::ComboBox, "", 53, 84, 46, 59, kCombo, 0},
    {IDC_STOPBITS, ControlKind::ComboBox, "", 150, 83, 44, 59, kCombo, 0},
    {IDC_COM_LABEL, ControlKind::Static, "COM :", 11, 71, 38, 9, SS_LEFT | WS_GROUP, 0},
    {IDC_BAUD_LABEL, ControlKind::Static, "Baud:", 110, 70, 22, 9, SS_LEFT | WS_GROUP, 0},
    {IDC_PARITY_LABEL, ControlKind::Static, "Checksum :", 8, 86, 40, 9, SS_LEFT | WS_GROUP, 0},
    {IDC_STOPBITS_LABEL, ControlKind::Static, "Stopbit:", 110, 86, 34, 9, SS_LEFT | WS_GROUP, 0},
    {IDC_COM_GROUP, ControlKind::GroupBox, "COM Setting", 3, 56, 240, 46, 0, 0},
    {IDC_LOAD, ControlKind::Button, "Load", 202, 6, 34, 13, WS_TABSTOP, 0},
    {IDC_PROGRESS, ControlKind::Progress, "", 3, 24, 194, 11, 0, 0},
    {IDC_FILE_PATH, ControlKind::Edit, "", 3, 7, 194, 12, kReadOnlyEdit, WS_EX_STATICEDGE},
    {IDCANCEL, ControlKind::Button, "Exit", 202, 23, 34, 13, WS_TABSTOP, 0},
    {IDC_STATUS, ControlKind::Edit, "", 3, 106, 238, 14, kReadOnlyEdit, WS_EX_STATICEDGE},
    {IDC_CHIP_INFO, ControlKind::Edit, "", 3, 40, 238, 14, kReadOnlyEdit, WS_EX_STATICEDGE},
};

const ControlTemplate kAboutControls[] = {
    {IDC_ABOUT_ICON, ControlKind::Icon, "", 11, 17, 20, 20, 0, 0},
    {IDC_ABOUT_VERSION, ControlKind::Static, txt::kAboutVersion, 40, 10, 119, 8, SS_LEFT | SS_NOPREFIX, 0},
    {IDC_ABOUT_NOTICE, ControlKind::Static, txt::kAboutNotice, 40, 25, 119, 8, SS_LEFT, 0},
    {IDOK, ControlKind::DefButton, txt::kAboutOk, 178, 7, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON | WS_GROUP, 0},
};

// The control count comes from the array's size, so a row added to kMainControls needs no change
// here.
const DialogTemplate kMainDialog = {
    IDD_MAIN_DIALOG, 246, 125, "宋体", 9, "Quillon",
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    WS_EX_APPWINDOW | WS_EX_STATICEDGE | WS_EX_WINDOWEDGE,
    kMainControls, sizeof kMainControls / sizeof kMainControls[0]};

const DialogTemplate kAboutDialog = {
    IDD_ABOUTBOX, 235, 55, "宋体", 9, txt::kAboutCaption,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0,
    kAboutControls, sizeof kAboutControls / sizeof kAboutControls[0]};

const ACCEL kMainAccelEntries[] = {{FVIRTKEY, VK_RETURN, ID_ACCEL_ENTER}};

}  // namespace

// A chip with pins and a downward arrow: firmware going in.
std::vector<uint32_t> DrawAppIcon(int n) {
  std::vector<uint32_t> px(static_cast<size_t>(n * n), 0x00000000u);
  auto put = [&](int x, int y, uint32_t c) {
    // Clips to the picture, since rounding outwards may reach past its edge.
    if (x >= 0 && y >= 0 && x < n && y < n) px[static_cast<size_t>(y * n + x)] = c;
  };
  // Shapes are given on a 32 by 32 grid and scaled to n.
  const double s = n / 32.0;
  const uint32_t body = 0xFF1F3A5Fu, pin = 0xFFB0B8C0u, arrow = 0xFF2ECC71u, edge = 0xFF0B1A2Bu;
  auto rect = [&](double x0, double y0, double x1, double y1, uint32_t c) {
    // Rounding the start down and the end up keeps thin shapes visible at small sizes: at n = 16
    // the first pin, 3 to 7 by 9 to 11, covers columns 1 to 3 and rows 4 to 5.
    for (int y = static_cast<int>(std::floor(y0 * s)); y < static_cast<int>(std::ceil(y1 * s)); ++y)
      for (int x = static_cast<int>(std::floor(x0 * s)); x < static_cast<int>(std::ceil(x1 * s)); ++x)
        put(x, y, c);
  };
  for (int i = 0; i < 4; ++i) {
    rect(3, 9 + i * 5, 7, 11 + i * 5, pin);
    rect(25, 9 + i * 5, 29, 11 + i * 5, pin);
  }
  // Later shapes cover earlier ones: the edge hides the pins' inner ends, and the body leaves one
  // unit of the edge as a border.
  rect(6, 7, 26, 29, edge);
  rect(7, 8, 25, 28, body);
  rect(14, 1, 18, 14, arrow);
  // The arrow head narrows by one unit on each side per row, from 12 units wide at r = 0 to 2 at r
  // = 5.
  for (int r = 0; r < 6; ++r) rect(10 + r, 14 + r, 22 - r, 15 + r, arrow);
  return px;
}

// The count is written out, so it must be raised together with a new entry in kMainAccelEntries.
const AccelTable g_mainAccel = {kMainAccelEntries, 1};

const DialogTemplate* FindDialogTemplate(UINT id) {
  if (id == IDD_MAIN_DIALOG) return &kMainDialog;
  if (id == IDD_ABOUTBOX) return &kAboutDialog;
  return nullptr;
}

HICON LoadAppIcon(int size) {
  static const std::vector<uint32_t> big = DrawAppIcon(32);
  static const std::vector<uint32_t> small = DrawAppIcon(16);
  // Points into the two vectors above, which must be built first and, being static, keep their
  // pixels for later calls.
  static const IconResource icons[2] = {{32, big.data()}, {16, small.data()}};
  return IconHandle(size <= 16 ? &icons[1] : &icons[0]);
}

std::string LoadResString(unsigned id) {
  if (id == IDS_ABOUTBOX) return txt::kAboutMenu;
  return std::string();
}

std::string version::Text() {
  std::string first = std::string("tarnwick ") + kNumeric;
  // A kBuild of "abc" makes the first line end in " (abc, not a release)".
  if (kBuild[0] != '\0') first += std::string(" (") + kBuild + ", not a release)";
  return first + "\n" + kProductName + " (" + kFileDescription + ")\n" +
         kLegalCopyright + "\n";
}

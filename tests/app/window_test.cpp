// The main window and the About box on the headless backend.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/quillon_app.h"
#include "gui/dialog_template.h"
#include "res/resources.h"
#include "res/texts.h"
#include "serial/line_settings.h"
#include "support/window_fixture.h"
#include "support/window_layout.h"

namespace {

// The tests that must hold for each control of the main window loop over this list, so a new
// control belongs here as well.
const int kAllControls[] = {IDC_UPDATE, IDC_PORT,       IDC_BAUD,           IDC_PARITY,
                            IDC_STOPBITS, IDC_COM_LABEL, IDC_BAUD_LABEL,     IDC_PARITY_LABEL,
                            IDC_STOPBITS_LABEL, IDC_COM_GROUP, IDC_LOAD,     IDC_PROGRESS,
                            IDC_FILE_PATH, IDCANCEL,     IDC_STATUS,         IDC_CHIP_INFO};

TEST_F(WindowTest, OpensIdleWithCaptionListsAndProgress) {
  EXPECT_EQ(dlg->GetWindowText(), std::string(txt::kCaptionPrefix) + txt::kContactAddress);
  // With start position 0, rfind can match only at the very beginning, which makes this a test for
  // a prefix.
  EXPECT_EQ(dlg->GetWindowText().rfind("Tarnwick v1.0 ", 0), 0u);

  // The three fixed lists with their defaults; the port list selects its first port, if any.
  struct List {
    CComboBox* combo;
    const char* const* texts;
    size_t count;
    int selected;
  };
  // Each row pairs a combo box with the table that fills it, the number of entries and the default
  // index; parity and stop bits start at their first entry.
  for (const List& l : {List{&dlg->m_baudCombo, g_baudTexts, BAUD_LIST_COUNT, BAUD_DEFAULT_INDEX},
                        List{&dlg->m_parityCombo, g_parityTexts, 3, 0},
                        List{&dlg->m_stopBitsCombo, g_stopBitsTexts, 3, 0}}) {
    SCOPED_TRACE(l.combo->GetDlgCtrlID());
    ASSERT_EQ(l.combo->GetCount(), static_cast<int>(l.count));
    for (size_t i = 0; i < l.count; ++i) EXPECT_EQ(l.combo->ItemText(static_cast<int>(i)), l.texts[i]);
    EXPECT_EQ(l.combo->GetCurSel(), l.selected);
    EXPECT_TRUE(l.combo->IsWindowEnabled());
  }
  // An empty combo box has no selection and reports CB_ERR, so this holds with or without ports.
  EXPECT_EQ(dlg->m_portCombo.GetCurSel(), dlg->m_portCombo.GetCount() > 0 ? 0 : CB_ERR);

  // Starting at -1 makes the checks fail if GetRange writes nothing.
  int lo = -1, hi = -1;
  dlg->m_progress.GetRange(lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 100);
  EXPECT_EQ(dlg->m_progress.GetPos(), 0);
  EXPECT_EQ(dlg->m_progress.GetStep(), 1);

  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  for (int id : {IDC_FILE_PATH, IDC_STATUS, IDC_CHIP_INFO}) EXPECT_EQ(Text(id), "") << id;
  EXPECT_EQ(dlg->m_imageLength, 0u);
  EXPECT_FALSE(dlg->Running());
  EXPECT_EQ(dlg->m_hAccel, AccelHandle(&g_mainAccel));
}

// Compares addresses: GetDlgItem must return the dialog's own member objects, so that a change
// made through a member is a change to the control itself.
TEST_F(WindowTest, MembersAreTheTemplatesControls) {
  EXPECT_EQ(dlg->GetDlgItem(IDC_PORT), &dlg->m_portCombo);
  EXPECT_EQ(dlg->GetDlgItem(IDC_BAUD), &dlg->m_baudCombo);
  EXPECT_EQ(dlg->GetDlgItem(IDC_PARITY), &dlg->m_parityCombo);
  EXPECT_EQ(dlg->GetDlgItem(IDC_STOPBITS), &dlg->m_stopBitsCombo);
  EXPECT_EQ(dlg->GetDlgItem(IDC_PROGRESS), &dlg->m_progress);
  for (int id : kAllControls) EXPECT_NE(dlg->GetDlgItem(id), nullptr) << id;
  // Data exchange moves no values: a second exchange changes nothing.
  dlg->m_baudCombo.SetCurSel(2);
  // TRUE moves from the controls to the members and FALSE the other way, so both directions run.
  dlg->UpdateData(TRUE);
  dlg->UpdateData(FALSE);
  EXPECT_EQ(dlg->m_baudCombo.GetCurSel(), 2);
  // A list filled a second time during the exchange would show up as a larger count.
  EXPECT_EQ(dlg->m_baudCombo.GetCount(), static_cast<int>(BAUD_LIST_COUNT));
}

TEST_F(WindowTest, OnlyTheStatusLineIsBlue) {
  for (int id : kAllControls) {
    const COLORREF want = id == IDC_STATUS ? 0x00FF0000u : CLR_DEFAULT;  // 0x00bbggrr: blue
    EXPECT_EQ(dlg->GetDlgItem(id)->TextColor(), want) << id;
    // Asks the dialog as well as the control, so the two answers have to agree.
    EXPECT_EQ(dlg->QueryTextColor(dlg->GetDlgItem(id)), want) << id;
  }
}

TEST_F(WindowTest, HasTheProgramIconBigAndSmall) {
  ASSERT_NE(dlg->GetIcon(TRUE), nullptr);
  ASSERT_NE(dlg->GetIcon(FALSE), nullptr);
  EXPECT_EQ(IconOf(dlg->GetIcon(TRUE))->size, 32);
  EXPECT_EQ(IconOf(dlg->GetIcon(FALSE))->size, 16);
  EXPECT_EQ(dlg->m_hIcon, dlg->GetIcon(TRUE));
  // Drawn, not blank: opaque pixels in more than one colour.
  for (HICON handle : {dlg->GetIcon(TRUE), dlg->GetIcon(FALSE)}) {
    const IconResource* icon = IconOf(handle);
    const int n = icon->size * icon->size;
    int opaque = 0;
    bool twoColours = false;
    for (int i = 0; i < n; ++i) {
      // The top byte of each pixel is its alpha, and 0xFF means fully opaque.
      if ((icon->argb[i] >> 24) == 0xFF) ++opaque;
      // Comparing with the first pixel is enough: if two pixels differ at all, at least one of
      // them differs from the first.
      if (icon->argb[i] != icon->argb[0]) twoColours = true;
    }
    // More than a third must be opaque: over 341 of 1024 pixels for the big icon, over 85 of 256
    // for the small one.
    EXPECT_GT(opaque, n / 3);
    EXPECT_TRUE(twoColours);
  }
}

TEST_F(WindowTest, EnterDoesNothingWhereverTheFocusIs) {
  int fileDialogs = 0;
  // Counts the file dialogs and answers as a user who cancels, so a wrongly opened one is noticed
  // without loading a file.
  ui.onFileDialog = [&](CFileDialog&, std::string&) {
    ++fileDialogs;
    return false;
  };
  dlg->GetDlgItem(IDC_FILE_PATH)->SetWindowText("/tmp/x.hex");
  // Drops any earlier message boxes, so the check after the loop sees only what the key presses
  // caused.
  ui.boxes.clear();
  for (int focus : kAllControls) {
    dlg->KeyDown(VK_RETURN, focus);
    EXPECT_FALSE(dlg->Ended()) << focus;
  }
  dlg->KeyDown(VK_RETURN, 0);  // the window itself
  EXPECT_FALSE(dlg->Ended());
  EXPECT_EQ(fileDialogs, 0);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Text(IDC_UPDATE), "Update");
  EXPECT_EQ(Text(IDC_STATUS), "");
  EXPECT_FALSE(dlg->Running());
  EXPECT_TRUE(ui.modalStack.empty());
}

// One way to end the main window. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores; the action is a plain function pointer, so its
// lambda cannot capture.
struct EndCase {
  const char* name;
  void (*end)(CQuillonDlg&);
};

// Googletest builds a new fixture for each parameter, so every way of ending starts with a window
// that is still open.
class WindowEndTest : public WindowTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WindowEndTest, EndsWithCancel) {
  GetParam().end(*dlg);
  EXPECT_TRUE(dlg->Ended());
  // Every way out must give the same result, and the empty box list shows that none of them asks
  // for confirmation.
  EXPECT_EQ(dlg->Result(), IDCANCEL);
  EXPECT_TRUE(ui.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WindowEndTest,
    ::testing::Values(EndCase{"Esc", [](CQuillonDlg& d) { d.KeyDown(VK_ESCAPE, IDC_PORT); }},
                      EndCase{"EscOnTheWindow", [](CQuillonDlg& d) { d.KeyDown(VK_ESCAPE, 0); }},
                      EndCase{"CloseBox", [](CQuillonDlg& d) { d.Close(); }},
                      EndCase{"SystemClose", [](CQuillonDlg& d) { d.MenuCommand(SC_CLOSE); }},
                      EndCase{"ExitButton", [](CQuillonDlg& d) { d.Click(IDCANCEL); }}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(WindowTest, WindowMenuEndsWithSeparatorAndAbout) {
  CMenu* menu = dlg->GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  const auto& items = menu->Items();
  // An ASSERT, because size() - 2 below would wrap around on a shorter menu.
  ASSERT_GE(items.size(), 2u);
  EXPECT_TRUE(items[items.size() - 2].flags & MF_SEPARATOR);
  EXPECT_EQ(items.back().id, IDM_ABOUTBOX);
  EXPECT_EQ(items.back().text, "关于 Quillon(&A)...");
  EXPECT_EQ(LoadResString(IDS_ABOUTBOX), items.back().text);
}

// As EndCase, with the result that the way of closing must give: only the OK button and Enter
// count as IDOK.
struct AboutCase {
  const char* name;
  void (*end)(CDialog&);
  int result;
};

class AboutTest : public WindowTest, public ::testing::WithParamInterface<AboutCase> {};

TEST_P(AboutTest, ContextMenuOpensTheAboutBox) {
  std::vector<MenuItem> offered;
  // Plays the user's part: the return value is the command chosen from the menu. The items are
  // copied because they are checked after the menu has closed.
  ui.onMenu = [&](const CMenu& m) {
    offered = m.Items();
    return IDM_ABOUTBOX;
  };
  int shown = 0;
  int result = -1;
  // Runs while the box is open and has to end it. A failed ASSERT leaves only this lambda, not the
  // test, and result then keeps its -1, which matches no case.
  ui.onModal = [&](CDialog& about) {
    ++shown;
    ASSERT_EQ(about.Template()->id, IDD_ABOUTBOX);
    EXPECT_EQ(about.GetWindowText(), "关于 Quillon");
    EXPECT_EQ(about.GetDlgItem(IDC_ABOUT_VERSION)->GetWindowText(), "Quillon 1.0 版");
    EXPECT_EQ(about.GetDlgItem(IDC_ABOUT_NOTICE)->GetWindowText(), "Tarnwick 串口固件升级工具");
    EXPECT_EQ(about.GetDlgItem(IDOK)->GetWindowText(), "确定");
    EXPECT_EQ(about.GetDlgItem(IDC_ABOUT_ICON)->Kind(), ControlKind::Icon);
    GetParam().end(about);
    result = about.Result();
  };
  dlg->ContextMenu(120, 80);
  // The box must open exactly once; the checks inside the handler would never run if it did not
  // open.
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(result, GetParam().result);
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.back().text, "关于 Quillon(&A)...");
  EXPECT_FALSE(dlg->Ended());  // the window goes on
  EXPECT_TRUE(ui.modalStack.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AboutTest,
    ::testing::Values(AboutCase{"OkButton", [](CDialog& d) { d.Click(IDOK); }, IDOK},
                      AboutCase{"Enter", [](CDialog& d) { d.KeyDown(VK_RETURN, IDOK); }, IDOK},
                      AboutCase{"Esc", [](CDialog& d) { d.KeyDown(VK_ESCAPE, IDOK); }, IDCANCEL},
                      AboutCase{"CloseBox", [](CDialog& d) { d.Close(); }, IDCANCEL}),
    [](const ::testing::TestParamInfo<AboutCase>& i) { return std::string(i.param.name); });

TEST_F(WindowTest, ContextMenuWithoutAChoiceOpensNothing) {
  int menus = 0;
  ui.onMenu = [&](const CMenu&) {
    ++menus;
    // 0 is the answer of a menu closed without a choice.
    return 0u;
  };
  // Ends the unexpected dialog after reporting it, so that the test can go on to its remaining
  // checks.
  ui.onModal = [](CDialog& d) {
    ADD_FAILURE() << "a dialog opened";
    d.EndDialog(IDCANCEL);
  };
  dlg->ContextMenu(10, 10);
  EXPECT_EQ(menus, 1);
  EXPECT_FALSE(dlg->Ended());
}

// Screens left of or above the primary one have negative coordinates; wide
// desktops pass 32767.
TEST_F(WindowTest, ContextMenuOpensWhereTheClickWas) {
  // Several values break if squeezed into a signed 16-bit number: 0x8000 would come back as
  // -32768, 70000 as 4464 and 0x10000 as 0.
  const CPoint points[] = {{120, 80},     {-1, -1},       {-1920, 200},   {300, -1080},
                           {0x7FFF, 0x8000}, {0x8000, 0xFFFF}, {70000, 0x10000}, {-40000, -65536}};
  for (const CPoint& p : points) {
    // A position that no row uses, so a menu that fails to open cannot pass with the point of the
    // row before.
    ui.menuAt = CPoint{12345, 12345};
    dlg->ContextMenu(p.x, p.y);
    EXPECT_EQ(ui.menuAt.x, p.x) << p.x << "," << p.y;
    EXPECT_EQ(ui.menuAt.y, p.y) << p.x << "," << p.y;
  }
}

// The templates are the windows as they must be: size, font, styles, and
// every control's kind, text, place, size and styles, in tab order.
TEST(Templates, AreTheWindowsAsTheyMustBe) {
  for (const DialogTemplate* want : {&layout::kMain, &layout::kAbout}) {
    SCOPED_TRACE(want->id);
    // The lookup by id gives the program's template, and the layout tables hold what it is
    // compared with. Texts are compared by content, since the two have their own pointers.
    const DialogTemplate* got = FindDialogTemplate(want->id);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->w, want->w);
    EXPECT_EQ(got->h, want->h);
    EXPECT_STREQ(got->fontName, want->fontName);
    EXPECT_EQ(got->pointSize, want->pointSize);
    EXPECT_STREQ(got->caption, want->caption);
    EXPECT_EQ(got->style, want->style);
    EXPECT_EQ(got->exStyle, want->exStyle);
    // Must stop on a mismatch, because the loop indexes both control arrays up to the same count.
    ASSERT_EQ(got->count, want->count);
    for (size_t i = 0; i < want->count; ++i) {
      const ControlTemplate& g = got->controls[i];
      const ControlTemplate& w = want->controls[i];
      SCOPED_TRACE(w.id);
      EXPECT_EQ(g.id, w.id);
      EXPECT_EQ(g.kind, w.kind);
      EXPECT_STREQ(g.text, w.text);
      // Comparing arrays shows all four numbers when one is wrong. The extra parentheses keep the
      // commas from splitting the macro's arguments.
      EXPECT_EQ((std::array<int, 4>{g.x, g.y, g.w, g.h}), (std::array<int, 4>{w.x, w.y, w.w, w.h}));
      EXPECT_EQ(g.style, w.style);
      EXPECT_EQ(g.exStyle, w.exStyle);
    }
  }
}

TEST(Templates, EveryControlLiesInsideItsDialog) {
  for (UINT id : {IDD_MAIN_DIALOG, IDD_ABOUTBOX}) {
    const DialogTemplate* d = FindDialogTemplate(id);
    ASSERT_NE(d, nullptr);
    for (size_t i = 0; i < d->count; ++i) {
      const ControlTemplate& c = d->controls[i];
      EXPECT_GE(c.x, 0) << c.id;
      // Position plus size is the first unit past the control, so touching the dialog's edge is
      // allowed.
      EXPECT_LE(c.x + c.w, d->w) << c.id;
      // A list box's height is its dropped-down list, which may reach past the window.
      if (c.kind != ControlKind::ComboBox) {
        EXPECT_LE(c.y + c.h, d->h) << c.id;
      }
    }
  }
}

// ---------------------------------------------------------------- the program

// Through a file, not a pipe: under Wine a background service the child
// starts may inherit the pipe and keep it open, so no end of it would come.
std::string RunAndRead(const std::string& args, int& status) {
  const std::string outPath = ::testing::TempDir() + "tarnwick-program-test.out";
  // Removes output left by an earlier run, which could otherwise be read as this one's.
  std::remove(outPath.c_str());
  // The quotes allow spaces in the temporary path. 2>&1 must follow the file redirection, or
  // stderr would not go into the file.
  const std::string cmd =
      std::string(TW_BIN_DIR) + "/tarnwick " + args + " > \"" + outPath + "\" 2>&1";
  // This is the raw value from system(), which on POSIX is a wait status and not the exit code;
  // comparing it with 0 works on either kind of system.
  status = std::system(cmd.c_str());
  std::string out;
  // If the file cannot be opened, the result is an empty string.
  if (FILE* f = std::fopen(outPath.c_str(), "rb")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  std::remove(outPath.c_str());
#ifdef _WIN32
  // A Windows console program ends its lines with CR LF.
  for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
#endif
  return out;
}

TEST(Program, VersionPrintsTheVersionInformation) {
  int status = -1;
  const std::string out = RunAndRead("--version", status);
  EXPECT_EQ(status, 0);
  // The file holds stderr as well, so equality also means that nothing was printed there.
  EXPECT_EQ(out, version::Text());
  // Fixed contents, since the comparison above would also pass if the program and version::Text()
  // shared a mistake.
  EXPECT_NE(out.find("1.0.0.1"), std::string::npos);
  EXPECT_NE(out.find(version::kProductName), std::string::npos);
  EXPECT_NE(out.find(version::kLegalCopyright), std::string::npos);
}

}  // namespace

// The main window as real Qt widgets on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <cstring>
#include <memory>

#include "app/quillon_dlg.h"
#include "gui/headless/headless.h"
#include "qt/qt_script.h"
#include "res/resources.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "serial/line_settings.h"
#include "support/status_texts.h"

namespace {

using gui::qt::DialogWindow;
using qtest::Press;
using qtest::Script;

QString Q(const char* s) { return QString::fromUtf8(s); }

// Holds a window made by Create() without a modal loop, so a test can change the model and look at
// the widgets in the next statement. Each test gets a new dialog.
class QtWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg = std::make_unique<CQuillonDlg>();
    ASSERT_TRUE(dlg->Create());
    win = qtest::WindowOf(*dlg);
    ASSERT_NE(win, nullptr);
  }
  void TearDown() override {
    // The link is a global that outlives the dialog, so it is closed separately to keep an open
    // port from reaching the next test.
    dlg.reset();
    g_commLink.Close();
  }
  template <typename T>
  T* Widget(int id) const {
    // The cast gives null both for a missing control and for one of another class. The failure is
    // recorded but does not stop the test, so the caller still receives the null.
    T* w = qobject_cast<T*>(win->Control(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }

  std::unique_ptr<CQuillonDlg> dlg;
  DialogWindow* win = nullptr;
};

TEST_F(QtWindowTest, OpensWithCaptionFontAndEveryControlOfTheTemplate) {
  EXPECT_TRUE(win->windowTitle().startsWith(Q("Tarnwick v1.0 ")));
  EXPECT_EQ(win->windowTitle(), Q(txt::kCaptionPrefix) + Q(txt::kContactAddress));
  // The dialog's font writes Chinese.
  EXPECT_TRUE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).contains(win->font().family()))
      << win->font().family().toStdString();
  EXPECT_EQ(win->font().pointSize(), 9);

  const DialogTemplate* t = dlg->Template();
  ASSERT_NE(t, nullptr);
  // One row for each control expected; a null text means that the text is not compared, as for the
  // lists and the progress bar.
  struct Kind {
    int id;
    const char* qtClass;
    const char* text;
  };
  const Kind kinds[] = {
      {IDC_UPDATE, "QPushButton", "Update"},   {IDC_PORT, "QComboBox", nullptr},
      {IDC_BAUD, "QComboBox", nullptr},        {IDC_PARITY, "QComboBox", nullptr},
      {IDC_STOPBITS, "QComboBox", nullptr},    {IDC_COM_LABEL, "QLabel", "COM :"},
      {IDC_BAUD_LABEL, "QLabel", "Baud:"},     {IDC_PARITY_LABEL, "QLabel", "Checksum :"},
      {IDC_STOPBITS_LABEL, "QLabel", "Stopbit:"}, {IDC_COM_GROUP, "QGroupBox", "COM Setting"},
      {IDC_LOAD, "QPushButton", "Load"},       {IDC_PROGRESS, "QProgressBar", nullptr},
      {IDC_FILE_PATH, "QLineEdit", ""},        {IDCANCEL, "QPushButton", "Exit"},
      {IDC_STATUS, "QLineEdit", ""},           {IDC_CHIP_INFO, "QLineEdit", ""},
  };
  // With equal counts, a control added to the template fails here until it gets a row in the
  // table.
  ASSERT_EQ(t->count, std::size(kinds));
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.id);
    QWidget* w = win->Control(k.id);
    ASSERT_NE(w, nullptr);
    // This compares the name of the class itself, not of a base, so a QLabel subclass that
    // declares Q_OBJECT would fail.
    EXPECT_STREQ(w->metaObject()->className(), k.qtClass);
    if (k.text == nullptr) continue;
    QString shown;
    if (auto* b = qobject_cast<QPushButton*>(w)) shown = b->text();
    else if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w)) shown = g->title();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) shown = e->text();
    EXPECT_EQ(shown, Q(k.text));
  }
  for (int id : {IDC_FILE_PATH, IDC_STATUS, IDC_CHIP_INFO})
    EXPECT_TRUE(Widget<QLineEdit>(id)->isReadOnly());
}

TEST_F(QtWindowTest, ControlsSitWhereTheTemplatePutsThemInDialogUnitsOfTheFont) {
  const DialogTemplate& t = *dlg->Template();
  const gui::qt::BaseUnits& u = win->Units();
  EXPECT_EQ(u.y, QFontMetrics(win->font()).height());
  // Dialog units are quarters of the base width and eighths of the base height; adding half the
  // divisor rounds to nearest. With w = 10 and u.x = 7, (70 + 2) / 4 gives 18 for 17.5.
  EXPECT_EQ(win->size(), QSize((t.w * u.x + 2) / 4, (t.h * u.y + 4) / 8));

  auto rectOf = [&](const ControlTemplate& c) {
    QRect r = win->Control(c.id)->geometry();
    return r;
  };
  for (size_t i = 0; i < t.count; ++i) {
    const ControlTemplate& c = t.controls[i];
    SCOPED_TRACE(c.id);
    const QRect want = u.ToPixels(c.x, c.y, c.w, c.h);
    const QRect got = rectOf(c);
    EXPECT_EQ(got.topLeft(), want.topLeft());
    EXPECT_TRUE(QRect(QPoint(0, 0), win->size()).contains(got));
    if (c.kind == ControlKind::ComboBox) {
      // The template's height is the list dropped down; the closed box is shorter.
      EXPECT_EQ(got.width(), want.width());
      EXPECT_LE(got.height(), want.height());
      EXPECT_GE(got.height(), QFontMetrics(win->font()).height());
    } else {
      EXPECT_EQ(got.size(), want.size());
    }
  }

  // Whatever the font, the controls keep the template's order left to right
  // and top to bottom, and overlap only where the template overlaps them.
  for (size_t i = 0; i < t.count; ++i) {
    // Every pair comes up in both orders, so each check below needs to be written only for a
    // before b.
    for (size_t j = 0; j < t.count; ++j) {
      if (i == j) continue;
      const ControlTemplate &a = t.controls[i], &b = t.controls[j];
      SCOPED_TRACE(testing::Message() << a.id << " vs " << b.id);
      const QRect ra = rectOf(a), rb = rectOf(b);
      if (a.x < b.x) {
        EXPECT_LT(ra.left(), rb.left());
      }
      if (a.y < b.y) {
        EXPECT_LT(ra.top(), rb.top());
      }
      // QRect::right() is left + width - 1: a control at 0 that is 10 pixels wide ends at 9, so a
      // neighbour starting at 10 passes.
      if (a.x + a.w <= b.x) {
        EXPECT_LE(ra.right(), rb.left());
      }
      // A combo box is left out because its template height includes the dropped-down list and
      // does not tell where the closed box ends.
      if (a.kind != ControlKind::ComboBox && a.y + a.h <= b.y) {
        EXPECT_LE(ra.bottom(), rb.top());
      }
      // Boxes overlap only if their spans cross on both axes. The strict comparisons let them
      // touch: a box at 0 of width 10 and one at 10 fail 10 < 10.
      const bool overlapT = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
      if (!overlapT) {
        EXPECT_FALSE(ra.intersects(rb));
      }
    }
  }

  // Top to bottom as the window reads: path | Load, progress | Exit, chip info,
  // the settings group with the lists and Update, the status line.
  auto top = [&](int id) { return win->Control(id)->geometry().top(); };
  auto left = [&](int id) { return win->Control(id)->geometry().left(); };
  EXPECT_LT(left(IDC_FILE_PATH), left(IDC_LOAD));
  EXPECT_LT(left(IDC_PROGRESS), left(IDCANCEL));
  EXPECT_LT(top(IDC_FILE_PATH), top(IDC_PROGRESS));
  EXPECT_LT(top(IDC_PROGRESS), top(IDC_CHIP_INFO));
  EXPECT_LT(top(IDC_CHIP_INFO), top(IDC_COM_GROUP));
  EXPECT_LT(top(IDC_COM_GROUP), top(IDC_STATUS));
  const QRect group = win->Control(IDC_COM_GROUP)->geometry();
  for (int id : {IDC_PORT, IDC_BAUD, IDC_PARITY, IDC_STOPBITS, IDC_COM_LABEL, IDC_BAUD_LABEL,
                 IDC_PARITY_LABEL, IDC_STOPBITS_LABEL, IDC_UPDATE})
    EXPECT_TRUE(group.contains(win->Control(id)->geometry())) << id;
  // Tab goes through the controls in template order.
  std::vector<int> tabOrder, wanted;
  for (size_t i = 0; i < t.count; ++i)
    if (t.controls[i].style & WS_TABSTOP) wanted.push_back(t.controls[i].id);
  QWidget* w = win->nextInFocusChain();
  // The focus chain is a ring through all the widgets of the window, so the walk ends when it
  // comes back to win.
  for (; w != win; w = w->nextInFocusChain()) {
    const int id = win->ControlId(w);
    // The chain also holds inner widgets, such as the edit field of a combo box. Only the widget
    // that stands for the control itself counts, once, and only if Tab can reach it.
    if (id != 0 && (w->focusPolicy() & Qt::TabFocus) && w == win->Control(id) &&
        std::find(tabOrder.begin(), tabOrder.end(), id) == tabOrder.end())
      tabOrder.push_back(id);
  }
  EXPECT_EQ(tabOrder, wanted);
  // The frame lies beneath the controls in it, so clicks reach them.
  EXPECT_EQ(win->childAt(win->Control(IDC_UPDATE)->geometry().center()), win->Control(IDC_UPDATE));
}

TEST_F(QtWindowTest, StatusLineIsBlueTheOtherLinesKeepTheirColour) {
  const QColor blue(0, 0, 255);
  // The Active group is named so that the answer does not depend on whether the window is active
  // at the moment.
  auto textColour = [&](int id) { return Widget<QLineEdit>(id)->palette().color(QPalette::Active, QPalette::Text); };
  EXPECT_EQ(textColour(IDC_STATUS), blue);
  EXPECT_NE(textColour(IDC_FILE_PATH), blue);
  EXPECT_EQ(textColour(IDC_FILE_PATH), win->palette().color(QPalette::Active, QPalette::Text));
  EXPECT_EQ(textColour(IDC_CHIP_INFO), textColour(IDC_FILE_PATH));
}

// The window cannot be resized: a status text wider than its line would be
// cut off mid-word. Each, with its widest values, in both languages, measured
// with the line's own font.
TEST_F(QtWindowTest, EveryStatusTextFitsTheStatusLine) {
  auto* line = Widget<QLineEdit>(IDC_STATUS);
  ASSERT_NE(line, nullptr);
  // What the line can show: its width less the frame and Qt's own text margins.
  const int frame = line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, line);
  // With a contents width of 300, a frame of 2 and no text margins, the room is 300 - 4 - 4 = 292
  // pixels.
  const int room = line->contentsRect().width() - 2 * frame - line->textMargins().left() -
                   line->textMargins().right() - 4;
  for (txt::Lang lang : {txt::Lang::Zh, txt::Lang::En}) {
    txt::SetLanguage(lang);
    for (const std::string& text : WidestStatusTexts()) {
      // The text goes in through the model, and the widget's own copy is then measured, so
      // whatever the line really shows is what has to fit.
      dlg->GetDlgItem(IDC_STATUS)->SetWindowText(text);
      EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()), room)
          << (lang == txt::Lang::Zh ? "zh: " : "en: ") << text;
    }
  }
  // The language setting outlasts this test, so Chinese is put back for the tests that run after
  // it.
  txt::SetLanguage(txt::Lang::Zh);
}

TEST_F(QtWindowTest, ListsShowTheModelsEntriesInTheirOrder) {
  struct List {
    int id;
    CComboBox* model;
  };
  for (const List& l : {List{IDC_PORT, &dlg->m_portCombo}, List{IDC_BAUD, &dlg->m_baudCombo},
                        List{IDC_PARITY, &dlg->m_parityCombo}, List{IDC_STOPBITS, &dlg->m_stopBitsCombo}}) {
    SCOPED_TRACE(l.id);
    auto* c = Widget<QComboBox>(l.id);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isEditable());
    ASSERT_EQ(c->count(), l.model->GetCount());
    for (int i = 0; i < c->count(); ++i) EXPECT_EQ(c->itemText(i).toStdString(), l.model->ItemText(i));
    // With nothing selected the two sides still agree: Qt's index is then -1, which is also the
    // value of CB_ERR.
    EXPECT_EQ(c->currentIndex(), l.model->GetCurSel());
  }
  // Entries keep the order they were put in, though the template asks for a sorted list.
  auto* port = Widget<QComboBox>(IDC_PORT);
  const int before = port->count();
  // An index of -1 appends. Adding "zz-last" before "aa-after" shows that no sorting takes place,
  // because a sorted list would swap them.
  dlg->m_portCombo.InsertString(-1, "zz-last");
  dlg->m_portCombo.InsertString(-1, "aa-after");
  ASSERT_EQ(port->count(), before + 2);
  EXPECT_EQ(port->itemText(before), Q("zz-last"));
  EXPECT_EQ(port->itemText(before + 1), Q("aa-after"));
  // The selection is set on the model and read back from both sides, so an index that is off by
  // one on either would show.
  dlg->m_portCombo.SetCurSel(before + 1);
  EXPECT_EQ(port->currentIndex(), before + 1);
  EXPECT_EQ(port->currentText(), Q("aa-after"));
  EXPECT_EQ(dlg->m_portCombo.GetCurSel(), before + 1);
}

TEST_F(QtWindowTest, ModelChangesShowAtOnce) {
  dlg->SetWindowText("new caption");
  EXPECT_EQ(win->windowTitle(), Q("new caption"));

  dlg->GetDlgItem(IDC_STATUS)->SetWindowText(txt::kStarting);
  EXPECT_EQ(Widget<QLineEdit>(IDC_STATUS)->text(), Q(txt::kStarting));
  // A long path is shown from its start.
  const std::string path = "/a/very/long/path/" + std::string(300, 'x') + "/firmware.hex";
  dlg->GetDlgItem(IDC_FILE_PATH)->SetWindowText(path);
  EXPECT_EQ(Widget<QLineEdit>(IDC_FILE_PATH)->text().toStdString(), path);
  // QLineEdit leaves the cursor at the end of a new text and scrolls to it, so position 0 is what
  // keeps the start of the path in view.
  EXPECT_EQ(Widget<QLineEdit>(IDC_FILE_PATH)->cursorPosition(), 0);
  // The read-only lines hold more than they show: the whole text is the tooltip.
  EXPECT_EQ(Widget<QLineEdit>(IDC_FILE_PATH)->toolTip().toStdString(), path);
  EXPECT_EQ(Widget<QLineEdit>(IDC_STATUS)->toolTip(), Q(txt::kStarting));
  dlg->GetDlgItem(IDC_STATUS)->SetWindowText(txt::kPortLost);
  EXPECT_EQ(Widget<QLineEdit>(IDC_STATUS)->toolTip(), Q(txt::kPortLost));

  dlg->GetDlgItem(IDC_UPDATE)->SetWindowText(txt::kCaptionClose);
  EXPECT_EQ(Widget<QPushButton>(IDC_UPDATE)->text(), Q("Close"));
  for (int id : {IDC_PORT, IDC_LOAD}) {
    dlg->GetDlgItem(id)->EnableWindow(FALSE);
    EXPECT_FALSE(win->Control(id)->isEnabled());
    dlg->GetDlgItem(id)->EnableWindow(TRUE);
    EXPECT_TRUE(win->Control(id)->isEnabled());
  }

  auto* bar = Widget<QProgressBar>(IDC_PROGRESS);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
  // SetPos takes an absolute position and StepIt adds one step, here 1, so 42 becomes 43.
  dlg->m_progress.SetPos(42);
  EXPECT_EQ(bar->value(), 42);
  dlg->m_progress.StepIt();
  EXPECT_EQ(bar->value(), 43);
  dlg->m_progress.SetRange32(0, 8);
  dlg->m_progress.SetPos(12);  // past the end: drawn full, as the native bar clamps
  EXPECT_EQ(bar->maximum(), 8);
  EXPECT_EQ(bar->value(), 8);
  dlg->m_progress.SetRange32(0, 0);  // an empty range draws an empty bar, not a busy one
  // QProgressBar takes a minimum and maximum of 0 as its busy animation, so the widget must be
  // given a range that is not empty, with the value at its low end.
  EXPECT_LT(bar->minimum(), bar->maximum());
  EXPECT_EQ(bar->value(), bar->minimum());

  // A run's rate and time left replace the bare percentage while it gives them.
  dlg->m_progress.SetRange32(0, 100);
  dlg->m_progress.SetPos(54);
  const std::string pace = "54% \u00b7 11.2 KiB/s \u00b7 0:03";
  // The bar's window text overrides what it draws; an empty text brings the percentage back, which
  // for 54 in the range 0 to 100 is "54%".
  dlg->m_progress.SetWindowText(pace);
  EXPECT_EQ(bar->text().toStdString(), pace);
  dlg->m_progress.SetWindowText("");
  EXPECT_EQ(bar->text(), Q("54%"));
}

TEST_F(QtWindowTest, AChoiceMadeOnTheWidgetIsWhatGetCurSelReturns) {
  // The list can only drop down, and the focus only be taken, in a window that is shown.
  win->show();
  auto* baud = Widget<QComboBox>(IDC_BAUD);
  ASSERT_EQ(dlg->m_baudCombo.GetCurSel(), BAUD_DEFAULT_INDEX);

  // By keyboard: one entry up.
  Press(baud->lineEdit(), Qt::Key_Up);
  // Moving up lowers the index by one, so this needs a default baud rate that is not the first
  // entry.
  EXPECT_EQ(baud->currentIndex(), BAUD_DEFAULT_INDEX - 1);
  EXPECT_EQ(dlg->m_baudCombo.GetCurSel(), BAUD_DEFAULT_INDEX - 1);
  EXPECT_EQ(dlg->m_baudCombo.GetWindowText(), g_baudTexts[BAUD_DEFAULT_INDEX - 1]);

  // From the dropped-down list: the third parity, chosen with Enter.
  auto* parity = Widget<QComboBox>(IDC_PARITY);
  parity->showPopup();
  QAbstractItemView* view = parity->view();
  ASSERT_TRUE(view->isVisible());
  // Setting the current index only highlights row 2 in the view. The choice is made by the Enter
  // key that follows, and the model must not need any other signal.
  view->setCurrentIndex(view->model()->index(2, 0));
  Press(view, Qt::Key_Return);
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(dlg->m_parityCombo.GetCurSel(), 2);
  EXPECT_EQ(parity->currentText(), Q(g_parityTexts[2]));
  // The list's Enter chose an entry; it did not reach the window.
  EXPECT_FALSE(dlg->Ended());

  // Typing in the edit field leaves the list without a selection, as the native box
  // does; choosing from the list again selects.
  auto* stop = Widget<QComboBox>(IDC_STOPBITS);
  stop->lineEdit()->setFocus();
  Press(stop->lineEdit(), Qt::Key_5, QStringLiteral("5"));
  // The digit lands behind the text of entry 0, which matches no selection any more, though the
  // model's window text follows the edit field.
  EXPECT_EQ(stop->lineEdit()->text(), Q(g_stopBitsTexts[0]) + QStringLiteral("5"));
  EXPECT_EQ(dlg->m_stopBitsCombo.GetWindowText(), stop->lineEdit()->text().toStdString());
  EXPECT_EQ(dlg->m_stopBitsCombo.GetCurSel(), CB_ERR);
  Press(stop->lineEdit(), Qt::Key_Down);
  // Down lands on entry 1, not 0: the widget steps on from entry 0, chosen before the typing, even
  // though the model reported no selection.
  EXPECT_EQ(dlg->m_stopBitsCombo.GetCurSel(), 1);
  EXPECT_EQ(stop->currentText(), Q(g_stopBitsTexts[1]));
  win->hide();
}

// ---------------------------------------------------------------- modal runs

class QtModalTest : public ::testing::Test {
 protected:
  void TearDown() override { g_commLink.Close(); }
  // Runs the window modally while the script acts on it; returns DoModal's result.
  int RunWith(Script& script) {
    // DoModal blocks until the window ends, so the script must be started first; its timers then
    // fire inside the modal loop.
    script.Start();
    const int r = dlg.DoModal();
    // A window that ends too early makes DoModal return with steps left over, which this turns
    // into a failure.
    EXPECT_TRUE(script.Finished());
    return r;
  }
  // The main window's modal loop is running and the window is up.
  std::function<bool()> Up() {
    // The condition is evaluated anew at each poll, since the window does not exist until DoModal
    // makes it. It is false while another modal window lies on top, so it also serves to wait
    // until the About box has gone.
    return [this] { return qtest::WindowOf(dlg) != nullptr && qtest::WindowOf(dlg)->isVisible() &&
                           Script::ActiveModal() == qtest::WindowOf(dlg); };
  }
  QWidget* W(int id) { return qtest::WindowOf(dlg)->Control(id); }

  // Not created in advance: DoModal builds the window and takes it down again, so WindowOf(dlg)
  // gives a window only during the run.
  CQuillonDlg dlg;
};

TEST_F(QtModalTest, EnterChangesNothingWhereverTheFocusIs) {
  bool foreign = false;
  std::string updateBefore;
  Script s;
  s.Then("window up", Up(), [&] {
    updateBefore = dlg.GetDlgItem(IDC_UPDATE)->GetWindowText();
    // A file dialog or a box would mean Enter pressed a button: note it and close it.
    auto* watch = new QTimer(qtest::WindowOf(dlg));
    QObject::connect(watch, &QTimer::timeout, [&] {
      if (QWidget* m = Script::ActiveModal(); m != nullptr && m != qtest::WindowOf(dlg)) {
        foreign = true;
        m->close();
      }
    });
    watch->start(5);
    for (int id : {IDC_UPDATE, IDC_LOAD, IDCANCEL, IDC_PORT, IDC_BAUD, IDC_FILE_PATH, IDC_STATUS}) {
      QWidget* target = W(id);
      // Within an editable combo box the keys go to its edit field, so that is the widget to focus
      // and press.
      if (auto* c = qobject_cast<QComboBox*>(target)) target = c->lineEdit();
      target->setFocus();
      // Qt tells the main Enter key (Key_Return) from the one on the keypad (Key_Enter), so both
      // are tried.
      Press(target, Qt::Key_Return);
      Press(target, Qt::Key_Enter);
      EXPECT_FALSE(dlg.Ended()) << id;
    }
    watch->stop();
  });
  // The checks are a step of their own so that the event loop turns once more and anything the
  // keys had queued has taken effect.
  s.Then("still open", [] { return true; }, [&] {
    EXPECT_FALSE(foreign);
    EXPECT_FALSE(dlg.Ended());
    EXPECT_TRUE(qtest::WindowOf(dlg)->isVisible());
    EXPECT_EQ(dlg.GetDlgItem(IDC_UPDATE)->GetWindowText(), updateBefore);
    EXPECT_FALSE(dlg.Running());
    // Something has to end the window in the last step, or DoModal would not return.
    Press(W(IDC_UPDATE), Qt::Key_Escape);
  });
  EXPECT_EQ(RunWith(s), IDCANCEL);
}

// One way to end the window. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct EndCase {
  const char* name;
  std::function<void(CQuillonDlg&)> end;
};

class QtEndTest : public QtModalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(QtEndTest, EndsTheWindowWithCancel) {
  Script s;
  s.Then("window up", Up(), [&] { GetParam().end(dlg); });
  EXPECT_EQ(RunWith(s), IDCANCEL);
  // By the time DoModal returns the window must be gone, both for the model and for the backend.
  EXPECT_FALSE(dlg.IsOpen());
  EXPECT_EQ(qtest::WindowOf(dlg), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QtEndTest,
    ::testing::Values(
        EndCase{"Esc", [](CQuillonDlg& d) { Press(qtest::WindowOf(d)->Control(IDC_PORT), Qt::Key_Escape); }},
        EndCase{"CloseBox", [](CQuillonDlg& d) { qtest::WindowOf(d)->close(); }},
        EndCase{"ExitButton",
                [](CQuillonDlg& d) { qobject_cast<QPushButton*>(qtest::WindowOf(d)->Control(IDCANCEL))->click(); }}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

TEST_F(QtModalTest, ContextMenuOpensTheAboutBoxWhichEndsEveryWay) {
  // The About box ends by its OK button, Enter, Esc and its close box.
  const std::function<void(DialogWindow*)> enders[] = {
      [](DialogWindow* a) { qobject_cast<QPushButton*>(a->Control(IDOK))->click(); },
      [](DialogWindow* a) { Press(a->Control(IDOK), Qt::Key_Return); },
      [](DialogWindow* a) { Press(a->Control(IDOK), Qt::Key_Escape); },
      [](DialogWindow* a) { a->close(); },
  };
  Script s;
  // Each round queues three steps, so the four ways make twelve, followed by the closing step. A
  // round can start only after the previous About box has closed, as Up() requires.
  for (const auto& end : enders) {
    s.Then("window up", Up(), [&] {
      // A right click on the settings group's frame is a click on the window's background.
      QWidget* group = W(IDC_COM_GROUP);
      // Three pixels in from the right edge, halfway down: in a group of 200 by 100 this is (196,
      // 50), as topRight() has x = 199.
      const QPoint at = group->rect().topRight() + QPoint(-3, group->height() / 2);
      QContextMenuEvent e(QContextMenuEvent::Mouse, at, group->mapToGlobal(at));
      QCoreApplication::sendEvent(group, &e);
    });
    s.Then("menu", [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, [] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      const QList<QAction*> items = menu->actions();
      // Stops here on a shorter menu, because the next line indexes the last item but one.
      ASSERT_GE(items.size(), 2);
      EXPECT_TRUE(items[items.size() - 2]->isSeparator());
      QAction* about = items.back();
      EXPECT_EQ(about->text(), Q(txt::kAboutMenu));
      // Enter triggers the active item, so the last one is made active first, as the arrow keys
      // would do.
      menu->setActiveAction(about);
      Press(menu, Qt::Key_Return);
    });
    // The steps run in RunWith, after this loop has finished, so the round's own way of ending is
    // copied into the step.
    s.OnModal<DialogWindow>("about box", [&, end](DialogWindow* about) {
      ASSERT_NE(about, qtest::WindowOf(dlg));
      ASSERT_NE(about->Model(), nullptr);
      EXPECT_EQ(about->Model()->Template()->id, IDD_ABOUTBOX);
      EXPECT_EQ(about->windowTitle(), Q(txt::kAboutCaption));
      EXPECT_EQ(qobject_cast<QLabel*>(about->Control(IDC_ABOUT_VERSION))->text(), Q(txt::kAboutVersion));
      EXPECT_EQ(qobject_cast<QLabel*>(about->Control(IDC_ABOUT_NOTICE))->text(), Q(txt::kAboutNotice));
      EXPECT_EQ(qobject_cast<QPushButton*>(about->Control(IDOK))->text(), Q(txt::kAboutOk));
      EXPECT_FALSE(qobject_cast<QLabel*>(about->Control(IDC_ABOUT_ICON))->pixmap().isNull());
      end(about);
    });
  }
  s.Then("back in the window", Up(), [&] {
    EXPECT_FALSE(dlg.Ended());
    EXPECT_FALSE(qtest::WindowOf(dlg)->windowIcon().isNull());
    Press(W(IDC_UPDATE), Qt::Key_Escape);
  });
  EXPECT_EQ(RunWith(s), IDCANCEL);
}

TEST_F(QtModalTest, ContextMenuClosedWithoutAChoiceDoesNothing) {
  Script s;
  s.Then("window up", Up(), [&] {
    QWidget* w = qtest::WindowOf(dlg);
    // This is the request made with the menu key; it goes to the window itself, where the mouse
    // case above goes to a control.
    QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(w, &e);
  });
  s.Then("menu", [] { return QApplication::activePopupWidget() != nullptr; },
         [] { Press(QApplication::activePopupWidget(), Qt::Key_Escape); });
  // Up() holds only while the main window is the topmost modal one, so reaching this step already
  // shows that no About box opened.
  s.Then("no about box", Up(), [&] {
    EXPECT_FALSE(dlg.Ended());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    qtest::WindowOf(dlg)->close();
  });
  EXPECT_EQ(RunWith(s), IDCANCEL);
}

}  // namespace

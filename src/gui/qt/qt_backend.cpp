/*
 * Shows the dialog framework's models as Qt windows and carries the user's answers back to them.
 * DialogCreated stores a DialogWindow in the model's backend pointer and DialogDestroyed clears
 * it; the calls between find the window through that pointer. Running modal dialogs are stacked in
 * m_modal, and the innermost one still alive becomes the parent of new dialogs and boxes. Install
 * has to run first, since the windows need the application it creates; Uninstall unhooks the queue
 * and the framework before it deletes the backend and then the application.
 */
#include "gui/qt/qt_backend.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gui/qt/dialog_window.h"

namespace gui::qt {

namespace {

DialogWindow* WindowOf(const CDialog* dlg) {
  // The cast holds because DialogCreated stores exactly a DialogWindow pointer. Null comes back
  // for a null dialog and after DialogDestroyed, so callers must check.
  return dlg ? static_cast<DialogWindow*>(dlg->BackendData()) : nullptr;
}

CDialog* DialogOf(CWnd* w) { return w ? w->Dialog() : nullptr; }

// Enter and Esc reach the dialog's model before any widget sees them, as the
// dialog's message loop hands keys to PreTranslateMessage first.
class KeyRouter : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    // The filter sits on the application and so sees events for objects that are no widgets; those
    // pass. Keys in a message box pass too, since its top window is no DialogWindow.
    auto* w = qobject_cast<QWidget*>(obj);
    if (w == nullptr) return false;
    auto* dw = qobject_cast<DialogWindow*>(w->window());
    return dw != nullptr && dw->RouteKey(static_cast<QKeyEvent*>(e)->key(), w);
  }
};

class QtBackend : public Backend {
 public:
  void DialogCreated(CDialog& dlg) override {
    auto* w = new DialogWindow(dlg, Top());
    dlg.SetBackendData(w);
  }

  void DialogDestroyed(CDialog& dlg) override {
    DialogWindow* w = WindowOf(&dlg);
    // Cleared before the window is torn down, so a change the model reports meanwhile finds no
    // window and is dropped.
    dlg.SetBackendData(nullptr);
    if (w == nullptr) return;
    w->Detach();
    w->hide();
    if (w->Busy()) w->deleteLater();  // a call from it into the model is still on the stack
    else delete w;
  }

  void ControlChanged(CWnd& control, Change what) override {
    if (DialogWindow* w = WindowOf(DialogOf(&control))) w->Sync(control, what);
  }

  void RunModal(CDialog& dlg) override {
    DialogWindow* w = WindowOf(&dlg);
    if (w == nullptr) {
      // With no window there is no Qt dialog to run: the queue alone is served until a handler
      // ends the dialog, and the Notify in EndModal wakes this wait.
      MessageQueue::Instance().ServeUntil([&] { return dlg.Ended(); });
      return;
    }
    // Nested dialogs end in reverse order, so pop_back removes this entry. It is a QPointer: a
    // window deleted while its loop runs leaves a null, which Top skips.
    m_modal.push_back(w);
    w->RunModal();
    m_modal.pop_back();
  }

  void EndModal(CDialog& dlg) override {
    if (DialogWindow* w = WindowOf(&dlg)) w->EndModal();
    MessageQueue::Instance().Notify();
  }

  int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                     UINT type) override {
    QMessageBox box(ParentFor(owner));
    box.setWindowTitle(FromStd(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(FromStd(text));
    switch (type & MB_ICONMASK) {
      case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
      case 0x20: box.setIcon(QMessageBox::Question); break;
      case 0x40: box.setIcon(QMessageBox::Information); break;
      default: box.setIcon(QMessageBox::NoIcon); break;
    }
    if ((type & MB_TYPEMASK) == MB_YESNO) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton((type & MB_DEFBUTTON2) ? QMessageBox::No : QMessageBox::Yes);
      // Esc and the close box count as No, so dismissing the question never returns IDYES.
      box.setEscapeButton(QMessageBox::No);
      return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    return IDOK;
  }

  bool ShowFileDialog(CFileDialog& fd, std::string& path) override {
    QFileDialog d(ParentFor(fd.m_parent), FromStd(fd.m_title));
    d.setAcceptMode(QFileDialog::AcceptOpen);
    d.setFileMode(QFileDialog::ExistingFile);
    const QString initialDir = FromStd(fd.m_initialDir);
    if (!initialDir.isEmpty() && QDir(initialDir).exists()) d.setDirectory(initialDir);
    const QStringList filters = ConvertFilter(fd.m_filter);
    if (!filters.isEmpty()) d.setNameFilters(filters);
    const QString name = FromStd(fd.m_fileName);
    const bool wildcard = name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
    // The name must equal one whole pattern: "Text (*.a *.b)" is cut after its last bracket to
    // "*.a *.b)", loses the ")" and splits into "*.a" and "*.b", so "*.b" selects it and "*" does
    // not.
    if (wildcard) {
      // A pattern for a name picks the list's filter instead of filling the name box.
      for (const QString& f : filters)
        if (f.section(QLatin1Char('('), -1).chopped(1).split(QLatin1Char(' ')).contains(name)) {
          d.selectNameFilter(f);
          break;
        }
    } else if (!name.isEmpty()) {
      d.selectFile(name);
    }
    const QString ext = FromStd(fd.m_defExt);
    if (!ext.isEmpty() && !ext.contains(QLatin1Char('*')) && !ext.contains(QLatin1Char('?')))
      d.setDefaultSuffix(ext);
    // Cancelling leaves path as the caller set it.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    path = d.selectedFiles().front().toUtf8().toStdString();
    return true;
  }

  UINT ShowMenu(CDialog& dlg, const CMenu& menu, int x, int y) override {
    QMenu m(WindowOf(&dlg));
    for (const MenuItem& item : menu.Items()) {
      if (item.flags & MF_SEPARATOR) {
        m.addSeparator();
      } else {
        QAction* a = m.addAction(FromStd(item.text));
        a->setData(item.id);
      }
    }
    QAction* chosen = m.exec(QPoint(x, y));
    // A menu closed without a choice gives 0, so an item with id 0 could not be told from a
    // dismissal.
    return chosen ? chosen->data().toUInt() : 0;
  }

  void Alert() override { QApplication::beep(); }

  KeyRouter router;

 private:
  // The window new dialogs and boxes belong to: the innermost modal dialog.
  QWidget* Top() const {
    for (auto it = m_modal.rbegin(); it != m_modal.rend(); ++it)
      if (*it) return *it;
    return nullptr;
  }
  QWidget* ParentFor(CWnd* owner) const {
    if (DialogWindow* w = WindowOf(DialogOf(owner))) return w;
    return Top();
  }

  std::vector<QPointer<DialogWindow>> m_modal;
};

QApplication* g_app = nullptr;
QtBackend* g_backend = nullptr;
QTranslator* g_translator = nullptr;

}  // namespace

void Install(int& argc, char** argv) {
  if (g_app != nullptr) return;
  g_app = new QApplication(argc, argv);
  // Windows come and go with the dialogs' models, not with Qt's last-window rule.
  QApplication::setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));
  g_backend = new QtBackend;
  g_app->installEventFilter(&g_backend->router);
  SetBackend(g_backend);
  // A message sent from another thread wakes the Qt loop, which serves it.
  MessageQueue::Instance().SetWakeHook([] {
    // The hook runs on the thread that sent or posted, where Drain would do nothing; queuing the
    // call on the application moves it to the Qt thread. Several wakes may queue several Drains,
    // and the late ones find the queue empty.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { MessageQueue::Instance().Drain(); }, Qt::QueuedConnection);
  });
}

void Uninstall() {
  if (g_app == nullptr) return;
  delete g_translator;
  g_translator = nullptr;
  // The hook goes before the application it posts to, and the backend is unset before it is
  // deleted.
  MessageQueue::Instance().SetWakeHook(nullptr);
  SetBackend(nullptr);
  g_app->removeEventFilter(&g_backend->router);
  delete g_backend;
  g_backend = nullptr;
  delete g_app;
  g_app = nullptr;
}

bool UseSystemTranslations(const std::string& locale) {
  if (g_app == nullptr) return false;
  // The old translator goes first, so a failed load below leaves Qt's texts in English, not in the
  // previous language.
  if (g_translator != nullptr) {
    QCoreApplication::removeTranslator(g_translator);
    delete g_translator;
    g_translator = nullptr;
  }
  const QLocale wanted(FromStd(locale));
  if (wanted.language() == QLocale::English) return true;  // Qt's own language
  auto* t = new QTranslator;
  if (!t->load(wanted, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  g_translator = t;
  return true;
}

bool SaveIconPng(HICON handle, const std::string& path) {
  const IconResource* icon = IconOf(handle);
  if (icon == nullptr || icon->argb == nullptr || icon->size <= 0) return false;
  // The image borrows the icon's pixels without copying them, so they must stay valid until save
  // returns. A row is size * 4 bytes: 128 for a 32-pixel icon.
  QImage img(reinterpret_cast<const uchar*>(icon->argb), icon->size, icon->size, icon->size * 4,
             QImage::Format_ARGB32);
  return img.save(FromStd(path), "PNG");
}

}  // namespace gui::qt

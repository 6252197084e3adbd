// One dialog on screen: a QDialog whose widgets are placed from the dialog's
// template and mirror the framework's model of each control.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QStringList>
#include <map>
#include <string>

#include "gui/afx.h"
#include "gui/dialog_template.h"

class QEventLoop;

namespace gui::qt {

// What one horizontal and one vertical dialog unit measure: a quarter of the
// font's average character width and an eighth of its height.
struct BaseUnits {
  int x = 0;  // average character width, pixels
  int y = 0;  // character height, pixels
  QRect ToPixels(int x0, int y0, int w, int h) const;
};
BaseUnits MeasureBaseUnits(const QFont& font);

// The template's font when it is installed, else the Chinese font that
// fontconfig picks for it, at the template's point size.
QFont DialogFont(const DialogTemplate& t);

// The framework's UTF-8 strings and Qt's.
inline QString FromStd(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ToStd(const QString& s) { return s.toUtf8().toStdString(); }

// "Name (*.a)|*.a|Other|*.b;*.c||" as Qt's name filters.
QStringList ConvertFilter(const std::string& filter);

QIcon ToIcon(HICON big, HICON small = nullptr);
QColor ToColor(COLORREF c);

class DialogWindow : public QDialog {
  Q_OBJECT

 public:
  DialogWindow(CDialog& dlg, QWidget* parent);
  ~DialogWindow() override;

  CDialog* Model() const { return m_dlg; }
  // The model is going away: no more calls into it.
  void Detach();
  // True while a call from this window into the model is under way.
  bool Busy() const { return m_busy > 0; }

  QWidget* Control(int id) const;
  // The id of the control that holds w (a widget or one of its parts); 0 if none.
  int ControlId(const QWidget* w) const;
  const BaseUnits& Units() const { return m_units; }

  // Mirrors one change of the model on the widget.
  void Sync(CWnd& c, Change what);
  // Shows the dialog and runs its loop until the model says it has ended.
  void RunModal();
  void EndModal();
  // Takes the icons the model was given.
  void ApplyIcons();

  // A key press on this dialog: goes to the model; true when it was one of its keys.
  bool RouteKey(int key, QWidget* receiver);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  // Files from a file manager, for a model that accepts them.
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  // A dialog that may be resized lays its controls out again at the new size.
  void resizeEvent(QResizeEvent* e) override;

 public slots:
  // Whatever would reject the QDialog asks the model to close instead.
  void reject() override;

 private:
  // Counts the calls into the model under way, so the window is not deleted under them.
  struct Call {
    explicit Call(DialogWindow* w) : m_w(w) { ++m_w->m_busy; }
    ~Call() { --m_w->m_busy; }
    DialogWindow* m_w;
  };

  QWidget* MakeControl(const ControlTemplate& t);
  void SyncAll(CWnd& c);
  // The template's rectangles stretched to the window's size.
  void LayOut();

  CDialog* m_dlg;
  BaseUnits m_units;
  std::map<int, QWidget*> m_controls;
  std::map<int, QPalette> m_defaultPalettes;
  std::map<int, QRect> m_placed;  // each control's rectangle at the template's size
  QSize m_templateSize;
  bool m_resizable = false;
  QEventLoop* m_loop = nullptr;
  int m_busy = 0;
};

}  // namespace gui::qt

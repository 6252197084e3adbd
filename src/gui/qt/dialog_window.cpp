#include "gui/qt/dialog_window.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QCloseEvent>
#include <QAbstractItemView>
#include <QComboBox>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <algorithm>

namespace gui::qt {

namespace {

constexpr char kIdProperty[] = "tarnwickControlId";
constexpr int kIconPixels = 32;


// Windows rounds dialog units to pixels this way (MulDiv).
int MulDiv(int v, int num, int den) { return v >= 0 ? (v * num + den / 2) / den : -((-v * num + den / 2) / den); }

// fontconfig's choice for a family, asked for Simplified Chinese: the family
// itself when it is installed, else the Chinese font the system prefers.
QString MatchChineseFamily(const char* family) {
  QString result;
  if (!FcInit()) return result;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult r = FcResultNoMatch;
  FcPattern* m = FcFontMatch(nullptr, p, &r);
  FcChar8* name = nullptr;
  if (m != nullptr && FcPatternGetString(m, FC_FAMILY, 0, &name) == FcResultMatch)
    result = QString::fromUtf8(reinterpret_cast<const char*>(name));
  if (m != nullptr) FcPatternDestroy(m);
  FcPatternDestroy(p);
  return result;
}

QString ResolveFamily(const char* wanted) {
  const QString w = QString::fromUtf8(wanted ? wanted : "");
  if (!w.isEmpty() && QFontDatabase::hasFamily(w)) return w;
  const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  QString match = MatchChineseFamily(wanted ? wanted : "");
  if (!match.isEmpty() && chinese.contains(match)) return match;
  return chinese.isEmpty() ? match : chinese.front();
}

int ComboItemHeight(const QFont& f) { return QFontMetrics(f).height() + 4; }

// The local files a drag carries, as UTF-8 paths; none for anything else.
std::vector<std::string> LocalFiles(const QMimeData* mime) {
  std::vector<std::string> files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) return {};
    files.push_back(ToStd(url.toLocalFile()));
  }
  return files;
}

// A tile: its back colour over the whole rectangle, its text centred and as
// large as the rectangle takes, so it can be read from across a room. The
// first line is the headline: it takes the upper part at its own size, the
// lines after it share the rest at a smaller one.
class TileLabel : public QWidget {
 public:
  explicit TileLabel(QWidget* parent) : QWidget(parent) {}
  void SetText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    update();
  }
  void SetColors(const QColor& text, const QColor& back) {
    m_fore = text;
    m_back = back;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), m_back.isValid() ? m_back : palette().color(QPalette::Window));
    p.setPen(m_fore.isValid() ? m_fore : palette().color(QPalette::WindowText));
    const int m = std::max(2, height() / 20);
    const QRect box = rect().adjusted(m, m, -m, -m);
    const qsizetype nl = m_text.indexOf(QLatin1Char('\n'));
    if (nl < 0) {
      Draw(p, box, m_text, box.height());
      return;
    }
    const QString rest = m_text.mid(nl + 1);
    const int lines = static_cast<int>(rest.count(QLatin1Char('\n'))) + 1;
    // The headline gets twice a line's height of the rest, up to half the tile.
    const int headH = std::min(box.height() / 2, box.height() * 2 / (lines + 2));
    const QRect head(box.left(), box.top(), box.width(), headH);
    const QRect body(box.left(), box.top() + headH, box.width(), box.height() - headH);
    const int headPx = Draw(p, head, m_text.left(nl), head.height());
    Draw(p, body, rest, headPx * 3 / 4);
  }

 private:
  // Draws text centred in box at the largest pixel size up to maxPx whose
  // wrapped lines fit; returns that size.
  int Draw(QPainter& p, const QRect& box, const QString& text, int maxPx) {
    QFont f = font();
    const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    int px = std::max(6, std::min(maxPx, box.height() / lines * 3 / 4));
    for (; px > 6; px = px * 9 / 10) {
      f.setPixelSize(px);
      const QRect need = QFontMetrics(f).boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, text);
      if (need.width() <= box.width() && need.height() <= box.height()) break;
    }
    f.setPixelSize(px);
    p.setFont(f);
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
    return px;
  }

  QString m_text;
  QColor m_fore;
  QColor m_back;
};

}  // namespace

QRect BaseUnits::ToPixels(int x0, int y0, int w, int h) const {
  const int l = MulDiv(x0, x, 4), t = MulDiv(y0, y, 8);
  const int r = MulDiv(x0 + w, x, 4), b = MulDiv(y0 + h, y, 8);
  return QRect(l, t, r - l, b - t);
}

BaseUnits MeasureBaseUnits(const QFont& font) {
  QFontMetrics fm(font);
  const int cx = fm.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  BaseUnits b;
  b.x = std::max(1, (cx / 26 + 1) / 2);
  b.y = std::max(1, fm.height());
  return b;
}

QFont DialogFont(const DialogTemplate& t) {
  static std::map<std::string, QString> families;
  const std::string key = t.fontName ? t.fontName : "";
  auto it = families.find(key);
  if (it == families.end()) it = families.emplace(key, ResolveFamily(t.fontName)).first;
  QFont f(it->second);
  f.setPointSize(t.pointSize > 0 ? t.pointSize : 9);
  f.setWeight(QFont::Normal);
  return f;
}

QStringList ConvertFilter(const std::string& filter) {
  QStringList out;
  const QStringList parts = FromStd(filter).split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString desc = parts[i].trimmed();
    if (desc.isEmpty()) break;  // "||" ends the list
    QStringList pats = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : pats) p = p.trimmed();
    pats.removeAll(QString());
    if (pats.isEmpty()) continue;
    const QString joined = pats.join(QLatin1Char(' '));
    // Qt reads the patterns from the last parentheses of the name.
    if (desc.endsWith(QLatin1Char(')')) &&
        desc.mid(desc.lastIndexOf(QLatin1Char('(')) + 1).chopped(1).simplified() == joined)
      out << desc;
    else
      out << desc + QStringLiteral(" (") + joined + QLatin1Char(')');
  }
  return out;
}

QColor ToColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

static QImage ToImage(HICON handle) {
  const IconResource* icon = IconOf(handle);
  if (icon == nullptr || icon->argb == nullptr || icon->size <= 0) return QImage();
  QImage img(reinterpret_cast<const uchar*>(icon->argb), icon->size, icon->size,
             icon->size * 4, QImage::Format_ARGB32);
  return img.copy();  // the resource's pixels stay where they are
}

QIcon ToIcon(HICON big, HICON small) {
  QIcon icon;
  for (HICON h : {big, small}) {
    QImage img = ToImage(h);
    if (!img.isNull()) icon.addPixmap(QPixmap::fromImage(img));
  }
  return icon;
}

// ---------------------------------------------------------------- DialogWindow

DialogWindow::DialogWindow(CDialog& dlg, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_dlg(&dlg) {
  const DialogTemplate& t = *dlg.Template();
  setFont(DialogFont(t));
  m_units = MeasureBaseUnits(font());
  m_templateSize = m_units.ToPixels(0, 0, t.w, t.h).size();
  m_resizable = (t.style & WS_THICKFRAME) != 0;
  if (m_resizable) {
    setWindowFlag(Qt::WindowMaximizeButtonHint, (t.style & WS_MAXIMIZEBOX) != 0);
    setMinimumSize(m_templateSize / 2);
    resize(m_templateSize);
  } else {
    setFixedSize(m_templateSize);
  }
  setSizeGripEnabled(false);
  setWindowTitle(FromStd(dlg.GetWindowText()));
  for (size_t i = 0; i < t.count; ++i) {
    const ControlTemplate& ct = t.controls[i];
    CWnd* model = dlg.GetDlgItem(ct.id);
    if (model == nullptr) continue;
    QWidget* w = MakeControl(ct);
    w->setProperty(kIdProperty, ct.id);
    m_placed.emplace(ct.id, w->geometry());
    if (!m_controls.emplace(ct.id, w).second) continue;  // a repeated id shows its template text
    m_defaultPalettes[ct.id] = w->palette();
    SyncAll(*model);
  }
  // Files dropped anywhere on the window go to the model: the edit fields
  // would take a dropped file's name as text.
  setAcceptDrops(true);
  for (auto& entry : m_controls) {
    entry.second->setAcceptDrops(false);
    if (auto* c = qobject_cast<QComboBox*>(entry.second))
      if (c->lineEdit() != nullptr) c->lineEdit()->setAcceptDrops(false);
  }
  // A group box only frames its neighbours: keep it beneath them so clicks reach them.
  for (auto& entry : m_controls)
    if (qobject_cast<QGroupBox*>(entry.second)) entry.second->lower();
}

DialogWindow::~DialogWindow() {
  if (m_dlg != nullptr && m_dlg->BackendData() == this) m_dlg->SetBackendData(nullptr);
}

void DialogWindow::Detach() {
  m_dlg = nullptr;
  if (m_loop != nullptr) m_loop->exit();
}

QWidget* DialogWindow::MakeControl(const ControlTemplate& t) {
  const QRect r = m_units.ToPixels(t.x, t.y, t.w, t.h);
  const int id = t.id;
  QWidget* w = nullptr;
  switch (t.kind) {
    case ControlKind::Button:
    case ControlKind::DefButton: {
      auto* b = new QPushButton(this);
      b->setAutoDefault(false);  // Enter goes to the model, never to Qt's default button
      b->setDefault(t.kind == ControlKind::DefButton || (t.style & BS_DEFPUSHBUTTON));
      connect(b, &QPushButton::clicked, this, [this, id] {
        if (m_dlg == nullptr) return;
        Call call(this);
        m_dlg->Click(id);
      });
      b->setGeometry(r);
      w = b;
      break;
    }
    case ControlKind::ComboBox: {
      auto* c = new QComboBox(this);
      c->setEditable(true);
      c->setInsertPolicy(QComboBox::NoInsert);  // the list holds what the program put in, in its order
      c->setDuplicatesEnabled(true);
      c->setCompleter(nullptr);
      // The template's height is the dropped-down list; the closed box is as tall as its font needs.
      const int closed = std::min(c->sizeHint().height(), r.height());
      c->setGeometry(r.x(), r.y(), r.width(), closed);
      c->setMaxVisibleItems(std::max(1, (r.height() - closed) / ComboItemHeight(font())));
      connect(c, QOverload<int>::of(&QComboBox::activated), this, [this, id](int index) {
        if (m_dlg == nullptr) return;
        if (auto* cb = dynamic_cast<CComboBox*>(m_dlg->GetDlgItem(id))) cb->UserChoose(index);
      });
      // Text typed into the edit field leaves the list without a selection, as in the native box.
      connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, id](const QString& text) {
        if (m_dlg == nullptr) return;
        if (auto* cb = dynamic_cast<CComboBox*>(m_dlg->GetDlgItem(id))) cb->UserType(ToStd(text));
      });
      w = c;
      break;
    }
    case ControlKind::Static: {
      auto* l = new QLabel(this);
      l->setTextFormat(Qt::PlainText);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      l->setGeometry(r);
      w = l;
      break;
    }
    case ControlKind::GroupBox: {
      auto* g = new QGroupBox(this);
      g->setGeometry(r);
      w = g;
      break;
    }
    case ControlKind::Edit: {
      auto* e = new QLineEdit(this);
      e->setReadOnly((t.style & ES_READONLY) != 0);
      e->setGeometry(r);
      w = e;
      break;
    }
    case ControlKind::Progress: {
      auto* p = new QProgressBar(this);
      // The percentage on the bar: where a run stands, readable at a glance.
      p->setTextVisible(true);
      p->setFormat(QStringLiteral("%p%"));
      p->setAlignment(Qt::AlignCenter);
      p->setGeometry(r);
      w = p;
      break;
    }
    case ControlKind::Icon: {
      auto* l = new QLabel(this);
      // An icon control takes the icon's size, whatever the template says.
      l->setGeometry(r.x(), r.y(), kIconPixels, kIconPixels);
      w = l;
      break;
    }
    case ControlKind::Tile: {
      auto* tile = new TileLabel(this);
      tile->setGeometry(r);
      w = tile;
      break;
    }
    case ControlKind::Dialog:
      w = new QWidget(this);
      w->setGeometry(r);
      break;
  }
  const bool focusable = t.kind == ControlKind::Button || t.kind == ControlKind::DefButton ||
                         t.kind == ControlKind::ComboBox || t.kind == ControlKind::Edit;
  if (focusable) w->setFocusPolicy((t.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
  else w->setFocusPolicy(Qt::NoFocus);
  return w;
}

QWidget* DialogWindow::Control(int id) const {
  auto it = m_controls.find(id);
  return it == m_controls.end() ? nullptr : it->second;
}

int DialogWindow::ControlId(const QWidget* w) const {
  for (; w != nullptr && w != this; w = w->parentWidget()) {
    QVariant v = w->property(kIdProperty);
    if (v.isValid()) return v.toInt();
  }
  return 0;
}

void DialogWindow::SyncAll(CWnd& c) {
  for (Change what : {Change::Text, Change::Enabled, Change::Items, Change::Selection, Change::Range,
                      Change::Position, Change::Colour})
    Sync(c, what);
}

void DialogWindow::Sync(CWnd& c, Change what) {
  if (c.Kind() == ControlKind::Dialog) {
    if (what == Change::Text) setWindowTitle(FromStd(c.GetWindowText()));
    else if (what == Change::Enabled) setEnabled(c.IsWindowEnabled() != FALSE);
    return;
  }
  QWidget* w = Control(c.GetDlgCtrlID());
  if (w == nullptr) return;
  switch (what) {
    case Change::Text: {
      const QString text = FromStd(c.GetWindowText());
      if (auto* b = qobject_cast<QPushButton*>(w)) b->setText(text);
      else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(text);
      else if (auto* cb = qobject_cast<QComboBox*>(w)) cb->setEditText(text);
      else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
        e->setCursorPosition(0);  // a new text is shown from its start
        // A read-only line (the path, the status) may hold more than it shows.
        if (e->isReadOnly()) e->setToolTip(text);
      } else if (c.Kind() == ControlKind::Tile) {
        static_cast<TileLabel*>(w)->SetText(text);
      } else if (auto* l = qobject_cast<QLabel*>(w)) {
        if (c.Kind() != ControlKind::Icon) l->setText(text);
      } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        // A bar with text of its own (rate, time left) shows it instead of the bare percentage.
        bar->setFormat(text.isEmpty() ? QStringLiteral("%p%") : text);
      }
      break;
    }
    case Change::Enabled:
      w->setEnabled(c.IsWindowEnabled() != FALSE);
      break;
    case Change::Items:
    case Change::Selection: {
      auto* combo = qobject_cast<QComboBox*>(w);
      auto* model = dynamic_cast<CComboBox*>(&c);
      if (combo == nullptr || model == nullptr) break;
      QSignalBlocker block(combo);
      if (what == Change::Items) {
        combo->clear();
        // The open list is as wide as its longest entry, however narrow the box.
        const QFontMetrics fm(combo->font());
        int widest = combo->width();
        for (int i = 0; i < model->GetCount(); ++i) {
          const QString text = FromStd(model->ItemText(i));
          const QString note = FromStd(model->ItemNote(i));
          combo->addItem(text);
          combo->setItemData(i, note.isEmpty() ? text : text + QStringLiteral("\n") + note,
                             Qt::ToolTipRole);
          widest = std::max(widest, fm.horizontalAdvance(text) + 3 * fm.averageCharWidth() +
                                        combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        }
        combo->view()->setMinimumWidth(widest);
      }
      combo->setCurrentIndex(model->GetCurSel());
      // A long name shows its end (ttyUSB0), where names differ; the whole
      // name and what the system says of the port are in the tooltip.
      if (combo->lineEdit() != nullptr) combo->lineEdit()->end(false);
      combo->setToolTip(combo->currentIndex() >= 0
                            ? combo->itemData(combo->currentIndex(), Qt::ToolTipRole).toString()
                            : QString());
      if (model->GetCurSel() == CB_ERR && what == Change::Items)
        combo->setEditText(FromStd(model->GetWindowText()));  // a typed text survives new entries
      break;
    }
    case Change::Range:
    case Change::Position: {
      auto* bar = qobject_cast<QProgressBar*>(w);
      auto* model = dynamic_cast<CProgressCtrl*>(&c);
      if (bar == nullptr || model == nullptr) break;
      int lo = 0, hi = 0;
      model->GetRange(lo, hi);
      if (hi > lo) {
        bar->setRange(lo, hi);
        bar->setValue(model->GetPos());  // the model keeps it within the range
      } else {
        bar->setRange(0, 1);  // an empty range: Qt would draw a busy bar, Windows draws nothing
        bar->setValue(0);
      }
      break;
    }
    case Change::Colour: {
      if (c.Kind() == ControlKind::Tile) {
        static_cast<TileLabel*>(w)->SetColors(
            c.TextColor() == CLR_DEFAULT ? QColor() : ToColor(c.TextColor()),
            c.BackColor() == CLR_DEFAULT ? QColor() : ToColor(c.BackColor()));
        break;
      }
      QPalette p = m_defaultPalettes.count(c.GetDlgCtrlID()) ? m_defaultPalettes[c.GetDlgCtrlID()]
                                                            : w->palette();
      if (c.TextColor() != CLR_DEFAULT) {
        const QColor col = ToColor(c.TextColor());
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
          for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            p.setColor(g, role, col);
      }
      w->setPalette(p);
      break;
    }
  }
}

void DialogWindow::LayOut() {
  if (!m_resizable || m_templateSize.isEmpty()) return;
  const double sx = static_cast<double>(width()) / m_templateSize.width();
  const double sy = static_cast<double>(height()) / m_templateSize.height();
  for (const auto& [id, r] : m_placed) {
    QWidget* w = Control(id);
    if (w == nullptr) continue;
    const int l = static_cast<int>(r.left() * sx + 0.5), t = static_cast<int>(r.top() * sy + 0.5);
    const int rr = static_cast<int>((r.left() + r.width()) * sx + 0.5);
    const int b = static_cast<int>((r.top() + r.height()) * sy + 0.5);
    w->setGeometry(l, t, rr - l, b - t);
  }
}

void DialogWindow::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  LayOut();
}

void DialogWindow::ApplyIcons() {
  if (m_dlg == nullptr) return;
  HICON big = m_dlg->GetIcon(TRUE), small = m_dlg->GetIcon(FALSE);
  QIcon icon = ToIcon(big, small);
  if (!icon.isNull()) {
    setWindowIcon(icon);
    if (QApplication::windowIcon().isNull()) QApplication::setWindowIcon(icon);
  }
  // Icon controls show the program's icon.
  const QIcon program = icon.isNull() ? QApplication::windowIcon() : icon;
  for (auto& entry : m_controls) {
    CWnd* c = m_dlg->GetDlgItem(entry.first);
    if (c != nullptr && c->Kind() == ControlKind::Icon)
      if (auto* l = qobject_cast<QLabel*>(entry.second))
        l->setPixmap(program.pixmap(kIconPixels, kIconPixels));
  }
}

void DialogWindow::RunModal() {
  Call call(this);
  ApplyIcons();
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  QEventLoop loop;
  m_loop = &loop;
  while (m_dlg != nullptr && !m_dlg->Ended()) loop.exec(QEventLoop::DialogExec);
  m_loop = nullptr;
  hide();
}

void DialogWindow::EndModal() {
  if (m_loop != nullptr) m_loop->exit();
}

bool DialogWindow::RouteKey(int key, QWidget* receiver) {
  UINT vk = 0;
  if (key == Qt::Key_Escape) vk = VK_ESCAPE;
  else if (key == Qt::Key_Return || key == Qt::Key_Enter) vk = VK_RETURN;
  if (vk == 0) return false;
  if (m_dlg == nullptr) return true;
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus->window() != this) focus = receiver;
  Call call(this);
  m_dlg->KeyDown(vk, ControlId(focus));
  return true;
}

void DialogWindow::closeEvent(QCloseEvent* e) {
  // The model decides; it hides the window when the dialog ends.
  e->ignore();
  if (m_dlg == nullptr) return;
  Call call(this);
  m_dlg->Close();
}

void DialogWindow::keyPressEvent(QKeyEvent* e) {
  if (RouteKey(e->key(), this)) e->accept();
  else QDialog::keyPressEvent(e);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  if (m_dlg == nullptr) return;
  Call call(this);
  m_dlg->ContextMenu(e->globalPos().x(), e->globalPos().y());
}

void DialogWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (m_dlg != nullptr && m_dlg->AcceptsDroppedFiles() && !LocalFiles(e->mimeData()).empty())
    e->acceptProposedAction();
  else
    e->ignore();
}

void DialogWindow::dropEvent(QDropEvent* e) {
  const std::vector<std::string> files = LocalFiles(e->mimeData());
  if (m_dlg == nullptr || !m_dlg->AcceptsDroppedFiles() || files.empty()) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  // Once the drop has ended: a box the load shows must not keep the file
  // manager waiting for the drop's answer.
  QTimer::singleShot(0, this, [this, files] {
    if (m_dlg == nullptr) return;
    Call call(this);
    m_dlg->DropFiles(files);
  });
}

void DialogWindow::reject() {
  if (m_dlg == nullptr) return;
  Call call(this);
  m_dlg->Close();
}

}  // namespace gui::qt

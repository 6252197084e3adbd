/*
 * Builds a dialog with a tile for each port and shows the station in it from copies of the model.
 * The station's thread stores its newest model in m_latest under the mutex and posts a message;
 * the window's thread copies that to m_shown and renders. Render and the text builders read only
 * m_shown, which belongs to the window's thread, so they need no lock. Both ways of closing set
 * m_closing under the same mutex before EndDialog, after which nothing more is posted.
 */
#include "cli/station_window.h"

#include <algorithm>
#include <cmath>

#include "res/format.h"
#include "res/texts.h"

namespace cli {

namespace {

// Dialog units: the window's margin, the gap between tiles, the header, the
// totals and the failures list; a tile is smaller where there are many.
constexpr int kMargin = 4;
constexpr int kGap = 3;
constexpr int kHeaderH = 27;  // three lines
constexpr int kTotalsH = 14;
constexpr int kFailuresH = 52;
// The model keeps up to 50 failures; the list has room for the head line and these.
constexpr size_t kFailuresShown = 5;

// The text wins over the number, so a serial with its own digits is shown in those and not in
// plain decimal.
std::string SerialOf(const std::optional<uint64_t>& serial, const std::optional<std::string>& text) {
  if (text) return *text;
  if (serial) return std::to_string(*serial);
  return "-";
}

}  // namespace

// Everything is computed in dialog units from the port count. Ten ports give 4 columns, 3 rows and
// tiles of 120 by 80: the width is 8 + 480 + 9 = 497, the tiles run from 34 to 280, and the height
// is 356.
StationTemplate::StationTemplate(size_t ports) {
  const size_t n = std::clamp<size_t>(ports, 1, kStationMaxPorts);
  m_columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  // Rounds up so that a partly filled last row still gets its space: 5 ports in 3 columns make (5
  // + 2) / 3 = 2 rows.
  m_rows = static_cast<int>((n + m_columns - 1) / m_columns);
  const int tileW = n > 9 ? 120 : 150;
  const int tileH = n > 9 ? 80 : 96;
  const int width = 2 * kMargin + m_columns * tileW + (m_columns - 1) * kGap;
  const int tilesTop = kMargin + kHeaderH + kGap;
  const int tilesBottom = tilesTop + m_rows * tileH + (m_rows - 1) * kGap;
  const int height = tilesBottom + kGap + kTotalsH + kGap + kFailuresH + kMargin;
  const int inner = width - 2 * kMargin;
  m_controls.push_back({IDC_STATION_HEADER, ControlKind::Static, "", kMargin, kMargin, inner, kHeaderH,
                        SS_NOPREFIX, 0});
  for (size_t i = 0; i < n; ++i) {
    const int x = kMargin + static_cast<int>(i % m_columns) * (tileW + kGap);
    const int y = tilesTop + static_cast<int>(i / m_columns) * (tileH + kGap);
    // The state part takes what these two leave, so rounding opens no gap in the tile: a height of
    // 96 splits into 28, 56 and 12.
    const int headH = tileH * 3 / 10, barH = tileH / 8;
    m_controls.push_back({TileHeadId(i), ControlKind::Tile, "", x, y, tileW, headH, 0, 0});
    m_controls.push_back({TileStateId(i), ControlKind::Tile, "", x, y + headH, tileW, tileH - headH - barH, 0, 0});
    m_controls.push_back({TileBarId(i), ControlKind::Progress, "", x, y + tileH - barH, tileW, barH, 0, 0});
  }
  m_controls.push_back({IDC_STATION_TOTALS, ControlKind::Tile, "", kMargin, tilesBottom + kGap, inner,
                        kTotalsH, 0, 0});
  m_controls.push_back({IDC_STATION_FAILURES, ControlKind::Static, "", kMargin,
                        tilesBottom + 2 * kGap + kTotalsH, inner, kFailuresH, SS_NOPREFIX, 0});
  m_template.id = 0;
  m_template.w = width;
  m_template.h = height;
  m_template.fontName = "宋体";
  m_template.pointSize = 9;
  m_template.caption = "";
  m_template.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
  m_template.exStyle = WS_EX_APPWINDOW;
  // Points into the vector's own storage, so it must be set after the last push_back, which could
  // move the controls.
  m_template.controls = m_controls.data();
  m_template.count = m_controls.size();
}

// Starting and Stopped share the neutral grey at the end.
COLORREF TileColor(BoardState state) {
  switch (state) {
    case BoardState::Waiting: return RGB(0x80, 0x80, 0x80);
    case BoardState::Flashing: return RGB(0x1F, 0x5F, 0xCF);
    case BoardState::Passed: return RGB(0x1E, 0x8E, 0x3E);
    case BoardState::Failed: return RGB(0xCC, 0x1F, 0x1F);
    case BoardState::Unavailable: return RGB(0x26, 0x26, 0x26);
    case BoardState::Starting:
    case BoardState::Stopped: break;
  }
  return RGB(0x55, 0x55, 0x55);
}

// ---------------------------------------------------------------- CStationDlg

BEGIN_MESSAGE_MAP(CStationDlg, CDialog)
  ON_MESSAGE(WM_STATION_CHANGED, OnStationChanged)
  ON_MESSAGE(WM_STATION_ENDED, OnStationEnded)
END_MESSAGE_MAP()

CStationDlg::CStationDlg(const StationTemplate& made, const StationHeader& header,
                         const StationModel& model, bool alert)
    : CDialog(made.Get()), m_header(header), m_alert(alert), m_shown(model), m_latest(model) {}

BOOL CStationDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(Format(txt::kStationTitle, m_header.file.c_str()));
  // The range matches the 0 to 100 that Progress clamps to. A port without a tile yields a null
  // pointer, which the cast passes on and the test skips.
  for (size_t i = 0; i < m_shown.Ports().size(); ++i)
    if (auto* bar = dynamic_cast<CProgressCtrl*>(GetDlgItem(TileBarId(i)))) bar->SetRange(0, 100);
  Render();
  return TRUE;
}

// At most one change message is under way. If 10, 11 and 12 percent arrive before the window's
// turn, the later two only replace m_latest, and the one message shows 12.
void CStationDlg::Publish(const StationModel& model) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_latest = model;
  if (m_posted || m_closing) return;
  m_posted = true;
  PostMessage(WM_STATION_CHANGED);
}

// Posts nothing itself: the count waits for the next OnStationChanged, which a Publish or the
// station's end brings about.
void CStationDlg::PublishFailure() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_failures;
}

// Does not look at m_posted, since the end needs its own message even while a change is waiting.
void CStationDlg::PublishEnd() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closing) return;
  PostMessage(WM_STATION_ENDED);
}

// The copy and the clearing of m_posted share one lock, so a model published later posts a new
// message and is not missed. Drawing and sounding come after the lock is released, so the
// station's thread does not wait for them.
LRESULT CStationDlg::OnStationChanged(WPARAM, LPARAM) {
  unsigned failures = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown = m_latest;
    m_posted = false;
    failures = m_failures;
    m_failures = 0;
  }
  Render();
  // Once per failed board, and only once the tile shows it.
  if (m_alert)
    for (unsigned i = 0; i < failures; ++i) AfxAlert();
  return 0;
}

// Takes over the last model and sounds the remaining failures before closing. This must come
// before the lock below, because OnStationChanged locks the same mutex, which is not recursive.
LRESULT CStationDlg::OnStationEnded(WPARAM, LPARAM) {
  OnStationChanged(0, 0);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  EndDialog(kEnded);
  return 0;
}

// The question depends on the model as last shown, not on one still waiting in m_latest. Any
// answer but Yes leaves the window open.
void CStationDlg::OnCancel() {
  if (m_shown.AnyFlashing()) {
    const int answer = MessageBox(txt::kStationQuitWhileFlashing, nullptr,
                                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer != IDYES) return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
  }
  EndDialog(kClosed);
}

std::string CStationDlg::HeaderText() const {
  // A line each for the firmware, the log (its path may be long) and the serial numbers.
  std::string text = Format(txt::kStationFirmware, m_header.file.c_str(), m_header.size, m_header.crc);
  text += "   " + Format(txt::kStationBaud, m_header.baud.c_str());
  text += "\n" + (m_header.log.empty() ? std::string(txt::kStationNoLog.Get())
                                       : Format(txt::kStationLog, m_header.log.c_str()));
  if (m_header.serials) {
    // The highest number given out plus the step: after 1041 with a step of 1 this shows 1042.
    // Until a board has a number, the one the station started with is shown.
    const uint64_t next = m_shown.LastSerial() ? *m_shown.LastSerial() + m_header.serialStep
                                               : m_header.serialNext;
    text += "\n" + Format(txt::kStationSerials, static_cast<unsigned long long>(next));
    const std::string range = m_shown.SessionRange();
    if (!range.empty()) text += "   " + range;
  }
  return text;
}

// The rate is taken at the moment of drawing, so it changes only when something causes a Render.
std::string CStationDlg::HeadText(size_t i) const {
  const Fixture& p = m_shown.Port(i);
  std::string text = p.port;
  if (!p.note.empty()) text += "\n" + p.note;
  text += "\n" + Format(txt::kStationTileCounts, p.passed, p.failed,
                        m_shown.BoardsPerHour(i, StationModel::Clock::now()));
  return text;
}

// Shorter than StateText: an unavailable port's reason is left out, and only a passed board shows
// its time.
std::string CStationDlg::TileText(const Fixture& p) const {
  std::string text;
  switch (p.state) {
    case BoardState::Starting: text = txt::kCliStateStarting.Get(); break;
    case BoardState::Waiting: text = txt::kStationTileWaiting.Get(); break;
    case BoardState::Flashing: text = Format(txt::kStationTileFlashing, p.percent); break;
    case BoardState::Passed:
      text = txt::kStationTilePass.Get();
      if (p.serial) text += "\n" + Format(txt::kStationTileSerial, SerialOf(p.serial, p.serialText).c_str());
      text += "\n" + Format(txt::kStationTileSeconds, p.seconds);
      break;
    case BoardState::Failed:
      text = txt::kStationTileFail.Get();
      if (p.serial) text += "\n" + Format(txt::kStationTileSerial, SerialOf(p.serial, p.serialText).c_str());
      text += "\n" + p.reason;
      break;
    case BoardState::Unavailable:
      text = txt::kStationTileUnavailable.Get();
      break;
    case BoardState::Stopped: text = p.reason; break;
  }
  if (p.remove) text += std::string("\n") + txt::kStationTileRemove.Get();
  return text;
}

std::string CStationDlg::FailuresText() const {
  std::string text = txt::kStationFailuresHead.Get();
  const auto& failures = m_shown.Failures();
  if (failures.empty()) return text + "\n" + std::string(txt::kStationNoFailures.Get());
  // The newest failures come first in the model, so stopping early drops the oldest ones.
  for (size_t i = 0; i < failures.size() && i < kFailuresShown; ++i) {
    const StationFailure& f = failures[i];
    text += "\n" + Format("%s   %s   %s   %s", f.time.c_str(), f.port.c_str(),
                          SerialOf(f.serial, f.serialText).c_str(), f.reason.c_str());
  }
  return text;
}

// Redraws everything from m_shown, whichever port changed.
void CStationDlg::Render() {
  GetDlgItem(IDC_STATION_HEADER)->SetWindowText(HeaderText());
  for (size_t i = 0; i < m_shown.Ports().size(); ++i) {
    const Fixture& p = m_shown.Port(i);
    const COLORREF back = TileColor(p.state);
    CWnd* head = GetDlgItem(TileHeadId(i));
    CWnd* state = GetDlgItem(TileStateId(i));
    if (head == nullptr || state == nullptr) continue;  // more ports than tiles
    head->SetWindowText(HeadText(i));
    head->SetColors(RGB(0xFF, 0xFF, 0xFF), back);
    state->SetWindowText(TileText(p));
    state->SetColors(RGB(0xFF, 0xFF, 0xFF), back);
    if (auto* bar = dynamic_cast<CProgressCtrl*>(GetDlgItem(TileBarId(i)))) bar->SetPos(p.percent);
  }
  // Covers all ports of the model, also those that have no tile.
  GetDlgItem(IDC_STATION_TOTALS)->SetWindowText(m_shown.Totals(StationModel::Clock::now()));
  GetDlgItem(IDC_STATION_FAILURES)->SetWindowText(FailuresText());
}

// ---------------------------------------------------------------- StationWindow

StationWindow::StationWindow(const StationHeader& header, const StationModel& model, bool alert)
    : m_template(model.Ports().size()),
      m_dlg(std::make_unique<CStationDlg>(m_template, header, model, alert)) {}

// Members go in reverse order of declaration, so the dialog is destroyed before the template whose
// address it was given.
StationWindow::~StationWindow() = default;

// The dialog's codes and Result have different values, so they are mapped and not cast; whatever
// is not kEnded counts as closed.
StationWindow::Result StationWindow::Run() {
  return m_dlg->DoModal() == CStationDlg::kEnded ? kEnded : kClosed;
}

}  // namespace cli

// Start and stop of an update run.
#include <string>

#include "app/quillon_dlg.h"
#include "res/format.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "serial/line_settings.h"

namespace {
// The controls a run locks, in the order they are disabled.
constexpr int kLockedFirst[] = {IDC_PORT, IDC_BAUD};
constexpr int kLockedRest[] = {IDC_COM_LABEL, IDC_BAUD_LABEL, IDC_PARITY_LABEL,
                               IDC_STOPBITS_LABEL, IDC_PARITY, IDC_STOPBITS, IDC_COM_GROUP};
}  // namespace

void CQuillonDlg::OnBnClickedUpdate() {
  if (m_imageLength == 0) {
    SetStatusText(txt::Texts().noFile);
    MessageBox(txt::Texts().noFile);
    return;
  }
  SetStatusText(txt::kBlanks);
  if (!m_running) {
    // Two readers would feed one receiver: the last one must have ended.
    JoinReader();
    const LineSettings settings = LineSettingsOfChoices(
        m_baudCombo.GetCurSel(), m_parityCombo.GetCurSel(), m_stopBitsCombo.GetCurSel());
    // Whole: a name cut short would open another path. A name typed into the
    // box is what the user sees there, so it is the one opened.
    const std::string portName = m_portCombo.GetCurSel() != CB_ERR
                                     ? m_portCombo.ItemText(m_portCombo.GetCurSel())
                                     : Trimmed(m_portCombo.GetWindowText());
    if (g_commLink.Open(settings, portName.c_str()) != 0) {
      AfxMessageBox(g_commLink.ErrorTextWithAdvice(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    m_running = 1;
    PausePortWatch();  // the list is frozen while the port is in use
    for (int id : kLockedFirst) GetDlgItem(id)->EnableWindow(FALSE);
    GetDlgItem(IDC_UPDATE)->SetWindowText(txt::kCaptionClose);
    for (int id : kLockedRest) GetDlgItem(id)->EnableWindow(FALSE);
    // A load in the middle of a run would mix two firmwares.
    GetDlgItem(IDC_LOAD)->EnableWindow(FALSE);
    m_updateState = UPD_WAIT_DEVICE;
    m_unusableReplies = 0;
    // The last run's bar (full after an image too large) would read as done.
    m_progress.SetPos(0);
    m_pace = RunPace();
    ShowBarPace();
    m_lastHeard = GetTickCount();
    m_awaited = AwaitedReply::None;
    m_unansweredReplies = 0;
    m_txData.clear();
    SetStatusText(txt::Texts().starting);
    m_reader = AfxBeginThread(ReaderThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
    if (!m_reader) {
      OnBnClickedUpdate();
      MessageBox(txt::Texts().readerFailed);
    }
    // The port and line settings that opened: the ones to offer next time.
    SaveWindowSettings();
    return;
  }
  if (g_commLink.Close() != 0) {
    AfxMessageBox(g_commLink.ErrorText(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  m_running = 0;
  m_txData.clear();
  // Rate and time left belong to a run under way: an ended run's bar shows where it got.
  m_progress.SetWindowText(std::string());
  g_commLink.Wake();
  GetDlgItem(IDC_PORT)->EnableWindow(TRUE);
  GetDlgItem(IDC_UPDATE)->SetWindowText(txt::kCaptionUpdate);
  GetDlgItem(IDC_BAUD)->EnableWindow(TRUE);
  for (int id : kLockedRest) GetDlgItem(id)->EnableWindow(TRUE);
  GetDlgItem(IDC_LOAD)->EnableWindow(TRUE);
  if (m_watchPorts) ResumePortWatch();
  m_observer->Stopped();
}

// The line hung up or failed under the run: it ends as Close ends it.
LRESULT CQuillonDlg::OnPortLost(WPARAM, LPARAM) {
  if (!m_running) return 0;
  // Before the identify reply no sector was being walked.
  std::optional<uint32_t> sector;
  if (m_updateState != UPD_WAIT_DEVICE) sector = m_currentSector;
  m_observer->PortLost(sector);
  OnBnClickedUpdate();
  SetStatusText(txt::Texts().portLost);
  return 0;
}

void CQuillonDlg::OnLineStalled() {
  // A line that hung up is the reader's to tell: the port is lost.
  if (!m_running || g_commLink.IsHungUp()) return;
  m_observer->LineStalled(m_currentSector);
  OnBnClickedUpdate();
  SetStatusText(Format(txt::Texts().lineStalled, static_cast<unsigned>(m_currentSector)));
}

void CQuillonDlg::JoinReader() {
  if (!m_reader) return;
  m_reader->Join();
  m_reader.reset();
}

// The window must outlive its reader: a run still going is stopped first.
void CQuillonDlg::OnDestroy() {
  SaveWindowSettings(true);
  m_watchPorts = false;
  PausePortWatch();
  if (m_running) OnBnClickedUpdate();
  if (m_running) {  // the port would not close: stop the reader all the same
    m_running = 0;
    g_commLink.Wake();
  }
  JoinReader();
}

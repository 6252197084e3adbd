// The four lists of the port settings.
#include "app/quillon_dlg.h"
#include "serial/line_settings.h"
#include "serial/port_discovery.h"
#include "serial/port_watch.h"

void CQuillonDlg::FillSettingLists() {
  for (size_t i = 0; i < BAUD_LIST_COUNT; ++i) m_baudCombo.InsertString(static_cast<int>(i), g_baudTexts[i]);
  m_baudCombo.SetCurSel(BAUD_DEFAULT_INDEX);
  m_baudCombo.EnableWindow(TRUE);
  if (m_listPorts) FillPortList();
  m_portCombo.SetCurSel(0);  // no selection when the list is empty
  for (int i = 0; i < 3; ++i) m_parityCombo.InsertString(i, g_parityTexts[i]);
  m_parityCombo.SetCurSel(0);
  m_parityCombo.EnableWindow(TRUE);
  for (int i = 0; i < 3; ++i) m_stopBitsCombo.InsertString(i, g_stopBitsTexts[i]);
  m_stopBitsCombo.SetCurSel(0);
  m_stopBitsCombo.EnableWindow(TRUE);
}

// The ports the system knows (FindSerialPorts, one per system). Sorted here,
// not by the list: entries go in at explicit positions. The old Windows 9x
// family gets no branch of its own: nothing this tool runs on is of it.
void CQuillonDlg::FillPortList() {
  const std::vector<std::string> names = OrderPortNames(FindSerialPorts());
  for (size_t i = 0; i < names.size(); ++i) {
    m_portCombo.InsertString(static_cast<int>(i), names[i]);
    m_portCombo.SetItemNote(static_cast<int>(i), PortDescription(names[i]));
  }
}

void CQuillonDlg::RefreshPortList() {
  const std::vector<std::string> names = OrderPortNames(FindSerialPorts());
  std::vector<std::string> shown;
  for (int i = 0; i < m_portCombo.GetCount(); ++i) shown.push_back(m_portCombo.ItemText(i));
  if (shown == names) return;
  const int sel = m_portCombo.GetCurSel();
  const std::string chosen = sel == CB_ERR ? std::string() : m_portCombo.ItemText(sel);
  const std::string typed = m_portCombo.GetWindowText();
  // Nothing else chosen since the lost port vanished: it may take its place again.
  const bool standInKept = !m_lostPort.empty() && chosen == m_standInPort;
  m_portCombo.ResetContent();
  FillPortList();
  auto indexOf = [&](const std::string& name) {
    for (int i = 0; i < m_portCombo.GetCount(); ++i)
      if (m_portCombo.ItemText(i) == name) return i;
    return static_cast<int>(CB_ERR);
  };
  if (standInKept && indexOf(m_lostPort) != CB_ERR) {
    m_portCombo.SetCurSel(indexOf(m_lostPort));
    m_lostPort.clear();
    return;
  }
  if (!chosen.empty() && indexOf(chosen) != CB_ERR) {
    m_portCombo.SetCurSel(indexOf(chosen));
    return;
  }
  if (sel == CB_ERR && !typed.empty()) return;  // a name the user typed stays
  // As at start: the first port, if any.
  m_portCombo.SetCurSel(0);
  if (!chosen.empty() && !standInKept) m_lostPort = chosen;
  m_standInPort = m_portCombo.ItemText(m_portCombo.GetCurSel());
}

void CQuillonDlg::WatchPorts(bool on) {
  m_watchPorts = on;
  if (!on) PausePortWatch();
  else if (IsOpen() && !m_running) ResumePortWatch();
}

bool CQuillonDlg::WatchingPorts() const { return m_portWatcher && m_portWatcher->Watching(); }

void CQuillonDlg::ResumePortWatch() {
  if (!m_portWatcher) {
    // On the watcher's thread: one message at a time, however many changes.
    m_portWatcher = std::make_unique<PortWatcher>([this] {
      if (!m_portsChangePosted.exchange(true)) PostMessage(WM_PORTS_CHANGED);
    });
  }
  m_portWatcher->Start();
  // What changed while nobody watched.
  RefreshPortList();
}

void CQuillonDlg::PausePortWatch() {
  if (m_portWatcher) m_portWatcher->Stop();
}

// A port shows up after its device: the nodes' change reaches every
// top-level window, the port interface's arrival and removal the windows that
// asked for it. The notice is sent and its sender waits: the list is read
// later, once for a burst of them, and not while a run holds the port.
LRESULT CQuillonDlg::OnDeviceChange(WPARAM event, LPARAM) {
  const bool portsMayChange = event == DBT_DEVNODES_CHANGED || event == DBT_DEVICEARRIVAL ||
                              event == DBT_DEVICEREMOVECOMPLETE;
  if (portsMayChange && m_watchPorts && !m_portsChangePosted.exchange(true))
    PostMessage(WM_PORTS_CHANGED);
  return TRUE;
}

LRESULT CQuillonDlg::OnPortsChanged(WPARAM, LPARAM) {
  m_portsChangePosted = false;
  if (!m_running) RefreshPortList();
  return 0;
}

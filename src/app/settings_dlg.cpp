// The window's remembered settings: read at start, written back at the
// points where the user has shown what they use.
#include <cstdio>

#include "app/quillon_dlg.h"
#include "res/format.h"
#include "res/texts.h"

namespace {

std::string Chosen(const CComboBox& list) { return Trimmed(list.ItemText(list.GetCurSel())); }

// Chooses the entry that reads as text; false when the list does not offer it.
bool ChooseOffered(CComboBox& list, const std::string& text) {
  if (text.empty()) return false;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (Trimmed(list.ItemText(i)) != text) continue;
    list.SetCurSel(i);
    return true;
  }
  return false;
}

}  // namespace

void CQuillonDlg::RememberSettings(const std::string& file) {
  m_settingsFile = file;
  if (IsOpen()) RestoreSettings();
}

void CQuillonDlg::RestoreSettings() {
  if (m_settingsFile.empty()) return;
  const std::optional<WindowSettings> s = LoadSettings(m_settingsFile);
  if (!s) return;  // none yet, or not ours: the defaults stay
  m_savedSettings = *s;
  m_loadFolder = s->folder;
  m_loadFile = s->file;
  ChooseOffered(m_baudCombo, s->baud);
  ChooseOffered(m_parityCombo, s->parity);
  ChooseOffered(m_stopBitsCombo, s->stopBits);
  if (!ChooseOffered(m_portCombo, s->port) && !s->port.empty()) {
    // An adapter not plugged in yet is chosen when it comes, as a lost port
    // is, unless the user chose another meanwhile.
    m_lostPort = s->port;
    m_standInPort = m_portCombo.ItemText(m_portCombo.GetCurSel());
  }
}

WindowSettings CQuillonDlg::CurrentSettings(bool keepAwaitedPort) const {
  WindowSettings s;
  s.folder = m_loadFolder;
  s.file = m_loadFile;
  s.port = Chosen(m_portCombo);
  if (keepAwaitedPort && !m_lostPort.empty() &&
      m_portCombo.ItemText(m_portCombo.GetCurSel()) == m_standInPort)
    s.port = m_lostPort;
  s.baud = Chosen(m_baudCombo);
  s.parity = Chosen(m_parityCombo);
  s.stopBits = Chosen(m_stopBitsCombo);
  return s;
}

void CQuillonDlg::SaveWindowSettings(bool keepAwaitedPort) {
  if (m_settingsFile.empty()) return;
  const WindowSettings s = CurrentSettings(keepAwaitedPort);
  if (s == m_savedSettings) return;
  std::string why;
  if (!SaveSettings(m_settingsFile, s, &why)) {
    // Said once: the window works on without them.
    if (!m_settingsFailureTold)
      std::fprintf(stderr, "%s\n", Format(txt::kSettingsNotSaved, m_settingsFile.c_str(), why.c_str()).c_str());
    m_settingsFailureTold = true;
    return;
  }
  m_savedSettings = s;
}

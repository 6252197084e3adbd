// The four lists of the port settings.
#include <cctype>

#include "app/quillon_dlg.h"
#include "serial/line_settings.h"
#include "serial/port_discovery.h"

void CQuillonDlg::FillSettingLists() {
  for (size_t i = 0; i < BAUD_LIST_COUNT; ++i) m_baudCombo.InsertString(static_cast<int>(i), g_baudTexts[i]);
  m_baudCombo.SetCurSel(BAUD_DEFAULT_INDEX);
  m_baudCombo.EnableWindow(TRUE);
  FillPortList();
  m_portCombo.SetCurSel(0);
  for (int i = 0; i < 3; ++i) m_parityCombo.InsertString(i, g_parityTexts[i]);
  m_parityCombo.SetCurSel(0);
  m_parityCombo.EnableWindow(TRUE);
  for (int i = 0; i < 3; ++i) m_stopBitsCombo.InsertString(i, g_stopBitsTexts[i]);
  m_stopBitsCombo.SetCurSel(0);
  m_stopBitsCombo.EnableWindow(TRUE);
}

void CQuillonDlg::FillPortList() {
  for (const std::string& name : DiscoverPorts(DefaultDiscoveryRoots())) {
    int j = 0;
    while (j < m_portCombo.GetCount() && ComparePortNames(m_portCombo.ItemText(j), name) < 0) ++j;
    m_portCombo.InsertString(j, name);
  }
}

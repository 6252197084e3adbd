// The four lists of the port settings.
#include "app/quillon_dlg.h"
#include "serial/line_settings.h"
#include "serial/port_discovery.h"

void CQuillonDlg::FillSettingLists() {
  for (size_t i = 0; i < BAUD_LIST_COUNT; ++i) m_baudCombo.InsertString(static_cast<int>(i), g_baudTexts[i]);
  m_baudCombo.SetCurSel(BAUD_DEFAULT_INDEX);
  m_baudCombo.EnableWindow(TRUE);
  FillPortList();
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
  for (size_t i = 0; i < names.size(); ++i) m_portCombo.InsertString(static_cast<int>(i), names[i]);
}

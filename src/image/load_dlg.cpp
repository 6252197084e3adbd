// Load command. Placeholder until the Intel HEX reader lands: binary files only.
#include "app/quillon_dlg.h"

void CQuillonDlg::OnBnClickedLoad() {}
void CQuillonDlg::LoadFile(const std::string&, const std::string&) {}
uint32_t CQuillonDlg::ReadHexFile(uint8_t*, const std::string&, uint32_t&) { return 0; }

#include "app/quillon_app.h"

#include <memory>

#include "app/quillon_dlg.h"
#include "res/texts.h"
#include "serial/comm_link.h"

// The application object comes first; the serial link is defined right after it.
CQuillonApp theApp;
CCommLink g_commLink;
LinkFrame g_lastFrame = {};

// No name of its own: the title is the program file's base name. There is no
// help file, so the application has no ID_HELP handler to route.
CQuillonApp::CQuillonApp() : CWinApp(nullptr) { AfxSetFileErrorTexts(txt::FileErrorText); }

BOOL CQuillonApp::InitInstance() {
  AfxEnableControlContainer();
  // The window holds the 256 KiB image: keep it off the stack.
  auto dlg = std::make_unique<CQuillonDlg>();
  m_pMainWnd = dlg.get();
  dlg->WatchPorts(true);
  dlg->RememberSettings(UserSettingsFile());
  if (!m_startFile.empty()) dlg->LoadAtStart(m_startFile);
  dlg->DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

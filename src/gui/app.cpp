/*
 * Keeps the process-wide application object, backend and file-error text source, and passes
 * message boxes, alerts and file dialogs to the current backend. A CWinApp becomes current when
 * constructed and hands back to the previous one when destroyed, so nested ones must end in
 * reverse order. Until SetBackend is given a backend, the headless one answers.
 */
#include "gui/afx.h"
#include "gui/headless/headless.h"
#include "gui/system.h"
#include "base/path.h"

namespace {
CWinApp* g_app = nullptr;
gui::Backend* g_backend = nullptr;
FileErrorTextFn g_fileErrorText = nullptr;

}  // namespace

CWinApp::CWinApp(const char* appName) : m_previous(g_app) {
  g_app = this;
  if (appName) {
    m_appName = appName;
  } else {
    const std::string path = gui::ProgramFilePath();
    m_appName = path.empty() ? "tarnwick" : FileStemOf(path);
  }
  // Points into m_appName, so it has to be set again whenever that string changes, as
  // SetProgramPath does.
  m_pszAppName = m_appName.c_str();
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = m_previous;
}

void CWinApp::SetProgramPath(const std::string& path) {
  m_appName = FileStemOf(path);
  m_pszAppName = m_appName.c_str();
}

CWinApp* AfxGetApp() { return g_app; }

const char* AfxGetAppName() { return g_app && g_app->m_pszAppName ? g_app->m_pszAppName : "tarnwick"; }

int AfxMessageBox(const std::string& text, UINT type) {
  CWnd* owner = g_app ? g_app->m_pMainWnd : nullptr;
  return gui::CurrentBackend().ShowMessageBox(owner, text, AfxGetAppName(), type);
}

void AfxAlert() { gui::CurrentBackend().Alert(); }

void AfxEnableControlContainer() {}

void AfxSetFileErrorTexts(FileErrorTextFn texts) { g_fileErrorText = texts; }

std::string CFileException::ReportText() const {
  std::string t = g_fileErrorText ? g_fileErrorText(m_cause) : std::string("%1");
  size_t p = t.find("%1");
  // Only the first "%1" is replaced: "Cannot read %1." with a.bin gives "Cannot read a.bin."; a
  // text without it is shown unchanged.
  if (p != std::string::npos) t.replace(p, 2, m_strFileName);
  return t;
}

void AfxReportFileException(const CFileException& e) {
  AfxMessageBox(e.ReportText(), MB_OK | MB_ICONSTOP);
}

CFileDialog::CFileDialog(BOOL, const char* defExt, const char* fileName, DWORD, const char* filter,
                         CWnd* parent)
    : m_defExt(defExt ? defExt : ""),
      m_fileName(fileName ? fileName : ""),
      m_filter(filter ? filter : ""),
      m_parent(parent) {}

int CFileDialog::DoModal() {
  std::string path;
  // The backend writes to a local, so cancelling keeps the path of an earlier choice.
  if (!gui::CurrentBackend().ShowFileDialog(*this, path)) return IDCANCEL;
  m_path = path;
  return IDOK;
}

std::string CFileDialog::GetFileName() const {
  return FileNameOf(m_path);
}

namespace gui {
Backend& CurrentBackend() { return g_backend ? *g_backend : Headless(); }
void SetBackend(Backend* backend) { g_backend = backend; }
}  // namespace gui

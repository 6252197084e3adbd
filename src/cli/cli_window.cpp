#include "cli/cli_window.h"

#include <cstdio>

#include "app/quillon_app.h"

namespace cli {

int CliBackend::ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                               UINT type) {
  const int answer = HeadlessBackend::ShowMessageBox(owner, text, caption, type);
  Say(caption + ": " + text);
  return answer;
}

void CliBackend::Say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

CliWindow::CliWindow(gui::Backend& backend) {
  gui::SetBackend(&backend);
  // The window holds the 256 KiB image: keep it off the stack.
  m_dlg = std::make_unique<CQuillonDlg>();
  theApp.m_pMainWnd = m_dlg.get();
  m_created = m_dlg->Create() != FALSE;
}

CliWindow::~CliWindow() {
  Destroy();
  gui::SetBackend(nullptr);
}

void CliWindow::Destroy() {
  if (!m_dlg) return;
  m_dlg.reset();
  theApp.m_pMainWnd = nullptr;
}

}  // namespace cli

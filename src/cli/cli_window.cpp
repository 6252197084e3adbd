/*
 * Runs the main window without a display for one command: message boxes become lines on stderr,
 * and flags take the place of a user's choices. The backend is installed before the window is
 * built and removed after it is gone, and the application's main window pointer follows the same
 * life. Loading sets the window's answers to its doubts first, then reads the outcome from the
 * image length, the load report and the number of boxes raised.
 */
#include "cli/cli_window.h"

#include <cstdio>

#include "app/quillon_app.h"
#include "cli/cli.h"
#include "res/format.h"
#include "base/path.h"
#include "res/texts.h"

namespace cli {

// The base class gives the answer; printing goes through the virtual Say, so a derived backend can
// clear a line drawn in place first.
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

CliWindow::CliWindow(gui::Backend& backend, bool listPorts) {
  gui::SetBackend(&backend);
  // The window holds the 256 KiB image: keep it off the stack.
  m_dlg = std::make_unique<CQuillonDlg>();
  // Set before Create, so that whatever Create runs already finds the choice and the main window
  // pointer. A failed Create is only remembered: ask Created() before using the window.
  m_dlg->m_listPorts = listPorts;
  theApp.m_pMainWnd = m_dlg.get();
  m_created = m_dlg->Create() != FALSE;
}

CliWindow::~CliWindow() {
  Destroy();
  gui::SetBackend(nullptr);
}

// Safe to repeat: the destructor calls it again after a command has ended the window early. Dlg()
// must not be used afterwards.
void CliWindow::Destroy() {
  if (!m_dlg) return;
  m_dlg.reset();
  theApp.m_pMainWnd = nullptr;
}

namespace {

bool Choose(CComboBox& list, const char* flag, const std::string& value, std::string* error) {
  const int i = FindListEntry(list, value);
  if (i < 0) {
    *error = Format(txt::kCliNotOffered, flag, value.c_str(), ListEntries(list).c_str());
    return false;
  }
  list.SetCurSel(i);
  return true;
}

}  // namespace

// Stops at the first value refused; lists before it keep their new selection.
bool ChooseLineLists(CQuillonDlg& dlg, const std::string& baud, const std::string& parity,
                     const std::string& stopBits, std::string* error) {
  return ChooseBaud(dlg.m_baudCombo, baud, error) &&
         Choose(dlg.m_parityCombo, "--parity", parity, error) &&
         Choose(dlg.m_stopBitsCombo, "--stop-bits", stopBits, error);
}

std::string LoadForCommand(CQuillonDlg& dlg, const gui::HeadlessBackend& backend,
                           const std::string& file, bool allowNoEof, bool binary,
                           const std::string& readFrom) {
  using Answer = CQuillonDlg::DoubtAnswer;
  dlg.m_onNoEndRecord = allowNoEof ? Answer::Take : Answer::Refuse;
  dlg.m_onTextAsBinary = binary ? Answer::Take : Answer::Refuse;
  // The backend may hold boxes from earlier, so only a rise in the count shows that this load
  // raised one.
  const size_t boxes = backend.boxes.size();
  // The bytes may come from the copy, but the window is given the original's name.
  dlg.LoadFile(readFrom.empty() ? file : readFrom, FileNameOf(file));
  if (dlg.m_imageLength != 0) return std::string();
  const LoadReport& load = dlg.m_lastLoad;
  if (load.refused && load.doubt == LoadDoubt::NoEndRecord)
    return Format(txt::kCliNoEndRecord, file.c_str());
  if (load.refused && load.doubt == LoadDoubt::LooksLikeText)
    return Format(txt::kCliLooksLikeText, file.c_str());
  return LoadProblem(file, backend.boxes.size() > boxes);
}

}  // namespace cli

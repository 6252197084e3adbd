// The main window on the headless backend, for one command.
#pragma once

#include <memory>
#include <string>

#include "app/quillon_dlg.h"
#include "gui/headless/headless.h"

namespace cli {

// Boxes are answered at once and printed on stderr, as "title: text".
class CliBackend : public gui::HeadlessBackend {
 public:
  int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                     UINT type) override;
  // A line on stderr, with whatever is drawn in place out of the way first.
  virtual void Say(const std::string& line);
};

// Builds the window on a backend, as the application would, and takes both
// down again in the right order: the window (and its reader) first.
class CliWindow {
 public:
  // listPorts: the system's ports in the port list, as the window lists them
  // (tarnwick ports); a run on a named port needs none.
  explicit CliWindow(gui::Backend& backend, bool listPorts = true);
  ~CliWindow();
  CliWindow(const CliWindow&) = delete;
  CliWindow& operator=(const CliWindow&) = delete;

  bool Created() const { return m_created; }
  CQuillonDlg& Dlg() { return *m_dlg; }
  // Ends the window: a run still going is stopped and its reader joined.
  void Destroy();

 private:
  std::unique_ptr<CQuillonDlg> m_dlg;
  bool m_created = false;
};

// Selects the rate, parity and stop bits the flags name in the window's
// lists; false (and why, with what the list offers) when one offers no such entry.
bool ChooseLineLists(CQuillonDlg& dlg, const std::string& baud, const std::string& parity,
                     const std::string& stopBits, std::string* error);

// Loads file into the window as Load does, the flags answering its doubts
// (no box asks); empty when an image is loaded, else why not. readFrom,
// when given, is a copy of file read in its place.
std::string LoadForCommand(CQuillonDlg& dlg, const gui::HeadlessBackend& backend,
                           const std::string& file, bool allowNoEof, bool binary,
                           const std::string& readFrom = std::string());

}  // namespace cli

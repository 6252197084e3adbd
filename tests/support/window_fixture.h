// The main window on the headless backend, with its boxes recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/quillon_dlg.h"
#include "gui/headless/headless.h"
#include "serial/comm_link.h"

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Serves the window's messages until pred holds; false after timeoutMs.
  bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000);
  // Presses Update and serves the window until the run stops by itself;
  // false when it did not start or did not end within timeoutMs.
  bool RunToEnd(int timeoutMs = 20000);
  std::string Text(int id) const { return dlg->GetDlgItem(id)->GetWindowText(); }
  bool Enabled(int id) const { return dlg->GetDlgItem(id)->IsWindowEnabled() != FALSE; }
  // Puts the image of a loaded file in place: data as given, the rest 0xFF.
  void SetImage(const std::vector<uint8_t>& data, uint32_t length);
  // Delivers a frame as the reader does.
  LRESULT Deliver(uint8_t command, const std::vector<uint8_t>& payload);
  // Sets the geometry an identify reply would set.
  void SetGeometry(uint32_t flash, uint32_t sector);
  // The run ended by itself as Close ends it, because the line went away.
  void ExpectEndedByALostLine();

  gui::HeadlessBackend& ui = gui::Headless();
  std::unique_ptr<CQuillonDlg> dlg;
};

#pragma once

#include <string>

#include "gui/afx.h"

class CQuillonApp : public CWinApp {
 public:
  CQuillonApp();
  BOOL InitInstance() override;
  // The file the window loads once it is up (`tarnwick FILE`).
  void SetStartFile(const std::string& path) { m_startFile = path; }

 private:
  std::string m_startFile;
};

extern CQuillonApp theApp;

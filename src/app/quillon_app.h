#pragma once

#include "gui/afx.h"

class CQuillonApp : public CWinApp {
 public:
  CQuillonApp();
  BOOL InitInstance() override;
};

extern CQuillonApp theApp;

// Dialog templates as data: what a backend needs to build a dialog.
#pragma once

#include "gui/afx.h"

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, w, h;  // dialog units
  UINT style;
  UINT exStyle;
};

struct DialogTemplate {
  UINT id;
  int w, h;  // dialog units
  const char* fontName;
  int pointSize;
  const char* caption;
  UINT style;
  UINT exStyle;
  const ControlTemplate* controls;
  size_t count;
};

// Pixels of an icon, 0xAARRGGBB, row by row. An HICON of the framework names one.
struct IconResource {
  int size;
  const uint32_t* argb;
};
inline HICON IconHandle(const IconResource* icon) {
  return reinterpret_cast<HICON>(const_cast<IconResource*>(icon));
}
inline const IconResource* IconOf(HICON icon) { return reinterpret_cast<const IconResource*>(icon); }

// Provided by the resources of the program.
const DialogTemplate* FindDialogTemplate(UINT id);

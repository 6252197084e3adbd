// Dialog templates as data: what a backend needs to build a dialog.
#pragma once

#include "gui/afx.h"

// Styles that matter to a backend.
constexpr UINT WS_TABSTOP = 0x00010000;
constexpr UINT WS_GROUP = 0x00020000;
constexpr UINT WS_VSCROLL = 0x00200000;
constexpr UINT WS_VISIBLE = 0x10000000;
constexpr UINT WS_POPUP = 0x80000000;
constexpr UINT WS_CAPTION = 0x00C00000;
constexpr UINT WS_SYSMENU = 0x00080000;
constexpr UINT DS_MODALFRAME = 0x80;
constexpr UINT CBS_DROPDOWN = 0x0002;
constexpr UINT CBS_SORT = 0x0100;
constexpr UINT ES_READONLY = 0x0800;
constexpr UINT ES_AUTOHSCROLL = 0x0080;
constexpr UINT SS_LEFT = 0x0000;
constexpr UINT SS_NOPREFIX = 0x0080;
constexpr UINT BS_DEFPUSHBUTTON = 0x0001;
constexpr UINT WS_EX_STATICEDGE = 0x00020000;
constexpr UINT WS_EX_APPWINDOW = 0x00040000;
constexpr UINT WS_EX_WINDOWEDGE = 0x00000100;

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

// Pixels of an icon, 0xAARRGGBB, row by row.
struct IconResource {
  int size;
  const uint32_t* argb;
};

// Provided by the resources of the program.
const DialogTemplate* FindDialogTemplate(UINT id);

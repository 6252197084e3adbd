// The windows as they must look, written out here rather than taken from the
// program's templates: a layout test compares the window on screen (or the
// template) with these, so a template edited by mistake fails it.
#pragma once

#include <cstddef>

#include "gui/dialog_template.h"
#include "res/resource.h"

namespace layout {

constexpr UINT kCombo = CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
constexpr UINT kReadOnlyEdit = ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP;

// In template order (the tab order); dialog units.
inline const ControlTemplate kMainControls[] = {
    {1004, ControlKind::Button, "Update", 203, 66, 30, 31, WS_TABSTOP, 0},
    {1005, ControlKind::ComboBox, "", 53, 68, 46, 59, kCombo, 0},
    {1006, ControlKind::ComboBox, "", 150, 68, 44, 82, kCombo, 0},
    {1007, ControlKind::ComboBox, "", 53, 84, 46, 59, kCombo, 0},
    {1008, ControlKind::ComboBox, "", 150, 83, 44, 59, kCombo, 0},
    {1009, ControlKind::Static, "COM :", 11, 71, 38, 9, SS_LEFT | WS_GROUP, 0},
    {1010, ControlKind::Static, "Baud:", 110, 70, 22, 9, SS_LEFT | WS_GROUP, 0},
    {1011, ControlKind::Static, "Checksum :", 8, 86, 40, 9, SS_LEFT | WS_GROUP, 0},
    {1012, ControlKind::Static, "Stopbit:", 110, 86, 34, 9, SS_LEFT | WS_GROUP, 0},
    {1013, ControlKind::GroupBox, "COM Setting", 3, 56, 240, 46, 0, 0},
    {1000, ControlKind::Button, "Load", 202, 6, 34, 13, WS_TABSTOP, 0},
    {1001, ControlKind::Progress, "", 3, 24, 194, 11, 0, 0},
    {1002, ControlKind::Edit, "", 3, 7, 194, 12, kReadOnlyEdit, WS_EX_STATICEDGE},
    {2, ControlKind::Button, "Exit", 202, 23, 34, 13, WS_TABSTOP, 0},
    {1003, ControlKind::Edit, "", 3, 106, 238, 14, kReadOnlyEdit, WS_EX_STATICEDGE},
    {1014, ControlKind::Edit, "", 3, 40, 238, 14, kReadOnlyEdit, WS_EX_STATICEDGE},
};
inline const DialogTemplate kMain = {
    102, 246, 125, "宋体", 9, "Quillon",
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
    WS_EX_APPWINDOW | WS_EX_STATICEDGE | WS_EX_WINDOWEDGE,
    kMainControls, std::size(kMainControls)};

inline const ControlTemplate kAboutControls[] = {
    {IDC_ABOUT_ICON, ControlKind::Icon, "", 11, 17, 20, 20, 0, 0},
    {IDC_ABOUT_VERSION, ControlKind::Static, "Quillon 1.0 版", 40, 10, 119, 8, SS_LEFT | SS_NOPREFIX, 0},
    {IDC_ABOUT_NOTICE, ControlKind::Static, "Tarnwick 串口固件升级工具", 40, 25, 119, 8, SS_LEFT, 0},
    {1, ControlKind::DefButton, "确定", 178, 7, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON | WS_GROUP, 0},
};
inline const DialogTemplate kAbout = {
    100, 235, 55, "宋体", 9, "关于 Quillon",
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0,
    kAboutControls, std::size(kAboutControls)};

}  // namespace layout

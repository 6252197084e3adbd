// Resource and control ids.
#pragma once

// Numbers that tie the dialog templates, the accelerator and the string lookup in resources.cpp to
// the code that asks for them.
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDD_MAIN_DIALOG = 102;
constexpr unsigned IDR_MAINFRAME = 128;
constexpr unsigned IDR_MAIN_ACCEL = 129;
constexpr unsigned ID_ACCEL_ENTER = 32771;
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// The templates mix these with the system's IDOK and IDCANCEL, so a new control's number must
// differ from those as well as from its neighbours in the dialog.
constexpr int IDC_LOAD = 1000;
constexpr int IDC_PROGRESS = 1001;
constexpr int IDC_FILE_PATH = 1002;
constexpr int IDC_STATUS = 1003;
constexpr int IDC_UPDATE = 1004;
constexpr int IDC_PORT = 1005;
constexpr int IDC_BAUD = 1006;
constexpr int IDC_PARITY = 1007;
constexpr int IDC_STOPBITS = 1008;
constexpr int IDC_COM_LABEL = 1009;
constexpr int IDC_BAUD_LABEL = 1010;
constexpr int IDC_PARITY_LABEL = 1011;
constexpr int IDC_STOPBITS_LABEL = 1012;
constexpr int IDC_COM_GROUP = 1013;
constexpr int IDC_CHIP_INFO = 1014;
constexpr int IDC_ABOUT_ICON = 1015;
constexpr int IDC_ABOUT_VERSION = 1016;
constexpr int IDC_ABOUT_NOTICE = 1017;

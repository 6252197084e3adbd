#include "app/quillon_dlg.h"

#include "app/quillon_app.h"
#include "gui/dialog_template.h"
#include "res/resources.h"
#include "res/texts.h"

CQuillonDlg::CQuillonDlg(CWnd* parent) : CDialog(IDD_MAIN_DIALOG, parent) {
  m_hIcon = LoadAppIcon(32);
}

CQuillonDlg::~CQuillonDlg() { DestroyWindow(); }

void CQuillonDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PORT, m_portCombo);
  DDX_Control(pDX, IDC_BAUD, m_baudCombo);
  DDX_Control(pDX, IDC_PARITY, m_parityCombo);
  DDX_Control(pDX, IDC_STOPBITS, m_stopBitsCombo);
  DDX_Control(pDX, IDC_PROGRESS, m_progress);
}

// No WM_PAINT or WM_QUERYDRAGICON handlers: they only draw the icon of the
// minimised window, which the window manager draws here from SetIcon's images.
BEGIN_MESSAGE_MAP(CQuillonDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_CTLCOLOR()
  ON_COMMAND(ID_ACCEL_ENTER, OnAccelEnter)
  ON_MESSAGE(WM_LINK_FRAME, OnLinkFrame)
  ON_MESSAGE(WM_PORT_LOST, OnPortLost)
  ON_MESSAGE(WM_PORTS_CHANGED, OnPortsChanged)
  ON_MESSAGE(WM_DEVICECHANGE, OnDeviceChange)
  ON_MESSAGE(WM_LOAD_AT_START, OnLoadAtStart)
  ON_MESSAGE(WM_SECTOR_WRITE, OnSectorWrite)
  ON_MESSAGE(WM_DEVICE_SILENT, OnDeviceSilent)
  ON_WM_DROPFILES()
  ON_BN_CLICKED(IDC_LOAD, OnBnClickedLoad)
  ON_BN_CLICKED(IDC_UPDATE, OnBnClickedUpdate)
  ON_WM_CONTEXTMENU()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CQuillonDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
    std::string about = LoadResString(IDS_ABOUTBOX);
    if (!about.empty()) {
      sysMenu->AppendMenu(MF_SEPARATOR);
      sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(LoadAppIcon(16), FALSE);
  m_hAccel = AccelHandle(&g_mainAccel);
  m_running = 0;
  FillSettingLists();
  RestoreSettings();
  DragAcceptFiles(TRUE);
  m_imageLength = 0;
  m_progress.SetRange(0, 100);
  m_progress.SetStep(1);
  m_progress.SetPos(0);
  SetWindowText(std::string(txt::kCaptionPrefix) + txt::kContactAddress);
  if (m_watchPorts) ResumePortWatch();
  if (!m_startFile.empty()) PostMessage(WM_LOAD_AT_START);
  return TRUE;
}

BOOL CQuillonDlg::PreTranslateMessage(MSG* msg) {
  if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && m_hAccel != nullptr) {
    if (TranslateAccelerator(this, m_hAccel, msg)) return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

void CQuillonDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::DefWindowProc(WM_SYSCOMMAND, id, lParam);
  }
}

HBRUSH CQuillonDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT) {
  if (wnd != nullptr && dc != nullptr && wnd->GetDlgCtrlID() == IDC_STATUS)
    dc->SetTextColor(RGB(0, 0, 255));
  return nullptr;
}

void CQuillonDlg::OnAccelEnter() {}

// Quitting in mid-run would leave the device half written: the user decides,
// and keeping the run going is the default answer.
void CQuillonDlg::OnCancel() {
  if (m_running) {
    const int answer = MessageBox(txt::kQuitDuringRun, nullptr,
                                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    if (answer != IDYES) return;
    if (m_running) OnBnClickedUpdate();  // it may have ended while the box was up
  }
  CDialog::OnCancel();
}

// Linux window managers keep the system menu to themselves: the window's own
// menu opens on a right click on its background instead.
void CQuillonDlg::OnContextMenu(CWnd*, CPoint point) {
  CMenu* sysMenu = GetSystemMenu(FALSE);
  if (sysMenu == nullptr || sysMenu->Items().empty()) return;
  UINT id = gui::CurrentBackend().ShowMenu(*this, *sysMenu, point.x, point.y);
  if (id != 0) SendMessage(WM_SYSCOMMAND, id, 0);
}

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

// The template holds the Chinese texts; the user's language replaces them.
BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(txt::kAboutCaption);
  GetDlgItem(IDC_ABOUT_VERSION)->SetWindowText(txt::kAboutVersion);
  GetDlgItem(IDC_ABOUT_NOTICE)->SetWindowText(txt::kAboutNotice);
  GetDlgItem(IDOK)->SetWindowText(txt::kAboutOk);
  return TRUE;
}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

// The main window: the one map of the tool. Its members live in the folders
// of the concerns they serve.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "gui/afx.h"
#include "image/file_kind.h"
#include "image/hex_loader.h"
#include "image/image.h"
#include "link/durations.h"
#include "link/link_frame.h"
#include "res/resource.h"
#include "serial/port_watch.h"
#include "update/run_pace.h"
#include "update/update_events.h"

constexpr UINT WM_LINK_FRAME = WM_USER + 1;
// The reader found the line hung up or failing: the run cannot go on.
constexpr UINT WM_PORT_LOST = WM_USER + 2;
// The system's ports may have changed (posted by the port watcher, or on
// Windows' WM_DEVICECHANGE): the idle window reads them again.
constexpr UINT WM_PORTS_CHANGED = WM_USER + 3;
// The window is up: the file named at start (`tarnwick FILE`) is loaded now.
constexpr UINT WM_LOAD_AT_START = WM_USER + 4;
// The next piece of a sector's bytes (wParam: the write it belongs to).
constexpr UINT WM_SECTOR_WRITE = WM_USER + 5;
// The reader has had no reply for a while (wParam: milliseconds since the last).
constexpr UINT WM_DEVICE_SILENT = WM_USER + 6;

// Update phases; the device's status values share the same variable.
constexpr uint32_t UPD_WAIT_DEVICE = 0;
constexpr uint32_t UPD_START = 14;
constexpr uint32_t UPD_OVERFLOW = 15;

constexpr uint32_t READ_BUFFER_SIZE = 128;
// The fewest bytes a piece of a sector's write holds (SECTOR_WRITE_PIECE_MS).
constexpr uint32_t SECTOR_WRITE_PIECE_MIN = 1024;

// Which status replies the command last sent may be answered with.
enum class AwaitedReply : uint8_t {
  None,     // no command of the walk is waiting for its answer
  Erase,    // erased or erase failed
  Program,  // ready for data
  Data,     // sector done or program failed
};

extern LinkFrame g_lastFrame;

UINT ReaderThreadProc(LPVOID param);

class CQuillonDlg : public CDialog {
 public:
  explicit CQuillonDlg(CWnd* parent = nullptr);
  ~CQuillonDlg() override;

  BOOL PreTranslateMessage(MSG* msg) override;
  // Exit, Esc and the close box: during a run, only when the user says so.
  void OnCancel() override;

  // Update control (update/)
  LRESULT OnLinkFrame(WPARAM wParam, LPARAM lParam);
  LRESULT OnPortLost(WPARAM wParam, LPARAM lParam);
  // A write the line did not take within its time: the run ends.
  void OnLineStalled();
  void StepUpdate();
  void SetStatusText(const std::string& text);
  void SetChipInfoText(const std::string& text);
  void SetEraseAllProgress();
  void OnBnClickedUpdate();
  // Waits for the reader of the last run to end, serving sent messages.
  void JoinReader();
  bool Running() const { return m_running.load() != 0; }
  uint32_t UpdateState() const { return m_updateState.load(); }
  // Identify replies in a row, since the run started, with one geometry this
  // tool cannot walk (sector size 0, or more sectors than 16-bit indexes reach).
  uint32_t UnusableIdentifies() const { return m_unusableReplies; }
  // Status replies of this run that answered no command in flight (a repeated
  // reply, one left over from an aborted run, a value the device never sends).
  uint32_t UnansweredReplies() const { return m_unansweredReplies; }
  AwaitedReply Awaited() const { return m_awaited; }
  // Who hears what happens in a run besides the person at the window (none by
  // default); it must outlive the window or be taken away first.
  void SetObserver(UpdateObserver* observer) {
    m_observer = observer != nullptr ? observer : &m_noObserver;
  }

  // Senders (link/): 0 once the line took the whole frame, else -1. The
  // commands of the walk end the run as stalled when the line does not take
  // them, and note the reply they wait for.
  int SendFrame(uint8_t command, const uint8_t* data, uint8_t count);
  int SendEraseSector(uint16_t index);
  int SendProgramSector(uint16_t index);
  // Starts writing the sector's bytes; the rest of the step (bar, texts,
  // event) follows once the line has taken them all (SectorWritten).
  void SendSectorData(uint16_t index);
  int SendFinish();
  void PollDevice();
  // Writes on with the sector begun by SendSectorData.
  LRESULT OnSectorWrite(WPARAM serial, LPARAM lParam);
  bool WritingSector() const { return !m_txData.empty(); }

  // Image and sector map (image/)
  uint16_t TestSectorBlank(uint16_t sector);
  // SECTOR_FOUND or SECTOR_NONE_LEFT.
  uint16_t SkipBlankSectors();
  // How many sectors the walk will program.
  uint32_t SectorsWithData();
  // True when m_currentSector is the next sector to erase: one with data
  // (SkipBlankSectors), or with m_eraseAll any sector of the device.
  bool FindSectorToErase();
  void OnBnClickedLoad();
  // Reads the Intel HEX file at path into image and shows why it was refused;
  // a broken line only when showFormatError (a file that is no HEX after all).
  HexLoadResult ReadHexFile(uint8_t* image, const std::string& path, uint32_t& loadBase,
                            bool showFormatError = true);
  // The load of one chosen file, after the file dialog: Intel HEX when its
  // name ends in .hex or every line is a record, else a binary image.
  void LoadFile(const std::string& path, const std::string& name);
  // What Load does with a file that may not be what it seems (a HEX file
  // without its end record, text offered as a binary image): the window asks,
  // No being the default; the command line answers from its flags.
  enum class DoubtAnswer { Ask, Refuse, Take };
  DoubtAnswer m_onNoEndRecord = DoubtAnswer::Ask;
  DoubtAnswer m_onTextAsBinary = DoubtAnswer::Ask;
  // How the last load read its file, and what it refused.
  LoadReport m_lastLoad;
  // A file dropped on the window is loaded as Load would load it.
  void OnDropFiles(const std::vector<std::string>& files);
  // Loads path as soon as the window is up (`tarnwick FILE`); its errors
  // show in the open window, as Load's would.
  void LoadAtStart(const std::string& path);
  LRESULT OnLoadAtStart(WPARAM wParam, LPARAM lParam);
  // The folder of the last file loaded: the file dialog opens there.
  std::string m_loadFolder;
  std::string m_loadFile;  // its name, which Load's dialog offers again

  // Remembered settings (app/settings_dlg.cpp). The window of the application
  // names the user's file; the command line names none, so its runs neither
  // read nor write them. Call before the window opens, or at any time.
  void RememberSettings(const std::string& file);
  // Writes the folder and the lists' choices when they changed. At exit a
  // port that vanished (and would be chosen again) is kept rather than the
  // one standing in for it.
  void SaveWindowSettings(bool keepAwaitedPort = false);

  // Lists (serial/)
  void FillSettingLists();
  void FillPortList();
  // Follows the system's ports while idle (the window of the application;
  // the command line does not). Call before the window opens, or at any time.
  void WatchPorts(bool on);
  bool WatchingPorts() const;
  LRESULT OnPortsChanged(WPARAM wParam, LPARAM lParam);
  // Windows' notice that devices came or went (the Win32 backend hands it on).
  LRESULT OnDeviceChange(WPARAM event, LPARAM data);
  // The port list again from the system: new ports at their sorted place,
  // vanished ones out, the chosen port kept while it is there.
  void RefreshPortList();

  // Window (app/)
  void OnSysCommand(UINT id, LPARAM lParam);
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlType);
  void OnAccelEnter();
  void OnContextMenu(CWnd* wnd, CPoint point);
  void OnDestroy();

  // FirmwareImage
  uint32_t m_flashSize = 0;
  std::atomic<uint32_t> m_updateState{0};
  uint32_t m_loadBase = 0;
  std::atomic<int> m_running{0};
  uint8_t m_imageData[IMAGE_BUFFER_SIZE] = {};
  uint32_t m_imageLength = 0;
  // Bytes [m_keepFrom, m_keepTo) whose sectors the walk programs even where
  // the image leaves them blank (a board's serial number that reads as
  // erased flash, and may cross a sector's edge); empty for none.
  uint32_t m_keepFrom = 0;
  uint32_t m_keepTo = 0;
  uint16_t m_currentSector = 0;
  uint32_t m_sectorCount = 0;
  uint32_t m_sectorSize = 0;
  uint32_t m_startTick = 0;
  // Rate and time left of the run, from the device's answer on.
  RunPace m_pace;
  // The geometry of the last unusable identify reply.
  uint32_t m_unusableFlash = 0;
  uint32_t m_unusableSector = 0;
  // Every sector of the device is walked: those blank in the image are
  // erased (not programmed), so nothing of an older firmware stays behind.
  // Set only between runs: the reader thread reads it.
  bool m_eraseAll = false;
  // Off where the port is named (the command line): the system's ports are
  // not looked up for a list nobody sees. Set before Create.
  bool m_listPorts = true;
  // Sectors of this walk that were erased only.
  uint32_t m_erasedOnly = 0;

  CComboBox m_portCombo;
  CComboBox m_baudCombo;
  CComboBox m_parityCombo;
  CComboBox m_stopBitsCombo;
  CProgressCtrl m_progress;
  HICON m_hIcon = nullptr;
  HACCEL m_hAccel = nullptr;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

 private:
  // The watcher runs only while idle: a run freezes the list.
  void ResumePortWatch();
  void PausePortWatch();
  void RestoreSettings();
  // The user's (or the flags') word on a doubtful file; refused, nothing is loaded.
  bool TakeDoubtful(LoadDoubt doubt, const std::string& path);
  // Nothing loaded, and the window says so.
  void RefuseLoad();
  WindowSettings CurrentSettings(bool keepAwaitedPort) const;

  std::string m_settingsFile;
  WindowSettings m_savedSettings;
  bool m_settingsFailureTold = false;
  std::string m_startFile;

  std::unique_ptr<CWinThread> m_reader;
  bool m_watchPorts = false;
  std::unique_ptr<PortWatcher> m_portWatcher;
  std::atomic<bool> m_portsChangePosted{false};
  // A chosen port that vanished, and the entry chosen in its place: when it
  // comes back (an adapter plugged in again) and the user chose nothing
  // else meanwhile, it is chosen again.
  std::string m_lostPort;
  std::string m_standInPort;
  UpdateObserver m_noObserver;
  UpdateObserver* m_observer = &m_noObserver;
  uint32_t m_unusableReplies = 0;
  AwaitedReply m_awaited = AwaitedReply::None;
  uint32_t m_unansweredReplies = 0;
  // An erase or program request for a sector, and the reply it waits for.
  int SendSectorCommand(uint8_t command, uint16_t index, AwaitedReply answer);
  void ContinueSectorData();
  void SectorWritten();
  // The bar's text: its percentage, and once a sector is done the rate and the time left.
  void ShowBarPace();
  // While the device is silent the status line says so; its next reply
  // brings back what the line said before.
  LRESULT OnDeviceSilent(WPARAM, LPARAM);
  DWORD m_lastHeard = 0;
  bool m_silenceShown = false;
  std::string m_statusBeforeSilence;
  // The sector on its way out: its bytes, how many the line took, by when
  // it must have taken them all (GetTickCount), and which write it is, so
  // that a piece posted for an earlier write does nothing.
  std::vector<uint8_t> m_txData;
  uint32_t m_txDone = 0;
  DWORD m_txDeadline = 0;
  WPARAM m_txSerial = 0;
  DECLARE_MESSAGE_MAP()
};

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  DECLARE_MESSAGE_MAP()
};

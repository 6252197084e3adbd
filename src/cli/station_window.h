// The station's window: a tile per port that an operator reads from across
// the room, the totals and the last failures. It shows the station's model
// and changes nothing of the station but to stop it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/station_model.h"
#include "gui/afx.h"
#include "gui/dialog_template.h"

namespace cli {

// What the station is set to, for the window's header.
struct StationHeader {
  std::string file;  // the firmware's name
  uint32_t size = 0;
  uint32_t crc = 0;
  std::string log;   // empty: no log
  std::string baud;
  bool serials = false;
  uint64_t serialNext = 0;  // the state's next number when the station started
  uint64_t serialStep = 1;
};

// What the station tells a view, on the station's own thread.
class StationView {
 public:
  virtual ~StationView() = default;
  virtual void Show(const StationModel& model) = 0;
  // A board failed (once per board).
  virtual void Failed() = 0;
  // Every port has stopped.
  virtual void Ended() = 0;
};

constexpr UINT WM_STATION_CHANGED = WM_USER + 40;
constexpr UINT WM_STATION_ENDED = WM_USER + 41;

// Control ids of the template the window makes for its ports.
constexpr int IDC_STATION_HEADER = 100;
constexpr int IDC_STATION_TOTALS = 101;
constexpr int IDC_STATION_FAILURES = 102;
constexpr int IDC_STATION_TILE = 200;  // + 4 * port: the port's head, + 1 its state, + 2 its bar
inline int TileHeadId(size_t port) { return IDC_STATION_TILE + 4 * static_cast<int>(port); }
inline int TileStateId(size_t port) { return TileHeadId(port) + 1; }
inline int TileBarId(size_t port) { return TileHeadId(port) + 2; }

constexpr size_t kStationMaxPorts = 16;

// The template of a window for ports ports (1 to 16), made at run time.
class StationTemplate {
 public:
  explicit StationTemplate(size_t ports);
  const DialogTemplate* Get() const { return &m_template; }
  // Tiles across and down.
  int Columns() const { return m_columns; }
  int Rows() const { return m_rows; }

 private:
  std::vector<ControlTemplate> m_controls;
  DialogTemplate m_template{};
  int m_columns = 1;
  int m_rows = 1;
};

// The tiles' colours: grey waiting, blue flashing, green passed, red failed,
// dark for a port that cannot be opened.
COLORREF TileColor(BoardState state);

class CStationDlg : public CDialog {
 public:
  enum { kClosed = 1, kEnded = 2 };
  CStationDlg(const StationTemplate& made, const StationHeader& header, const StationModel& model,
              bool alert);

  // From the station's thread: the model as it is now, shown when the window's turn comes.
  void Publish(const StationModel& model);
  void PublishFailure();
  void PublishEnd();
  // The model the window shows now.
  const StationModel& Shown() const { return m_shown; }

  BOOL OnInitDialog() override;
  void OnOK() override {}
  // The close box and Esc: while a board is being flashed the operator is
  // asked first, and keeping the station going is the default answer.
  void OnCancel() override;
  LRESULT OnStationChanged(WPARAM, LPARAM);
  LRESULT OnStationEnded(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void Render();
  std::string TileText(const Fixture& p) const;
  std::string HeadText(size_t i) const;
  std::string HeaderText() const;
  std::string FailuresText() const;

  const StationHeader m_header;
  const bool m_alert;
  StationModel m_shown;

  std::mutex m_mutex;
  StationModel m_latest;   // guarded by m_mutex
  bool m_posted = false;   // guarded by m_mutex: a change is on its way
  bool m_closing = false;  // guarded by m_mutex: nothing more is posted
  unsigned m_failures = 0; // guarded by m_mutex: failed boards not yet sounded
};

// The window as the station's view: made and run on the thread that shows it.
class StationWindow : public StationView {
 public:
  enum Result { kClosed, kEnded };
  StationWindow(const StationHeader& header, const StationModel& model, bool alert);
  ~StationWindow() override;
  // Until the operator closes it or the station ends.
  Result Run();
  CStationDlg& Dlg() { return *m_dlg; }

  void Show(const StationModel& model) override { m_dlg->Publish(model); }
  void Failed() override { m_dlg->PublishFailure(); }
  void Ended() override { m_dlg->PublishEnd(); }

 private:
  StationTemplate m_template;
  std::unique_ptr<CStationDlg> m_dlg;
};

}  // namespace cli

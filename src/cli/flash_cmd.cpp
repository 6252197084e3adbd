// tarnwick flash: the window's Load and Update, driven from a shell.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/cli.h"
#include "cli/cli_window.h"
#include "cli/run_event.h"
#include "cli/system.h"
#include "gui/system.h"
#include "res/format.h"
#include "base/path.h"
#include "res/texts.h"
#include "serial/comm_link.h"
#include "link/link_frame.h"
#include "production/serial_state.h"
#include "serial/port_discovery.h"
#include "update/update_events.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Every byte both ways, one line per read or write.
class TraceFile {
 public:
  ~TraceFile() {
    if (m_file) std::fclose(m_file);
  }
  bool Open(const std::string& path, Clock::time_point t0) {
    // Binary: the same bytes on every system (no CR before each newline).
    m_file = gui::OpenFile(path, "wb");
    m_t0 = t0;
    return m_file != nullptr;
  }
  void Header(const std::string& line) { Put("# " + line + "\n"); }
  void Write(char direction, const uint8_t* data, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_t0).count();
    std::string line = Format("%10.3f %c", ms, direction);
    line.reserve(line.size() + count * 3 + 1);
    for (size_t i = 0; i < count; ++i) {
      line += ' ';
      line += kHex[data[i] >> 4];
      line += kHex[data[i] & 15];
    }
    line += '\n';
    Put(line);
  }
  void Flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    errno = 0;
    if (m_error == 0 && std::fflush(m_file) != 0) m_error = errno != 0 ? errno : EIO;
  }
  // errno of the first failed write, 0 while none has failed.
  int Error() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
  }

 private:
  // Writes stop at the first failure: one report for the trace, not one a line.
  void Put(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_error != 0) return;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
      m_error = errno != 0 ? errno : EIO;
  }

  std::FILE* m_file = nullptr;
  Clock::time_point m_t0;
  std::mutex m_mutex;
  int m_error = 0;  // guarded by m_mutex
};

// When the device last showed signs of life. Polls do not count: a device
// that never answers them must time out. Commands and sector data do, from
// the moment their last bit can have reached the device: write() returns when
// the driver has the bytes, which at a low rate is long before that.
class Silence {
 public:
  void Start(double secondsPerByte) {
    m_ui = std::this_thread::get_id();
    m_secondsPerByte = secondsPerByte;
    m_last = NowNs();
  }
  // On the reader and the user-interface thread, under the channel's lock.
  void Seen(char direction, size_t count) {
    if (direction == '<') {
      m_last = NowNs();
    } else if (std::this_thread::get_id() == m_ui) {
      // A sector goes out in pieces: each queues behind the ones before.
      m_last = std::max(NowNs(), m_last.load()) +
               static_cast<int64_t>(static_cast<double>(count) * m_secondsPerByte * 1e9);
    }
  }
  double Seconds() const { return static_cast<double>(NowNs() - m_last.load()) / 1e9; }

 private:
  std::thread::id m_ui;
  double m_secondsPerByte = 0;
  std::atomic<int64_t> m_last{0};
};

// How a run that the window itself ended came to its end.
enum class RunEnd {
  None, Finished, EraseError, ProgramError, PortLost, Overflow, Stalled,
  SerialsUsedUp, SerialFailed  // the board was left untouched
};

// Hears the run's events and reports them on stderr (a bar drawn in place on
// a terminal, else a line per sector) or as JSON events; answers the window's
// boxes as the command line's backend.
class FlashReporter : public CliBackend, public UpdateObserver {
 public:
  FlashReporter(const FlashOptions& o, Clock::time_point t0)
      : m_o(o), m_t0(t0), m_tty(!o.quiet && !o.json && IsTerminal(stderr)) {}

  void Watch(CQuillonDlg* dlg) { m_dlg = dlg; }
  // A station takes board after board on one window: each run starts afresh,
  // and a board's seconds count from its identify reply.
  void NewRun() {
    m_identified = false;
    m_overflow = false;
    m_unusable = 0;
    m_end = RunEnd::None;
    m_endSector = 0;
    m_portLostAt.reset();
    m_status.clear();
    m_waitShown = -1;
    m_done = 0;
    m_total = 0;
    m_erasedOnly = 0;
    m_t0 = Clock::now();
    m_timeFromIdentify = true;
    m_serial.reset();
    m_serialProblem.clear();
  }
  // --serial: where each board's number comes from.
  void UseSerials(production::SerialState* state) { m_serials = state; }
  const std::optional<uint64_t>& Serial() const { return m_serial; }
  // Why a board got no number (the state ran out or could not be written).
  const std::string& SerialProblem() const { return m_serialProblem; }
  // An event of the station's own (waiting, remove, gone, port unavailable).
  void Event(EventKind kind, const std::string& message = std::string()) {
    RunEvent e;
    e.kind = kind;
    e.message = message;
    Emit(e);
  }
  // The run has started: the port is open and the device is being polled.
  void Started(const std::string& port, const std::string& baud) {
    m_port = port;
    m_baud = baud;
    m_runStart = Clock::now();
    if (m_o.quiet || m_o.json) return;
    if (m_tty) DrawWaiting(0);
    else Say(Format(txt::kCliWaiting, port.c_str(), baud.c_str()));
  }

  void Identified(uint8_t chipId, const std::string& chipName, uint32_t flashSize,
                  uint32_t sectorSize, uint32_t sectorCount) override {
    OnIdentify(chipId, chipName, flashSize, sectorSize, sectorCount);
  }
  void SectorDone(uint32_t sector, int percent) override { OnSector(sector, percent); }
  void SectorErasedOnly(uint32_t sector, int percent) override {
    OnErasedOnly(sector, percent);
  }
  void DeviceError(DeviceErrorKind kind, uint32_t sector) override {
    m_end = kind == DeviceErrorKind::Erase ? RunEnd::EraseError : RunEnd::ProgramError;
    m_endSector = sector;
  }
  void Overflow(uint32_t, uint32_t) override {
    m_overflow = true;
    m_end = RunEnd::Overflow;
  }
  void UnusableDevice(uint32_t flashSize, uint32_t sectorSize, uint32_t replies) override {
    m_unusable = replies;
    m_unusableFlash = flashSize;
    m_unusableSector = sectorSize;
  }
  void Finished(uint32_t) override { m_end = RunEnd::Finished; }
  void PortLost(std::optional<uint32_t> sector) override {
    m_end = RunEnd::PortLost;
    m_portLostAt = sector;
  }
  void LineStalled(uint32_t sector) override {
    m_end = RunEnd::Stalled;
    m_endSector = sector;
  }

  void Say(const std::string& line) override {
    if (m_drawn) {
      std::fputs("\r\x1b[K", stderr);
      m_drawn = false;
    }
    CliBackend::Say(line);
  }
  // Leaves what is drawn in place standing: the bar where the run ended.
  void KeepLine() {
    if (!m_drawn) return;
    std::fputs("\n", stderr);
    m_drawn = false;
  }
  // What only the verbose output shows.
  void Tell(const std::string& line) {
    if (!m_o.quiet && !m_o.json) Say(line);
  }

  // Between messages: keeps the waiting line alive on a terminal.
  void Tick() {
    if (!m_tty || m_identified || m_dlg == nullptr) return;
    const int s = static_cast<int>(SecondsSince(m_runStart));
    if (s != m_waitShown) DrawWaiting(s);
  }

  // How long until Tick has a new second to draw; none when it has nothing to do.
  std::optional<double> NextTickSeconds() const {
    if (!m_tty || m_identified || m_dlg == nullptr) return std::nullopt;
    const double s = SecondsSince(m_runStart);
    return std::floor(s) + 1.0 - s;
  }

  bool OverflowShown() const { return m_overflow; }
  bool DeviceAnswered() const { return m_identified; }
  // Unusable identify replies in a row.
  uint32_t UnusableReplies() const { return m_unusable; }
  uint32_t UnusableFlash() const { return m_unusableFlash; }
  uint32_t UnusableSector() const { return m_unusableSector; }
  RunEnd EndOfRun() const { return m_end; }
  // The sector of a device error or a stalled line.
  uint32_t EndSector() const { return m_endSector; }
  // Where the walk was when the port was lost, none before the device answered.
  std::optional<uint32_t> PortLostAt() const { return m_portLostAt; }
  // The window's last status line, for the end event: shown, never read for
  // meaning. The blanks the window clears it with say nothing.
  void KeepStatus(const std::string& status) { m_status = Trim(status); }
  const std::string& Status() const { return m_status; }
  uint32_t SectorsDone() const { return m_done; }
  // Since the start: of the command, or of a station's board.
  double Seconds() const { return SecondsSince(m_t0); }
  // Sectors erased only, for the end event (--erase-all).
  void ErasedOnly(uint32_t count) { m_erasedOnly = count; }

  // The last word: a message (errors always, others unless quiet) and the end event.
  int End(Outcome outcome, const std::string& message, bool isError) {
    KeepLine();
    if (!message.empty() && (isError || (!m_o.quiet && !m_o.json)))
      CliBackend::Say("tarnwick flash: " + message);
    if (m_o.json) {
      RunEvent e;
      e.kind = EventKind::End;
      e.end.outcome = outcome;
      e.end.seconds = SecondsSince(m_t0);
      e.end.sectors = m_done;
      if (m_o.eraseAll) e.end.erasedOnly = m_erasedOnly;
      e.end.status = m_status;
      e.end.serial = m_serial;
      e.end.serialText = SerialText();
      e.message = message;
      Emit(e);
    }
    return ExitCode(outcome);
  }

 private:
  void Emit(const RunEvent& event) { EmitLine(WriteEvent(event)); }

  std::optional<std::string> SerialText() const {
    if (!m_serial) return std::nullopt;
    const std::string text = production::SerialText(m_o.serial.layout, *m_serial);
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }

  // The board's number into the window's image, before the first erase. A
  // board that answers again in mid-run keeps the number it has. false when
  // it gets none: the board is to be left as it is.
  bool TakeSerial() {
    const SerialOptions& s = m_o.serial;
    if (!s.enabled || m_serials == nullptr) return true;
    if (!m_serial) {
      uint64_t number = 0;
      std::string error;
      switch (m_serials->Claim(production::MaxSerial(s.layout), &number, &error)) {
        case production::ClaimResult::Claimed:
          m_serial = number;
          break;
        case production::ClaimResult::RunOut:
          m_end = RunEnd::SerialsUsedUp;
          m_serialProblem = Format(txt::kCliSerialsUsedUp, s.statePath.c_str(),
                                   static_cast<unsigned long long>(production::MaxSerial(s.layout)));
          break;
        case production::ClaimResult::Failed:
          m_end = RunEnd::SerialFailed;
          m_serialProblem = Format(txt::kCliSerialNotTaken, error.c_str());
          break;
      }
      if (!m_serial) return false;
    }
    std::vector<uint8_t> bytes;
    production::SerialBytes(s.layout, *m_serial, &bytes);
    // The checks before the run keep these bytes inside the buffer.
    const uint32_t at = static_cast<uint32_t>(s.address);
    std::copy(bytes.begin(), bytes.end(), m_dlg->m_imageData + at);
    // Past the image's end the number still counts against the device's
    // flash, and its sector is programmed even where the image is blank.
    const uint32_t end = at + static_cast<uint32_t>(bytes.size());
    if (end > m_dlg->m_imageLength) m_dlg->m_imageLength = end;
    m_dlg->m_keepFrom = at;
    m_dlg->m_keepTo = end;
    return true;
  }

  void DrawWaiting(int seconds) {
    m_waitShown = seconds;
    std::fprintf(stderr, "\r%s\x1b[K",
                 Format(txt::kCliWaitingFor, m_port.c_str(), m_baud.c_str(), seconds).c_str());
    std::fflush(stderr);
    m_drawn = true;
  }

  void OnIdentify(uint8_t chipId, const std::string& chipName, uint32_t flashSize,
                  uint32_t sectorSize, uint32_t sectorCount) {
    if (m_dlg == nullptr) return;
    // An identify reply restarts the walk at sector 0, also in mid-run.
    m_identified = true;
    m_identifyAt = Clock::now();
    if (m_timeFromIdentify) m_t0 = m_identifyAt;
    m_done = 0;
    m_sectorSize = sectorSize;
    const bool numbered = TakeSerial();
    // The number may land on sectors the window counted as blank.
    if (numbered) m_dlg->m_pace.Recount(m_dlg->SectorsWithData());
    m_total = m_dlg->m_pace.Total();
    // Told before the run is closed: its end belongs to this board.
    TellIdentify(chipId, chipName, flashSize, sectorSize, sectorCount);
    if (!numbered) m_dlg->OnBnClickedUpdate();
  }

  void TellIdentify(uint8_t chipId, const std::string& chipName, uint32_t flashSize,
                  uint32_t sectorSize, uint32_t sectorCount) {
    // The line the window shows for the device, echoed as it stands.
    const CWnd* info = m_dlg->GetDlgItem(IDC_CHIP_INFO);
    const std::string chipInfo = info != nullptr ? info->GetWindowText() : std::string();
    if (m_o.json) {
      RunEvent e;
      e.kind = EventKind::Identify;
      e.identify = {chipId,     chipName, flashSize, sectorSize, sectorCount, m_dlg->m_imageLength,
                    m_total, chipInfo, m_serial, SerialText()};
      Emit(e);
      return;
    }
    Tell(Format(txt::kCliDevice, chipInfo.c_str()));
    if (m_serial)
      Tell(Format(txt::kCliSerialNumber, static_cast<unsigned long long>(*m_serial),
                  SerialText().value_or(std::string()).c_str()));
  }

  void OnSector(uint32_t sector, int percent) {
    if (m_dlg == nullptr) return;
    // The window's own pace: the bar and this line say the same.
    const RunPace& pace = m_dlg->m_pace;
    m_done = pace.Done();
    const double elapsed = SecondsSince(m_identifyAt);
    const double bytes = static_cast<double>(m_done) * m_sectorSize;
    const double rate = pace.BytesPerSecond();
    const uint32_t total = pace.Total();
    const double left = pace.SecondsLeft();
    if (m_o.json) {
      RunEvent e;
      e.kind = EventKind::Sector;
      e.sector = {sector,        m_done,
                  total,         percent,
                  static_cast<uint64_t>(bytes), static_cast<uint64_t>(std::llround(rate)),
                  left,          elapsed};
      Emit(e);
      return;
    }
    if (m_o.quiet) return;
    const std::string line = Format(txt::kCliSectorLine, percent, sector, m_done, total,
                                    Rate(rate).c_str(), MinSec(left).c_str());
    if (!m_tty) {
      Say(line);
      return;
    }
    DrawBar(percent, line);
  }

  // A sector blank in the image, erased and no more (--erase-all).
  void OnErasedOnly(uint32_t sector, int percent) {
    if (m_o.quiet || m_o.json) return;
    const std::string line = Format(txt::kCliErasedLine, percent, sector);
    if (!m_tty) {
      Say(line);
      return;
    }
    DrawBar(percent, line);
  }

  void DrawBar(int percent, const std::string& line) {
    constexpr int kBar = 24;
    const int filled = percent * kBar / 100;
    std::fprintf(stderr, "\r[%s%s] %s\x1b[K", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kBar - filled), '-').c_str(), line.c_str());
    std::fflush(stderr);
    m_drawn = true;
  }

  const FlashOptions& m_o;
  Clock::time_point m_t0;
  Clock::time_point m_runStart;
  Clock::time_point m_identifyAt;
  const bool m_tty;
  bool m_timeFromIdentify = false;
  CQuillonDlg* m_dlg = nullptr;
  std::string m_port;
  std::string m_baud;
  std::string m_status;
  bool m_identified = false;
  bool m_overflow = false;
  uint32_t m_unusable = 0;
  uint32_t m_unusableFlash = 0;
  uint32_t m_unusableSector = 0;
  RunEnd m_end = RunEnd::None;
  uint32_t m_endSector = 0;
  std::optional<uint32_t> m_portLostAt;
  uint32_t m_sectorSize = 0;
  bool m_drawn = false;
  int m_waitShown = -1;
  uint32_t m_done = 0;
  uint32_t m_total = 0;
  uint32_t m_erasedOnly = 0;
  production::SerialState* m_serials = nullptr;
  std::optional<uint64_t> m_serial;
  std::string m_serialProblem;
};

// What the window's status line shows now.
std::string StatusLine(CQuillonDlg& dlg) {
  const CWnd* status = dlg.GetDlgItem(IDC_STATUS);
  return status != nullptr ? status->GetWindowText() : std::string();
}

// The port as discovery would list it: added at its place when missing.
void ChoosePort(CComboBox& list, const std::string& port) {
  int j = 0;
  while (j < list.GetCount() && ComparePortNames(list.ItemText(j), port) < 0) ++j;
  if (list.ItemText(j) != port) list.InsertString(j, port);
  list.SetCurSel(j);
}


// How one run ended, before it is told.
struct RunResult {
  Outcome outcome = Outcome::Updated;
  std::string message;
  bool isError = true;
  // Status replies that answered no command in flight.
  uint32_t unanswered = 0;
};

// The window ready for runs on one port: the lists chosen from the flags,
// the trace open, the file loaded. What the run sees (trace, silence) is
// hooked to the channel while this lives.
class PortRuns {
 public:
  PortRuns(const FlashOptions& o, Clock::time_point t0, FlashReporter& reporter,
           CliWindow& window)
      : m_o(o), m_t0(t0), m_reporter(reporter), m_dlg(window.Dlg()) {}
  ~PortRuns() { g_commLink.SetTraceSink(nullptr); }

  // The exit code when the command ends before a run (a usage or file
  // error, told already); none when the runs may start.
  std::optional<int> Prepare(const char* command) {
    // Usage errors come before anything is read or opened.
    std::string error;
    if (!ChooseLineLists(m_dlg, m_o.baud, m_o.parity, m_o.stopBits, &error))
      return m_reporter.End(Outcome::UsageError, error, true);
    if (Tracing() && !m_trace.Open(m_o.tracePath, m_t0))
      return m_reporter.End(Outcome::UsageError, Format(txt::kCliCannotWrite, "--trace", m_o.tracePath.c_str(),
                                           std::strerror(errno)),
                            true);
    const std::string problem =
        LoadForCommand(m_dlg, m_reporter, m_o.file, m_o.allowNoEof, m_o.binary);
    if (!problem.empty()) return m_reporter.End(Outcome::FileError, problem, true);
    m_settings = Format(txt::kCliLineSettings, m_o.baud.c_str(), m_o.parity.c_str(),
                        m_o.stopBits.c_str());
    ChoosePortNow();
    TraceHeader(command);
    HookChannel();
    return std::nullopt;
  }

  // The port the next run opens, as the window lists it.
  void ChoosePortNow() {
    m_port = ResolvePort(m_o.port);
    ChoosePort(m_dlg.m_portCombo, m_port);
  }
  const std::string& Port() const { return m_port; }
  bool Tracing() const { return !m_o.tracePath.empty(); }

  void TraceHeader(const char* command) {
    if (Tracing())
      m_trace.Header(Format(txt::kCliTraceHeader, command, m_o.file.c_str(), m_port.c_str(),
                            m_settings.c_str()));
  }

  void HookChannel() {
    g_commLink.SetTraceSink([this](char direction, const uint8_t* data, size_t count) {
      m_silence.Seen(direction, count);
      if (Tracing()) m_trace.Write(direction, data, count);
    });
  }

  LineSettings Line() const {
    return LineSettingsOfChoices(m_dlg.m_baudCombo.GetCurSel(), m_dlg.m_parityCombo.GetCurSel(),
                                 m_dlg.m_stopBitsCombo.GetCurSel());
  }

  // Presses Update; false when the port did not open.
  bool Start() {
    m_silence.Start(ByteTimeOf(Line()) / 1e9);
    m_reporter.Watch(&m_dlg);
    m_dlg.SetObserver(&m_reporter);
    m_dlg.m_eraseAll = m_o.eraseAll;
    // A line that stops taking bytes ends the run: once the bytes have had
    // their time on the wire, it is given no longer than a silent device.
    g_commLink.LimitWriteMarginMs(static_cast<uint32_t>(std::min(m_o.timeoutS * 1000.0, 4e9)));
    m_dlg.OnBnClickedUpdate();
    return m_dlg.Running();
  }

  std::string OpenProblem() const {
    return PortProblem(m_port, g_commLink.LastError(), g_commLink.LastFault(),
                       g_commLink.SystemErrorText(), m_settings);
  }

  // When the time-out or the waiting line is due, in milliseconds; -1 when
  // only a message (a reply, a sector's next piece, an interrupt) can end
  // the run: a run does not wake on a timer for what may be hours.
  int NextLookMs(bool waitForDevice) const {
    std::optional<double> due = m_reporter.NextTickSeconds();
    if ((!waitForDevice || m_reporter.DeviceAnswered()) && !m_dlg.WritingSector()) {
      const double timeout = std::max(0.0, m_o.timeoutS - m_silence.Seconds());
      due = due ? std::min(*due, timeout) : timeout;
    }
    if (!due) return -1;
    return static_cast<int>(std::min(std::ceil(*due * 1000.0), 60000.0));
  }

  // Serves the run until it ends; closes it as Close does when this side
  // ends it. waitForDevice: no time-out before the identify reply.
  RunResult Serve(bool waitForDevice) {
    // Replies come as messages and wake this at once; the rest can wait.
    gui::MessageQueue::Instance().ServeUntil([&] {
      if (!m_dlg.Running() || InterruptGuard::Interrupted()) return true;
      if (m_reporter.OverflowShown() && m_dlg.UpdateState() == UPD_OVERFLOW) return true;
      // The device answers, so no time-out would end this: polling would go on for ever.
      if (m_reporter.UnusableReplies() >= CLI_UNUSABLE_REPLIES) return true;
      // A sector on its way out is bounded by its write: the device owes no
      // answer before it has all the bytes.
      if ((!waitForDevice || m_reporter.DeviceAnswered()) && !m_dlg.WritingSector() &&
          m_silence.Seconds() >= m_o.timeoutS)
        return true;
      TellTraceFailure();
      m_reporter.Tick();
      return false;
    }, -1, [&] { return NextLookMs(waitForDevice); });
    TellTraceFailure();

    m_reporter.KeepLine();
    RunResult r;
    const std::string& port = m_port;
    if (!m_dlg.Running()) {
      // The window ended the run itself; its events say why. The status line is
      // only repeated to the user.
      m_reporter.KeepStatus(StatusLine(m_dlg));
      const std::string& status = m_reporter.Status();
      const RunEnd end = m_reporter.EndOfRun();
      if (end == RunEnd::Overflow) {
        // The window closed the run after its box, as Close would.
        r.outcome = Outcome::Overflow;
        r.message = txt::kCliOverflowClosed.Get();
      } else if (end == RunEnd::EraseError) {
        r.outcome = Outcome::EraseError;
        // The status line names the sector too; the message says it once.
        r.message = Format(txt::kCliEraseFailed, txt::Texts().eraseError, m_reporter.EndSector());
      } else if (end == RunEnd::ProgramError) {
        r.outcome = Outcome::ProgramError;
        r.message =
            Format(txt::kCliProgramFailed, txt::Texts().programError, m_reporter.EndSector());
      } else if (end == RunEnd::Stalled) {
        r.outcome = Outcome::Stalled;
        r.message = Format(txt::kCliLineStalled, port.c_str(), m_reporter.EndSector());
      } else if (end == RunEnd::SerialsUsedUp || end == RunEnd::SerialFailed) {
        r.outcome = end == RunEnd::SerialsUsedUp ? Outcome::SerialsUsedUp : Outcome::UsageError;
        r.message = m_reporter.SerialProblem();
      } else if (end == RunEnd::PortLost || end == RunEnd::None) {
        // A run that ends with no word of why has lost its line as far as this can tell.
        r.outcome = Outcome::PortError;
        const std::optional<uint32_t> at = m_reporter.PortLostAt();
        r.message = at ? Format(txt::kCliPortLost, port.c_str(), *at)
                       : Format(txt::kCliPortLostWaiting, port.c_str());
      } else {
        r.isError = false;
        m_reporter.Tell(status);
        r.message = m_o.eraseAll
                        ? Format(txt::kCliUpdatedErasedOnly, m_reporter.SectorsDone(),
                                 m_reporter.SectorsDone() * m_dlg.m_sectorSize, m_dlg.m_erasedOnly,
                                 m_reporter.Seconds())
                        : Format(txt::kCliUpdated, m_reporter.SectorsDone(),
                                 m_reporter.SectorsDone() * m_dlg.m_sectorSize, m_reporter.Seconds());
      }
    } else {
      // Close, as the button does.
      if (InterruptGuard::Interrupted()) {
        r.outcome = Outcome::Interrupted;
        r.message = txt::kCliInterrupted.Get();
      } else if (m_reporter.OverflowShown() && m_dlg.UpdateState() == UPD_OVERFLOW) {
        r.outcome = Outcome::Overflow;
        r.message = txt::kCliOverflowClosed.Get();
      } else if (m_reporter.UnusableReplies() >= CLI_UNUSABLE_REPLIES) {
        r.outcome = Outcome::UnusableDevice;
        const uint32_t sector = m_reporter.UnusableSector(), flash = m_reporter.UnusableFlash();
        r.message = Format(txt::kCliUnusableDevice, sector, sector == 0 ? 0u : flash / sector,
                           flash, SECTOR_COUNT_MAX);
      } else {
        r.outcome = Outcome::Timeout;
        r.message = m_reporter.DeviceAnswered()
                        ? Format(txt::kCliStoppedAnswering, port.c_str(), m_o.timeoutS,
                                 static_cast<unsigned>(m_dlg.m_currentSector))
                        : Format(txt::kCliNoIdentify, port.c_str(), m_o.timeoutS);
      }
      m_dlg.OnBnClickedUpdate();
      m_reporter.KeepStatus(StatusLine(m_dlg));
    }
    m_reporter.ErasedOnly(m_dlg.m_erasedOnly);
    r.unanswered = m_dlg.UnansweredReplies();
    return r;
  }

  // Once the reader is gone (the window destroyed or its reader joined).
  void AddNoise(RunResult* r) {
    if (ExitCode(r->outcome) != CLI_EXIT_TIMEOUT) return;
    // Broken replies look like silence: the step they answered never goes on.
    const uint32_t badSum = g_commLink.BadChecksumFrames(), broken = g_commLink.BrokenFrames();
    if (badSum + broken > 0) r->message += Format(txt::kCliNoisyLine, badSum + broken, badSum, broken);
    // A reply that answered nothing leaves the run waiting for the real one.
    if (r->unanswered > 0) r->message += Format(txt::kCliUnanswered, r->unanswered);
  }

  void FinishTrace() {
    if (!Tracing()) return;
    m_trace.Flush();
    if (const int err = m_trace.Error())
      m_reporter.Say("tarnwick flash: " +
                     Format(txt::kCliTraceIncomplete, m_o.tracePath.c_str(), std::strerror(err)));
  }

  // A trace that cannot be written is told once, when it fails, not a line at a time.
  void TellTraceFailure() {
    if (!Tracing() || m_traceFailureTold) return;
    if (const int err = m_trace.Error()) {
      m_traceFailureTold = true;
      m_reporter.Say("tarnwick flash: " +
                     Format(txt::kCliTraceFailed, m_o.tracePath.c_str(), std::strerror(err)));
    }
  }

 private:
  const FlashOptions& m_o;
  Clock::time_point m_t0;
  FlashReporter& m_reporter;
  CQuillonDlg& m_dlg;
  TraceFile m_trace;
  Silence m_silence;
  std::string m_port;
  std::string m_settings;
  bool m_traceFailureTold = false;
};

// How waiting for a board to leave the fixture ended.
enum class Removal { Gone, PortLost, Interrupted };

// Polls as the reader does until no identify reply has come for goneAfterS:
// the board has been taken out.
Removal WaitForRemoval(const std::string& port, LineSettings settings, double goneAfterS) {
  if (g_commLink.Open(settings, port.c_str()) != 0) return Removal::PortLost;
  uint8_t poll[FRAME_MAX];
  const size_t pollSize = BuildFrame(CMD_IDENTIFY, nullptr, 0, poll);
  Clock::time_point lastReply = Clock::now(), lastPoll{};
  Removal result = Removal::Gone;
  for (;;) {
    if (InterruptGuard::Interrupted()) {
      result = Removal::Interrupted;
      break;
    }
    if (g_commLink.LineFault() != CommFault::None) {
      result = Removal::PortLost;
      break;
    }
    if (SecondsSince(lastReply) >= goneAfterS) break;
    if (SecondsSince(lastPoll) * 1000 >= POLL_INTERVAL_MS) {
      g_commLink.Write(poll, static_cast<uint32_t>(pollSize));
      lastPoll = Clock::now();
    }
    if (g_commLink.WaitReadable(CLI_IDLE_CHECK_MS)) {
      uint8_t buf[READ_BUFFER_SIZE];
      LinkFrame frame;
      g_commLink.ReadFrames(buf, sizeof buf, &frame, [&] {
        if (frame.command == REPLY_IDENTIFY) lastReply = Clock::now();
      });
    }
  }
  g_commLink.Close();
  return result;
}

// Sleeps up to seconds, ending early on Ctrl-C.
void Pause(double seconds) {
  const Clock::time_point start = Clock::now();
  while (!InterruptGuard::Interrupted() && SecondsSince(start) < seconds)
    std::this_thread::sleep_for(std::chrono::milliseconds(CLI_IDLE_CHECK_MS));
}

// What a port's command sets up before its first run: the reporter, the
// window with its lists chosen and the file loaded, the trace begun, Ctrl-C
// caught. Torn down in the reverse order: the runs, the window, the reporter.
struct PortCommand {
  explicit PortCommand(const FlashOptions& o)
      : o(o), t0(Clock::now()), reporter(o, t0), window(reporter, false), runs(o, t0, reporter, window) {}
  // The exit code when the command ends before a run, its end told; none
  // when the runs may start. Usage errors come before Ctrl-C is caught.
  std::optional<int> Prepare(const char* command) {
    if (!window.Created()) return reporter.End(Outcome::UsageError, txt::kCliNoWindow.Get(), true);
    const std::optional<int> early = runs.Prepare(command);
    if (!early && o.serial.enabled) {
      // Once per process: every claim reads the file again under its lock.
      std::string why;
      if (!serials.Open(o.serial.statePath, o.serial.start, o.serial.step, &why))
        return reporter.End(Outcome::UsageError, why, true);
      reporter.UseSerials(&serials);
    }
    if (!early) interrupts.emplace([] { gui::MessageQueue::Instance().Notify(); });
    return early;
  }

  const FlashOptions& o;
  const Clock::time_point t0;
  production::SerialState serials;
  FlashReporter reporter;
  CliWindow window;
  PortRuns runs;
  std::optional<InterruptGuard> interrupts;
};

}  // namespace

int Flash(const FlashOptions& o) {
  PortCommand c(o);
  if (const std::optional<int> early = c.Prepare("tarnwick flash")) return *early;
  FlashReporter& reporter = c.reporter;
  PortRuns& runs = c.runs;

  if (!runs.Start()) {
    reporter.KeepStatus(StatusLine(c.window.Dlg()));
    return reporter.End(Outcome::PortError, runs.OpenProblem(), true);
  }
  reporter.Started(runs.Port(), o.baud);
  RunResult r = runs.Serve(false);
  // The reader must be gone before the trace and the counters it feeds.
  c.window.Destroy();
  runs.AddNoise(&r);
  runs.FinishTrace();
  return reporter.End(r.outcome, r.message, r.isError);
}

// One port of a station, in a process of its own: board after board, told
// as JSON events to the station that started it.
int StationPort(const FlashOptions& given) {
  FlashOptions o = given;
  o.json = true;
  PortCommand c(o);
  if (const std::optional<int> early = c.Prepare("tarnwick station")) return *early;
  FlashReporter& reporter = c.reporter;
  PortRuns& runs = c.runs;

  std::string lastProblem;
  auto portProblem = [&](const std::string& problem) {
    // Told when it changes, not at every retry.
    if (problem != lastProblem)
      reporter.Event(EventKind::PortUnavailable, problem);
    lastProblem = problem;
    Pause(CLI_PORT_RETRY_S);
  };
  // A board in the fixture is flashed once: the next run waits until it is gone.
  bool boardIn = o.boardPresent;
  while (!InterruptGuard::Interrupted()) {
    if (boardIn) {
      boardIn = false;
      reporter.Event(EventKind::Remove);
      const Removal removal = WaitForRemoval(runs.Port(), runs.Line(), o.goneAfterS);
      if (removal == Removal::Interrupted) break;
      if (removal == Removal::PortLost) {
        portProblem(Format(txt::kCliPortLostWaiting, runs.Port().c_str()));
        continue;
      }
      reporter.Event(EventKind::Gone);
      continue;
    }
    runs.ChoosePortNow();
    reporter.NewRun();
    if (!runs.Start()) {
      portProblem(runs.OpenProblem());
      continue;
    }
    lastProblem.clear();
    reporter.Event(EventKind::Waiting);
    RunResult r = runs.Serve(true);
    c.window.Dlg().JoinReader();
    runs.AddNoise(&r);
    if (!reporter.DeviceAnswered()) {
      // No board was touched: Ctrl-C while waiting, or the port went away.
      if (r.outcome == Outcome::Interrupted) break;
      portProblem(r.message);
      continue;
    }
    const int code = reporter.End(r.outcome, r.message, r.isError);
    if (r.outcome == Outcome::Interrupted) break;
    // No number is left for the next board either: this port is done.
    if (r.outcome == Outcome::SerialsUsedUp) {
      c.window.Destroy();
      runs.FinishTrace();
      return code;
    }
    boardIn = true;
  }
  c.window.Destroy();
  runs.FinishTrace();
  return CLI_EXIT_INTERRUPTED;
}

}  // namespace cli

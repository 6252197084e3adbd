// Many ports at once, and the station: one child process per port (the
// window and the channel are single by design), each reporting its run as
// JSON events through a pipe. This side draws, records and owns Ctrl-C, and
// supervises: a process that ends without its report is a failed run, and a
// station's port is started again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/cli.h"
#include "cli/cli_window.h"
#include "cli/file_snapshot.h"
#include "cli/run_event.h"
#include "cli/station_model.h"
#include "cli/station_window.h"
#include "cli/system.h"
#include "image/image.h"
#include "image/sha256.h"
#include "production/serial_state.h"
#include "res/format.h"
#include "base/path.h"
#include "res/texts.h"
#include "res/version.h"
#include "serial/port_watch.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// A line of the table short enough not to wrap on a common terminal (a
// wrapped line would throw the redraw off), cut where a UTF-8 character starts.
std::string Clip(const std::string& line) {
  constexpr size_t kMax = 110;
  if (line.size() <= kMax) return line;
  size_t cut = kMax - 3;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return line.substr(0, cut) + "...";
}

// The image as the runs write it, for the record.
struct ImageFacts {
  std::string name;
  uint32_t size = 0;
  uint32_t crc = 0;
  std::string sha256;
};

// What this side knows of one port.
struct PortView {
  size_t index = 0;  // in the station's model
  std::string port;  // as given
  std::unique_ptr<ChildProcess> child;  // a new one for each start
  std::thread readers[2];
  bool running = false;  // a process was started
  bool live = false;     // started and not yet reaped
  int openStreams = 0;
  std::string errTail;  // the child's last stderr line
  int processCode = -1;
  Clock::time_point startedAt;
  // A station's port whose process ended unseen starts again at restartAt.
  bool restartDue = false;
  Clock::time_point restartAt;
  bool cannotRun = false;  // a station's port said it cannot run at all

  // The board on it now.
  bool identified = false;
  Clock::time_point identifiedAt;
  RunEvent::Identify device;  // as its identify event told it
  int percent = 0;
  double rate = 0;
  std::string state;

  // How its last run ended (end event).
  bool ended = false;
  std::optional<Outcome> outcome;
  uint32_t sectors = 0;
  double seconds = 0;
  std::string message;


  int ExitCodeNow() const { return outcome ? ExitCode(*outcome) : -1; }
};

struct Arrival {
  size_t port;
  ChildProcess::Stream stream;
  bool closed;
  std::string line;
};

class ManyRuns {
 public:
  ManyRuns(const ManyOptions& o, bool station, const WindowRunner& window = nullptr)
      : m_o(o),
        m_station(station),
        m_command(station ? "tarnwick station" : "tarnwick flash"),
        m_tty(!o.run.quiet && !o.run.json && IsTerminal(stderr)),
        m_window(window) {}

  int Run() {
    const int early = Check();
    if (early >= 0) return early;
    InterruptGuard interrupts;
    m_start = Clock::now();
    m_model.Start(m_start);
    if (m_station && m_o.window) {
      const int shown = WithWindow();
      if (shown >= 0) return shown;
    } else {
      for (size_t i = 0; i < m_ports.size(); ++i) StartPort(i, false);
      Serve();
    }
    Draw(true);
    // The table has no room for why: each failure is told below it.
    if (m_tty && !m_station)
      for (const auto& p : m_ports)
        if (p->ExitCodeNow() != CLI_EXIT_UPDATED)
          std::fprintf(stderr, "%s\n",
                       Format(txt::kCliPortSays, p->port.c_str(), p->message.c_str()).c_str());
    return Summary();
  }

 private:
  // The window on this thread, the ports served on another (which starts
  // their processes and outlives them). Closing the window stops the
  // station; the station ending by itself closes the window. -1 when the
  // window was shown, else the exit code of why it could not be.
  int WithWindow() {
    if (!m_window) {
      std::fputs(txt::kNoWindowInBuild.Get(), stderr);
      return CLI_EXIT_USAGE;
    }
    if (m_ports.size() > kStationMaxPorts)
      return Fail(CLI_EXIT_USAGE, Format(txt::kStationTooManyPorts, static_cast<unsigned>(kStationMaxPorts),
                                         static_cast<unsigned>(m_ports.size())));
    StationHeader header;
    header.file = m_image.name;
    header.size = m_image.size;
    header.crc = m_image.crc;
    header.log = m_o.logPath;
    header.baud = m_o.run.baud;
    header.serials = m_o.run.serial.enabled;
    header.serialNext = m_serialNext;
    header.serialStep = m_o.run.serial.step;
    std::unique_ptr<StationWindow> window;
    std::thread served;
    const int code = m_window([&] {
      window = std::make_unique<StationWindow>(header, m_model, !m_o.run.quiet);
      m_view = window.get();
      served = std::thread([this] {
        for (size_t i = 0; i < m_ports.size(); ++i) StartPort(i, false);
        Serve();
        m_view->Ended();
      });
      // Closed by the operator: the station stops as on Ctrl-C.
      if (window->Run() == StationWindow::kClosed) m_stopAsked = true;
      m_wake.notify_one();
      served.join();
      return 0;
    });
    m_view = nullptr;
    return code == 0 ? -1 : code;
  }

  // Everything that can be wrong before a port is touched: usage (2), the
  // log (2), the file (4).
  int Check() {
    const std::string twice = PortGivenTwice(m_o.ports);
    if (!twice.empty()) return Fail(CLI_EXIT_USAGE, Format(txt::kCliPortTwice, twice.c_str()));
    CliBackend backend;
    CliWindow window(backend);
    if (!window.Created()) return Fail(CLI_EXIT_USAGE, txt::kCliNoWindow.Get());
    CQuillonDlg& dlg = window.Dlg();
    // The lists refuse a value once here rather than once per port.
    std::string error;
    if (!ChooseLineLists(dlg, m_o.run.baud, m_o.run.parity, m_o.run.stopBits, &error))
      return Fail(CLI_EXIT_USAGE, error);
    if (!m_o.logPath.empty() && !m_log.Open(m_o.logPath, &error))
      return Fail(CLI_EXIT_USAGE,
                  Format(txt::kCliCannotWrite, "--log", m_o.logPath.c_str(), error.c_str()));
    const std::string& file = m_o.run.file;
    // Every port's process reads this copy, and so does the check below: a
    // file replaced during the session reaches no board.
    if (!m_snapshot.Take(file, &error)) {
      // The loader says best what is wrong with a file it cannot read.
      const std::string problem = LoadForCommand(dlg, backend, file, m_o.run.allowNoEof, m_o.run.binary);
      return Fail(CLI_EXIT_FILE, !problem.empty() ? problem
                                                  : Format(txt::kCliLoadFailed, file.c_str(), error.c_str()));
    }
    const std::string problem =
        LoadForCommand(dlg, backend, file, m_o.run.allowNoEof, m_o.run.binary, m_snapshot.Path());
    if (!problem.empty()) return Fail(CLI_EXIT_FILE, problem);
    // As tarnwick info names it: from 0 to the highest data or the length.
    m_image.name = FileNameOf(m_o.run.file);
    m_image.size = ImageSpan(dlg.m_imageData, dlg.m_imageLength);
    m_image.crc = Crc32(dlg.m_imageData, m_image.size);
    m_image.sha256 = Sha256Hex(dlg.m_imageData, m_image.size);
    // Checked before the copy was taken; what the boards get must match too.
    if (m_o.run.expectCrc && m_image.crc != m_o.run.expectedCrc)
      return Fail(CLI_EXIT_FILE, Format(txt::kCrcMismatch, file.c_str(), m_image.crc, m_o.run.expectedCrc));
    if (m_o.run.serial.enabled) {
      // Made here, once: ports that each made a missing state would hand out its first number twice.
      const SerialOptions& s = m_o.run.serial;
      production::SerialState state;
      if (!state.Open(s.statePath, s.start, s.step, &error)) return Fail(CLI_EXIT_USAGE, error);
      m_serialNext = state.Next();
    }
    m_host = HostName();
    for (const std::string& port : m_o.ports) {
      m_ports.push_back(std::make_unique<PortView>());
      m_ports.back()->index = m_model.AddPort(port, PortDescription(port));
      m_ports.back()->port = port;
      m_ports.back()->state = txt::kCliStateStarting.Get();
      m_width = std::max(m_width, static_cast<int>(port.size()));
    }
    return -1;
  }

  int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", m_command, message.c_str());
    if (m_o.run.json) EmitLine(WriteSummary(code, message, {}));
    return code;
  }

  std::vector<std::string> ChildArgs(const std::string& port, bool boardPresent) const {
    const FlashOptions& r = m_o.run;
    std::vector<std::string> a = {m_station ? "station-port" : "flash", m_snapshot.Path(),
                                  "--port", port,
                                  "--baud", r.baud,
                                  "--parity", r.parity,
                                  "--stop-bits", r.stopBits,
                                  "--timeout", Format("%.17g", r.timeoutS),
                                  "--json"};
    if (r.eraseAll) a.push_back("--erase-all");
    if (m_station) {
      a.push_back("--gone-after");
      a.push_back(Format("%.17g", r.goneAfterS));
      if (boardPresent) a.push_back("--board-present");
    }
    if (r.serial.enabled) {
      const SerialOptions& s = r.serial;
      const std::vector<std::string> serial = {
          "--serial",        Format("%llu", static_cast<unsigned long long>(s.address)),
          "--serial-state",  s.statePath,
          "--serial-start",  Format("%llu", static_cast<unsigned long long>(s.start)),
          "--serial-step",   Format("%llu", static_cast<unsigned long long>(s.step)),
          "--serial-format", production::SerialFormatName(s.layout.format),
          "--serial-bytes",  Format("%u", s.layout.width)};
      a.insert(a.end(), serial.begin(), serial.end());
    }
    if (r.allowNoEof) a.push_back("--allow-no-eof");
    if (r.binary) a.push_back("--binary");
    if (!r.tracePath.empty()) {
      a.push_back("--trace");
      a.push_back(PortTracePath(r.tracePath, port));
    }
    return a;
  }

  // On the main thread: a child ends with the thread that started it.
  void StartPort(size_t i, bool boardPresent) {
    PortView& p = *m_ports[i];
    std::string error;
    p.child = std::make_unique<ChildProcess>();
    p.startedAt = Clock::now();
    if (!p.child->Start(ChildArgs(p.port, boardPresent), &error)) {
      p.ended = true;
      p.outcome = Outcome::PortError;
      p.message = Format(txt::kCliChildFailed, error.c_str());
      p.state = p.message;
      m_model.Stopped(p.index, p.message);
      Record(p);
      return;
    }
    p.running = true;
    p.live = true;
    p.openStreams = 2;
    // A port started again over the board its dead process was writing keeps
    // that failure on its line and tile until the board is taken out.
    if (!(m_station && boardPresent)) {
      p.state = m_station ? txt::kCliStateWaitingBoard.Get() : txt::kCliStateWaitingDevice.Get();
      if (m_station) m_model.Waiting(p.index);
    }
    for (ChildProcess::Stream s : {ChildProcess::Out, ChildProcess::Err})
      p.readers[s] = std::thread([this, i, s] { ReadStream(i, s); });
  }

  // On a thread of its own per stream: lines into the queue, then its end.
  void ReadStream(size_t i, ChildProcess::Stream stream) {
    std::string pending;
    char buf[4096];
    for (;;) {
      const size_t n = m_ports[i]->child->Read(stream, buf, sizeof buf);
      if (n == 0) break;
      pending.append(buf, n);
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        Push({i, stream, false, pending.substr(0, nl)});
        pending.erase(0, nl + 1);
      }
    }
    if (!pending.empty()) Push({i, stream, false, pending});
    Push({i, stream, true, std::string()});
  }

  void Push(Arrival a) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(a));
    }
    m_wake.notify_one();
  }

  // Until every port's process has ended and none is due to start again.
  void Serve() {
    bool forwarded = false;
    Clock::time_point forwardedAt;
    bool killed = false;
    while (std::any_of(m_ports.begin(), m_ports.end(),
                       [](const auto& p) { return p->openStreams > 0 || p->restartDue; })) {
      std::deque<Arrival> batch;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(CLI_MANY_IDLE_MS),
                        [&] { return !m_queue.empty() || (m_stopAsked && !forwarded); });
        batch.swap(m_queue);
      }
      for (Arrival& a : batch) {
        PortView& p = *m_ports[a.port];
        if (a.closed) {
          // Both ends closed: the process has ended, or is about to.
          if (--p.openStreams == 0) ChildEnded(p);
          continue;
        }
        if (a.stream == ChildProcess::Err) {
          if (!a.line.empty()) p.errTail = a.line;
          continue;
        }
        OnEvent(p, a.line);
      }
      // Ctrl-C, or the window closed: every run is closed as Close would;
      // one that does not end is killed. A window closed while no board was
      // being flashed is a clean end.
      if ((InterruptGuard::Interrupted() || m_stopAsked) && !forwarded) {
        forwarded = true;
        m_interrupted = true;
        m_closedIdle = !InterruptGuard::Interrupted() && !m_model.AnyFlashing();
        forwardedAt = Clock::now();
        for (auto& p : m_ports) {
          p->restartDue = false;
          if (p->live) p->child->Interrupt();
        }
      }
      if (forwarded && !killed && SecondsSince(forwardedAt) >= CLI_STOP_GRACE_S) {
        killed = true;
        for (auto& p : m_ports)
          if (p->live) p->child->Kill();
      }
      for (size_t i = 0; i < m_ports.size(); ++i) {
        PortView& p = *m_ports[i];
        if (p.restartDue && Clock::now() >= p.restartAt) {
          p.restartDue = false;
          StartPort(i, p.identified);
        }
      }
      Draw(false);
      if (m_view != nullptr) m_view->Show(m_model);
    }
  }

  // The process of a port has closed its output: reaped at once, and if it
  // ended without its report, that is told, recorded and (station) mended.
  void ChildEnded(PortView& p) {
    for (std::thread& t : p.readers)
      if (t.joinable()) t.join();
    p.processCode = p.child->Wait();
    p.live = false;
    if (m_station) {
      // Stopped, or it cannot run at all: the port is done.
      if (m_interrupted || p.cannotRun) {
        if (!p.ended) EndWithoutReport(p);
        return;
      }
      // Ended unseen: the board it was updating failed; the port starts
      // again, no sooner than a port that cannot be opened is retried.
      if (p.identified && !p.ended) {
        EndWithoutReport(p);
      } else {
        p.state = Format(txt::kCliChildStopped, Unreported(p).c_str());
        m_model.Stopped(p.index, p.state);
        TellFailure(p, p.state);
      }
      p.restartDue = true;
      p.restartAt = std::max(Clock::now(), p.startedAt + std::chrono::milliseconds(static_cast<int>(
                                                             CLI_PORT_RETRY_S * 1000)));
      return;
    }
    if (!p.ended) EndWithoutReport(p);
  }

  void OnEvent(PortView& p, const std::string& line) {
    std::optional<RunEvent> read = ReadEvent(line);
    if (!read) {
      p.errTail = line;
      return;
    }
    RunEvent& e = *read;
    if (m_o.run.json) {
      // The run's own event, told whose it is.
      e.port = p.port;
      EmitLine(WriteEvent(e));
    }
    switch (e.kind) {
      case EventKind::Identify:
        p.identified = true;
        p.identifiedAt = Clock::now();
        p.ended = false;
        p.device = e.identify;
        p.percent = 0;
        p.rate = 0;
        p.sectors = 0;
        p.state = txt::kCliStateFlashing.Get();
        m_model.Identified(p.index, e.identify.serial, e.identify.serialText);
        Tell(p, Format(txt::kCliDevice, e.identify.chipInfo.c_str()));
        if (e.identify.serial)
          Tell(p, Format(txt::kCliSerialNumber, static_cast<unsigned long long>(*e.identify.serial),
                         e.identify.serialText.value_or(std::string()).c_str()));
        break;
      case EventKind::Sector:
        p.percent = e.sector.percent;
        p.rate = e.sector.bytesPerSecond;
        p.sectors = e.sector.done;
        m_model.Progress(p.index, p.percent);
        Tell(p, Format(txt::kCliSectorLine, p.percent, e.sector.sector, p.sectors, e.sector.of,
                       Rate(p.rate).c_str(), MinSec(e.sector.secondsLeft).c_str()));
        break;
      case EventKind::End:
        OnEnd(p, e);
        break;
      case EventKind::Waiting:
        p.identified = false;
        p.percent = 0;
        p.rate = 0;
        p.state = txt::kCliStateWaitingBoard.Get();
        m_model.Waiting(p.index);
        Tell(p, p.state);
        break;
      case EventKind::Remove:
        m_model.Remove(p.index);
        p.state = m_model.StateText(p.index);
        Tell(p, p.state);
        break;
      case EventKind::Gone:
        Tell(p, txt::kCliStateRemoved);
        break;
      case EventKind::PortUnavailable:
        m_model.Unavailable(p.index, e.message);
        p.state = m_model.StateText(p.index);
        TellError(p, p.state);
        break;
    }
  }

  void OnEnd(PortView& p, const RunEvent& e) {
    if (m_station && !p.identified) {
      // A station's port that cannot run at all (its trace cannot be
      // written): no board was touched, and the port ends.
      p.cannotRun = true;
      p.state = e.message;
      m_model.Stopped(p.index, p.state);
      TellError(p, p.state);
      return;
    }
    p.ended = true;
    p.outcome = e.end.outcome;
    p.sectors = e.end.sectors;
    p.seconds = e.end.seconds;
    p.message = e.message;
    const bool ok = p.outcome == Outcome::Updated;
    m_model.Ended(p.index, ok, p.message, p.seconds);
    if (!ok && m_view != nullptr) m_view->Failed();
    // No number left: the port's process ends and is not started again.
    if (m_station && p.outcome == Outcome::SerialsUsedUp) p.cannotRun = true;
    // A station tells passed or failed; many ports at once tell the outcome.
    if (m_station)
      p.state = m_model.StateText(p.index);
    else
      p.state = OutcomeName(*p.outcome);
    if (ok) Tell(p, p.message);
    else TellError(p, p.message);
    Record(p);
    // Read again only when a board ends: a day's session says it once.
    if (!m_toldFileChanged && m_snapshot.OriginalChanged()) {
      m_toldFileChanged = true;
      TellSession(Format(txt::kCliFileChanged, m_o.run.file.c_str(), m_image.crc));
    }
  }

  // A word about the whole session, in every mode; on a terminal the table
  // is drawn again below it.
  void TellSession(const std::string& text) {
    std::string out;
    if (m_tty && m_drawnLines > 0) out = Format("\x1b[%dA\r\x1b[J", m_drawnLines);
    m_drawnLines = 0;
    m_drawnAt = Clock::time_point{};
    out += text + "\n";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    Draw(false);
  }

  // A line of progress: in a pipe only, prefixed with its port.
  void Tell(const PortView& p, const std::string& text) {
    if (m_tty || m_o.run.quiet || m_o.run.json) return;
    std::fprintf(stderr, "%s\n", Format(txt::kCliPortSays, p.port.c_str(), text.c_str()).c_str());
    std::fflush(stderr);
  }
  // Errors show in a pipe even when quiet; on a terminal the table says them.
  void TellError(const PortView& p, const std::string& text) {
    if (m_tty || m_o.run.json) return;
    std::fprintf(stderr, "%s\n", Format(txt::kCliPortSays, p.port.c_str(), text.c_str()).c_str());
    std::fflush(stderr);
  }

  // Why a process ended without its report, with its last word on stderr.
  std::string Unreported(const PortView& p) const {
    const std::string tail = p.errTail.empty() ? std::string() : ": " + p.errTail;
    const int signal = p.child ? p.child->EndSignal() : 0;
    return signal != 0 ? Format(txt::kCliChildKilled, signal, tail.c_str())
                       : Format(txt::kCliChildNoReport, p.processCode, tail.c_str());
  }

  // A crash is said for its port in every mode: a terminal's table shows it.
  void TellFailure(const PortView& p, const std::string& text) {
    if (m_tty) return;
    std::fprintf(stderr, "%s\n", Format(txt::kCliPortSays, p.port.c_str(), text.c_str()).c_str());
    std::fflush(stderr);
  }

  // A run that ended without its end event: stopped, killed or crashed.
  void EndWithoutReport(PortView& p) {
    p.ended = true;
    const int signal = p.child ? p.child->EndSignal() : 0;
    const bool interrupted = p.processCode == CLI_EXIT_INTERRUPTED || signal == 2 /* SIGINT */;
    if (interrupted) {
      p.outcome = Outcome::Interrupted;
      // A station's port ends so after Ctrl-C whatever it did: only a board counts.
      if (m_station && !p.identified) return;
      p.message = txt::kCliInterrupted.Get();
      p.state = p.message;
      m_model.Stopped(p.index, p.message);
      if (!m_station) Record(p);
      return;
    }
    p.outcome = Outcome::Crashed;
    p.message = Unreported(p);
    p.seconds = SecondsSince(m_station ? p.identifiedAt : m_start);
    if (m_station) {
      m_model.Ended(p.index, false, p.message, p.seconds);
      if (m_view != nullptr) m_view->Failed();
      p.state = m_model.StateText(p.index);
    } else {
      p.state = OutcomeName(*p.outcome);
    }
    if (m_o.run.json) {
      RunEvent e;
      e.kind = EventKind::End;
      e.port = p.port;
      e.end.outcome = *p.outcome;
      e.end.seconds = p.seconds;
      e.end.sectors = p.sectors;
      e.message = p.message;
      EmitLine(WriteEvent(e));
    }
    TellFailure(p, p.message);
    Record(p);
  }

  // One line of the log for the run that just ended.
  void Record(const PortView& p) {
    if (m_o.logPath.empty()) return;
    BoardRecord r;
    r.time = UtcNow();
    r.host = m_host;
    r.port = p.port;
    if (p.identified) {
      if (p.device.chipId >= 0) r.chipId = p.device.chipId;
      r.chipName = p.device.chipName;
      r.flashSize = p.device.flashSize;
      r.sectorSize = p.device.sectorSize;
    }
    r.image = m_image.name;
    r.imageSize = m_image.size;
    r.imageCrc = m_image.crc;
    r.imageSha256 = m_image.sha256;
    if (p.identified) {
      r.serial = m_model.Port(p.index).serial;
      r.serialText = m_model.Port(p.index).serialText;
    }
    r.outcome = p.outcome.value_or(Outcome::Crashed);
    r.sectors = p.sectors;
    r.seconds = p.seconds;
    r.version = TARNWICK_VERSION_TEXT;
    const std::string j = WriteRecord(r);
    std::string error;
    if (!m_log.Append(j, &error)) {
      ++m_recordsLost;
      std::fprintf(stderr, "%s: %s\n", m_command,
                   Format(txt::kCliLogFailed, m_o.logPath.c_str(), error.c_str()).c_str());
    }
  }

  std::string Chip(const PortView& p) const { return p.identified ? p.device.chipName : "-"; }

  // The table drawn in place on a terminal: a line per port (and the totals).
  void Draw(bool final) {
    if (!m_tty) return;
    if (!final && m_drawnAt != Clock::time_point{} && SecondsSince(m_drawnAt) < CLI_REDRAW_S) return;
    m_drawnAt = Clock::now();
    std::string out;
    if (m_drawnLines > 0) out += Format("\x1b[%dA", m_drawnLines);
    int lines = 0;
    for (const auto& p : m_ports) {
      std::string row;
      const Fixture& s = m_model.Port(p->index);
      if (m_station)
        row = Format(txt::kCliStationRow, m_width, p->port.c_str(), Chip(*p).c_str(), s.passed,
                     s.failed, m_model.StateText(p->index).c_str());
      else
        row = Format(txt::kCliProgressRow, m_width, p->port.c_str(), Chip(*p).c_str(), p->percent,
                     p->rate > 0 ? Rate(p->rate).c_str() : "", p->state.c_str());
      out += "\r" + Clip(row + SerialColumn(*p)) + "\x1b[K\n";
      ++lines;
    }
    if (m_station) {
      out += "\r" + m_model.Totals(Clock::now()) + "\x1b[K\n";
      ++lines;
    }
    m_drawnLines = lines;
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
  }

  // "  serials 1000-1041" after a port's row when boards are numbered.
  std::string SerialColumn(const PortView& p) const {
    const std::string range = m_model.SerialRange(p.index);
    if (!m_o.run.serial.enabled || range.empty()) return std::string();
    return "  " + range;
  }

  int Summary() {
    // The first port, in the order given, that was not updated; a station's
    // ports end only when stopped, or when they cannot run at all.
    int code = CLI_EXIT_UPDATED;
    for (const auto& p : m_ports) {
      const int c = m_station ? (p->running ? p->processCode : CLI_EXIT_PORT) : p->ExitCodeNow();
      if (code == CLI_EXIT_UPDATED && c != CLI_EXIT_UPDATED) code = c;
    }
    if (m_interrupted) code = m_closedIdle ? CLI_EXIT_UPDATED : CLI_EXIT_INTERRUPTED;
    // A board whose record is lost is not a clean run; a station's clean end is Ctrl-C.
    if (m_recordsLost > 0) {
      std::fprintf(stderr, "%s: %s\n", m_command,
                   Format(txt::kCliLogLost, m_o.logPath.c_str(), m_recordsLost).c_str());
      if (code == CLI_EXIT_UPDATED || (m_station && code == CLI_EXIT_INTERRUPTED))
        code = CLI_EXIT_LOG;
    }
    if (m_o.run.json) {
      std::vector<PortSummary> ports;
      for (const auto& p : m_ports) {
        PortSummary one;
        one.port = p->port;
        if (p->identified) one.chipName = p->device.chipName;
        one.outcome = p->outcome;
        one.sectors = p->sectors;
        one.seconds = p->seconds;
        const Fixture& s = m_model.Port(p->index);
        if (m_station) {
          one.passed = s.passed;
          one.failed = s.failed;
        }
        one.firstSerial = s.firstSerial;
        one.lastSerial = s.lastSerial;
        ports.push_back(std::move(one));
      }
      EmitLine(WriteSummary(code, std::nullopt, ports));
      return code;
    }
    if (m_o.run.quiet) return code;
    if (m_station) {
      std::printf("%s\n", Format(txt::kCliStationHead, m_width, "port", "chip", "passed", "failed",
                                 "last").c_str());
      for (const auto& p : m_ports)
        std::printf("%s\n", Format(txt::kCliStationRow, m_width, p->port.c_str(), Chip(*p).c_str(),
                                   m_model.Port(p->index).passed, m_model.Port(p->index).failed,
                                   p->outcome ? OutcomeName(*p->outcome) : "-")
                                    .append(SerialColumn(*p))
                                .c_str());
      std::printf("%s\n", m_model.Totals(Clock::now()).c_str());
    } else {
      std::printf("%s\n", Format(txt::kCliTableHead, m_width, "port", "chip", "outcome", "sectors",
                                 "seconds").c_str());
      for (const auto& p : m_ports)
        std::printf("%s\n", Format(txt::kCliTableRow, m_width, p->port.c_str(), Chip(*p).c_str(),
                                   p->outcome ? OutcomeName(*p->outcome) : "", p->sectors, p->seconds)
                                    .append(SerialColumn(*p))
                                .c_str());
    }
    std::fflush(stdout);
    return code;
  }

  const ManyOptions& m_o;
  const bool m_station;
  const char* m_command;
  const bool m_tty;
  // Before the ports: their processes are gone when the copy is removed.
  FileSnapshot m_snapshot;
  bool m_toldFileChanged = false;
  std::vector<std::unique_ptr<PortView>> m_ports;
  ImageFacts m_image;
  std::string m_host;
  AppendFile m_log;
  unsigned m_recordsLost = 0;
  bool m_interrupted = false;
  bool m_closedIdle = false;  // the window closed while no board was being flashed
  uint64_t m_serialNext = 0;  // --serial: the state's next number at the start
  const WindowRunner m_window;
  StationModel m_model;
  StationView* m_view = nullptr;
  std::atomic<bool> m_stopAsked{false};
  int m_width = 4;
  Clock::time_point m_start;
  Clock::time_point m_drawnAt{};
  int m_drawnLines = 0;

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Arrival> m_queue;  // guarded by m_mutex
};

}  // namespace

int FlashMany(const ManyOptions& options) { return ManyRuns(options, false).Run(); }

int Station(const ManyOptions& options, const WindowRunner& window) {
  return ManyRuns(options, true, window).Run();
}

}  // namespace cli

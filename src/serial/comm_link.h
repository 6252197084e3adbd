// The serial channel: one port, opened for this tool alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "link/durations.h"
#include "link/frame_receiver.h"
#include "serial/line_settings.h"
#include "serial/test_line.h"

constexpr int COMM_OK = 0;
constexpr int COMM_ERR_OPEN = 1;
constexpr int COMM_ERR_INIT = 2;
constexpr int COMM_ERR_CONFIG = 3;
constexpr int COMM_ERR_READ_EVENT = 4;
constexpr int COMM_ERR_WRITE_EVENT = 5;
constexpr int COMM_ERR_CLOSE = 100;

constexpr size_t COMM_PORT_NAME_MIN = 4;
// The longest Windows port name Open takes.
constexpr size_t COMM_PORT_NAME_MAX = 19;
// The longest name Open takes on this system: COMM_PORT_NAME_MAX on Windows;
// on Linux any path the system takes (a /dev/serial/by-id/ link is longer).
size_t CommPortNameMax();

// Nanoseconds a byte takes on the line: start bit, data bits, parity and stop
// bits at the settings' rate; 0 for a rate the tool does not know.
uint32_t ByteTimeOf(LineSettings settings);

// The text for an error code, without the port name.
const char* CommErrorText(int code);

// What went wrong, in words every system can map its own errors to; the
// error code alone says only which step failed.
enum class CommFault {
  None,
  Busy,              // another program holds the port
  Missing,           // no such port (or a name too short to be one)
  PermissionDenied,  // the user may not open it
  SettingsRefused,   // the port refused the line settings
  NotSerial,         // it exists but is no serial port
  NameTooLong,       // longer than CommPortNameMax()
  IoError,           // the system failed a read, write or close
  HungUp,            // the other end went away
  Other,             // a refusal of the system without a word of its own here
};

// Why a port would not open and what to do, in the user's language: the
// second line under the channel's text. Empty when there is nothing to add.
std::string CommFaultAdvice(CommFault fault, const std::string& systemText);

class CCommLink {
 public:
  CCommLink();
  ~CCommLink();
  CCommLink(const CCommLink&) = delete;
  CCommLink& operator=(const CCommLink&) = delete;

  int Open(LineSettings settings, const char* portName);
  int Configure(LineSettings settings);
  int Close();
  // Writes within WriteBoundMs(length); returns how many bytes the line took.
  uint32_t Write(const uint8_t* data, uint32_t length);
  // Writes what the line takes within waitMs (0: what it takes at once).
  uint32_t WriteWithin(const uint8_t* data, uint32_t length, uint32_t waitMs);
  // The longest a write of length bytes may take: their time on the line
  // with the settings of the last Open, plus the margin.
  uint32_t WriteBoundMs(uint32_t length) const;
  // The margin of WriteBoundMs, at most COMM_WRITE_MARGIN_MS (a script's
  // shorter time-out lowers it).
  void LimitWriteMarginMs(uint32_t ms) { m_writeMarginMs = std::min(ms, COMM_WRITE_MARGIN_MS); }
  uint32_t Read(uint8_t* buffer, uint32_t capacity);
  // The port name, a blank and the text of the last error.
  std::string ErrorText() const;
  // ErrorText and, on a line of its own, why and what to do (CommFaultAdvice).
  std::string ErrorTextWithAdvice() const;

  // Waits until bytes are queued, Wake() is called, the line hangs up or
  // timeoutMs has passed. True when bytes are queued. On a port already hung
  // up or closed it waits out the time-out (or a Wake) instead of returning
  // at once.
  bool WaitReadable(int timeoutMs);
  // Ends a WaitReadable or WaitWake of another thread; one that starts later
  // returns at once.
  void Wake();
  // Sleeps until Wake() is called or micros microseconds have passed,
  // whatever the port receives meanwhile, so that the rest of a frame still
  // on the wire gathers in the driver instead of waking the caller once a
  // byte. Uses up a Wake as WaitReadable does. True when a Wake ended it.
  // Each system waits on the event Wake() signals, with this time-out
  // (Linux: to the microsecond; Windows: the event's own wait).
  bool WaitWake(uint32_t micros);
  // WaitWake ends within a fraction of a millisecond of its time (Linux; a
  // Windows wait may end a timer tick late): only then may a reader sleep
  // until a reply is due instead of waiting on the port for it.
  static constexpr bool kWaitWakeIsPrecise =
#ifdef _WIN32
      false;
#else
      true;
#endif
  // One byte's time on the line with the settings of the last Open (start,
  // data, parity and stop bits), in nanoseconds rounded down; 0 when unknown.
  uint32_t ByteTimeNanos() const { return m_byteTimeNs.load(); }
  // The other end is gone (adapter unplugged, pseudo-terminal closed) since
  // the last Open.
  bool IsHungUp() const { return m_lineFault.load() == CommFault::HungUp; }
  // What stopped reads or writes since the last Open: None, IoError or
  // HungUp (a hang-up outranks an earlier error).
  CommFault LineFault() const { return m_lineFault.load(); }

  int FeedByte(uint8_t byte) { return m_receiver.FeedByte(byte); }
  int TakeFrame(LinkFrame* out) { return m_receiver.TakeFrame(out); }
  // Reads what the port holds into buffer and feeds it to the receiver; each
  // frame it completes is taken into *frame and onFrame() called, in arrival
  // order; an onFrame(uint32_t) is told how many bytes of this read follow
  // the frame. Returns the bytes read, 0 when none were queued.
  template <typename OnFrame>
  uint32_t ReadFrames(uint8_t* buffer, uint32_t capacity, LinkFrame* frame, OnFrame&& onFrame) {
    const uint32_t n = Read(buffer, capacity);
    for (uint32_t i = 0; i < n; ++i) {
      if (FeedByte(buffer[i]) != RX_FRAME_COMPLETE) continue;
      // A frame with command 0x00 cannot leave the slot: nothing stale goes out.
      if (TakeFrame(frame) != 0) continue;
      if constexpr (std::is_invocable_v<OnFrame&, uint32_t>)
        onFrame(n - i - 1);
      else
        onFrame();
    }
    return n;
  }
  // What the frame being fed still needs at least (FrameReceiver::BytesStillNeeded).
  uint32_t FrameBytesStillNeeded() const { return m_receiver.BytesStillNeeded(); }
  // Frames from the other side dropped since the last Open, for a bad checksum
  // or a broken layout. Read them when no reader is feeding bytes.
  uint32_t BadChecksumFrames() const { return m_receiver.BadChecksumFrames(); }
  uint32_t BrokenFrames() const { return m_receiver.BrokenFrames(); }

  int LastError() const { return m_lastError; }
  // The kind of the last Open, Configure or Close failure (None after a
  // success), and the system's own text for it: empty when no system call
  // failed (a name refused before the system saw it).
  CommFault LastFault() const { return m_lastFault; }
  const std::string& SystemErrorText() const { return m_systemText; }
  bool IsOpen() const { return m_isOpen.load(); }
  const char* PortName() const { return m_portName.c_str(); }

  // Sees every byte read ('<') and written ('>'), for a trace. Called with
  // the channel's lock held: it must not call the channel.
  using TraceSink = std::function<void(char direction, const uint8_t* data, size_t count)>;
  void SetTraceSink(TraceSink sink);

 private:
  // The system's part of Open, once the name is checked and stored: opens
  // m_portName for this tool alone and configures it; closed again on failure.
  int OpenPort(LineSettings settings);
  // Open on a test line instead of the system's port.
  int OpenTestLine(LineSettings settings, std::shared_ptr<CommTestLine> line);
  // The system's part of the calls of the same name (posix/, win32/); the
  // public ones go to the test line instead while one is in use.
  int SystemConfigure(LineSettings settings);
  int SystemClose();
  uint32_t SystemWriteWithin(const uint8_t* data, uint32_t length, uint32_t waitMs);
  uint32_t SystemRead(uint8_t* buffer, uint32_t capacity);
  bool SystemWaitReadable(int timeoutMs);
  bool SystemWaitWake(uint32_t micros);
  void SystemWake();
  // Records a failure of Open, Configure or Close; returns -1.
  int Fail(int code, CommFault fault, std::string systemText);
  // Records what stopped reads or writes.
  void NoteLineFault(CommFault fault);
  // With m_ioMutex held: a WaitReadable about to wait on the port counts
  // itself in (false: the port is closing, wait on the wake alone), and out
  // again once its wait has ended.
  bool EnterPortWait();
  void LeavePortWait();
  // Close's first step, with m_ioMutex held by lock: wakes the waits on the
  // port and returns once they are out, so that none waits on a closed (or
  // reused) handle or keeps the port's lock alive past the Close.
  void EndPortWaits(std::unique_lock<std::mutex>& lock);
  void Trace(char direction, const uint8_t* data, size_t count);  // m_ioMutex held

  // The system's handles and whatever goes with them, defined per system.
  struct SystemPort;
  std::unique_ptr<SystemPort> m_sys;
  // The test line of the last Open, null after one of a system's port. Kept
  // until the next Open, so that a late Wake of another thread finds it alive.
  std::atomic<CommTestLine*> m_testLine{nullptr};
  std::shared_ptr<CommTestLine> m_testLineHeld;  // written by Open only

  int m_lastError = 0;
  CommFault m_lastFault = CommFault::None;
  std::string m_systemText;
  std::string m_portName = "COM";
  std::atomic<bool> m_isOpen{false};
  std::atomic<CommFault> m_lineFault{CommFault::None};
  std::atomic<uint32_t> m_byteTimeNs{0};
  std::atomic<uint32_t> m_writeMarginMs{COMM_WRITE_MARGIN_MS};
  // Serialises Read, Write, Configure and Close, so that the port is never
  // closed under a read or a write.
  std::mutex m_ioMutex;
  TraceSink m_trace;  // guarded by m_ioMutex
  int m_portWaits = 0;   // guarded by m_ioMutex: WaitReadable calls inside a wait on the port
  bool m_closing = false;  // guarded by m_ioMutex; no new wait on the port may start
  std::condition_variable m_portWaitsDone;
  FrameReceiver m_receiver;
};

extern CCommLink g_commLink;

// The serial channel: one port, opened for this tool alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "link/frame_receiver.h"
#include "serial/line_settings.h"

constexpr int COMM_OK = 0;
constexpr int COMM_ERR_OPEN = 1;
constexpr int COMM_ERR_INIT = 2;
constexpr int COMM_ERR_CONFIG = 3;
constexpr int COMM_ERR_READ_EVENT = 4;
constexpr int COMM_ERR_WRITE_EVENT = 5;
constexpr int COMM_ERR_CLOSE = 100;

constexpr size_t COMM_PORT_NAME_MIN = 4;
constexpr size_t COMM_PORT_NAME_MAX = 19;
// Room for the name, a blank, the longest text in UTF-8 and the terminator.
constexpr size_t COMM_ERROR_TEXT_MAX = 64;

// A write of n bytes gives up after n times the first plus the second.
constexpr uint32_t COMM_WRITE_TIMEOUT_PER_BYTE_MS = 2000;
constexpr uint32_t COMM_WRITE_TIMEOUT_CONST_MS = 50;

// The text for an error code, without the port name.
const char* CommErrorText(int code);

// The line's settings as they were before Open, in the platform's own record.
struct SavedLineState;

class CCommLink {
 public:
  CCommLink();
  ~CCommLink();
  CCommLink(const CCommLink&) = delete;
  CCommLink& operator=(const CCommLink&) = delete;

  int Open(LineSettings settings, const char* portName);
  int Configure(LineSettings settings);
  int Close();
  uint32_t Write(const uint8_t* data, uint32_t length);
  uint32_t Read(uint8_t* buffer, uint32_t capacity);
  // Writes the port name, a blank and the text of the last error into out
  // (at least COMM_ERROR_TEXT_MAX bytes) and returns out.
  char* ErrorText(char* out);

  // Waits until bytes are queued, Wake() is called or timeoutMs has passed.
  // Returns 1 when bytes are queued, 0 otherwise. On a hung-up or closed
  // port it waits out the time-out (or a Wake) instead of returning at once.
  int WaitReadable(int timeoutMs);
  // Ends a WaitReadable of another thread; one that starts later returns at once.
  void Wake();
  // The other end is gone (adapter unplugged, pseudo-terminal closed) since
  // the last Open.
  bool IsHungUp() const { return m_hungUp.load(); }

  int FeedByte(uint8_t byte) { return m_receiver.FeedByte(byte); }
  int TakeFrame(LinkFrame* out) { return m_receiver.TakeFrame(out); }
  // Frames from the other side dropped since the last Open, for a bad checksum
  // or a broken layout. Read them when no reader is feeding bytes.
  uint32_t BadChecksumFrames() const { return m_receiver.BadChecksumFrames(); }
  uint32_t BrokenFrames() const { return m_receiver.BrokenFrames(); }

  int LastError() const { return m_lastError; }
  void SetLastError(int code) { m_lastError = code; }
  // errno of the system call behind the last error, 0 if none (EBUSY when
  // another program holds the port).
  int SystemError() const { return m_systemError; }
  bool IsOpen() const { return m_isOpen.load(); }
  const char* PortName() const { return m_portName; }

  // Sees every byte read ('<') and written ('>'), for a trace. Called with
  // the channel's lock held: it must not call the channel.
  using TraceSink = std::function<void(char direction, const uint8_t* data, size_t count)>;
  void SetTraceSink(TraceSink sink);

 private:
  bool WaitWake(int timeoutMs);

  int m_fd = -1;  // guarded by m_ioMutex
  int m_lastError = 0;
  int m_systemError = 0;
  char m_portName[COMM_PORT_NAME_MAX + 1] = "COM";
  std::atomic<bool> m_isOpen{false};
  std::atomic<bool> m_hungUp{false};
  std::atomic<int> m_wakeFd{-1};  // eventfd that Wake() signals
  std::mutex m_ioMutex;
  // WaitReadable calls polling the descriptor; Close waits until they are
  // out, so that none polls a closed (or reused) descriptor or keeps the
  // port's lock alive past the Close.
  int m_pollers = 0;      // guarded by m_ioMutex
  bool m_closing = false;  // guarded by m_ioMutex; no new poll may start
  std::condition_variable m_pollersDone;
  TraceSink m_trace;  // guarded by m_ioMutex
  // Put back by Close: a terminal given as the port stays usable afterwards.
  std::unique_ptr<SavedLineState> m_savedLine;  // guarded by m_ioMutex
  FrameReceiver m_receiver;
};

extern CCommLink g_commLink;

// The serial channel: one port, opened for this tool alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

constexpr size_t COMM_PORT_NAME_MAX = 19;
// Room for the name, a blank, the longest text in UTF-8 and the terminator.
constexpr size_t COMM_ERROR_TEXT_MAX = 64;

// The text for an error code, without the port name.
const char* CommErrorText(int code);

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
  // Returns 1 when bytes are queued, 0 otherwise.
  int WaitReadable(int timeoutMs);
  void Wake();

  int FeedByte(uint8_t byte) { return m_receiver.FeedByte(byte); }
  int TakeFrame(LinkFrame* out) { return m_receiver.TakeFrame(out); }

  int LastError() const { return m_lastError; }
  void SetLastError(int code) { m_lastError = code; }
  // errno of the system call behind the last error, 0 if none.
  int SystemError() const { return m_systemError; }
  bool IsOpen() const { return m_isOpen.load(); }
  const char* PortName() const { return m_portName; }

  // Sees every byte read ('<') and written ('>'), for a trace.
  using TraceSink = std::function<void(char direction, const uint8_t* data, size_t count)>;
  void SetTraceSink(TraceSink sink);

 private:
  int m_fd = -1;
  int m_lastError = 0;
  int m_systemError = 0;
  char m_portName[COMM_PORT_NAME_MAX + 1] = "COM";
  std::atomic<bool> m_isOpen{false};
  int m_wakeFd = -1;  // eventfd that Wake() signals
  std::mutex m_ioMutex;
  TraceSink m_trace;
  FrameReceiver m_receiver;
};

extern CCommLink g_commLink;

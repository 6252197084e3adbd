// A serial line inside the test's process with the simulated device at its
// other end: the channel opens it by its name as it opens a port, so the
// window and the command line run whole updates over it on every system.
//
// Time is an input: the device sees the real monotonic clock, or, once the
// test asks for it, a clock that stands still until the test moves it on.
// The test can also speak for the device itself (Inject), read what the tool
// wrote (TakeSent) and pull the plug (HangUp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/comm_link.h"
#include "sim/device.h"

class SimLine : public CommTestLine {
 public:
  // A line named name (at least four characters, as a port name must be),
  // found by CCommLink::Open while the returned pointer lives.
  static std::shared_ptr<SimLine> Create(const std::string& name, const SimOptions& options,
                                         std::vector<uint8_t> flash = {});
  SimLine(const SimOptions& options, std::vector<uint8_t> flash);

  // The device's clock stands still from now on; Advance moves it.
  void UseManualClock();
  void Advance(SimNanos ns);
  SimNanos Now() const;

  // Bytes that reach the tool at once, as if the device had sent them.
  void Inject(const std::vector<uint8_t>& bytes);
  // Every byte the tool wrote since the last call.
  std::vector<uint8_t> TakeSent();
  // The other end goes away: the tool reads what is left, then the hang-up.
  void HangUp();

  // What the channel last asked for, and how often it opened the line.
  std::optional<LineSettings> Settings() const;
  uint32_t Opens() const;
  bool IsOpen() const;
  // Threads inside WaitReadable now.
  uint32_t Waiting() const;
  // The device model; read it once no run uses the line.
  const SimDevice& Device() const { return m_device; }

  // CommTestLine
  CommFault Open() override;
  void Close() override;
  bool Configure(LineSettings settings) override;
  uint32_t Write(const uint8_t* data, uint32_t length, uint32_t waitMs) override;
  uint32_t Read(uint8_t* buffer, uint32_t capacity) override;
  bool WaitReadable(int timeoutMs) override;
  bool WaitWake(int64_t micros) override;
  void Wake() override;
  bool HungUp() override;

 private:
  SimNanos NowLocked() const;
  // Moves the device's replies due by now to the tool's end.
  void PumpLocked();
  bool HungUpLocked() const;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  SimDevice m_device;
  std::optional<SimNanos> m_manualNow;
  std::deque<uint8_t> m_toTool;  // arrived at the tool's end, not read yet
  std::vector<uint8_t> m_sent;
  // What the tool wrote after the device stopped reading: the line holds it
  // until its buffers are full.
  uint32_t m_held = 0;
  bool m_unplugged = false;
  bool m_open = false;
  bool m_wake = false;
  uint32_t m_opens = 0;
  uint32_t m_waiting = 0;
  std::optional<LineSettings> m_settings;
};

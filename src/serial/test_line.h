// A line inside this process in place of a system's port, for tests: code
// (the simulated device) holds the other end, so the whole tool runs over it
// on every system. CCommLink::Open takes one by its name when a finder is set
// (SetCommTestLines); the program never sets one, and then the system's port
// is all there is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/line_settings.h"

enum class CommFault;

class CommTestLine {
 public:
  virtual ~CommTestLine() = default;
  // None, or why the channel may not have the line (Busy: another holds it).
  virtual CommFault Open() = 0;
  virtual void Close() = 0;
  // False when the line refuses the settings.
  virtual bool Configure(LineSettings settings) = 0;
  // How many bytes the line took within waitMs.
  virtual uint32_t Write(const uint8_t* data, uint32_t length, uint32_t waitMs) = 0;
  virtual uint32_t Read(uint8_t* buffer, uint32_t capacity) = 0;
  // As the channel's own: true when bytes are queued; Wake ends the wait,
  // and one that starts later at once. A negative time-out waits for ever.
  virtual bool WaitReadable(int timeoutMs) = 0;
  virtual bool WaitWake(int64_t micros) = 0;
  virtual void Wake() = 0;
  // The other end is gone and nothing it sent is left to read.
  virtual bool HungUp() = 0;
};

// The test line for a port name, or null for the system's port.
using CommTestLineFinder = std::shared_ptr<CommTestLine> (*)(const std::string& portName);
// Null (the program's state) leaves every name to the system.
void SetCommTestLines(CommTestLineFinder finder);

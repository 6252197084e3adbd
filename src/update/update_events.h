// What happened in a run, for whoever listens beside the window: the command
// line, a runner of many ports. The window's texts say the same to a person;
// a listener learns it from here and never from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class DeviceErrorKind { Erase, Program };

// Called on the window's thread, where the window sets the matching text.
// Every method does nothing unless a listener overrides it.
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  // An identify reply this run can use; the walk starts again at sector 0.
  virtual void Identified(uint8_t /*chipId*/, const std::string& /*chipName*/,
                          uint32_t /*flashSize*/, uint32_t /*sectorSize*/,
                          uint32_t /*sectorCount*/) {}
  // A sector's data went out; percent is where the bar stands now.
  virtual void SectorDone(uint32_t /*sector*/, int /*percent*/) {}
  // A sector blank in the image was erased and no more (erase all).
  virtual void SectorErasedOnly(uint32_t /*sector*/, int /*percent*/) {}
  // The device refused a sector; the run ends.
  virtual void DeviceError(DeviceErrorKind /*kind*/, uint32_t /*sector*/) {}
  // The image's data reaches past the flash; the run ends after the box.
  virtual void Overflow(uint32_t /*dataEnd*/, uint32_t /*flashSize*/) {}
  // An identify reply with a geometry no run can walk; polling goes on.
  // replies: such replies in a row with this geometry.
  virtual void UnusableDevice(uint32_t /*flashSize*/, uint32_t /*sectorSize*/,
                              uint32_t /*replies*/) {}
  // Every sector done and the finish sent.
  virtual void Finished(uint32_t /*seconds*/) {}
  // The run is over, however it ended (after the event that says why, if any).
  virtual void Stopped() {}
  // The line hung up or failed; the sector the walk was at, none before the
  // device identified itself. The run ends.
  virtual void PortLost(std::optional<uint32_t> /*sector*/) {}
  // The line did not take a command or a sector's bytes within their time
  // (the device stopped reading, flow control held): the run ends.
  virtual void LineStalled(uint32_t /*sector*/) {}
};

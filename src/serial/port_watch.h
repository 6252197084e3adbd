// Tells when the set of serial ports may have changed, without polling. One
// implementation per system: on Linux inotify on the device folder and the
// folder of registered virtual ports; on Windows the window itself hears
// WM_DEVICECHANGE (CQuillonDlg::OnDeviceChange) and posts WM_PORTS_CHANGED,
// so the watcher there does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class PortWatcher {
 public:
  // onChange runs on the watcher's own thread, once per burst of changes.
  explicit PortWatcher(std::function<void()> onChange);
  ~PortWatcher();
  PortWatcher(const PortWatcher&) = delete;
  PortWatcher& operator=(const PortWatcher&) = delete;

  // Starts watching (again); false when nothing could be watched.
  bool Start();
  // Stops and waits for the thread: no onChange runs after it returns.
  void Stop();
  bool Watching() const;

 private:
  struct System;
  std::function<void()> m_onChange;
  std::unique_ptr<System> m_sys;
};

// What the system says about a port beyond its name (USB maker, product,
// serial number; the friendly name on Windows); empty when it says nothing.
std::string PortDescription(const std::string& portName);

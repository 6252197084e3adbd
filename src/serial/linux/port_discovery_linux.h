// Port discovery on Linux: sysfs for the system's serial devices, and a
// per-user folder of links where virtual ports register themselves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "serial/port_discovery.h"

// Whether a serial8250 port with this device path is only a placeholder for
// a UART that is not there (the driver's type is PORT_UNKNOWN). Opens the port.
bool ProbeUnknownSerial8250(const std::string& devicePath);

struct DiscoveryRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
  std::string runtimePorts;  // folder of registered virtual ports
  // Asked about serial8250 ports when sysfs does not give their type; null:
  // such ports are kept.
  std::function<bool(const std::string& devicePath)> isPlaceholder = ProbeUnknownSerial8250;
};

// $XDG_RUNTIME_DIR/tarnwick/ports, else /tmp/tarnwick-<uid>/ports.
std::string RuntimePortFolder();
DiscoveryRoots DefaultDiscoveryRoots();

// The ports found, in the order found (not yet sorted): every tty under
// sysClassTty with a device behind it (placeholders left out), by its first
// link in dev/serial/by-id where udev made one, else by its device path; then
// the targets of the links in runtimePorts (dangling ones left out), each
// device once.
std::vector<std::string> DiscoverPorts(const DiscoveryRoots& roots);

// Makes the runtime port folder (private to the user) if it is not there;
// 0 when it is there and private.
int EnsureRuntimePortFolder();

// "maker product (serial number)" of the USB device behind a port, from
// sysfs; empty for ports that are not USB or when sysfs says nothing. For a
// link in dev/serial/by-id, the device it leads to comes first
// ("/dev/ttyUSB0 · FTDI ...").
std::string DescribePort(const DiscoveryRoots& roots, const std::string& portName);

// Links linkName in the runtime port folder (made private to the user if it
// is not there) to devicePath, replacing an earlier link of that name.
// Returns the link's path, or an empty string with errno set.
std::string RegisterVirtualPort(const std::string& linkName, const std::string& devicePath);

// Removes a link made by RegisterVirtualPort; 0 when it is gone (also when it
// was never there), -1 when it cannot be removed or is not a link.
int UnregisterVirtualPort(const std::string& linkPath);

// The serial ports a user can pick: the system's serial devices and the
// virtual ports that simulators register.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// Device paths of the ports found, in the order found (not yet sorted):
// every tty under sysClassTty with a device behind it (placeholders left
// out), then the targets of the links in runtimePorts (dangling ones left
// out). Names longer than a port name may be are left out.
std::vector<std::string> DiscoverPorts(const DiscoveryRoots& roots);

// Case-insensitive, character by character: <0, 0, >0.
int ComparePortNames(const std::string& a, const std::string& b);

// The names in the port list's order: each inserted before the first entry
// that compares greater than or equal to it. Duplicates stay.
std::vector<std::string> OrderPortNames(const std::vector<std::string>& found);

// Links linkName in the runtime port folder (made private to the user if it
// is not there) to devicePath, replacing an earlier link of that name.
// Returns the link's path, or an empty string with errno set.
std::string RegisterVirtualPort(const std::string& linkName, const std::string& devicePath);

// Removes a link made by RegisterVirtualPort; 0 when it is gone (also when it
// was never there), -1 when it cannot be removed or is not a link.
int UnregisterVirtualPort(const std::string& linkPath);

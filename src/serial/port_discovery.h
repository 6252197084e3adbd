// The serial ports a user can pick.
#pragma once

#include <string>
#include <vector>

struct DiscoveryRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string dev = "/dev";
  std::string runtimePorts;  // folder of registered virtual ports
};

// $XDG_RUNTIME_DIR/tarnwick/ports, else /tmp/tarnwick-<uid>/ports.
std::string RuntimePortFolder();
DiscoveryRoots DefaultDiscoveryRoots();

// Device paths of the ports found, in the order found (not yet sorted).
std::vector<std::string> DiscoverPorts(const DiscoveryRoots& roots);

// Case-insensitive, character by character: <0, 0, >0.
int ComparePortNames(const std::string& a, const std::string& b);

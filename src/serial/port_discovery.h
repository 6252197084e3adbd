// The serial ports a user can pick, and the order the port list shows them in.
#pragma once

#include <string>
#include <vector>

// The system's serial ports (and, on Linux, the virtual ports that
// simulators register), in the order found: not yet sorted. One
// implementation per system.
std::vector<std::string> FindSerialPorts();

// Case-insensitive, character by character: <0, 0, >0.
int ComparePortNames(const std::string& a, const std::string& b);

// The names in the port list's order: each inserted before the first entry
// that compares greater than or equal to it. Duplicates stay.
std::vector<std::string> OrderPortNames(const std::vector<std::string>& found);

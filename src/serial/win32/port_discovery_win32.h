// Port discovery on Windows: the registry's list of serial ports.
#pragma once

#include <string>
#include <vector>

#include "base/platform.h"
#include "serial/port_discovery.h"

// The port names (the values' data, such as COM3) of the key root\subKey, in
// the order the registry gives them; none when the key cannot be opened.
// Values that are not text, or hold no name, are left out; a port the
// registry names twice is listed once.
std::vector<std::string> ReadPortKey(HKEY root, const wchar_t* subKey);

// What names one port however it is written: COM7, com7, \\.\COM7 and COM7:
// give COM7 (the device prefix and a colon after the name dropped, in upper
// case). A path (.\file, C:\...) is given back as it is.
std::string PortIdentity(const std::string& name);

// Port discovery on Windows: the registry's list of serial ports.
#pragma once

#include <string>
#include <vector>

#include "gui/platform.h"
#include "serial/port_discovery.h"

// The port names (the values' data, such as COM3) of the key root\subKey, in
// the order the registry gives them; none when the key cannot be opened.
// Values that are not text, or hold no name, are left out.
std::vector<std::string> ReadPortKey(HKEY root, const wchar_t* subKey);

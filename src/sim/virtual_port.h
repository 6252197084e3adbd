// Registration of the simulator's line as a virtual serial port: a symbolic
// link in the per-user runtime port folder, which port discovery reads.
#pragma once

#include <string>

namespace sim {

// Creates the folder if needed and links a name unique to this process to
// devicePath. Links left by simulators that are gone are removed on the way.
// Returns 0 and the link's path in linkPath, or -1 with the reason in error.
int RegisterVirtualPort(const std::string& devicePath, std::string* linkPath, std::string* error);

// Removes the link; 0 when it is gone (also when it was never there).
int UnregisterVirtualPort(const std::string& linkPath);

}  // namespace sim

// On Windows the window hears WM_DEVICECHANGE itself and posts
// WM_PORTS_CHANGED: nothing to watch here.
#include "serial/port_watch.h"

struct PortWatcher::System {};

PortWatcher::PortWatcher(std::function<void()> onChange)
    : m_onChange(std::move(onChange)), m_sys(std::make_unique<System>()) {}
PortWatcher::~PortWatcher() = default;
bool PortWatcher::Start() { return false; }
void PortWatcher::Stop() {}
bool PortWatcher::Watching() const { return false; }

// The driver's friendly name (SetupAPI) comes with the Windows window.
std::string PortDescription(const std::string&) { return std::string(); }

// On Windows the window hears WM_DEVICECHANGE itself (the backend hands it to
// the dialog, which posts WM_PORTS_CHANGED): nothing to watch here.
#include "serial/port_watch.h"

struct PortWatcher::System {};

PortWatcher::PortWatcher(std::function<void()> onChange)
    : m_onChange(std::move(onChange)), m_sys(std::make_unique<System>()) {}
PortWatcher::~PortWatcher() = default;
bool PortWatcher::Start() { return false; }
void PortWatcher::Stop() {}
bool PortWatcher::Watching() const { return false; }

// The friendly name the device's driver gives ("USB Serial Port (COM3)").
#include "base/platform.h"  // windows.h first: SetupAPI's header needs it
#include "base/text_win32.h"

#include <initguid.h>  // before devguid.h: the class's GUID is defined here

#include <devguid.h>
#include <setupapi.h>

namespace {

// The COM port interface class (ntddser.h's GUID_DEVINTERFACE_COMPORT).
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::string Trimmed(const wchar_t* s, DWORD bytes) {
  size_t n = bytes / sizeof(wchar_t);
  while (n > 0 && s[n - 1] == L'\0') --n;
  return gui::Utf8FromWide(s, n);
}

// The friendly name of the device in set whose PortName is portName.
std::string FriendlyNameIn(HDEVINFO set, const std::string& portName) {
  std::string found;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; found.empty() && ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[256];
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                      reinterpret_cast<BYTE*>(name), &bytes);
    ::RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ || Trimmed(name, bytes) != portName) continue;
    wchar_t friendly[512];
    DWORD got = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                            reinterpret_cast<BYTE*>(friendly),
                                            sizeof friendly - sizeof(wchar_t), &got))
      found = Trimmed(friendly, got);
  }
  return found;
}

}  // namespace

// The Ports class holds most adapters; a few (modems, some USB CDC drivers)
// only offer the COM port interface. A port of neither (a virtual port a
// driver registered, Wine's ports) has no name to show: empty, no error.
std::string PortDescription(const std::string& portName) {
  const struct {
    const GUID* guid;
    DWORD flags;
  } sets[] = {{&GUID_DEVCLASS_PORTS, DIGCF_PRESENT},
              {&kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE}};
  for (const auto& s : sets) {
    HDEVINFO set = ::SetupDiGetClassDevsW(s.guid, nullptr, nullptr, s.flags);
    if (set == INVALID_HANDLE_VALUE) continue;
    std::string found = FriendlyNameIn(set, portName);
    ::SetupDiDestroyDeviceInfoList(set);
    if (!found.empty()) return found;
  }
  return std::string();
}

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

// The friendly name the device's driver gives ("USB Serial Port (COM3)").
#include <initguid.h>  // before devguid.h: the class's GUID is defined here

#include <devguid.h>
#include <setupapi.h>

#include "gui/platform.h"
#include "gui/utf16_win32.h"

namespace {
std::string Trimmed(const wchar_t* s, DWORD bytes) {
  size_t n = bytes / sizeof(wchar_t);
  while (n > 0 && s[n - 1] == L'\0') --n;
  return gui::Utf8FromWide(s, n);
}
}  // namespace

std::string PortDescription(const std::string& portName) {
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return std::string();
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
  ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

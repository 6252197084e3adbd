// The serial ports Windows knows: the values under DEVICEMAP\SERIALCOMM,
// whose data is the port's name (COM3). Virtual COM port drivers list
// theirs there too.
#include "serial/win32/port_discovery_win32.h"

#include "base/text_win32.h"

std::string PortIdentity(const std::string& name) {
  std::string id = name;
  if (id.rfind("\\\\.\\", 0) == 0 || id.rfind("\\\\?\\", 0) == 0) id.erase(0, 4);
  if (!id.empty() && id.back() == ':') id.pop_back();
  if (id.empty() || id.find_first_of("\\/:") != std::string::npos) return name;
  // Device names are the same in any case.
  for (char& c : id)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return id;
}

std::vector<std::string> ReadPortKey(HKEY root, const wchar_t* subKey) {
  std::vector<std::string> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return ports;  // no serial port at all: the key is missing
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = sizeof name / sizeof name[0];
    wchar_t data[256];
    DWORD dataBytes = sizeof data;
    DWORD type = 0;
    const LONG r = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &dataBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // Too long for a port name, or not a name: not a port, but the ones
    // after it still count.
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    // The data need not end in a terminator; it may end in several.
    size_t length = dataBytes / sizeof(wchar_t);
    while (length > 0 && data[length - 1] == L'\0') --length;
    if (length == 0) continue;
    const std::string port = gui::Utf8FromWide(data, length);
    const std::string identity = PortIdentity(port);
    bool listed = false;
    for (const std::string& p : ports) listed = listed || PortIdentity(p) == identity;
    if (!listed) ports.push_back(port);
  }
  ::RegCloseKey(key);
  return ports;
}

std::vector<std::string> FindSerialPorts() {
  return ReadPortKey(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

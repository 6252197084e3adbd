// The registry's port list, read from a key this test writes under
// HKEY_CURRENT_USER (the real list is the machine's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/win32/port_discovery_win32.h"

namespace {

// Checks how serial port names are read from a registry key, put in order and compared. SetUp
// creates the key, Text writes one value into it, and Read passes the same path to ReadPortKey,
// whose raw list the tests hand on to OrderPortNames or PortIdentity. The key is made for each
// test and its tree deleted afterwards, so one test's values do not show up in the next.
class PortKey : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = L"Software\\TarnwickTest\\" + std::to_wstring(::GetCurrentProcessId()) + L"\\SERIALCOMM";
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &m_key, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp failed, so the handle may still be null here.
    if (m_key) ::RegCloseKey(m_key);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TarnwickTest");
  }
  void Text(const std::wstring& name, const std::wstring& data, bool terminated = true) {
    // The registry counts bytes, not characters: COM3 with its terminator is 5 wide characters, 10
    // bytes, and so is COM10 without one.
    const DWORD bytes = static_cast<DWORD>((data.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
    ASSERT_EQ(::RegSetValueExW(m_key, name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(data.c_str()), bytes),
              ERROR_SUCCESS);
  }
  std::vector<std::string> Read() { return ReadPortKey(HKEY_CURRENT_USER, m_path.c_str()); }

  std::wstring m_path;
  HKEY m_key = nullptr;
};

TEST_F(PortKey, ListsTheNamesInTheRegistrysOrderAndThePortListSortsThem) {
  Text(L"\\Device\\Serial2", L"COM3");
  Text(L"\\Device\\Serial0", L"COM1");
  Text(L"\\Device\\VCP0", L"COM10", false);  // the data need not end in a terminator
  Text(L"\\Device\\Serial9", L"com2");
  std::vector<std::string> found = Read();
  ASSERT_EQ(found.size(), 4u);
  // The order is by text and ignores case, so COM10 comes before com2, and each name keeps the
  // spelling it was stored with.
  EXPECT_EQ(OrderPortNames(found), (std::vector<std::string>{"COM1", "COM10", "com2", "COM3"}));
}

TEST_F(PortKey, LeavesOutWhatIsNoPortNameAndGoesOnAfterIt) {
  Text(L"\\Device\\Serial0", L"COM1");
  const DWORD number = 5;
  ASSERT_EQ(::RegSetValueExW(m_key, L"\\Device\\Number", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
            ERROR_SUCCESS);
  Text(L"\\Device\\Long", std::wstring(300, L'X'));  // beyond what a name may hold
  Text(L"\\Device\\Empty", L"");
  Text(L"\\Device\\Serial4", L"COM5");
  std::vector<std::string> found = OrderPortNames(Read());
  EXPECT_EQ(found, (std::vector<std::string>{"COM1", "COM5"}));
}

TEST_F(PortKey, APortTheRegistryNamesTwiceIsListedOnce) {
  Text(L"\\Device\\Serial2", L"COM3");
  Text(L"\\Device\\VCP0", L"com3");
  Text(L"\\Device\\Serial0", L"COM1");
  Text(L"\\Device\\VCP1", L"\\\\.\\COM1");
  Text(L"\\Device\\VCP2", L"COM13");
  std::vector<std::string> found = OrderPortNames(Read());
  ASSERT_EQ(found.size(), 3u);
  // Which of the two spellings survives is left open, so the merged ports are compared by
  // identity; COM13 has one spelling and is compared directly.
  EXPECT_EQ(PortIdentity(found[0]), "COM1");
  EXPECT_EQ(found[1], "COM13");
  EXPECT_EQ(PortIdentity(found[2]), "COM3");
}

TEST(PortIdentity, OnePortUnderEverySpelling) {
  for (const char* name : {"COM7", "com7", "Com7", "\\\\.\\COM7", "\\\\.\\com7", "\\\\?\\COM7", "COM7:", "\\\\.\\COM7:"})
    EXPECT_EQ(PortIdentity(name), "COM7") << name;
  // Other ports, and paths, which are opened as given.
  const std::vector<std::pair<std::string, std::string>> others = {
      {"COM70", "COM70"}, {"COM7x", "COM7X"}, {".\\COM7", ".\\COM7"}, {"C:\\ports\\COM7", "C:\\ports\\COM7"},
      {"", ""}, {":", ":"}};
  // Bare names are upper-cased, COM7x to COM7X, but the path C:\ports\COM7 keeps its lower-case
  // letters.
  for (const auto& o : others) EXPECT_EQ(PortIdentity(o.first), o.second) << o.first;
}

TEST_F(PortKey, AMissingKeyListsNothing) {
  EXPECT_TRUE(ReadPortKey(HKEY_CURRENT_USER, L"Software\\TarnwickTest\\NoSuchKey").empty());
}

}  // namespace

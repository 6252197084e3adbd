// Port discovery against a made-up sysfs tree and runtime folder, and the
// port list of the window.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "serial/linux/port_discovery_linux.h"
#include "support/pty_pair.h"
#include "support/scoped_env.h"
#include "support/window_fixture.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder: /tmp/XXXXXX/ttyUSB0.
class TempFolder {
 public:
  // mkdtemp fills in the six X's of name itself, so it has to be a writable array; path keeps a
  // copy once name is gone. The template is kept short on purpose: the folder's path is 11
  // characters, so "/ttyUSB0" makes 19 and "/ttyUSB10" 20, which the discovery test counts on.
  TempFolder() {
    char name[] = "/tmp/XXXXXX";
    path = ::mkdtemp(name);
  }
  // The error_code form does not throw out of the destructor. remove_all takes links away without
  // following them, so links to real ptys in the folder leave the devices alone.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

// Makes an empty file, or empties one that is there. The folder must exist already: a failed open
// passes without a word.
void Touch(const std::string& path) { std::ofstream(path) << ""; }

// Names with a leading dot are included and the order is whatever the folder gives, so callers
// sort before they compare. A missing folder throws.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// Duplicates are kept, so a port found twice makes a comparison fail instead of vanishing in it.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Points every root of discovery into one temporary folder, which serves as the dev folder itself:
// a node is tmp/ttyS0, the sysfs tree is under tmp/sys and the registrations under tmp/run/ports.
// Tests fill it through Add and Link, then call DiscoverPorts(roots).
class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    roots.dev = tmp.path;
    roots.sysClassTty = tmp.path + "/sys/class/tty";
    roots.runtimePorts = tmp.path + "/run/ports";
    fs::create_directories(roots.sysClassTty);
    fs::create_directories(roots.runtimePorts);
    ::chmod(roots.runtimePorts.c_str(), 0700);
    // Notes each path asked about before it answers, so a test can check which ports were probed
    // as well as what came of it. Being a key of the map is the answer; the bool stored there is
    // not read.
    roots.isPlaceholder = [this](const std::string& path) {
      probed.push_back(path);
      return probeSaysPlaceholder.count(path) != 0;
    };
  }

  struct Tty {
    std::string name;
    std::string device;   // under sys/devices; empty: a virtual tty
    std::string driver;   // under sys/bus; empty: none bound
    std::string type;     // the serial core's type attribute; empty: none
    // The default lets the table's rows stop after type; only a device without a node spells it
    // out.
    bool node = true;     // the device node exists
  };

  // Lays out one tty as sysfs does: class/tty/NAME/device links to a folder under devices, whose
  // driver link leads under bus. A driver is only used along with a device. Two ttys with drivers
  // must not share a device folder, since making its driver link a second time throws.
  void Add(const Tty& t) {
    const std::string sys = tmp.path + "/sys";
    const std::string folder = roots.sysClassTty + "/" + t.name;
    fs::create_directories(folder);
    if (!t.type.empty()) std::ofstream(folder + "/type") << t.type << "\n";
    if (!t.device.empty()) {
      const std::string device = sys + "/devices/" + t.device;
      fs::create_directories(device);
      fs::create_directory_symlink(device, folder + "/device");
      if (!t.driver.empty()) {
        fs::create_directories(sys + "/bus/" + t.driver);
        fs::create_directory_symlink(sys + "/bus/" + t.driver, device + "/driver");
      }
    }
    if (t.node) Touch(Dev(t.name));
  }

  std::string Dev(const std::string& name) const { return tmp.path + "/" + name; }

  // The name comes first here, the target first in create_symlink. The target need not exist,
  // which allows dangling links and targets made later.
  void Link(const std::string& name, const std::string& target) {
    fs::create_symlink(target, roots.runtimePorts + "/" + name);
  }

  TempFolder tmp;
  DiscoveryRoots roots;
  std::vector<std::string> probed;
  std::map<std::string, bool> probeSaysPlaceholder;
};

}  // namespace

TEST_F(DiscoveryTest, SystemPortsWithADeviceBehindThem) {
  // Of these fourteen, seven are listed. ttyAMA0 and ttyS1 both have type 0, yet only ttyS1 goes:
  // the type counts against 8250 ports alone. ttyS3 sits beside ttyS1 under the same platform
  // device and stays for its type 4.
  const std::vector<Tty> ttys = {
      {"ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio", ""},
      {"ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm", ""},
      {"ttyAMA0", "platform/fe201000.serial", "amba/drivers/uart-pl011", "0"},
      {"ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "serial-base/drivers/port", "4"},
      // Placeholders of the 8250 driver, as newer and older kernels show them.
      {"ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", "serial-base/drivers/port", "0"},
      {"ttyS2", "platform/serial8250", "platform/drivers/serial8250", "0"},
      {"ttyS3", "platform/serial8250/serial8250:0/serial8250:0.3", "serial-base/drivers/port", "4"},
      // No type in sysfs: the probe decides.
      {"ttyS4", "platform/serial8250/p4", "platform/drivers/serial8250", ""},
      {"ttyS5", "platform/serial8250/p5", "platform/drivers/serial8250", ""},
      // Virtual terminals and the like have no device.
      {"tty0", "", "", ""},
      {"console", "", "", ""},
      {"ptmx", "", "", ""},
      // A device without a node, and one whose path is longer than a COM name.
      {"ttyUSB1", "pci0000:00/usb1/1-3/ttyUSB1", "usb-serial/drivers/pl2303", "", false},
      {"ttyUSB10", "pci0000:00/usb1/1-4/ttyUSB10", "usb-serial/drivers/pl2303", ""},
  };
  for (const Tty& t : ttys) Add(t);
  probeSaysPlaceholder[Dev("ttyS4")] = true;
  // udev's stable names for USB adapters: listed instead of the device (the
  // first in name order where there are two), whose name changes with the
  // order they are plugged in.
  const std::string byId = tmp.path + "/serial/by-id";
  fs::create_directories(byId);
  // The targets are relative to the link's own folder: two levels up from serial/by-id is the dev
  // root, so this one ends at tmp/ttyUSB0.
  fs::create_symlink("../../ttyUSB0", byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  fs::create_symlink("../../ttyACM0", byId + "/usb-Tarnwick_Board_0001-if00");
  fs::create_symlink("../../ttyACM0", byId + "/usb-Tarnwick_Board_0001-if02");
  fs::create_symlink("../../ttyUSB7", byId + "/usb-gone-if00-port0");  // dangling

  // Keeps the long-name case honest: 11 characters of folder and 9 of "/ttyUSB10" make 20. With a
  // shorter folder the port would be listed without showing anything about long paths.
  ASSERT_GT(Dev("ttyUSB10").size(), 19u);
  EXPECT_EQ(Sorted(DiscoverPorts(roots)),
            Sorted({byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", Dev("ttyUSB10"),
                    byId + "/usb-Tarnwick_Board_0001-if00", Dev("ttyAMA0"), Dev("ttyS0"),
                    Dev("ttyS3"), Dev("ttyS5")}));
  // Both lists keep duplicates, so this also holds each port to one probe. ttyS2 has the same
  // driver as these two, but its type 0 settles it unopened.
  EXPECT_EQ(Sorted(probed), Sorted({Dev("ttyS4"), Dev("ttyS5")}))
      << "only 8250 ports without a type in sysfs are opened to ask";

  roots.isPlaceholder = nullptr;  // no probe: such ports are kept
  // The seven from before and ttyS4, which only the probe had ruled out.
  EXPECT_EQ(DiscoverPorts(roots).size(), 8u);
}

// The sysfs tree is left empty, so whatever is found comes from the runtime folder. Ports are told
// apart by the device a link ends at, not by the link's name: a is registered twice and listed
// once, and chain reaches b through sim-b.
TEST_F(DiscoveryTest, RegisteredVirtualPorts) {
  PtyPair a, b;
  Link("sim-a", a.DevicePath());
  Link("sim-b", b.DevicePath());
  Link("sim-a-again", a.DevicePath());         // one port, however often registered
  Link("gone", "/dev/pts/999999");             // dangling
  Link("not-a-device", tmp.path + "/ttyUSB0"); // a plain file
  Touch(tmp.path + "/ttyUSB0");
  Link(".hidden", b.DevicePath());             // a registration half made
  Link("chain", roots.runtimePorts + "/sim-b");  // shown as the device it ends at
  Touch(roots.runtimePorts + "/plain-file");

  EXPECT_EQ(Sorted(DiscoverPorts(roots)),
            Sorted({a.DevicePath(), b.DevicePath()}));

  // A folder others may write to is not trusted.
  ::chmod(roots.runtimePorts.c_str(), 0777);
  // The links are all still in place, so the empty result comes from the folder's mode alone.
  EXPECT_TRUE(DiscoverPorts(roots).empty());
  // Nor is a missing one a problem.
  roots.runtimePorts = tmp.path + "/nowhere";
  EXPECT_TRUE(DiscoverPorts(roots).empty());
}

TEST(PortOrder, CaseInsensitiveInsertionOrder) {
  struct Case {
    std::vector<std::string> found;
    std::vector<std::string> list;
  };
  // Names compare character by character, without reading numbers: COM10 comes before COM3 since
  // '1' is below '3'. Each name is inserted before its equals, which turns COM1, com1 round. In
  // the "_b" case '_' (0x5F) lies below 'a' (0x61) but above 'A' (0x41), so folding to upper case
  // would give the other order.
  const std::vector<Case> cases = {
      {{"COM3", "COM1", "COM10"}, {"COM1", "COM10", "COM3"}},
      {{"com2", "COM1"}, {"COM1", "com2"}},
      {{"COM1", "com1"}, {"com1", "COM1"}},  // an equal name goes before
      {{"COM2", "COM1", "COM2"}, {"COM1", "COM2", "COM2"}},
      {{"Ab", "_b"}, {"_b", "Ab"}},  // folded to lower case, not upper
      {{"/dev/ttyUSB1", "/dev/pts/3", "/dev/ttyS0", "/dev/ttyACM0"},
       {"/dev/pts/3", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB1"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(OrderPortNames(c.found), c.list);
  EXPECT_EQ(ComparePortNames("COM1", "com1"), 0);
  EXPECT_LT(ComparePortNames("COM1", "COM10"), 0);
  // Decided at the fourth character, '2' against '1'; as numbers the order would be the reverse.
  EXPECT_GT(ComparePortNames("COM2", "COM10"), 0);
  // The first byte is 0xC3, 195 unsigned and above 'z' at 122. As a signed char it would be -61
  // and sort first.
  EXPECT_GT(ComparePortNames("\xC3\xA9", "z"), 0) << "bytes compare unsigned";
}

// The order of the members matters: env reads runtime.path as it is built, so runtime has to be
// declared before it.
class RegistrationTest : public ::testing::Test {
 protected:
  TempFolder runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path};
  std::string Folder() const { return runtime.path + "/tarnwick/ports"; }
};

TEST_F(RegistrationTest, RegisterAndUnregister) {
  EXPECT_EQ(RuntimePortFolder(), Folder());
  PtyPair a, b;
  const std::string link = RegisterVirtualPort("sim-1", a.DevicePath());
  ASSERT_EQ(link, Folder() + "/sim-1");
  EXPECT_EQ(fs::read_symlink(link).string(), a.DevicePath());
  for (const std::string& f : {runtime.path + "/tarnwick", Folder()}) {
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. Both levels are checked, since
    // registering had to make the two of them.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << f;
  }
  std::vector<std::string> found = DiscoverPorts(DefaultDiscoveryRoots());
  // The default roots also take in this machine's own serial devices, so the test counts its one
  // port and does not compare the whole list.
  EXPECT_EQ(std::count(found.begin(), found.end(), a.DevicePath()), 1);

  // Registering the name again points it at the new device.
  EXPECT_EQ(RegisterVirtualPort("sim-1", b.DevicePath()), link);
  EXPECT_EQ(fs::read_symlink(link).string(), b.DevicePath());
  // Entries shows hidden names too, so a temporary with a leading dot would be caught here.
  EXPECT_EQ(Sorted(Entries(Folder())), Sorted({"sim-1"})) << "no temporary left behind";

  EXPECT_EQ(UnregisterVirtualPort(link), 0);
  // symlink_status looks at the link itself. A plain exists would follow it, and could not tell a
  // removed link from one whose device is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(UnregisterVirtualPort(link), 0) << "gone already";
  found = DiscoverPorts(DefaultDiscoveryRoots());
  // It is b that must be missing: the second registration had moved the link from a to b.
  EXPECT_EQ(std::count(found.begin(), found.end(), b.DevicePath()), 0);
}

TEST_F(RegistrationTest, RefusesWhatIsNotItsOwn) {
  PtyPair a;
  // A name has to be a single visible entry of the folder: empty, with a slash or with a leading
  // dot it is refused, and an empty string is returned.
  for (const char* bad : {"", "a/b", ".hidden", ".."}) EXPECT_EQ(RegisterVirtualPort(bad, a.DevicePath()), "") << bad;
  EXPECT_EQ(RegisterVirtualPort("sim", ""), "");

  // A plain file of that name is neither replaced nor removed.
  fs::create_directories(Folder());
  ::chmod(Folder().c_str(), 0700);
  ::chmod((runtime.path + "/tarnwick").c_str(), 0700);
  // Both folders have mode 0700 by now, as a registration would leave them, so the refusal below
  // is due to the file and not to the folder.
  Touch(Folder() + "/taken");
  EXPECT_EQ(RegisterVirtualPort("taken", a.DevicePath()), "");
  // A file that is not a link is an error, unlike a name already gone, which gives 0.
  EXPECT_EQ(UnregisterVirtualPort(Folder() + "/taken"), -1);
  EXPECT_TRUE(fs::is_regular_file(Folder() + "/taken"));

  // A folder others can write to (say, made by another user in /tmp).
  ::chmod(Folder().c_str(), 0777);
  EXPECT_EQ(RegisterVirtualPort("sim", a.DevicePath()), "");
  // Checked without following links, so that even a dangling one left behind would count.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Folder() + "/sim")));
}

// An empty variable counts as unset. The user's number is part of the name, so that users sharing
// /tmp get separate folders: user 1000 gets /tmp/tarnwick-1000/ports.
TEST(RuntimeFolder, FallsBackToTmp) {
  ScopedEnv env("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(RuntimePortFolder(), "/tmp/tarnwick-" + std::to_string(::getuid()) + "/ports");
}

// The window's lists, with two virtual ports registered besides whatever
// serial devices this machine has.
class PortListTest : public WindowTest {
 protected:
  void SetUp() override {
    // "/dev/pts/" is nine characters, so /dev/pts/7 registers as p7 and the two names differ as
    // their devices do. This comes before the base SetUp so that both ports exist by the time the
    // window is set up; nothing here asks it to watch for later ones.
    for (PtyPair& p : pairs) ASSERT_FALSE(RegisterVirtualPort("p" + p.DevicePath().substr(9), p.DevicePath()).empty());
    WindowTest::SetUp();
  }
  TempFolder runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path};
  PtyPair pairs[2];
};

TEST_F(PortListTest, FillsTheFourLists) {
  const CComboBox& ports = dlg->m_portCombo;
  std::vector<std::string> shown;
  for (int i = 0; i < ports.GetCount(); ++i) shown.push_back(ports.ItemText(i));
  // The machine's own ports are not known beforehand, so the expected list is a fresh discovery
  // put in order. The two registered ports are then looked for by name.
  EXPECT_EQ(shown, OrderPortNames(DiscoverPorts(DefaultDiscoveryRoots())));
  for (PtyPair& p : pairs) EXPECT_EQ(std::count(shown.begin(), shown.end(), p.DevicePath()), 1);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LE(ComparePortNames(shown[i - 1], shown[i]), 0);
  EXPECT_EQ(ports.GetCurSel(), 0);

  struct List {
    const CComboBox& box;
    std::vector<std::string> items;
    int selected;
  };
  // The padding is part of the text and lines the numbers up on the right. The last field is the
  // index selected at the start: 7 is 115200, the others begin at their first item.
  const std::vector<List> lists = {
      {dlg->m_baudCombo, {"  1200", "  2400", "  4800", "  9600", " 19200", " 38400", " 57600", "115200"}, 7},
      {dlg->m_parityCombo, {" No", "Odd", "Even"}, 0},
      {dlg->m_stopBitsCombo, {"  1", "1.5", "  2"}, 0},
  };
  for (const List& l : lists) {
    std::vector<std::string> items;
    for (int i = 0; i < l.box.GetCount(); ++i) items.push_back(l.box.ItemText(i));
    EXPECT_EQ(items, l.items);
    EXPECT_EQ(l.box.GetCurSel(), l.selected);
    EXPECT_TRUE(l.box.IsWindowEnabled());
  }
  // The selected indexes go into the line settings as they are, so the order of the items in these
  // lists carries meaning: moving one would change what is sent to the port. Here 7, 0 and 0 pack
  // with DATA_BITS to 0x807, with baud index 7 in the low byte.
  EXPECT_EQ(PackLineSettings(static_cast<uint8_t>(dlg->m_baudCombo.GetCurSel()), DATA_BITS,
                             static_cast<uint8_t>(dlg->m_parityCombo.GetCurSel()),
                             static_cast<uint8_t>(dlg->m_stopBitsCombo.GetCurSel())),
            0x807u);
}

namespace {

std::vector<std::string> Items(const CComboBox& c) {
  std::vector<std::string> v;
  for (int i = 0; i < c.GetCount(); ++i) v.push_back(c.ItemText(i));
  return v;
}
// An exact match, case included, unlike ComparePortNames.
bool Has(const CComboBox& c, const std::string& name) {
  const std::vector<std::string> v = Items(c);
  return std::find(v.begin(), v.end(), name) != v.end();
}

// The idle window follows ports as they are registered and removed; a run
// freezes the list until it ends.
class LivePortListTest : public WindowTest {
 protected:
  // Watching starts on a window that is already set up, and the tests register their ports
  // afterwards, so these can only reach the list by being noticed.
  void SetUp() override {
    WindowTest::SetUp();
    dlg->WatchPorts(true);
    ASSERT_TRUE(dlg->WatchingPorts());
  }
  // The choice is compared by name because its index moves when a port is inserted or removed
  // ahead of it.
  std::string Chosen() const { return dlg->m_portCombo.ItemText(dlg->m_portCombo.GetCurSel()); }
  // The name must be in the list, so tests wait for it first: for a missing one the index would be
  // the item count, one past the last.
  void Choose(const std::string& name) {
    const std::vector<std::string> v = Items(dlg->m_portCombo);
    dlg->m_portCombo.UserSelect(static_cast<int>(std::find(v.begin(), v.end(), name) - v.begin()));
  }
  TempFolder runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path};
  PtyPair a, b, c;
};

TEST_F(LivePortListTest, FollowsPortsWhileIdleAndKeepsTheChoice) {
  const CComboBox& ports = dlg->m_portCombo;
  const std::string linkA = RegisterVirtualPort("a", a.DevicePath());
  // The list catches up some time after the registration returns, so each change is waited for
  // before anything is checked.
  ASSERT_TRUE(WaitFor([&] { return Has(ports, a.DevicePath()); }));
  Choose(a.DevicePath());
  ASSERT_EQ(Chosen(), a.DevicePath());

  const std::string linkB = RegisterVirtualPort("b", b.DevicePath());
  ASSERT_TRUE(WaitFor([&] { return Has(ports, b.DevicePath()); }));
  // In the list's order, and the choice stays.
  EXPECT_EQ(Items(ports), OrderPortNames(Items(ports)));
  EXPECT_EQ(Chosen(), a.DevicePath());

  // The chosen port goes: another stands in; it comes back: chosen again.
  ASSERT_EQ(UnregisterVirtualPort(linkA), 0);
  ASSERT_TRUE(WaitFor([&] { return !Has(ports, a.DevicePath()); }));
  // b is still listed at this point, so there is a port to fall back on.
  EXPECT_NE(ports.GetCurSel(), CB_ERR);
  ASSERT_FALSE(RegisterVirtualPort("a", a.DevicePath()).empty());
  ASSERT_TRUE(WaitFor([&] { return Has(ports, a.DevicePath()); }));
  // Nothing called Choose again: the window itself has to remember the name that went away and
  // return to it.
  EXPECT_EQ(Chosen(), a.DevicePath());

  ASSERT_EQ(UnregisterVirtualPort(linkB), 0);
  ASSERT_TRUE(WaitFor([&] { return !Has(ports, b.DevicePath()); }));
  EXPECT_EQ(Chosen(), a.DevicePath());
}

TEST_F(LivePortListTest, ARunFreezesTheListUntilItEnds) {
  const CComboBox& ports = dlg->m_portCombo;
  ASSERT_FALSE(RegisterVirtualPort("a", a.DevicePath()).empty());
  ASSERT_TRUE(WaitFor([&] { return Has(ports, a.DevicePath()); }));
  Choose(a.DevicePath());
  SetImage(std::vector<uint8_t>(16, 0x11), 16);
  a.HoldDeviceOpen();
  dlg->OnBnClickedUpdate();
  ASSERT_TRUE(dlg->Running());
  EXPECT_FALSE(dlg->WatchingPorts());
  ASSERT_FALSE(RegisterVirtualPort("c", c.DevicePath()).empty());
  // That nothing happens can only be shown by letting the wait run out, hence the short limit of
  // its own.
  EXPECT_FALSE(WaitFor([&] { return Has(ports, c.DevicePath()); }, 300));
  dlg->OnBnClickedUpdate();  // Close
  // The run has to be over before the list is looked at, since its end is what starts the watching
  // again.
  dlg->JoinReader();
  EXPECT_TRUE(dlg->WatchingPorts());
  // No WaitFor here: the list must be up to date as soon as the run has ended, port c included.
  EXPECT_TRUE(Has(ports, c.DevicePath()));
  EXPECT_EQ(Chosen(), a.DevicePath());
}

TEST(PortDescription, UsbMakerProductAndSerialFromSysfs) {
  TempFolder root;
  // The USB attributes belong to this folder, two levels above the ttyUSB0 folder that the tty's
  // device link leads to, so a description has to be found by climbing from there. ttyS0 gets a
  // device folder with no such files above it.
  const std::string usb = root.path + "/devices/usb1/1-1";
  fs::create_directories(usb + "/1-1:1.0/ttyUSB0");
  fs::create_directories(root.path + "/class/tty/ttyUSB0");
  fs::create_directories(root.path + "/class/tty/ttyS0");
  fs::create_directories(root.path + "/devices/platform/serial8250/tty/ttyS0");
  fs::create_symlink(usb + "/1-1:1.0/ttyUSB0", root.path + "/class/tty/ttyUSB0/device");
  fs::create_symlink(root.path + "/devices/platform/serial8250/tty/ttyS0",
                     root.path + "/class/tty/ttyS0/device");
  // Each attribute ends in a newline, which must not show in the description. The vendor number is
  // there too but is not part of the expected text.
  for (const auto& [file, text] : std::map<std::string, std::string>{
           {"idVendor", "0403"}, {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"},
           {"serial", "A50285BI"}})
    std::ofstream(usb + "/" + file) << text << "\n";
  DiscoveryRoots roots;
  roots.sysClassTty = root.path + "/class/tty";
  roots.dev = root.path + "/dev";
  fs::create_directories(roots.dev + "/serial/by-id");
  // Ordinary files do for the nodes here: a description is drawn from sysfs and the names, and no
  // port is opened for it.
  std::ofstream(roots.dev + "/ttyUSB0").put('\0');
  std::ofstream(roots.dev + "/ttyS0").put('\0');
  fs::create_symlink("../../ttyUSB0", roots.dev + "/serial/by-id/usb-FTDI-if00-port0");
  fs::create_symlink("../../ttyS0", roots.dev + "/serial/by-id/pci-ttyS0");
  EXPECT_EQ(DescribePort(roots, roots.dev + "/ttyUSB0"), "FTDI FT232R USB UART (A50285BI)");
  EXPECT_EQ(DescribePort(roots, roots.dev + "/ttyS0"), "");    // not USB
  EXPECT_EQ(DescribePort(roots, "/dev/pts/3"), "");            // not a device of this folder
  EXPECT_EQ(DescribePort(roots, roots.dev + "/ttyUSB9"), "");  // not there
  // A stable name says which device it leads to now, then what that is.
  const std::string device = fs::canonical(roots.dev + "/ttyUSB0").string();
  // The expected device is the canonical path, since the link is resolved in full and the
  // temporary folder may itself lie behind a link.
  EXPECT_EQ(DescribePort(roots, roots.dev + "/serial/by-id/usb-FTDI-if00-port0"),
            device + " \u00b7 FTDI FT232R USB UART (A50285BI)");
  // Without a USB description only the device is given, with no separator after it.
  EXPECT_EQ(DescribePort(roots, roots.dev + "/serial/by-id/pci-ttyS0"),
            fs::canonical(roots.dev + "/ttyS0").string());
  EXPECT_EQ(DescribePort(roots, roots.dev + "/serial/by-id/gone"), "");
}

}  // namespace

// A whole update in the real Qt window (offscreen): Update pressed on the
// widget, the simulated device programmed, the texts shown on the widgets.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <fstream>
#include <iterator>

#include "app/quillon_dlg.h"
#include "qt/qt_script.h"
#include "serial/comm_link.h"
#include "support/sim_process.h"

namespace {

using qtest::Script;

// Runs one update from button press to flash contents: a simulator process plays the device,
// scripted steps work the window from inside its modal loop, and the flash file the simulator
// leaves behind is compared with the firmware file. The script must be started before DoModal,
// which blocks until the second step clicks the cancel button. The simulator is stopped and waited
// for before its flash file is read.
TEST(QtUpdate, UpdatePressedInTheWindowProgramsTheDevice) {
  char tmpl[] = "/tmp/tw-qtupdate-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  std::vector<uint8_t> image(5000);
  // The values start 1, 14, 27 and, as 13 is odd, pass through all 256 byte values before they
  // repeat.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::string file = dir + "/fw.bin";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadFile needs it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

  SimProcess sim({"--flash", "32768", "--sector", "1024", "--flash-out", dir + "/flash.bin"},
                 {{"XDG_RUNTIME_DIR", dir}});
  ASSERT_FALSE(sim.DevicePath().empty());

  CQuillonDlg dlg;
  auto widget = [&](int id) { return qtest::WindowOf(dlg)->Control(id); };
  Script s;
  s.Then("window up", [&] { return qtest::WindowOf(dlg) && qtest::WindowOf(dlg)->isVisible(); },
         [&] {
           EXPECT_EQ(dlg.m_portCombo.ItemText(dlg.m_portCombo.GetCurSel()), sim.DevicePath());
           dlg.LoadFile(file, "fw.bin");
           EXPECT_EQ(qobject_cast<QLineEdit*>(widget(IDC_FILE_PATH))->text().toStdString(), file);
           qobject_cast<QPushButton*>(widget(IDC_UPDATE))->click();
           EXPECT_EQ(qobject_cast<QPushButton*>(widget(IDC_UPDATE))->text(), "Close");
           EXPECT_FALSE(widget(IDC_PORT)->isEnabled());
         });
  // Running() is also false before Update is pressed, so this condition means "done" only because
  // the step follows the one that clicks. It gets 20 seconds instead of the default 5.
  s.Then("update done", [&] { return !dlg.Running(); },
         [&] {
           const QString status = qobject_cast<QLineEdit*>(widget(IDC_STATUS))->text();
           // Only the beginning is compared, because the elapsed seconds follow it.
           EXPECT_TRUE(status.startsWith(QString::fromUtf8("软件升级成功"))) << status.toStdString();
           EXPECT_EQ(qobject_cast<QLineEdit*>(widget(IDC_CHIP_INFO))->text().toStdString(),
                     "ID: 12-TWSIM, Flash: 32KB Sector:1024Byte");
           EXPECT_EQ(qobject_cast<QProgressBar*>(widget(IDC_PROGRESS))->value(), 100);
           EXPECT_EQ(qobject_cast<QPushButton*>(widget(IDC_UPDATE))->text(), "Update");
           EXPECT_TRUE(widget(IDC_PORT)->isEnabled());
           // For a human look at the finished window: TW_UPDATE_SHOT=path.png.
           if (const char* shot = std::getenv("TW_UPDATE_SHOT")) {
             EXPECT_TRUE(qtest::WindowOf(dlg)->grab().save(QString::fromUtf8(shot)));
           }
           qobject_cast<QPushButton*>(widget(IDCANCEL))->click();
         },
         20000);
  s.Start();
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // A step that times out closes the dialog too, so this check is what shows that both steps
  // acted.
  EXPECT_TRUE(s.Finished());
  EXPECT_FALSE(g_commLink.IsOpen());

  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.Wait(5000).has_value());
  std::ifstream f(dir + "/flash.bin", std::ios::binary);
  std::vector<uint8_t> flash((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(flash.size(), 32768u);
  // The 5000 bytes end inside the fifth 1024-byte sector, which runs to 5120; the check after this
  // one covers the 120 bytes left.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // The rest of the last sector is programmed as 0xFF.
  EXPECT_TRUE(std::all_of(flash.begin() + 5000, flash.begin() + 5120, [](uint8_t b) { return b == 0xFF; }));
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

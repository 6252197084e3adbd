// The station's window on Qt (offscreen): the grid of tiles, their colours as
// drawn, the text that grows with the window, and closing it both ways.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>

#include "cli/station_window.h"
#include "gui/qt/dialog_window.h"
#include "qt/qt_script.h"
#include "res/format.h"
#include "res/texts.h"

namespace {

using cli::BoardState;
using gui::qt::DialogWindow;
using qtest::Script;

// Drives the station window from a model: a test changes the model, publishes it, lets the message
// queue and Qt's events run, and then compares geometry, pixels and texts. Set-up adds the four
// ports and sets them waiting before the window is built, because the template is sized by the
// number of ports. The window runs without a modal loop of its own, so a test that expects a
// message box starts a script first, and the script answers from inside the box's loop.
class QtStationTest : public ::testing::Test {
 protected:
  // Four fixtures, one in each state an operator must tell apart at a glance.
  void SetUp() override {
    for (const char* port : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"})
      model.AddPort(port, "FTDI FT232R USB UART");
    model.Start(cli::StationModel::Clock::now());
    for (size_t i = 0; i < 4; ++i) model.Waiting(i);
    header.file = "firmware.hex";
    header.size = 30208;
    header.crc = 0x37DB4A0F;
    header.baud = "115200";
    Open();
  }
  // The dialog goes first, while the template, header and model it was built from still exist.
  void TearDown() override { dlg.reset(); }

  void Open() {
    made = std::make_unique<cli::StationTemplate>(model.Ports().size());
    dlg = std::make_unique<cli::CStationDlg>(*made, header, model, false);
    // A failed assertion leaves only this function, but since SetUp calls it last, Google Test
    // then skips the test body. The tests can therefore use win without checking it for null.
    ASSERT_TRUE(dlg->Create());
    win = qtest::WindowOf(*dlg);
    ASSERT_NE(win, nullptr);
    win->show();
  }
  // The model changed: the window shows it once its queue is served.
  void Show() {
    dlg->Publish(model);
    gui::MessageQueue::Instance().Drain();
    // Comes after the drain, so that Qt events caused by the drained messages are served as well.
    QApplication::processEvents();
  }
  QImage Drawn(int id) const { return win->Control(id)->grab().toImage(); }
  // geometry() is relative to the parent widget, so comparing two of these rectangles assumes that
  // the controls share a parent.
  QRect At(int id) const { return win->Control(id)->geometry(); }

  // How many rows of a tile's picture hold anything but its background: the text's height.
  static int InkRows(const QImage& img) {
    // The pixel near the corner is taken as the background, so text must not reach it.
    const QRgb back = img.pixel(1, 1);
    int rows = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) != back) {
          ++rows;
          // One differing pixel settles the row; going on would count pixels instead of rows.
          break;
        }
    return rows;
  }

  cli::StationModel model;
  cli::StationHeader header;
  std::unique_ptr<cli::StationTemplate> made;
  std::unique_ptr<cli::CStationDlg> dlg;
  // Borrowed from dlg and not to be used once dlg is reset.
  DialogWindow* win = nullptr;
};

TEST_F(QtStationTest, TilesFillAGridBetweenTheHeaderAndTheFailuresList) {
  EXPECT_EQ(win->windowTitle().toStdString(), Format(txt::kStationTitle, "firmware.hex"));
  EXPECT_EQ(made->Columns(), 2);
  EXPECT_EQ(made->Rows(), 2);
  const QRect header = At(cli::IDC_STATION_HEADER), list = At(cli::IDC_STATION_FAILURES);
  for (size_t i = 0; i < 4; ++i) {
    const QRect head = At(cli::TileHeadId(i)), state = At(cli::TileStateId(i)), bar = At(cli::TileBarId(i));
    EXPECT_GT(head.top(), header.bottom()) << i;
    EXPECT_LT(bar.bottom(), list.top()) << i;
    // Head, state and bar stack up into one tile.
    EXPECT_EQ(state.top(), head.bottom() + 1) << i;
    // QRect::bottom() is top + height - 1: a part at top 10 with height 20 has its bottom at 29,
    // so the next one starts at 30 with no gap or overlap.
    EXPECT_EQ(bar.top(), state.bottom() + 1) << i;
    EXPECT_EQ(head.left(), state.left());
    EXPECT_GT(state.height(), head.height()) << "the state is the tile's largest part";
  }
  // The tiles are numbered along the rows: tile 1 stands to the right of tile 0, and tile 2 starts
  // the second row below it.
  EXPECT_LT(At(cli::TileStateId(0)).right(), At(cli::TileStateId(1)).left());
  EXPECT_EQ(At(cli::TileStateId(0)).top(), At(cli::TileStateId(1)).top());
  EXPECT_LT(At(cli::TileBarId(0)).bottom(), At(cli::TileHeadId(2)).top());
  EXPECT_EQ(At(cli::TileStateId(0)).left(), At(cli::TileStateId(2)).left());
}

TEST_F(QtStationTest, EachStateIsDrawnInItsColour) {
  model.Identified(0, 1000, std::nullopt);
  model.Ended(0, true, "", 3.4);
  // Remove does not clear the tile: port 0 is still expected as passed, with its serial, its
  // seconds and the line about removing.
  model.Remove(0);
  model.Identified(1, 1001, std::nullopt);
  model.Ended(1, false, "Erase error: the device could not erase sector 12", 0.4);
  model.Identified(2, 1002, std::nullopt);
  // Port 2 is left without an end, so it stays in the flashing state at 40.
  model.Progress(2, 40);
  model.Unavailable(3, "no such port");
  Show();
  const struct {
    size_t port;
    BoardState state;
    std::string text;
  } cases[] = {
      {0, BoardState::Passed,
       std::string(txt::kStationTilePass) + "\n" + Format(txt::kStationTileSerial, "1000") + "\n" +
           Format(txt::kStationTileSeconds, 3.4) + "\n" + txt::kStationTileRemove.Get()},
      {1, BoardState::Failed,
       std::string(txt::kStationTileFail) + "\n" + Format(txt::kStationTileSerial, "1001") +
           "\nErase error: the device could not erase sector 12"},
      {2, BoardState::Flashing, Format(txt::kStationTileFlashing, 40)},
      {3, BoardState::Unavailable, txt::kStationTileUnavailable.Get()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dlg->GetDlgItem(cli::TileStateId(c.port))->GetWindowText(), c.text) << c.port;
    const COLORREF want = cli::TileColor(c.state);
    const QColor drawn = Drawn(cli::TileStateId(c.port)).pixelColor(1, 1);
    // A COLORREF holds red in its lowest byte, unlike Qt's packed colours, so it is converted
    // before the comparison.
    EXPECT_EQ(drawn, gui::qt::ToColor(want)) << c.port;
    EXPECT_EQ(Drawn(cli::TileHeadId(c.port)).pixelColor(1, 1), drawn) << "the whole tile is one colour";
  }
  // Every colour differs from the others, and the waiting grey from all of them.
  model.Waiting(0);
  Show();
  const QColor grey = Drawn(cli::TileStateId(0)).pixelColor(1, 1);
  // Starts at 1 because tile 0 has just gone back to waiting and supplies the grey.
  for (size_t i = 1; i < 4; ++i) EXPECT_NE(Drawn(cli::TileStateId(i)).pixelColor(1, 1), grey) << i;
}

TEST_F(QtStationTest, TheTextGrowsWithTheWindow) {
  model.Identified(0, std::nullopt, std::nullopt);
  model.Ended(0, true, "", 1.0);
  Show();
  const QSize first = win->size();
  const QRect small = At(cli::TileStateId(0));
  const int smallInk = InkRows(Drawn(cli::TileStateId(0)));
  // With no ink at the small size, any text at all would pass the growth check below.
  ASSERT_GT(smallInk, 0);
  win->resize(first * 2);
  QApplication::processEvents();
  const QRect large = At(cli::TileStateId(0));
  // Both sides of the window are doubled; the 3 pixels leave room for rounding in the layout.
  EXPECT_NEAR(large.width(), small.width() * 2, 3);
  EXPECT_NEAR(large.height(), small.height() * 2, 3);
  // The text must gain more than half its rows, not exactly double: 40 rows before require more
  // than 60 now.
  EXPECT_GT(InkRows(Drawn(cli::TileStateId(0))), smallInk * 3 / 2);
  // And the tiles still meet the list below them.
  EXPECT_LT(At(cli::TileBarId(3)).bottom(), At(cli::IDC_STATION_FAILURES).top());
  EXPECT_LE(At(cli::IDC_STATION_FAILURES).bottom(), win->height());
  EXPECT_TRUE(win->windowFlags() & Qt::WindowMaximizeButtonHint);
  win->resize(first);
}

TEST_F(QtStationTest, ClosedWhileEveryPortWaitsEndsWithoutAQuestion) {
  // No script is running here, so a question would open a modal loop with nothing to answer it.
  win->close();
  QApplication::processEvents();
  EXPECT_TRUE(dlg->Ended());
  EXPECT_EQ(dlg->Result(), cli::CStationDlg::kClosed);
}

TEST_F(QtStationTest, ClosedWhileFlashingAsksAndNoIsTheDefault) {
  // Being identified is enough to make closing ask; no progress has to be reported first.
  model.Identified(2, std::nullopt, std::nullopt);
  Show();
  Script s;
  s.OnModal<QMessageBox>("question", [](QMessageBox* box) {
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::No);
    box->defaultButton()->click();
  });
  s.Start();
  // Blocks in the message box until the script has clicked, so the checks below need no waiting.
  win->close();
  EXPECT_TRUE(s.Finished());
  EXPECT_FALSE(dlg->Ended()) << "No keeps the station going";

  Script yes;
  yes.OnModal<QMessageBox>("question again", [](QMessageBox* box) {
    box->button(QMessageBox::Yes)->click();
  });
  yes.Start();
  // The other way to close: Escape brings up the same question, and Yes ends the dialog with the
  // same result as closing it while idle.
  qtest::Press(win, Qt::Key_Escape);
  EXPECT_TRUE(yes.Finished());
  EXPECT_TRUE(dlg->Ended());
  EXPECT_EQ(dlg->Result(), cli::CStationDlg::kClosed);
}

}  // namespace

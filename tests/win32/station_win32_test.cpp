// The station's window as a real Win32 dialog (under Wine with a display):
// its tiles painted in their states' colours, text that grows with the
// window, and closing it both ways.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/text_win32.h"
#include "cli/station_window.h"
#include "gui/win32/win32_backend.h"
#include "res/format.h"
#include "res/texts.h"
#include "win32/win32_driver.h"

namespace {

using cli::BoardState;
using namespace w32test;

// Checks the station dialog through the Win32 controls it makes: texts, styles, pixels and result
// codes. SetUp puts the model's four ports in different states before the dialog is built from it.
// The first two tests then create the window and read it directly, while the closing tests hand it
// to RunDriven with a callback that plays the user. Colours and text height come from Paint, which
// has the window draw a tile into a bitmap.
class Win32StationTest : public ::testing::Test {
 protected:
  // Four fixtures: a board passed, one failed, one being flashed, no adapter.
  void SetUp() override {
    for (const char* port : {"COM3", "COM4", "COM5", "COM6"}) model.AddPort(port, "USB Serial Port");
    model.Start(cli::StationModel::Clock::now());
    model.Identified(0, 1000, std::nullopt);
    model.Ended(0, true, "", 3.4);
    model.Identified(1, 1001, std::nullopt);
    // The tiles test looks for "COM4" and "sector 12" in the failures list, so this text and the
    // port's name must keep them.
    model.Ended(1, false, "Erase error: the device could not erase sector 12", 0.4);
    // Port 1 still counts as Failed after this; its tile then also carries the remove text.
    model.Remove(1);
    model.Identified(2, 1002, std::nullopt);
    model.Progress(2, 40);
    model.Unavailable(3, "no such port");
    header.file = "firmware.hex";
    header.baud = "115200";
    made = std::make_unique<cli::StationTemplate>(4);
    dlg = std::make_unique<cli::CStationDlg>(*made, header, model, false);
  }
  void TearDown() override { dlg.reset(); }

  // A tile painted by the window into a picture of its size; the colour of
  // its corner and the rows that hold text.
  struct Painted {
    COLORREF corner;
    int inkRows;
  };
  // The tiles are owner-drawn, so their parent paints them on WM_DRAWITEM. Sending that message
  // with a memory DC yields the tile's pixels without reading the screen.
  static Painted Paint(HWND h, int id) {
    const HWND tile = ::GetDlgItem(h, id);
    RECT rc{};
    ::GetClientRect(tile, &rc);
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    // Made from the screen's DC: a new memory DC holds a monochrome bitmap, and one compatible
    // with it would lose the colours.
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, rc.right, rc.bottom);
    ::ReleaseDC(nullptr, screen);
    // Kept to be selected back at the end, as a bitmap still selected into a DC cannot be deleted.
    const HGDIOBJ old = ::SelectObject(dc, bitmap);
    DRAWITEMSTRUCT di{};
    di.CtlType = ODT_STATIC;
    di.CtlID = static_cast<UINT>(id);
    di.itemAction = ODA_DRAWENTIRE;
    di.hwndItem = tile;
    di.hDC = dc;
    di.rcItem = rc;
    ::SendMessageW(h, WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&di));
    // Pixel (1, 1) stands for the background, so the text must stay clear of it.
    Painted p{::GetPixel(dc, 1, 1), 0};
    for (int y = 0; y < rc.bottom; ++y)
      for (int x = 0; x < rc.right; ++x)
        if (::GetPixel(dc, x, y) != p.corner) {
          // A row counts once, at its first pixel unlike the corner, so the sum follows the height
          // of the text and not its length.
          ++p.inkRows;
          break;
        }
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return p;
  }

  cli::StationModel model;
  cli::StationHeader header;
  std::unique_ptr<cli::StationTemplate> made;
  // Declared last, hence destroyed before the template, header and model it was built from.
  std::unique_ptr<cli::CStationDlg> dlg;
};

TEST_F(Win32StationTest, TilesArePaintedInTheirStatesColours) {
  ASSERT_TRUE(dlg->Create());
  const HWND h = gui::win32::WindowOf(dlg.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TextOf(h), Format(txt::kStationTitle, "firmware.hex"));
  const LONG style = ::GetWindowLongW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME) << "it can be resized";
  EXPECT_TRUE(style & WS_MAXIMIZEBOX) << "and maximised";
  const struct {
    size_t port;
    BoardState state;
    std::string first;
  } cases[] = {
      {0, BoardState::Passed, txt::kStationTilePass.Get()},
      {1, BoardState::Failed, txt::kStationTileFail.Get()},
      {2, BoardState::Flashing, Format(txt::kStationTileFlashing, 40)},
      {3, BoardState::Unavailable, txt::kStationTileUnavailable.Get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("port " + std::to_string(c.port));
    const HWND tile = ::GetDlgItem(h, cli::TileStateId(c.port));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(ClassOf(tile), "Static");
    // The static type is a number in the low bits, not a flag, so it is masked out and compared
    // whole.
    EXPECT_EQ(::GetWindowLongW(tile, GWL_STYLE) & SS_TYPEMASK, SS_OWNERDRAW);
    // Only the start is compared, since a tile may say more after its state, as port 1's does.
    EXPECT_EQ(TextOf(tile).rfind(c.first, 0), 0u) << TextOf(tile);
    const Painted state = Paint(h, cli::TileStateId(c.port));
    EXPECT_EQ(state.corner, cli::TileColor(c.state));
    EXPECT_GT(state.inkRows, 0) << "its text is drawn";
    EXPECT_EQ(Paint(h, cli::TileHeadId(c.port)).corner, state.corner) << "one colour for the whole tile";
  }
  EXPECT_NE(TextOf(::GetDlgItem(h, cli::TileStateId(1))).find(txt::kStationTileRemove.Get()), std::string::npos);
  EXPECT_EQ(::SendDlgItemMessageW(h, cli::TileBarId(2), PBM_GETPOS, 0, 0), 40);
  const std::string failures = TextOf(::GetDlgItem(h, cli::IDC_STATION_FAILURES));
  EXPECT_NE(failures.find("COM4"), std::string::npos) << failures;
  EXPECT_NE(failures.find("sector 12"), std::string::npos) << failures;

  // The station moves on: the change shows once the window's queue is served.
  model.Waiting(0);
  dlg->Publish(model);
  gui::MessageQueue::Instance().Drain();
  EXPECT_EQ(TextOf(::GetDlgItem(h, cli::TileStateId(0))), txt::kStationTileWaiting.Get());
  EXPECT_EQ(Paint(h, cli::TileStateId(0)).corner, cli::TileColor(BoardState::Waiting));
}

TEST_F(Win32StationTest, TheTilesAndTheirTextGrowWithTheWindow) {
  ASSERT_TRUE(dlg->Create());
  const HWND h = gui::win32::WindowOf(dlg.get());
  ASSERT_NE(h, nullptr);
  const HWND tile = ::GetDlgItem(h, cli::TileStateId(2));
  RECT before{}, client{};
  ::GetClientRect(tile, &before);
  ::GetClientRect(h, &client);
  const int inkBefore = Paint(h, cli::TileStateId(2)).inkRows;
  // Larger by half, which the screen under the tests still holds.
  RECT frame{0, 0, client.right * 3 / 2, client.bottom * 3 / 2};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(h, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongW(h, GWL_EXSTYLE)));
  ::SetWindowPos(h, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  RECT grown{}, after{};
  ::GetClientRect(h, &grown);
  // Half as much again was asked for; a quarter is enough to go on. From a height of 400, 600 is
  // asked and anything above 500 passes.
  ASSERT_GT(grown.bottom, client.bottom * 5 / 4) << "the window did not grow";
  ::GetClientRect(tile, &after);
  // Scaled by the size the window really got, with 3 pixels for rounding: a tile 100 wide in a
  // client area grown from 400 to 600 may be 147 to 153.
  EXPECT_NEAR(after.right, before.right * grown.right / client.right, 3);
  EXPECT_NEAR(after.bottom, before.bottom * grown.bottom / client.bottom, 3);
  // A looser bound than the window's growth: 40 rows of ink must become more than 45.
  EXPECT_GT(Paint(h, cli::TileStateId(2)).inkRows, inkBefore * 9 / 8);
  // The failures list still ends inside the window.
  RECT list{};
  ::GetWindowRect(::GetDlgItem(h, cli::IDC_STATION_FAILURES), &list);
  ::MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&list), 2);
  ::GetClientRect(h, &client);
  EXPECT_LE(list.bottom, client.bottom + 1);
}

TEST_F(Win32StationTest, ClosedWhileEveryPortWaitsEndsWithoutAQuestion) {
  for (size_t i = 0; i < 4; ++i) model.Waiting(i);
  // Built anew from the changed model; the dialog from SetUp was made while port 2 was flashing.
  dlg = std::make_unique<cli::CStationDlg>(*made, header, model, false);
  const int result = RunDriven(*dlg, [](HWND h) { ::PostMessageW(h, WM_CLOSE, 0, 0); });
  EXPECT_EQ(result, cli::CStationDlg::kClosed);
}

TEST_F(Win32StationTest, ClosedWhileFlashingAsksAndNoIsTheDefault) {
  bool asked = false;
  const int result = RunDriven(*dlg, [&](HWND h) {
    ::PostMessageW(h, WM_CLOSE, 0, 0);
    // The close was posted because a sent message returns only when handled, which could be after
    // the question is answered.
    HWND box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
    ASSERT_NE(box, nullptr) << "no question";
    EXPECT_TRUE(::GetWindowLongW(::GetDlgItem(box, IDNO), GWL_STYLE) & BS_DEFPUSHBUTTON);
    EXPECT_FALSE(::GetWindowLongW(::GetDlgItem(box, IDYES), GWL_STYLE) & BS_DEFPUSHBUTTON);
    ::PostMessageW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
    // The first box must be gone before Esc is pressed, or the next search could find it again.
    ASSERT_TRUE(WaitFor([&] { return !::IsWindowVisible(box); }));
    ::SendMessageW(h, WM_NULL, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(h)) << "No keeps the station going";
    PressKey(h, VK_ESCAPE);
    box = WaitFor([&] { return FindOwned(h, AfxGetAppName()); });
    ASSERT_NE(box, nullptr) << "no question the second time";
    // A failed ASSERT leaves only the callback, so this flag tells the test that both questions
    // came.
    asked = true;
    ::PostMessageW(::GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
  });
  EXPECT_TRUE(asked);
  EXPECT_EQ(result, cli::CStationDlg::kClosed);
}

}  // namespace

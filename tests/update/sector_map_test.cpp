/*
 * Checks how the window sorts device sectors into blank, holding data or out of range, and how the
 * walk uses this to pass over blank ones. Each test fills the image buffer and sets a geometry
 * first, since the answers depend on both. The last test also sends a sector down a simulated
 * line, to compare what is judged with what is sent.
 */
#include <gtest/gtest.h>

#include "support/sim_line.h"
#include "support/window_fixture.h"

namespace {

using SectorMapTest = WindowTest;

TEST_F(SectorMapTest, BlankTest) {
  SetImage({}, 0);
  SetGeometry(8192, 1024);
  // Both bytes border sector 2 (2048 to 3071), so a scan one byte too long at either end would
  // report it as holding data.
  dlg->m_imageData[1 * 1024 + 1023] = 0xFE;  // last byte of sector 1
  dlg->m_imageData[3 * 1024] = 0x00;         // first byte of sector 3
  struct Case {
    uint16_t sector;
    uint16_t result;
  } cases[] = {{0, SECTOR_BLANK},  {1, SECTOR_HAS_DATA},   {2, SECTOR_BLANK},
               {3, SECTOR_HAS_DATA}, {7, SECTOR_BLANK}, {8, SECTOR_OUT_OF_RANGE},
               {0xFFFF, SECTOR_OUT_OF_RANGE}};
  for (auto& c : cases) EXPECT_EQ(dlg->TestSectorBlank(c.sector), c.result) << c.sector;
  // A flash size of 0 leaves no sectors, so even index 0 is out of range.
  SetGeometry(0, 1024);
  EXPECT_EQ(dlg->TestSectorBlank(0), SECTOR_OUT_OF_RANGE);
}

TEST_F(SectorMapTest, SkipBlankSectors) {
  SetImage({}, 0);
  SetGeometry(8192, 1024);
  dlg->m_imageData[3 * 1024 + 5] = 0;
  // Result 0 leaves m_currentSector on a sector with data, possibly the starting one; 1 means none
  // was left and it stands at the sector count. From 0 it passes 0 to 2 and stops at 3; from 4 it
  // runs to 8.
  struct Case {
    uint16_t from;
    uint16_t result;
    uint16_t stop;
  } cases[] = {{0, 0, 3}, {3, 0, 3}, {4, 1, 8}, {8, 1, 8}};
  for (auto& c : cases) {
    dlg->m_currentSector = c.from;
    EXPECT_EQ(dlg->SkipBlankSectors(), c.result) << c.from;
    EXPECT_EQ(dlg->m_currentSector, c.stop) << c.from;
  }
}

// A device larger than the buffer: what lies past it reads as erased flash,
// and nothing reads outside the buffer (ASan watches).
TEST_F(SectorMapTest, SectorsPastTheBufferReadAsErased) {
  SimOptions silent;
  silent.faults.silent = true;
  const std::shared_ptr<SimLine> line = SimLine::Create("MAP-LINE", silent);
  ASSERT_EQ(g_commLink.Open(0x807, "MAP-LINE"), 0);
  dlg->m_running = 1;
  SetImage({}, IMAGE_BUFFER_SIZE);
  const uint32_t sector = 60000;  // sector 4 straddles the end of the buffer
  SetGeometry(10 * sector, sector);
  dlg->m_imageData[IMAGE_BUFFER_SIZE - 1] = 0x5A;
  EXPECT_EQ(dlg->TestSectorBlank(4), SECTOR_HAS_DATA);
  EXPECT_EQ(dlg->TestSectorBlank(5), SECTOR_BLANK);
  // With its last buffered byte erased, sector 4 turns blank although its tail has no buffer
  // behind it.
  dlg->m_imageData[IMAGE_BUFFER_SIZE - 1] = 0xFF;
  EXPECT_EQ(dlg->TestSectorBlank(4), SECTOR_BLANK);
  dlg->m_imageData[IMAGE_BUFFER_SIZE - 1] = 0x5A;

  dlg->SendSectorData(4);
  const std::vector<uint8_t> got = line->TakeSent();
  ASSERT_EQ(got.size(), sector);
  // Sector 4 starts at 240000; this many of its bytes come from the buffer, and the rest must go
  // out as 0xFF to fill the sector.
  const size_t inside = IMAGE_BUFFER_SIZE - 4 * sector;
  EXPECT_EQ(got[inside - 1], 0x5A);
  EXPECT_EQ(std::count(got.begin() + inside, got.end(), 0xFF), static_cast<long>(sector - inside));
  g_commLink.Close();
}

}  // namespace

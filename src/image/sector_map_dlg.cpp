#include "app/quillon_dlg.h"

uint16_t CQuillonDlg::TestSectorBlank(uint16_t sector) {
  if (sector >= m_sectorCount) return SECTOR_OUT_OF_RANGE;
  const uint64_t start = static_cast<uint64_t>(sector) * m_sectorSize;
  if (start < m_keepTo && m_keepFrom < start + m_sectorSize) return SECTOR_HAS_DATA;
  if (start >= IMAGE_BUFFER_SIZE) return SECTOR_BLANK;  // past the buffer: erased flash
  uint64_t end = start + m_sectorSize;
  if (end > IMAGE_BUFFER_SIZE) end = IMAGE_BUFFER_SIZE;
  return IsErased(m_imageData + start, end - start) ? SECTOR_BLANK : SECTOR_HAS_DATA;
}

uint16_t CQuillonDlg::SkipBlankSectors() {
  const uint32_t limit = WalkableSectors(m_sectorCount);
  // Stops on the sector found without passing it: the caller must advance before asking again.
  while (m_currentSector < limit && TestSectorBlank(m_currentSector) != SECTOR_HAS_DATA)
    m_currentSector = static_cast<uint16_t>(m_currentSector + 1);
  return m_currentSector >= limit ? SECTOR_NONE_LEFT : SECTOR_FOUND;
}

bool CQuillonDlg::FindSectorToErase() {
  if (!m_eraseAll) return SkipBlankSectors() == SECTOR_FOUND;
  return m_currentSector < WalkableSectors(m_sectorCount);
}

uint32_t CQuillonDlg::SectorsWithData() {
  uint32_t count = 0;
  const uint32_t limit = WalkableSectors(m_sectorCount);
  for (uint32_t s = 0; s < limit; ++s)
    if (TestSectorBlank(static_cast<uint16_t>(s)) == SECTOR_HAS_DATA) ++count;
  return count;
}

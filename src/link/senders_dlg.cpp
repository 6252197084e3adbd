// Commands to the boot loader, written through the serial link.
#include <cstring>
#include <vector>

#include "app/quillon_dlg.h"
#include "serial/comm_link.h"

int CQuillonDlg::SendFrame(uint8_t command, const uint8_t* data, uint8_t count) {
  if (count > TX_DATA_MAX || !m_running) return -1;
  uint8_t frame[TX_DATA_MAX + FRAME_OVERHEAD];
  size_t n = BuildFrame(command, data, count, frame);
  g_commLink.Write(frame, static_cast<uint32_t>(n));
  return 0;
}

void CQuillonDlg::SendEraseSector(uint16_t index) {
  if (index >= m_sectorCount) return;
  const uint8_t data[2] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
  SendFrame(CMD_ERASE_SECTOR, data, 2);
}

void CQuillonDlg::SendProgramSector(uint16_t index) {
  if (index >= m_sectorCount) return;
  const uint8_t data[2] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
  SendFrame(CMD_PROGRAM_SECTOR, data, 2);
}

void CQuillonDlg::SendSectorData(uint16_t index) {
  if (index >= m_sectorCount || m_sectorSize == 0) return;
  const uint64_t start = static_cast<uint64_t>(index) * m_sectorSize;
  if (start + m_sectorSize <= IMAGE_BUFFER_SIZE) {
    g_commLink.Write(m_imageData + start, m_sectorSize);
    return;
  }
  // Past the end of the buffer the image reads as erased flash.
  std::vector<uint8_t> sector(m_sectorSize, 0xFF);
  if (start < IMAGE_BUFFER_SIZE)
    std::memcpy(sector.data(), m_imageData + start, IMAGE_BUFFER_SIZE - start);
  g_commLink.Write(sector.data(), m_sectorSize);
}

void CQuillonDlg::SendFinish() { SendFrame(CMD_FINISH, nullptr, 0); }

void CQuillonDlg::PollDevice() {
  if (m_updateState == UPD_WAIT_DEVICE) SendFrame(CMD_IDENTIFY, nullptr, 0);
}

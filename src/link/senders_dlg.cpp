// Commands to the boot loader, written through the serial link.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/quillon_dlg.h"
#include "serial/comm_link.h"

int CQuillonDlg::SendFrame(uint8_t command, const uint8_t* data, uint8_t count) {
  if (count > TX_DATA_MAX || !m_running) return -1;
  uint8_t frame[TX_DATA_MAX + FRAME_OVERHEAD];
  size_t n = BuildFrame(command, data, count, frame);
  return g_commLink.Write(frame, static_cast<uint32_t>(n)) == n ? 0 : -1;
}

int CQuillonDlg::SendEraseSector(uint16_t index) {
  return SendSectorCommand(CMD_ERASE_SECTOR, index, AwaitedReply::Erase);
}

int CQuillonDlg::SendProgramSector(uint16_t index) {
  return SendSectorCommand(CMD_PROGRAM_SECTOR, index, AwaitedReply::Program);
}

int CQuillonDlg::SendSectorCommand(uint8_t command, uint16_t index, AwaitedReply answer) {
  if (index >= m_sectorCount) return -1;
  const uint8_t data[2] = {static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8)};
  if (SendFrame(command, data, 2) != 0) {
    OnLineStalled();
    return -1;
  }
  m_awaited = answer;
  return 0;
}

void CQuillonDlg::SendSectorData(uint16_t index) {
  if (index >= m_sectorCount || m_sectorSize == 0 || !m_running) return;
  const uint64_t start = static_cast<uint64_t>(index) * m_sectorSize;
  // Past the end of the buffer the image reads as erased flash.
  m_txData.assign(m_sectorSize, 0xFF);
  if (start < IMAGE_BUFFER_SIZE)
    std::memcpy(m_txData.data(), m_imageData + start,
                std::min<uint64_t>(m_sectorSize, IMAGE_BUFFER_SIZE - start));
  m_txDone = 0;
  m_txDeadline = GetTickCount() + g_commLink.WriteBoundMs(m_sectorSize);
  ++m_txSerial;
  ContinueSectorData();
}

// A piece at a time, none (beyond SECTOR_WRITE_PIECE_MIN, which the drivers'
// queues take at once) longer than the line carries in half the time it is
// given, so that a sound line takes each whole: a write cut short by its time
// leaves the count of bytes that went out to the driver's word.
// After SECTOR_WRITE_PIECE_MS the rest is posted behind whatever the window
// has to do meanwhile: a sector that crosses a slow or stuck line never holds
// the window (or Close) for longer than about that.
void CQuillonDlg::ContinueSectorData() {
  if (!m_running || m_txData.empty()) return;
  const uint32_t size = static_cast<uint32_t>(m_txData.size());
  const uint64_t byteNs = std::max<uint32_t>(g_commLink.ByteTimeNanos(), 1);
  const uint32_t piece = static_cast<uint32_t>(
      std::max<uint64_t>(SECTOR_WRITE_PIECE_MS * 500000ull / byteNs, SECTOR_WRITE_PIECE_MIN));
  const DWORD start = GetTickCount();
  bool stuck = false;
  DWORD now = start;
  do {
    const DWORD left = static_cast<int32_t>(m_txDeadline - now) > 0 ? m_txDeadline - now : 0;
    const uint32_t want = std::min(piece, size - m_txDone);
    const uint32_t n = g_commLink.WriteWithin(m_txData.data() + m_txDone, want,
                                              std::min<DWORD>(left, SECTOR_WRITE_PIECE_MS));
    m_txDone += n;
    now = GetTickCount();
    stuck = n < want && (left == 0 || g_commLink.LineFault() != CommFault::None);
    if (n < want) break;
  } while (m_txDone < size && now - start < SECTOR_WRITE_PIECE_MS);
  if (m_txDone == size) {
    m_txData.clear();
    m_awaited = AwaitedReply::Data;
    SectorWritten();
    return;
  }
  if (stuck || static_cast<int32_t>(m_txDeadline - now) <= 0) {
    m_txData.clear();
    OnLineStalled();
    return;
  }
  PostMessage(WM_SECTOR_WRITE, m_txSerial, 0);
}

LRESULT CQuillonDlg::OnSectorWrite(WPARAM serial, LPARAM) {
  if (serial == m_txSerial) ContinueSectorData();
  return 0;
}

int CQuillonDlg::SendFinish() {
  if (SendFrame(CMD_FINISH, nullptr, 0) != 0) {
    OnLineStalled();
    return -1;
  }
  m_awaited = AwaitedReply::None;
  return 0;
}

void CQuillonDlg::PollDevice() {
  if (m_updateState == UPD_WAIT_DEVICE) SendFrame(CMD_IDENTIFY, nullptr, 0);
}

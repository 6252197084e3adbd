// The programming sequence: each frame from the boot loader becomes the next step.
#include <algorithm>
#include <cstring>

#include "app/quillon_dlg.h"
#include "res/format.h"
#include "res/texts.h"

namespace {

bool Answers(AwaitedReply awaited, uint8_t status) {
  switch (awaited) {
    case AwaitedReply::Erase: return status == ST_ERASED || status == ST_ERASE_FAILED;
    case AwaitedReply::Program: return status == ST_READY_FOR_DATA;
    case AwaitedReply::Data: return status == ST_SECTOR_DONE || status == ST_PROGRAM_FAILED;
    case AwaitedReply::None: break;
  }
  return false;
}

}  // namespace

void CQuillonDlg::SetStatusText(const std::string& text) {
  m_silenceShown = false;
  if (CWnd* w = GetDlgItem(IDC_STATUS)) w->SetWindowText(text);
}

LRESULT CQuillonDlg::OnDeviceSilent(WPARAM, LPARAM) {
  // The reader's notice may cross a reply on its way: the window's own count decides.
  const DWORD silent = GetTickCount() - m_lastHeard;
  if (!m_running || silent < SILENCE_NOTICE_MS) return 0;
  CWnd* status = GetDlgItem(IDC_STATUS);
  if (status == nullptr) return 0;
  if (!m_silenceShown) m_statusBeforeSilence = status->GetWindowText();
  status->SetWindowText(Format(txt::kDeviceSilent, static_cast<unsigned>(silent / 1000)));
  m_silenceShown = true;
  return 0;
}

void CQuillonDlg::ShowBarPace() {
  const int percent = m_progress.GetPos();
  if (m_pace.Done() == 0) {
    m_progress.SetWindowText(std::string());
    return;
  }
  m_progress.SetWindowText(Format(txt::kBarPace, percent, Rate(m_pace.BytesPerSecond()).c_str(),
                                  MinSec(m_pace.SecondsLeft()).c_str()));
}

void CQuillonDlg::SetChipInfoText(const std::string& text) {
  if (CWnd* w = GetDlgItem(IDC_CHIP_INFO)) w->SetWindowText(text);
}

// Walking every sector, the bar counts sectors of the device: it reaches 100
// with the last one, whether that is programmed or erased only.
void CQuillonDlg::SetEraseAllProgress() {
  if (m_sectorCount == 0) return;
  const uint64_t pos = (m_currentSector + uint64_t{1}) * 100u / m_sectorCount;
  m_progress.SetPos(static_cast<int>(pos));
}

LRESULT CQuillonDlg::OnLinkFrame(WPARAM, LPARAM) {
  // A frame the reader delivers after the run has ended belongs to no run.
  if (!m_running) {
    g_lastFrame.command = 0;
    return 0;
  }
  m_lastHeard = GetTickCount();
  if (m_silenceShown) SetStatusText(m_statusBeforeSilence);
  // While the first erase is unanswered, an identify reply answers one of the
  // polls sent before it (a busy device answers them all, late): starting
  // over would send a second erase and program, and the device would take
  // the second program request for sector bytes.
  if (g_lastFrame.command == REPLY_IDENTIFY && m_updateState == UPD_START) {
    g_lastFrame.command = 0;
    return 0;
  }
  switch (g_lastFrame.command) {
    case REPLY_STATUS_02:
    case REPLY_STATUS_03: {
      // The protocol has no sequence numbers: a status counts only as the
      // answer to the command last sent. Anything else (a reply repeated by
      // the device or the line, one left over from an aborted run, a value the
      // device never sends) would move the walk on while the device is still
      // busy with the step before, and sectors would be left unprogrammed or
      // written out of place. Before the identify reply (or after one that
      // halted the run) nothing of this run is in flight at all.
      const uint8_t status = g_lastFrame.length == 0 ? 0 : g_lastFrame.payload[0];
      const uint32_t state = m_updateState;
      const bool waiting = state == UPD_WAIT_DEVICE || state == UPD_OVERFLOW;
      if (waiting || !Answers(m_awaited, status)) {
        ++m_unansweredReplies;
        g_lastFrame.command = 0;
        return 0;
      }
      m_awaited = AwaitedReply::None;
      m_updateState = status;
      break;
    }
    case REPLY_IDENTIFY: {
      const uint8_t* p = g_lastFrame.payload;
      uint32_t flash = ReadLe32(p + FLASH_SIZE_OFFSET);
      uint32_t sector = ReadLe16(p + SECTOR_SIZE_OFFSET);
      if (g_lastFrame.length < IDENTIFY_PAYLOAD_MIN) return 1;
      if (sector == 0 || flash / sector > SECTOR_COUNT_MAX) {
        // Polling goes on (the device may be reset into a sane state), but
        // the user must see why nothing happens.
        if (flash != m_unusableFlash || sector != m_unusableSector) m_unusableReplies = 0;
        ++m_unusableReplies;
        m_unusableFlash = flash;
        m_unusableSector = sector;
        m_observer->UnusableDevice(flash, sector, m_unusableReplies);
        SetStatusText(Format(txt::Texts().unusableGeometry, static_cast<unsigned>(sector),
                             static_cast<unsigned>(sector == 0 ? 0 : flash / sector),
                             static_cast<unsigned>(SECTOR_COUNT_MAX)));
        return 1;
      }
      m_unusableReplies = 0;
      m_awaited = AwaitedReply::None;  // a reset device answers nothing sent before
      m_updateState = UPD_START;
      m_startTick = GetTickCount();
      m_flashSize = flash;
      m_sectorSize = sector;
      m_sectorCount = m_flashSize / m_sectorSize;
      m_pace.Start(SectorsWithData(), m_sectorSize, RunPace::Clock::now());
      ShowBarPace();
      SetStatusText(Format(txt::Texts().chipInfoOk, static_cast<int>(m_flashSize >> 10),
                           static_cast<int>(m_sectorSize)));
      g_lastFrame.payload[CHIP_NAME_OFFSET + CHIP_NAME_MAX] = 0;
      const char* name = reinterpret_cast<const char*>(p + CHIP_NAME_OFFSET);
      SetChipInfoText(Format(txt::Texts().chipInfoLine, static_cast<unsigned>(p[CHIP_ID_OFFSET]), name,
                             static_cast<int>(m_flashSize >> 10), static_cast<int>(m_sectorSize)));
      m_observer->Identified(p[CHIP_ID_OFFSET], name, m_flashSize, m_sectorSize, m_sectorCount);
      // The observer may close the run here: a board that must not be written.
      if (!m_running) {
        g_lastFrame.command = 0;
        return 0;
      }
      if (const uint32_t shown = OverflowEnd(m_imageData, m_imageLength, m_flashSize)) {
        m_observer->Overflow(shown, m_flashSize);
        const std::string text = Format(txt::Texts().overflow, shown, m_flashSize);
        MessageBox(text);
        m_updateState = UPD_OVERFLOW;
        // Nothing of this run can be written: it ends as Close ends it
        // (unless it ended otherwise while the box was up).
        if (m_running) {
          OnBnClickedUpdate();
          SetStatusText(text);
        }
        g_lastFrame.command = 0;
        return 0;
      }
      break;
    }
    default:
      // Not a reply this sequence knows: repeating the current step would
      // send requests that the device did not ask for.
      g_lastFrame.command = 0;
      return 0;
  }
  StepUpdate();
  g_lastFrame.command = 0;
  return 0;
}

void CQuillonDlg::StepUpdate() {
  switch (m_updateState.load()) {
    case UPD_START:
      m_currentSector = 0;
      m_erasedOnly = 0;
      if (FindSectorToErase()) {
        SendEraseSector(m_currentSector);
        return;
      }
      break;  // nothing to program: finish as after the last sector
    case ST_ERASED:
      if (m_eraseAll && TestSectorBlank(m_currentSector) != SECTOR_HAS_DATA) {
        // Blank in the image: erased is what it should be.
        ++m_erasedOnly;
        SetEraseAllProgress();
        m_observer->SectorErasedOnly(m_currentSector, m_progress.GetPos());
        SetStatusText(Format(txt::Texts().sectorErased, static_cast<int>(m_currentSector)));
        m_currentSector = static_cast<uint16_t>(m_currentSector + 1);
        if (FindSectorToErase()) {
          SendEraseSector(m_currentSector);
          return;
        }
        break;
      }
      SendProgramSector(m_currentSector);
      return;
    case ST_READY_FOR_DATA:
      SendSectorData(m_currentSector);
      return;
    case ST_SECTOR_DONE:
      m_currentSector = static_cast<uint16_t>(m_currentSector + 1);
      if (FindSectorToErase()) {
        SendEraseSector(m_currentSector);
        return;
      }
      break;
    case ST_ERASE_FAILED:
      m_observer->DeviceError(DeviceErrorKind::Erase, m_currentSector);
      OnBnClickedUpdate();
      SetStatusText(txt::Texts().eraseError +
                    Format(txt::kErrorSector, static_cast<unsigned>(m_currentSector)));
      return;
    case ST_PROGRAM_FAILED:
      m_observer->DeviceError(DeviceErrorKind::Program, m_currentSector);
      OnBnClickedUpdate();
      SetStatusText(txt::Texts().programError +
                    Format(txt::kErrorSector, static_cast<unsigned>(m_currentSector)));
      return;
    default:
      return;
  }
  // No non-blank sector left.
  if (SendFinish() != 0) return;
  uint32_t seconds = (GetTickCount() - m_startTick) / 1000u;
  std::string text = Format(txt::Texts().success, static_cast<int>(seconds));
  m_observer->Finished(seconds);
  OnBnClickedUpdate();
  SetStatusText(text);
}

// The sector's bytes have all gone out.
void CQuillonDlg::SectorWritten() {
  if (m_eraseAll) {
    SetEraseAllProgress();
  } else if (m_imageLength != 0) {
    uint32_t pos = ((m_currentSector + 1u) * m_sectorSize * 100u) / m_imageLength;
    m_progress.SetPos(static_cast<int>(pos));
  }
  m_pace.SectorDone(RunPace::Clock::now());
  ShowBarPace();
  m_observer->SectorDone(m_currentSector, m_progress.GetPos());
  SetStatusText(Format(txt::Texts().sectorOk, static_cast<int>(m_currentSector)));
}

// The reader thread: bytes from the port become frames for the window.
#include "app/quillon_dlg.h"
#include "serial/comm_link.h"

UINT ReaderThreadProc(LPVOID param) {
  if (param == nullptr) return 0xFFFFFFFFu;
  CQuillonDlg* dlg = static_cast<CQuillonDlg*>(param);
  uint8_t buffer[READ_BUFFER_SIZE];
  DWORD lastPoll = GetTickCount() - POLL_INTERVAL_MS;
  DWORD lastHeard = GetTickCount();
  DWORD lastNotice = lastHeard;
  while (dlg->m_running) {
    const uint32_t n = g_commLink.ReadFrames(buffer, READ_BUFFER_SIZE, &g_lastFrame, [&] {
      dlg->SendMessage(WM_LINK_FRAME, g_lastFrame.command, g_lastFrame.length);
      lastHeard = GetTickCount();
    });
    if (n == 0 && g_commLink.IsHungUp()) {
      // Nothing will come any more: the window ends the run, and no one waits.
      dlg->SendMessage(WM_PORT_LOST, 0, 0);
      break;
    }
    DWORD now = GetTickCount();
    // About once a second while the device says nothing; the window decides what to show.
    if (now - lastHeard >= SILENCE_NOTICE_MS && now - lastNotice >= SILENCE_RENOTICE_MS) {
      dlg->PostMessage(WM_DEVICE_SILENT, now - lastHeard, 0);
      lastNotice = now;
    }
    if (dlg->UpdateState() == UPD_WAIT_DEVICE && now - lastPoll >= POLL_INTERVAL_MS) {
      dlg->PollDevice();
      lastPoll = now;
    }
    if (n == READ_BUFFER_SIZE) continue;  // more may be queued already
    // The rest of a frame under way is still on the wire: sleep while all
    // but its last byte arrive, then read them at once and wait on the port
    // for the last, instead of waking once a byte. Never later than the last
    // byte's due time: each of the bytes still needed takes a byte time.
    const uint32_t still = g_commLink.FrameBytesStillNeeded();
    const uint64_t byteNs = g_commLink.ByteTimeNanos();
    if (n > 0 && still > 1 && byteNs > 0 && dlg->m_running) {
      g_commLink.WaitWake(static_cast<uint32_t>((still - 1) * byteNs / 1000));
      continue;
    }
    int wait = READER_WAIT_MS;
    if (dlg->UpdateState() == UPD_WAIT_DEVICE) {
      DWORD sincePoll = GetTickCount() - lastPoll;
      wait = sincePoll >= POLL_INTERVAL_MS ? 0 : static_cast<int>(POLL_INTERVAL_MS - sincePoll);
    }
    if (dlg->m_running) g_commLink.WaitReadable(wait);
  }
  return 0;
}

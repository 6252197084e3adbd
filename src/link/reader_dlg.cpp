// The reader thread: bytes from the port become frames for the window.
#include <algorithm>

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
    // Bytes, a Wake (the run ends) or what is due end the wait: the next
    // poll while the device is awaited, else only the silence notice.
    now = GetTickCount();
    auto left = [now](DWORD since, DWORD span) { return now - since >= span ? 0 : span - (now - since); };
    DWORD wait = std::max(left(lastHeard, SILENCE_NOTICE_MS), left(lastNotice, SILENCE_RENOTICE_MS));
    if (dlg->UpdateState() == UPD_WAIT_DEVICE) wait = std::min(wait, left(lastPoll, POLL_INTERVAL_MS));
    if (!dlg->m_running || !g_commLink.WaitReadable(static_cast<int>(wait))) continue;
    // The first byte of a reply woke this: let the rest of a status reply
    // (all but the identify reply are one) arrive and read it at once,
    // instead of reading the byte that woke this and then the rest; a longer
    // reply is finished above, once its length is in. Half a byte short, as
    // the wake comes a little after the first byte: a last byte not yet in
    // is waited for on the port. At the highest rates the reply is in by
    // the time this runs.
    constexpr uint64_t kStatusReplyBytes = FRAME_OVERHEAD + 1;
    const uint64_t sleepUs = ((kStatusReplyBytes - 1) * byteNs - byteNs / 2) / 1000;
    if (byteNs > 0 && g_commLink.FrameBytesStillNeeded() == 0 && sleepUs >= READER_MIN_SLEEP_US)
      g_commLink.WaitWake(static_cast<uint32_t>(sleepUs));
  }
  return 0;
}

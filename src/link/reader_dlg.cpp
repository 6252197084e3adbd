// The reader thread: bytes from the port become frames for the window.
#include <algorithm>
#include <chrono>

#include "app/quillon_dlg.h"
#include "link/reply_forecast.h"
#include "serial/comm_link.h"

namespace {
uint64_t NowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A status reply's time on the line after its first byte, half a byte short
// (a wake comes a little after the byte that caused it); 0 at an unknown rate.
uint64_t StatusReplyRestUs(uint64_t byteNs) {
  constexpr uint64_t kStatusReplyBytes = FRAME_OVERHEAD + 1;
  return ((kStatusReplyBytes - 1) * byteNs - byteNs / 2) / 1000;
}
}  // namespace

UINT ReaderThreadProc(LPVOID param) {
  if (param == nullptr) return 0xFFFFFFFFu;
  CQuillonDlg* dlg = static_cast<CQuillonDlg*>(param);
  uint8_t buffer[READ_BUFFER_SIZE];
  DWORD lastPoll = GetTickCount() - POLL_INTERVAL_MS;
  DWORD lastHeard = GetTickCount();
  DWORD lastNotice = lastHeard;
  // The reply handed over last, while no byte of the next one has come.
  ReplyForecast forecast;
  struct {
    bool awaited = false;
    uint16_t key = 0;
    uint64_t handedUs = 0;
  } next;
  // How late a timed sleep of this thread ends, on average: asked to end
  // that much earlier, it ends when the reply is due.
  uint64_t sleepLateUs = 0;
  while (dlg->m_running) {
    bool handed = false;
    bool slept = false;  // until the next reply is due: read it now
    const uint32_t n = g_commLink.ReadFrames(buffer, READ_BUFFER_SIZE, &g_lastFrame, [&](uint32_t rest) {
      // Taken before the window may clear the frame.
      const uint16_t key = ReplyForecast::KeyOf(g_lastFrame.command, g_lastFrame.length, g_lastFrame.payload);
      const uint64_t handedUs = NowMicros();
      const uint64_t byteNs = g_commLink.ByteTimeNanos();
      // When the next reply is due, sleep until all of a status reply should
      // be in while the window handles this one, then read it at once: one
      // wake-up for both. Not with bytes still to read, nor at an unknown
      // rate, nor on a system whose timed sleep may end late.
      const int64_t firstUs = CCommLink::kWaitWakeIsPrecise && rest == 0 && byteNs > 0 &&
                                      ReplyForecast::OneCommandFollows(key, dlg->m_eraseAll)
                                  ? forecast.Forecast(key)
                                  : -1;
      if (firstUs >= 0 && firstUs < int64_t{SILENCE_RENOTICE_MS} * 1000) {
        const uint64_t dueUs = handedUs + static_cast<uint64_t>(firstUs) + FRAME_OVERHEAD * byteNs / 1000;
        dlg->SendMessageMeanwhile(WM_LINK_FRAME, g_lastFrame.command, g_lastFrame.length, [&] {
          const uint64_t endUs = dueUs - std::min(sleepLateUs, dueUs);
          const uint64_t nowUs = NowMicros();
          if (endUs <= nowUs || g_commLink.WaitWake(static_cast<uint32_t>(endUs - nowUs))) return;
          // A sleep cut off by something else for long says nothing of the next.
          const uint64_t late = std::min<uint64_t>(NowMicros() - endUs, 1000);
          sleepLateUs = (7 * sleepLateUs + late) / 8;
        });
        slept = true;
      } else {
        dlg->SendMessage(WM_LINK_FRAME, g_lastFrame.command, g_lastFrame.length);
      }
      lastHeard = GetTickCount();
      next = {true, key, handedUs};
      handed = true;
    });
    // Bytes of a reply not yet handed over: the next one has begun.
    if (n > 0 && (!handed || g_commLink.FrameBytesStillNeeded() > 0)) next.awaited = false;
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
    if (n == READ_BUFFER_SIZE || slept) continue;  // more may be queued already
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
    if (next.awaited) {
      forecast.Learn(next.key, NowMicros() - next.handedUs);
      next.awaited = false;
    }
    // The first byte of a reply woke this: let the rest of a status reply
    // (all but the identify reply are one) arrive and read it at once,
    // instead of reading the byte that woke this and then the rest; a longer
    // reply is finished above, once its length is in. Half a byte short, as
    // the wake comes a little after the first byte: a last byte not yet in
    // is waited for on the port. At the highest rates the reply is in by
    // the time this runs.
    const uint64_t sleepUs = StatusReplyRestUs(byteNs);
    if (g_commLink.FrameBytesStillNeeded() == 0 && sleepUs >= READER_MIN_SLEEP_US)
      g_commLink.WaitWake(static_cast<uint32_t>(sleepUs));
  }
  return 0;
}

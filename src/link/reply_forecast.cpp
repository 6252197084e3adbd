/*
 * Keeps the least delay of each reply kind in a fixed table, which Learn fills and Forecast reads.
 */
#include "link/reply_forecast.h"

ReplyForecast::Kind* ReplyForecast::Find(uint16_t key, bool add) {
  for (Kind& k : m_kinds) {
    if (k.seen > 0 && k.key == key) return &k;
  }
  if (!add) return nullptr;
  for (Kind& k : m_kinds) {
    if (k.seen == 0) {
      k.key = key;
      return &k;
    }
  }
  return nullptr;
}

int64_t ReplyForecast::Forecast(uint16_t key) {
  Kind* k = Find(key, false);
  if (k == nullptr || k->seen < kSeenBeforeUse) return -1;
  // Every 16th ask of a kind gets -1, so the caller waits on the port and can learn again.
  if (++k->used % kRelearnEvery == 0) return -1;
  return static_cast<int64_t>(k->leastUs);
}

void ReplyForecast::Learn(uint16_t key, uint64_t micros) {
  Kind* k = Find(key, true);
  if (k == nullptr) return;
  k->leastUs = k->seen == 0 ? micros : (micros < k->leastUs ? micros : k->leastUs);
  ++k->seen;
}

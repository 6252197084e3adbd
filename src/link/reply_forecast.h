// When the next reply will begin, learned from the replies so far.
#pragma once

#include <array>
#include <cstdint>

#include "link/link_frame.h"

// A boot loader answers each command after a time of its own that hardly
// varies (erasing a sector, programming one, taking a command), and the
// window answers each reply with the next command at once: the reply handed
// over last says which time comes next. Knowing it, the reader can sleep
// until a whole reply is in instead of waking on its first byte and again
// for the rest.
//
// A forecast is the least delay seen, so it errs early, where the reader
// then waits on the port as it would without one. Every few replies of a
// kind it waits on the port anyway and learns, so that a delay first seen
// on a busy machine (late) does not hold later replies back for long.
class ReplyForecast {
 public:
  // What a handed-over reply was: its command and its first payload byte
  // (the status). A status reply's two codes are one kind: a device may
  // answer the same command with either.
  static uint16_t KeyOf(uint8_t command, uint8_t length, const uint8_t* payload) {
    if (command == REPLY_STATUS_03) command = REPLY_STATUS_02;
    return static_cast<uint16_t>(command << 8 | (length > 0 ? payload[0] : 0));
  }
  // Whether a reply of this key is always answered by the same command.
  // With every sector erased, an erased sector is followed by its program
  // request or by the next sector's erase: two delays under one key, and a
  // forecast learnt on erases would sleep past a program request's reply.
  static bool OneCommandFollows(uint16_t key, bool eraseAll) {
    return !(eraseAll && key == KeyOf(REPLY_STATUS_02, 1, &ST_ERASED));
  }
  // Microseconds from the hand-over of a reply of this key to the next
  // reply's first byte, or -1: wait on the port, and Learn what it brings.
  int64_t Forecast(uint16_t key);
  // The next reply's first byte woke a wait on the port this long after the
  // hand-over of a reply of this key.
  void Learn(uint16_t key, uint64_t micros);

  // Forecasts start once a kind has been seen this often.
  static constexpr uint32_t kSeenBeforeUse = 3;
  // Every this many forecasts of a kind, one is a wait on the port instead.
  static constexpr uint32_t kRelearnEvery = 16;

 private:
  struct Kind {
    uint16_t key = 0;
    uint32_t seen = 0;  // 0: a free slot
    uint64_t leastUs = 0;
    uint32_t used = 0;
  };
  Kind* Find(uint16_t key, bool add);
  // A run meets a handful of kinds; an unknown one beyond these is not forecast.
  std::array<Kind, 16> m_kinds{};
};

// How fast a run writes and how long it has left: what the window's bar and
// the command line's progress show, computed one way for both.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class RunPace {
 public:
  using Clock = std::chrono::steady_clock;

  // The device answered: `sectors` sectors of `sectorSize` bytes are to be programmed.
  void Start(uint32_t sectors, uint32_t sectorSize, Clock::time_point now);
  // The sectors to program changed before the first was done.
  void Recount(uint32_t sectors) { m_total = sectors; }
  // One more sector programmed.
  void SectorDone(Clock::time_point now);

  uint32_t Done() const { return m_done; }
  // Never below Done(): the device may take more sectors than counted at the start.
  uint32_t Total() const { return m_total > m_done ? m_total : m_done; }
  // Bytes per second; 0 before the first sector.
  double BytesPerSecond() const;
  // Seconds until the last sector is done; negative while unknown.
  double SecondsLeft() const;

 private:
  double SecondsPerSector() const;

  Clock::time_point m_start{};
  Clock::time_point m_firstDone{};
  Clock::time_point m_lastDone{};
  uint32_t m_total = 0;
  uint32_t m_done = 0;
  uint32_t m_sectorSize = 0;
};

// "1:05" for 65 seconds; "--:--" when unknown (negative).
std::string MinSec(double seconds);
// "11.2 KiB/s", "900 B/s".
std::string Rate(double bytesPerSecond);

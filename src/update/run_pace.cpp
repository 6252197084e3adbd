#include "update/run_pace.h"

#include "res/format.h"

void RunPace::Start(uint32_t sectors, uint32_t sectorSize, Clock::time_point now) {
  m_start = now;
  m_total = sectors;
  m_done = 0;
  m_sectorSize = sectorSize;
}

void RunPace::SectorDone(Clock::time_point now) {
  ++m_done;
  if (m_done == 1) m_firstDone = now;
  m_lastDone = now;
}

// A sector's bytes count once the next one is due: the driver takes them long
// before they are on the wire. Until then the first sector, counted from the
// device's answer, is all there is to go by.
double RunPace::SecondsPerSector() const {
  if (m_done == 0) return 0;
  if (m_done == 1) return std::chrono::duration<double>(m_firstDone - m_start).count();
  return std::chrono::duration<double>(m_lastDone - m_firstDone).count() / (m_done - 1);
}

double RunPace::BytesPerSecond() const {
  const double perSector = SecondsPerSector();
  return perSector > 0 ? m_sectorSize / perSector : 0;
}

double RunPace::SecondsLeft() const {
  if (m_done == 0) return -1;
  return static_cast<double>(Total() - m_done) * SecondsPerSector();
}

std::string MinSec(double seconds) {
  if (seconds < 0) return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  return Format("%ld:%02ld", s / 60, s % 60);
}

std::string Rate(double bytesPerSecond) {
  if (bytesPerSecond >= 1024) return Format("%.1f KiB/s", bytesPerSecond / 1024);
  return Format("%.0f B/s", bytesPerSecond);
}

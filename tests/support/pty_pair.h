// A pseudo-terminal pair: a real serial line as far as the kernel goes. The
// tool opens the device end by its path; the test holds the master end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& DevicePath() const { return m_path; }
  int MasterFd() const { return m_master; }

  // Writes all bytes to the master end (what the device sends).
  void Write(const std::vector<uint8_t>& bytes);
  // Reads from the master end until count bytes arrived or timeoutMs passed.
  std::vector<uint8_t> Read(size_t count, int timeoutMs = 2000);
  // Reads what has arrived, at most max bytes, without waiting.
  std::vector<uint8_t> ReadNow(size_t max);
  // Reads whatever arrives until the line has been quiet for quietMs.
  std::vector<uint8_t> ReadQuiet(int quietMs = 100, int timeoutMs = 2000);
  // Holds the device end open, so that the master does not see a hang-up.
  void HoldDeviceOpen();

 private:
  int m_master = -1;
  int m_held = -1;
  std::string m_path;
};


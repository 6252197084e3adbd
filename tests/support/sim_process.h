// The built tarnwick-sim as a child process: started with its options, its
// device path read from its first line, stopped with a signal or left to end.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class SimProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Starts TW_BIN_DIR/tarnwick-sim with args; env entries override the
  // environment. Waits up to timeoutMs for the device path.
  explicit SimProcess(const std::vector<std::string>& args, const Env& env = {},
                      int timeoutMs = 5000);
  ~SimProcess();  // SIGTERM and reaped, if still running
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Empty when the simulator printed no path (it failed to start).
  const std::string& DevicePath() const { return m_path; }
  pid_t Pid() const { return m_pid; }
  bool Signal(int sig) const;
  // Exit code once it has ended within timeoutMs (128 + n after signal n).
  std::optional<int> Wait(int timeoutMs);
  // What it wrote to stderr, available after Wait.
  const std::string& Errors() const { return m_errors; }

 private:
  void Drain(int fd, std::string* into);

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  std::string m_path;
  std::string m_errors;
  std::optional<int> m_status;
};

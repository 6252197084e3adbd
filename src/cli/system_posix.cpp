#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "cli/cli.h"
#include "cli/system.h"

namespace cli {

namespace {
std::atomic<bool> g_interrupted{false};
void OnInterrupt(int) { g_interrupted = true; }
}  // namespace

struct InterruptGuard::Saved {
  struct sigaction interrupt, terminate;
};

InterruptGuard::InterruptGuard() : m_saved(new Saved) {
  g_interrupted = false;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &m_saved->interrupt);
  ::sigaction(SIGTERM, &sa, &m_saved->terminate);
}

InterruptGuard::~InterruptGuard() {
  ::sigaction(SIGINT, &m_saved->interrupt, nullptr);
  ::sigaction(SIGTERM, &m_saved->terminate, nullptr);
}

bool InterruptGuard::Interrupted() { return g_interrupted; }

bool IsTerminal(std::FILE* file) { return ::isatty(::fileno(file)) == 1; }

// A terminal here takes UTF-8 and escape sequences as they are.
struct ConsoleSetup::Saved {};
ConsoleSetup::ConsoleSetup() = default;
ConsoleSetup::~ConsoleSetup() = default;

std::string ResolvePort(const std::string& port) {
  char resolved[PATH_MAX];
  if (::realpath(port.c_str(), resolved) == nullptr) return port;
  return resolved;
}

}  // namespace cli

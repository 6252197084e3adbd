// The built tarnwick run as a child process, as a script runs it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ChildResult {
  int code = -1;           // exit code; 128 + n after signal n; -1 when it did not end
  bool timedOut = false;   // killed at the deadline
  double seconds = 0;      // from the start to its end
  std::string out;
  std::string err;         // stderr, or what the pseudo-terminal showed
};

struct ChildOptions {
  // Entries override the environment; names in unset are removed from it.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;
  // Gives the child a pseudo-terminal as stderr, as an interactive shell would.
  bool stderrTerminal = false;
  int timeoutMs = 30000;
  // When this holds for what the child has written on stdout so far, it gets
  // one SIGINT, as from Ctrl-C.
  std::function<bool(const std::string& out)> interruptWhen = nullptr;
  // Another copy of the program; empty: TW_BIN_DIR/tarnwick.
  std::string program;
  // Above 0: the program runs under this file-size limit, in 512-byte blocks
  // (`ulimit -f` of /bin/sh), as a shell's user may have set it.
  int fileSizeBlocks = 0;
  // Called while the child runs, with its pid and what it has written so
  // far: a test that acts on its processes (kill -9) does it here.
  std::function<void(int pid, const std::string& out, const std::string& err)> watch = nullptr;
};

// Runs TW_BIN_DIR/tarnwick with args; waits with a deadline, kills it after.
ChildResult RunTarnwick(const std::vector<std::string>& args, const ChildOptions& options = {});

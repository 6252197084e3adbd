// What posix_spawn needs to start one of the built programs in a test.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct SpawnArgs {
  // argv and envp point into the two stores; keep the object alive until the spawn.
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
};

// program and args; this process's environment with overrides set and the
// names in unset removed.
SpawnArgs MakeSpawnArgs(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& overrides,
                        const std::vector<std::string>& unset = {});

// Starts s.argv[0] with the given file actions and an empty signal mask
// (the test process may block signals in some threads). Returns the child's
// pid, or -1.
pid_t SpawnClean(const SpawnArgs& s, const posix_spawn_file_actions_t* actions);

// Milliseconds until deadline, 0 once it has passed.
int MsLeft(std::chrono::steady_clock::time_point deadline);

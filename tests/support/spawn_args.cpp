/*
 * Prepares a child's arguments and environment and starts it with posix_spawn. MakeSpawnArgs
 * completes its string stores before it fills the pointer arrays that SpawnClean hands over.
 * MsLeft turns a deadline into a timeout for polling loops.
 */
#include "support/spawn_args.h"

#include <signal.h>

#include <cstring>
#include <map>

extern char** environ;

SpawnArgs MakeSpawnArgs(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& overrides,
                        const std::vector<std::string>& unset) {
  SpawnArgs s;
  s.argStore.push_back(program);
  s.argStore.insert(s.argStore.end(), args.begin(), args.end());
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& kv : overrides) vars[kv.first] = kv.second;
  // Runs after the overrides, so a name given in both lists ends up absent.
  for (const auto& name : unset) vars.erase(name);
  for (const auto& kv : vars) s.envStore.push_back(kv.first + "=" + kv.second);
  // Taken only now: a store that still grew could move its strings and leave these pointers
  // dangling.
  for (auto& a : s.argStore) s.argv.push_back(a.data());
  s.argv.push_back(nullptr);
  for (auto& e : s.envStore) s.envp.push_back(e.data());
  s.envp.push_back(nullptr);
  return s;
}

pid_t SpawnClean(const SpawnArgs& s, const posix_spawn_file_actions_t* actions) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag posix_spawn ignores the mask set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (::posix_spawn(&pid, s.argv[0], actions, &attr, s.argv.data(), s.envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

int MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  // Never negative, since poll would take that as no limit.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Unreadable files for tests that may run as root. Root reads a file whatever
// its mode, through two capabilities; without them the mode applies to root
// as to any user, so a file of mode 000 is refused with EACCES for real.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace fileaccess {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// For as long as it lives, the calling thread reads files by their mode.
// Capabilities belong to each thread; the rest of the process keeps them.
class ModesApply {
 public:
  ModesApply() {
    if (::geteuid() != 0) {
      m_ok = true;
      return;
    }
    if (!Get() || (m_caps[0].effective & kOverrides) == 0) return;
    m_saved = m_caps[0].effective;
    m_caps[0].effective &= ~kOverrides;
    m_ok = Set();
    m_changed = m_ok;
  }
  ~ModesApply() {
    if (!m_changed) return;
    m_caps[0].effective = m_saved;
    Set();
  }
  ModesApply(const ModesApply&) = delete;
  ModesApply& operator=(const ModesApply&) = delete;
  // False when the overrides could not be given up: the test cannot run.
  bool Ok() const { return m_ok; }

 private:
  bool Get() { return ::syscall(SYS_capget, &m_header, m_caps) == 0; }
  bool Set() { return ::syscall(SYS_capset, &m_header, m_caps) == 0; }
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_caps[_LINUX_CAPABILITY_U32S_3] = {};
  unsigned m_saved = 0;
  bool m_ok = false;
  bool m_changed = false;
};

// Runs f on a thread of its own whose children, root or not, read files by
// their mode: the thread drops the overrides from its bounding set, which a
// program it starts cannot regain. False when they could not be dropped.
template <typename F>
bool RunWhereModesApply(F&& f) {
  bool ok = true;
  std::thread t([&] {
    if (::geteuid() == 0 && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                             ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)) {
      ok = false;
      return;
    }
    f();
  });
  t.join();
  return ok;
}

}  // namespace fileaccess

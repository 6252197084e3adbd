/*
 * Brings window messages to the one thread that owns the windows, and lets threads wait for
 * replies or conditions. Send runs the handler directly on the owner thread; from another it
 * queues the message and sleeps until Drain or Forget marks it done, while Post returns at once.
 * Send, Post and Notify raise m_generation under m_mutex before they wake anyone, which is how
 * ServeUntil notices a change that came between its check and its sleep. CWinThread relies on
 * this: a finished thread calls Notify, and Join serves messages while it waits.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gui/afx.h"

namespace gui {

namespace {
[[noreturn]] void Misuse(const char* what) {
  std::fprintf(stderr, "tarnwick: programming error: %s\n", what);
  std::abort();
}
}  // namespace

MessageQueue& MessageQueue::Instance() {
  static MessageQueue q;
  return q;
}

void MessageQueue::SetWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_wakeHook = std::move(hook);
}

void MessageQueue::SetWaitHook(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waitHook = std::move(hook);
}

void MessageQueue::SetOwner(std::thread::id id) {
  std::thread::id none;
  // On failure the exchange writes the current owner into none. Thread A claims the queue, a
  // second call from A finds none == id and passes, and a call from B finds A there and aborts.
  if (!m_owner.compare_exchange_strong(none, id) && none != id)
    Misuse("a window created on a second thread; windows belong to the thread of the first");
}

LRESULT MessageQueue::Send(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam,
                           const std::function<void()>* meanwhile) {
  if (target == nullptr) return 0;
  const std::thread::id owner = m_owner.load();
  if (owner == std::thread::id())
    Misuse("SendMessage before any window was created: no thread owns the windows yet");
  // The owner must not queue and wait, as it would be waiting for itself. Its message therefore
  // overtakes those already queued.
  if (owner == std::this_thread::get_id()) {
    const LRESULT r = target->WindowProc(message, wParam, lParam);
    if (meanwhile != nullptr && *meanwhile) (*meanwhile)();
    return r;
  }
  // The message lives on this stack, which works because Send does not return before done is set.
  QueuedMessage m{target, message, wParam, lParam, true};
  std::function<void()> hook;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queue.push_back(&m);
    ++m_generation;
    hook = m_wakeHook;
  }
  m_cv.notify_all();
  // The notify reaches an owner asleep in ServeUntil, the hook one sitting in the backend's own
  // loop. It is called unlocked, so it may use the queue itself.
  if (hook) hook();
  // Asleep outside the condition: the handler's notify finds no one to wake.
  if (meanwhile != nullptr && *meanwhile) (*meanwhile)();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait(lock, [&] { return m.done; });
  return m.result;
}

void MessageQueue::Post(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam) {
  if (target == nullptr) return;
  // m_posted owns the message and m_queue only points to it; Drain or Forget frees it.
  auto m = std::make_unique<QueuedMessage>(QueuedMessage{target, message, wParam, lParam, false});
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(m.get());
    m_posted.push_back(std::move(m));
    ++m_generation;
    hook = m_wakeHook;
  }
  m_cv.notify_all();
  if (hook) hook();
}

int MessageQueue::Drain() {
  if (!OnOwnerThread()) return 0;
  int handled = 0;
  // What a handler posts waits for the next round: a message that posts its
  // own successor (a long write in pieces) must not keep the loop from the
  // backend's events and a waiter's condition.
  size_t round;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With two messages queued and the first posting a third, round stays 2 and the third waits.
    round = m_queue.size();
  }
  for (; round > 0; --round) {
    QueuedMessage* m;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The queue can be shorter than round says: a handler may have called Forget or a nested
      // Drain.
      if (m_queue.empty()) break;
      m = m_queue.front();
      m_queue.pop_front();
    }
    LRESULT r = m->target->WindowProc(m->message, m->wParam, m->lParam);
    ++handled;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m->sent) {
        m->result = r;
        // Once the lock is released after this, the sender may return and its message is gone, so
        // m is not touched again.
        m->done = true;
        ++m_generation;
      } else {
        for (auto it = m_posted.begin(); it != m_posted.end(); ++it)
          if (it->get() == m) {
            m_posted.erase(it);
            break;
          }
      }
    }
    // After the unlock: a sender woken while the lock is still held would
    // only wake to wait for it, a second switch for every reply.
    m_cv.notify_all();
  }
  return handled;
}

bool MessageQueue::ServeUntil(const std::function<bool()>& pred, int timeoutMs, int sliceMs) {
  const int slice = sliceMs > 0 ? sliceMs : 5;
  return ServeUntil(pred, timeoutMs, [slice] { return slice; });
}

bool MessageQueue::ServeUntil(const std::function<bool()>& pred, int timeoutMs,
                              const std::function<int()>& nextLookMs) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // A wait with no look due is still cut into these, for a backend's wait.
  constexpr auto kLongest = std::chrono::minutes(1);
  for (;;) {
    uint64_t gen;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Read before Drain and pred: whatever changes after this point makes the numbers differ,
      // and the wait below ends at once.
      gen = m_generation;
    }
    Drain();
    if (pred()) return true;
    // Conditions that no message changes are looked at when they are due.
    const int look = nextLookMs();
    std::unique_lock<std::mutex> lock(m_mutex);
    auto until = clock::now() + (look < 0 ? kLongest : std::chrono::milliseconds(look));
    if (timeoutMs >= 0) {
      if (clock::now() >= deadline) return false;
      // With a timeout of 12 ms and looks every 5, the condition is checked at about 0, 5, 10 and
      // 12 ms; pred comes before the deadline test, so it gets a last chance.
      if (deadline < until) until = deadline;
    }
    if (m_waitHook && OnOwnerThread()) {
      if (m_generation != gen || !m_queue.empty()) continue;
      const std::function<void(int)> wait = m_waitHook;
      lock.unlock();
      // Rounded up, since a remainder below one millisecond would become 0 and make the loop spin
      // until the time is reached.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
      wait(static_cast<int>(std::max<int64_t>(left.count(), 0)));
      continue;
    }
    m_cv.wait_until(lock, until, [&] { return m_generation != gen || !m_queue.empty(); });
  }
}

void MessageQueue::Notify() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    hook = m_wakeHook;
  }
  m_cv.notify_all();
  if (hook) hook();
}

void MessageQueue::Forget(CWnd* target) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_queue.begin(); it != m_queue.end();) {
    if ((*it)->target != target) {
      ++it;
      continue;
    }
    QueuedMessage* m = *it;
    it = m_queue.erase(it);
    // A sender still asleep in Send is released with the result 0; without this it would wait
    // forever for a target that takes no more messages.
    if (m->sent) {
      m->result = 0;
      m->done = true;
    } else {
      for (auto p = m_posted.begin(); p != m_posted.end(); ++p)
        if (p->get() == m) {
          m_posted.erase(p);
          break;
        }
    }
  }
  ++m_generation;
  m_cv.notify_all();
}

}  // namespace gui

// ---------------------------------------------------------------- threads

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param) : m_proc(proc), m_param(param) {}

CWinThread::~CWinThread() { Join(); }

bool CWinThread::Start() {
  try {
    m_thread = std::thread([this] {
      m_exitCode = m_proc(m_param);
      // Set after the exit code, so whoever sees m_done can read it, and before Notify, so the
      // woken waiter finds it true.
      m_done = true;
      gui::MessageQueue::Instance().Notify();
    });
  } catch (const std::system_error&) {
    m_done = true;
    return false;
  }
  return true;
}

void CWinThread::Join() {
  if (!m_thread.joinable()) return;
  gui::MessageQueue& q = gui::MessageQueue::Instance();
  // The thread may be inside Send to a window of this one; a bare join would leave both waiting
  // for each other.
  if (q.OnOwnerThread()) q.ServeUntil([this] { return m_done.load(); });
  m_thread.join();
}

std::unique_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD,
                                           void*) {
  auto t = std::make_unique<CWinThread>(proc, param);
  // The caller owns the thread object, and destroying it blocks until proc returns. The priority,
  // stack, flag and security arguments are ignored.
  if (!t->Start()) return nullptr;
  return t;
}

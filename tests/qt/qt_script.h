// Helpers for tests that run real Qt windows on the offscreen platform.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/afx.h"
#include "gui/qt/dialog_window.h"

namespace qtest {

// Steps run from inside whatever event loop is running (a dialog's modal
// loop, a message box, a menu): each waits for its condition, with a deadline,
// then acts. The next step is already waiting when an action blocks in a loop
// of its own. A step that times out fails the test and closes every popup and
// modal window, so the test ends instead of hanging.
class Script {
 public:
  Script() = default;
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  Script& Then(std::string what, std::function<bool()> ready, std::function<void()> act,
               int timeoutMs = 5000);
  // Acts once the innermost modal widget is a T (checked by qobject_cast).
  template <typename T>
  Script& OnModal(std::string what, std::function<void(T*)> act) {
    return Then(
        std::move(what), [] { return Modal<T>() != nullptr; }, [act] { act(Modal<T>()); });
  }
  void Start();
  // Every step has acted.
  bool Finished() const { return m_next == m_steps.size() && !m_failed; }

  template <typename T>
  static T* Modal() {
    return qobject_cast<T*>(ActiveModal());
  }
  static QWidget* ActiveModal();

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
    int timeoutMs;
  };
  void Arm(size_t i);
  void Rescue();

  std::vector<Step> m_steps;
  std::vector<std::unique_ptr<QTimer>> m_timers;
  size_t m_next = 0;
  bool m_failed = false;
};

gui::qt::DialogWindow* WindowOf(const CDialog& dlg);
// A key pressed and released on a widget, as the platform delivers it.
void Press(QWidget* w, int key, const QString& text = QString());

}  // namespace qtest

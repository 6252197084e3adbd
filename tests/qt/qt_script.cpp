/*
 * Lets a test act on windows that block in their own modal loops. Steps are queued with Then and
 * set going with Start before the modal call; from then on a 5 ms timer polls the current step's
 * condition and runs its action once it holds. A step that does not come in time fails the test,
 * and the script then closes whatever is open so that the blocked call returns. The Qt application
 * that all this needs is set up once, by a global test environment.
 */
#include "qt/qt_script.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <cstdlib>

#include "gui/qt/qt_backend.h"

namespace qtest {

namespace {

// The offscreen platform reports every raise and keyboard grab it cannot do.
void QuietHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (msg.startsWith(QStringLiteral("This plugin does not support"))) return;
  qt_message_output(type, ctx, msg);
}

// One Qt application for the whole test program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument 0 keeps a platform already set in the environment. It must come before
    // Install, as Qt reads the variable when the application starts.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(QuietHandler);
    gui::qt::Install(m_argc, m_argv);
  }
  void TearDown() override { gui::qt::Uninstall(); }

 private:
  // QApplication keeps referring to argc and argv for as long as it lives, so they are members and
  // not locals of SetUp.
  int m_argc = 1;
  char m_name[8] = "test_qt";
  char* m_argv[2] = {m_name, nullptr};
};

// Registered during static initialisation, before the tests run; googletest takes ownership and
// deletes the object.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

Script::~Script() {
  for (auto& t : m_timers) t->stop();
}

Script& Script::Then(std::string what, std::function<bool()> ready, std::function<void()> act,
                     int timeoutMs) {
  m_steps.push_back(Step{std::move(what), std::move(ready), std::move(act), timeoutMs});
  return *this;
}

void Script::Start() {
  if (!m_steps.empty()) Arm(0);
}

void Script::Arm(size_t i) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  // Timers are kept until the script goes, so none is destroyed while its own callback is running.
  m_timers.push_back(std::move(timer));
  // The time allowed counts from the arming of this step, not from Start.
  auto deadline = std::make_shared<QDeadlineTimer>(m_steps[i].timeoutMs);
  t->setInterval(5);
  QObject::connect(t, &QTimer::timeout, [this, i, t, deadline] {
    Step& s = m_steps[i];
    if (s.ready()) {
      t->stop();
      // The next step is armed before this one acts, because the action may open a menu or dialog
      // and return only when a later step has closed it.
      if (i + 1 < m_steps.size()) Arm(i + 1);
      m_next = i + 1;
      s.act();
    } else if (deadline->hasExpired()) {
      t->stop();
      ADD_FAILURE() << "step \"" << s.what << "\" did not come within " << s.timeoutMs << " ms";
      m_failed = true;
      Rescue();
    }
  });
  t->start();
}

// Keeps closing the topmost popup, or else the topmost modal window, every 5 ms, since closing one
// may uncover another.
void Script::Rescue() {
  for (auto& t : m_timers) t->stop();
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  m_timers.push_back(std::move(timer));
  t->setInterval(5);
  QObject::connect(t, &QTimer::timeout, [] {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    else if (QWidget* modal = ActiveModal()) modal->close();
  });
  t->start();
}

QWidget* Script::ActiveModal() {
  QWidget* w = QApplication::activeModalWidget();
  return (w != nullptr && w->isVisible()) ? w : nullptr;
}

gui::qt::DialogWindow* WindowOf(const CDialog& dlg) {
  // The cast is unchecked and relies on the Qt backend being installed; the result is null while
  // the dialog has no window.
  return static_cast<gui::qt::DialogWindow*>(dlg.BackendData());
}

void Press(QWidget* w, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &release);
}

}  // namespace qtest

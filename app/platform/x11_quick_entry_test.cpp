// The quick-entry hot key on a real X server: an Xvfb the test starts.
#include "platform/x11_quick_entry.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/backend_error.h"
#include "testing/run_task.h"

namespace orvanta::platform {
namespace {

using orvanta::testing::waitUntil;
using system::QuickEntryShortcut;
using system::RegistrationCounter;

constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kCapsLock = 0xffe5;

// An X server of the test's own; it picks a free display and names it.
class Xvfb {
 public:
  Xvfb() {
    const QString program = QStandardPaths::findExecutable("Xvfb");
    if (program.isEmpty()) throw std::runtime_error("Xvfb is not installed");
    process_.setProgram(program);
    // -noreset: the server would start over when its last client leaves,
    // refusing the next one meanwhile.
    process_.setArguments({"-displayfd", "1", "-noreset", "-nolisten", "tcp",
                           "-screen", "0", "320x240x24"});
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(10000)) {
      throw std::runtime_error("Xvfb did not start");
    }
    QByteArray number;
    while (!number.endsWith('\n')) {
      if (!process_.waitForReadyRead(10000)) {
        throw std::runtime_error("Xvfb named no display");
      }
      number += process_.readAllStandardOutput();
    }
    display_ = ":" + number.trimmed();
  }
  ~Xvfb() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  [[nodiscard]] const QByteArray& display() const { return display_; }

 private:
  QProcess process_;
  QByteArray display_;
};

// A second client of the same server: it holds keys and presses them.
class OtherClient {
 public:
  explicit OtherClient(const QByteArray& display)
      : connection_(xcb_connect(display.constData(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) {
      throw std::runtime_error("no X connection");
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);
  }
  ~OtherClient() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }

  [[nodiscard]] xcb_keycode_t keycode(xcb_keysym_t keysym) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
    std::free(codes);
    return code;
  }

  // Grabs (or lets go of) Ctrl+Super+J: answers the X error code, 0 for
  // none.
  int grabControlSuperJ(bool grab) {
    const xcb_keycode_t j = keycode('j');
    const auto modifiers =
        static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_4);
    const xcb_void_cookie_t cookie =
        grab ? xcb_grab_key_checked(connection_, 1, root_, modifiers, j,
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)
             : xcb_ungrab_key_checked(connection_, j, root_, modifiers);
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    const int code = error != nullptr ? error->error_code : 0;
    std::free(error);
    return code;
  }

  // Presses and releases the keys, the first held down until the last.
  void type(std::initializer_list<xcb_keysym_t> keys) {
    for (const xcb_keysym_t key : keys) fake(XCB_KEY_PRESS, key);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
      fake(XCB_KEY_RELEASE, *it);
    }
    sync();
  }

 private:
  void fake(std::uint8_t type, xcb_keysym_t key) {
    xcb_test_fake_input(connection_, type, keycode(key), XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, 0);
  }
  void sync() {
    std::free(xcb_get_input_focus_reply(
        connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
};

QString messageOf(const std::function<void()>& attempt) {
  try {
    attempt();
  } catch (const engine::BackendError& error) {
    EXPECT_EQ(error.status(), 0);
    return error.message();
  }
  return QStringLiteral("(no failure)");
}

TEST(X11QuickEntryTest, TakenElsewhereThenFreedThenPressedThenReleased) {
  Xvfb server;
  OtherClient other(server.display());
  RegistrationCounter counter;
  int presses = 0;
  const auto press = [&presses] { ++presses; };

  ASSERT_EQ(other.grabControlSuperJ(true), 0);
  EXPECT_EQ(messageOf([&] {
              X11QuickEntryRegistration(QuickEntryShortcut::kJ, press,
                                        server.display(), counter);
            }),
            "Meta+Ctrl+J is already in use. Choose another shortcut or free "
            "it in the other app.");

  ASSERT_EQ(other.grabControlSuperJ(false), 0);
  auto registration = std::make_unique<X11QuickEntryRegistration>(
      QuickEntryShortcut::kJ, press, server.display(), counter);
  // The failed attempt took the first number.
  EXPECT_EQ(registration->id(), 2U);
  // Taken now: the other client cannot have it.
  EXPECT_EQ(other.grabControlSuperJ(true), XCB_ACCESS);

  other.type({kControlL, kSuperL, 'j'});
  EXPECT_TRUE(waitUntil([&] { return presses == 1; }));
  // Ctrl+J alone, or Super+J, is not the shortcut.
  other.type({kControlL, 'j'});
  other.type({kSuperL, 'j'});
  (void)waitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(presses, 1);
  // With Caps Lock on it still is.
  other.type({kCapsLock});
  other.type({kControlL, kSuperL, 'j'});
  EXPECT_TRUE(waitUntil([&] { return presses == 2; }));
  other.type({kCapsLock});

  // Only a press carrying this registration's number runs the action.
  EXPECT_FALSE(registration->deliverPress(registration->id() + 1));
  EXPECT_EQ(presses, 2);
  EXPECT_TRUE(registration->deliverPress(registration->id()));
  EXPECT_EQ(presses, 3);

  registration.reset();
  EXPECT_EQ(other.grabControlSuperJ(true), 0);
}

TEST(X11QuickEntryTest, NumbersCountEveryAttemptFromOne) {
  Xvfb server;
  RegistrationCounter counter;
  auto first = std::make_unique<X11QuickEntryRegistration>(
      QuickEntryShortcut::kN, [] {}, server.display(), counter);
  EXPECT_EQ(first->id(), 1U);
  first.reset();
  // Released at once: the same shortcut registers again.
  const X11QuickEntryRegistration second(
      QuickEntryShortcut::kN, [] {}, server.display(), counter);
  EXPECT_EQ(second.id(), 2U);
  // Off is refused before it takes a number.
  EXPECT_EQ(messageOf([&] {
              X11QuickEntryRegistration(
                  QuickEntryShortcut::kOff, [] {}, server.display(), counter);
            }),
            "Orvanta couldn’t enable Off. Try another shortcut.");
  EXPECT_EQ(counter.next(), 3U);
}

TEST(X11QuickEntryTest, WithoutADisplayItFailsInGeneral) {
  RegistrationCounter counter;
  for (const QByteArray& display : {QByteArray(), QByteArray(":4093")}) {
    EXPECT_EQ(messageOf([&] {
                X11QuickEntryRegistration(
                    QuickEntryShortcut::kI, [] {}, display, counter);
              }),
              "Orvanta couldn’t enable Meta+Ctrl+I. Try another shortcut.")
        << display.constData();
  }
  EXPECT_EQ(counter.next(), 3U);
}

}  // namespace
}  // namespace orvanta::platform

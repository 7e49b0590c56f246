#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/quick_entry_shortcut.h"

class QSocketNotifier;
struct xcb_connection_t;

namespace orvanta::platform {

// The quick-entry shortcut as a grab of its key on the root window of an X
// display, on a connection of its own: Ctrl+Super+<letter>, also with Caps
// Lock and Num Lock on. While it lives, a press of the combination runs
// `press` on the main thread; destroying it lets the key go. Main thread.
class X11QuickEntryRegistration final : public system::QuickEntryRegistration {
 public:
  // Grabs the shortcut's key on `display` (an X display name such as ":1").
  // Throws engine::BackendError: system::inUseFailure when another client
  // holds the combination, else system::enableFailure (off, no display, a
  // refused connection, any other X error). Every attempt for a real
  // shortcut takes a number from `counter`.
  X11QuickEntryRegistration(system::QuickEntryShortcut shortcut,
                            std::function<void()> press,
                            const QByteArray& display,
                            system::RegistrationCounter& counter =
                                system::RegistrationCounter::shared());
  ~X11QuickEntryRegistration() override;

  // This registration's number from the counter.
  [[nodiscard]] std::uint32_t id() const { return id_; }

  // A press of the hot key numbered `id`: runs `press` when that is this
  // registration's number, else nothing. Answers whether it ran.
  bool deliverPress(std::uint32_t id);

 private:
  void readEvents();
  void ungrab();

  std::uint32_t id_ = 0;
  std::function<void()> press_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint8_t keycode_ = 0;
  std::uint16_t modifiers_ = 0;      // Ctrl and the Super key's modifier
  std::uint16_t ignored_ = 0;        // Lock and Num Lock
  std::vector<std::uint16_t> held_;  // the lock variants grabbed
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvanta::platform

/*
 * Holds Ctrl+Super+<letter> through passive key grabs on an X root window and turns matching
 * presses into a callback. The constructor works in a fixed order: number, connection, root
 * window, keycodes, modifier bits, then one grab per lock-key state. Once all grabs are granted, a
 * socket notifier wakes readEvents, which filters the events and passes a match to deliverPress.
 * The granted variants are recorded in held_, which ungrab uses both when construction fails and
 * on destruction.
 */
#include "platform/x11_quick_entry.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QSocketNotifier>
#include <array>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace orvanta::platform {
namespace {

// These are keysyms, not keycodes: the keyboard map decides which keys carry them, so they are
// looked up for each connection.
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kSuperR = 0xffec;
constexpr xcb_keysym_t kNumLock = 0xff7f;

// Frees what xcb hands out with malloc.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Screens can only be walked in sequence, so this steps until the index matches. A number past the
// last screen gives XCB_WINDOW_NONE.
xcb_window_t rootOf(xcb_connection_t* connection, int screenNumber) {
  xcb_screen_iterator_t it =
      xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
    if (i == screenNumber) return it.data->root;
  }
  return XCB_WINDOW_NONE;
}

// A keysym may sit on several keys, or on none, which gives an empty result. The list from xcb
// ends with XCB_NO_SYMBOL and is copied so it can be freed here.
std::vector<xcb_keycode_t> keycodesOf(xcb_key_symbols_t* symbols,
                                      xcb_keysym_t keysym) {
  std::vector<xcb_keycode_t> codes;
  const Owned<xcb_keycode_t> found(
      xcb_key_symbols_get_keycode(symbols, keysym));
  if (!found) return codes;
  for (const xcb_keycode_t* code = found.get(); *code != XCB_NO_SYMBOL;
       ++code) {
    codes.push_back(*code);
  }
  return codes;
}

// The modifier bit whose keys include one of `codes`, if any.
std::optional<std::uint16_t> modifierOf(
    const xcb_get_modifier_mapping_reply_t& mapping, const xcb_keycode_t* keys,
    const std::vector<xcb_keycode_t>& codes) {
  const int perModifier = mapping.keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      // The mapping is eight rows of perModifier keycodes, and the row number is the modifier's
      // bit. With four per row, index 25 is in row 6 and gives 1 << 6 = 64, which is Mod4.
      const xcb_keycode_t key = keys[modifier * perModifier + i];
      // Zero fills the unused slots of a row and is not a key.
      if (key == 0) continue;
      for (const xcb_keycode_t code : codes) {
        if (code == key) return static_cast<std::uint16_t>(1U << modifier);
      }
    }
  }
  return std::nullopt;
}

}  // namespace

X11QuickEntryRegistration::X11QuickEntryRegistration(
    system::QuickEntryShortcut shortcut, std::function<void()> press,
    const QByteArray& display, system::RegistrationCounter& counter) {
  // The letter is checked before a number is taken, so "off" uses none, while an empty display,
  // checked later, does.
  const std::optional<char> letter = system::keyLetter(shortcut);
  if (!letter) throw system::enableFailure(shortcut);
  id_ = counter.next();
  press_ = std::move(press);
  if (display.isEmpty()) throw system::enableFailure(shortcut);

  int screenNumber = 0;
  // xcb_connect does not return null on failure; the error shows in xcb_connection_has_error, and
  // the connection must still be disconnected.
  connection_ = xcb_connect(display.constData(), &screenNumber);
  // From here on a failure must close the connection itself: the
  // destructor does not run for a constructor that throws.
  const auto fail = [&](const engine::BackendError& error) {
    fprintf(stderr, "DEBUG fail at line %d refused=%d\n", __LINE__, 0);
    // Does nothing until a grab has been granted, because held_ is still empty.
    ungrab();
    xcb_disconnect(connection_);
    connection_ = nullptr;
    throw error;
  };
  if (xcb_connection_has_error(connection_) != 0) {
    fail(system::enableFailure(shortcut));
  }
  root_ = rootOf(connection_, screenNumber);
  if (root_ == XCB_WINDOW_NONE) fail(system::enableFailure(shortcut));

  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
  if (symbols == nullptr) fail(system::enableFailure(shortcut));
  // A Latin letter's keysym equals its character code, so the letter converts directly.
  const std::vector<xcb_keycode_t> letterCodes = keycodesOf(
      symbols, static_cast<xcb_keysym_t>(static_cast<unsigned char>(*letter)));
  std::vector<xcb_keycode_t> superCodes = keycodesOf(symbols, kSuperL);
  for (const xcb_keycode_t code : keycodesOf(symbols, kSuperR)) {
    superCodes.push_back(code);
  }
  const std::vector<xcb_keycode_t> numLockCodes = keycodesOf(symbols, kNumLock);
  // Freed before the next check, since fail() throws and would leak the table.
  xcb_key_symbols_free(symbols);
  if (letterCodes.empty()) fail(system::enableFailure(shortcut));
  keycode_ = letterCodes.front();

  // Super and Num Lock sit on whichever modifier the keyboard map gives
  // them; Super is usually Mod4.
  std::uint16_t super = XCB_MOD_MASK_4;
  std::uint16_t numLock = 0;
  const Owned<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(
          connection_, xcb_get_modifier_mapping(connection_), nullptr));
  if (mapping) {
    const xcb_keycode_t* keys =
        xcb_get_modifier_mapping_keycodes(mapping.get());
    // If neither Super key is in the mapping, Mod4 stays.
    super = modifierOf(*mapping, keys, superCodes).value_or(super);
    numLock = modifierOf(*mapping, keys, numLockCodes).value_or(0);
  }
  modifiers_ = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | super);
  ignored_ = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock);

  // Passive grabs match the modifiers exactly, so the lock keys' states
  // each need a grab of their own.
  std::vector<std::uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
  // With Num Lock on Mod2 (16) and Lock being 2, the variants are 0, 2, 16 and 18. Without a Num
  // Lock modifier these two would only repeat the first two.
  if (numLock != 0) {
    variants.push_back(numLock);
    variants.push_back(static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock));
  }
  std::vector<xcb_void_cookie_t> cookies;
  for (const std::uint16_t variant : variants) {
    // All grabs are sent before any result is awaited. The asynchronous modes keep the keyboard
    // and pointer from freezing when the grab triggers.
    cookies.push_back(xcb_grab_key_checked(
        connection_, 1, root_, static_cast<std::uint16_t>(modifiers_ | variant),
        keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  std::optional<std::uint8_t> refused;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const Owned<xcb_generic_error_t> error(
        xcb_request_check(connection_, cookies[i]));
    if (error) {
      // An access error replaces an earlier one of another kind, because it selects the "in use"
      // message. The loop goes on after a refusal so that held_ lists every grant to undo.
      if (!refused || error->error_code == XCB_ACCESS) {
        refused = error->error_code;
      }
    } else {
      held_.push_back(variants[i]);
    }
  }
  if (refused) {
    fail(*refused == XCB_ACCESS ? system::inUseFailure(shortcut)
                                : system::enableFailure(shortcut));
  }

  notifier_ = std::make_unique<QSocketNotifier>(
      xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
  // The lambda keeps `this`, so the object must stay at its address; destroying the notifier ends
  // the connection.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                   notifier_.get(), [this] { readEvents(); });
}

X11QuickEntryRegistration::~X11QuickEntryRegistration() {
  // The notifier goes first, while the descriptor it watches is still open.
  notifier_.reset();
  if (connection_ == nullptr) return;
  ungrab();
  xcb_disconnect(connection_);
}

bool X11QuickEntryRegistration::deliverPress(std::uint32_t id) {
  if (id != id_ || !press_) return false;
  press_();
  return true;
}

void X11QuickEntryRegistration::readEvents() {
  bool pressed = false;
  // Drains everything queued, since one wake-up can cover several events. Multiple matching
  // presses in one pass run the action once.
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
    const Owned<xcb_generic_event_t> event(raw);
    // The mask removes the flag that marks events sent by another client.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) continue;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(raw);
    // Keeps only the eight modifier bits, dropping mouse buttons, and then removes the lock keys.
    // Ctrl (4), Mod4 (64) and Caps Lock (2) give 70, which becomes 68 and matches modifiers_.
    const auto state =
        static_cast<std::uint16_t>(key->state & 0xff & ~ignored_);
    if (key->detail == keycode_ && state == modifiers_) pressed = true;
  }
  if (xcb_connection_has_error(connection_) != 0) {
    // The display went away; nothing more will come.
    notifier_->setEnabled(false);
  }
  // Last, so that an action that ends the registration finds nothing left
  // to do here.
  if (pressed) (void)deliverPress(id_);
}

void X11QuickEntryRegistration::ungrab() {
  if (held_.empty()) return;
  xcb_void_cookie_t last{};
  for (const std::uint16_t variant : held_) {
    // The server handles requests in order, so waiting for the last one covers those before it.
    last = xcb_ungrab_key_checked(
        connection_, keycode_, root_,
        static_cast<std::uint16_t>(modifiers_ | variant));
  }
  held_.clear();
  // Waits until the server has let the key go, so that another client can
  // take it at once.
  const Owned<xcb_generic_error_t> error(xcb_request_check(connection_, last));
}

}  // namespace orvanta::platform

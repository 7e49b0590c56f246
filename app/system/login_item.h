#pragma once

// Opening the application at login: the registration as the system holds
// it and the one routine the Settings window and the settings command use
// to switch it. Synchronous; call on one thread.
namespace orvanta::system {

enum class LoginItemStatus {
  kNotRegistered = 0,
  kEnabled = 1,
  kRequiresApproval = 2,
  kNotFound = 3,
};

// Shown as on: enabled or awaiting approval.
[[nodiscard]] bool isOn(LoginItemStatus status);

// The application's own login registration.
class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  // Never throws: what cannot be read is kNotRegistered.
  [[nodiscard]] virtual LoginItemStatus status() const = 0;
  // Throw the system's error (a core::Error with its message).
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
};

// Registers or unregisters `item` so that it is `on`, when its status asks
// for it: on while not registered or not found registers; off while enabled
// or awaiting approval unregisters; anything else does nothing. Throws what
// the service throws.
void setOpenAtLogin(LoginItemService& item, bool on);

}  // namespace orvanta::system

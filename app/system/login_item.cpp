#include "system/login_item.h"

namespace orvanta::system {

bool isOn(LoginItemStatus status) {
  return status == LoginItemStatus::kEnabled ||
         status == LoginItemStatus::kRequiresApproval;
}

void setOpenAtLogin(LoginItemService& item, bool on) {
  const LoginItemStatus status = item.status();
  if (status == LoginItemStatus::kEnabled) {
    if (!on) item.unregisterItem();
    return;
  }
  // Awaiting approval already counts as on; only a change registers or
  // unregisters.
  if ((status == LoginItemStatus::kRequiresApproval) == on) return;
  if (on) {
    item.registerItem();
  } else {
    item.unregisterItem();
  }
}

}  // namespace orvanta::system

/*
 * Gives each access state a fixed name; the views point at string literals, so they stay valid for
 * the whole run.
 */
#include "imports/reminder_source.h"

namespace orvanta::imports {

std::string_view accessName(ReminderAccess access) {
  switch (access) {
    case ReminderAccess::kNotDetermined:
      return "notDetermined";
    case ReminderAccess::kAuthorized:
      return "authorized";
    case ReminderAccess::kDenied:
      return "denied";
    case ReminderAccess::kRestricted:
      return "restricted";
    case ReminderAccess::kWriteOnly:
      return "writeOnly";
  }
  // Reached only by a value outside the enumerators, which is then named as no access.
  return "denied";
}

}  // namespace orvanta::imports

#include "core/app_events.h"

namespace orvanta::core {

AppEvents& AppEvents::shared() {
  static AppEvents* const events = new AppEvents();  // lives to the end
  return *events;
}

}  // namespace orvanta::core

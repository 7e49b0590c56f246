#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/defaults.h"

// The two persisted calendar settings. Main thread.
namespace orvanta::calendar {

class CalendarSettingsStore {
 public:
  virtual ~CalendarSettingsStore() = default;

  // Calendar events are shown; false when never written.
  [[nodiscard]] virtual bool enabled() const = 0;
  virtual void setEnabled(bool on) = 0;
  // The chosen calendar ids; none when the choice was never saved, which
  // differs from a saved empty list.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> selected()
      const = 0;
  // Writers pass the ids sorted ascending.
  virtual void setSelected(const std::vector<std::string>& ids) = 0;
};

// The settings in user defaults: "calendar.enabled" as a bool and
// "calendar.selected" as the text of a JSON array of strings. A value of
// another kind, or text that is no such array, reads as never written.
class CalendarDefaults final : public CalendarSettingsStore {
 public:
  // `defaults` must outlive this store.
  explicit CalendarDefaults(core::Defaults& defaults) : defaults_(defaults) {}

  [[nodiscard]] bool enabled() const override;
  void setEnabled(bool on) override;
  [[nodiscard]] std::optional<std::vector<std::string>> selected()
      const override;
  void setSelected(const std::vector<std::string>& ids) override;

 private:
  core::Defaults& defaults_;
};

}  // namespace orvanta::calendar

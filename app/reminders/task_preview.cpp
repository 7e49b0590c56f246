/*
 * Plans one task's alerts afresh from a report's settings and labels each as passed, found in the
 * report or not found there. preview() builds that record, reminderTexts() reduces it to display
 * strings, and the toJson methods serialize it. Moments are rendered through ICU by one formatter
 * class. The caller supplies the current time, and nothing is kept between calls.
 */
#include "reminders/task_preview.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <utility>

#include "engine/snapshot_clock.h"
#include "reminders/alert_planner.h"

namespace orvanta::reminders {

namespace {

using Status = TaskReminderPreview::Event::Status;

// The planner's namespace for one previewed task; its ids never leave here.
constexpr std::string_view kPreviewNamespace = "preview-item";

// The scheduling cap the beyond text names.
constexpr std::int64_t kCap = static_cast<std::int64_t>(kScheduledLimit);

// Formats moments in ICU's default locale. format_ is null when ICU could not supply a pattern or
// a formatter; text() then falls back to Abseil's format, so callers need no check.
class MomentFormat {
 public:
  explicit MomentFormat(std::string_view zone) {
    const icu::Locale& locale = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || generator == nullptr) return;
    // The skeleton names the fields, not their order: the generator arranges them for the locale,
    // and j stands for the locale's preferred hour cycle. A fixed pattern would lose both.
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString("MMMdjmz"), status);
    if (U_FAILURE(status)) return;
    format_ = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
      format_.reset();
      return;
    }
    // The formatter owns the adopted zone, so it is not deleted here. An id that ICU does not know
    // yields a zone that behaves as GMT, not an error.
    if (!zone.empty()) {
      format_->adoptTimeZone(icu::TimeZone::createTimeZone(
          icu::UnicodeString::fromUTF8(icu::StringPiece(
              zone.data(), static_cast<int32_t>(zone.size())))));
    }
  }

  [[nodiscard]] QString text(absl::Time moment) const {
    if (format_ == nullptr) {
      return QString::fromStdString(absl::FormatTime(moment));
    }
    icu::UnicodeString out;
    format_->format(absl::ToUnixMillis(moment), out);
    // ICU and Qt both hold UTF-16, so no conversion is needed. The length is passed because the
    // buffer need not be null-terminated, and QString copies it before out goes.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()),
                   out.length());
  }

 private:
  std::unique_ptr<icu::SimpleDateFormat> format_;
};

}  // namespace

std::string_view rawValue(Status status) {
  switch (status) {
    case Status::kScheduled:
      return "scheduled";
    case Status::kElapsed:
      return "elapsed";
    case Status::kUnconfirmed:
      break;
  }
  return "unconfirmed";
}

nlohmann::ordered_json TaskReminderPreview::Event::toJson() const {
  return {{"kind", kind},
          {"fire", utcMomentText(fire)},
          {"status", std::string(rawValue(status))}};
}

nlohmann::ordered_json TaskReminderPreview::toJson() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Event& event : events) list.push_back(event.toJson());
  return {{"taskID", taskID},
          {"enabled", enabled},
          {"authorization", std::string(rawValue(authorization))},
          {"leadMinutes", leadMinutes},
          {"events", std::move(list)}};
}

TaskReminderPreview preview(const engine::Item& item,
                            const ReminderReport& report, absl::Time now) {
  const ReminderPreferences& settings = report.settings;
  const auto found = settings.overrides.find(item.id);
  const ReminderLead lead =
      found != settings.overrides.end() ? found->second : settings.leadMinutes;
  TaskReminderPreview out{.taskID = item.id,
                          .enabled = settings.enabled,
                          .authorization = report.authorization,
                          .leadMinutes = rawValue(lead)};
  // The record still carries the settings and the lead, so a reader can tell why it has no events.
  // Past this point leadMinutes is not the -1 of muted, which the arithmetic below relies on.
  if (lead == ReminderLead::kMuted ||
      report.authorization != ReminderAuthorization::kAuthorized ||
      !settings.enabled) {
    return out;
  }

  const AlertPlan plan =
      planAlerts(std::span<const engine::Item>(&item, 1), settings,
                 kPreviewNamespace, now, engine::calendarFor(""));
  // These point into plan.alerts, which stays unchanged until the return.
  std::vector<const ReminderAlert*> candidates;
  candidates.reserve(plan.alerts.size());
  for (const auto& [id, alert] : plan.alerts) candidates.push_back(&alert);
  std::sort(candidates.begin(), candidates.end(),
            [](const ReminderAlert* a, const ReminderAlert* b) {
              return std::tie(a->fire, a->id) < std::tie(b->fire, b->id);
            });
  for (const ReminderAlert* alert : candidates) {
    const std::string_view kind = identifierKind(alert->id);
    if (kind == "summary") continue;
    // Adding the lead back to the fire gives the task's own moment. With a lead of 30, a fire at
    // 14:30 stands for 15:00: at 14:45 the alert is kept as elapsed, at 15:00 it is dropped.
    if (alert->fire + absl::Minutes(out.leadMinutes) <= now) continue;
    Status status = Status::kUnconfirmed;
    // Time is tested before the report, so a fire equal to now is elapsed even if the report still
    // lists it. The match needs the exact fire: an item rescheduled since the report stays
    // unconfirmed.
    if (alert->fire <= now) {
      status = Status::kElapsed;
    } else if (std::any_of(report.upcoming.begin(), report.upcoming.end(),
                           [&](const ReminderReport::Entry& entry) {
                             return entry.taskID == item.id &&
                                    entry.kind == kind &&
                                    entry.fire == alert->fire;
                           })) {
      status = Status::kScheduled;
    }
    out.events.push_back(
        {.kind = std::string(kind), .fire = alert->fire, .status = status});
  }
  return out;
}

TaskReminderTexts reminderTexts(const TaskReminderPreview& preview,
                                std::optional<std::int64_t> later,
                                std::string_view zone) {
  TaskReminderTexts out;
  // Created at the first scheduled event and then reused, since building the ICU generator is
  // costly and a preview without such an event needs none.
  std::optional<MomentFormat> format;
  const TaskReminderPreview::Event* lastElapsed = nullptr;
  int elapsed = 0;
  bool unconfirmed = false;
  for (const TaskReminderPreview::Event& event : preview.events) {
    switch (event.status) {
      case Status::kScheduled: {
        if (!format.has_value()) format.emplace(zone);
        const QString label = event.kind == "start"
                                  ? QStringLiteral("Start alert")
                                  : QStringLiteral("Deadline alert");
        out.scheduled.push_back(QStringLiteral("%1 \u00B7 %2")
                                    .arg(label, format->text(event.fire)));
        break;
      }
      case Status::kElapsed:
        ++elapsed;
        lastElapsed = &event;
        break;
      case Status::kUnconfirmed:
        unconfirmed = true;
        break;
    }
  }
  if (elapsed >= 2) {
    out.elapsed = QStringLiteral("Both alert times have passed.");
  } else if (lastElapsed != nullptr) {
    out.elapsed = lastElapsed->kind == "deadline"
                      ? QStringLiteral("The deadline alert time has passed.")
                      : QStringLiteral("The start alert time has passed.");
  }
  // An unconfirmed event alone does not show that the cap was the reason, so later must also be at
  // least 1; none or 0 leaves beyond unset.
  if (unconfirmed && later.has_value() && *later >= 1) {
    out.beyond = QStringLiteral(
                     "An alert is outside the next %1. Reopen Orvanta closer "
                     "to the date.")
                     .arg(kCap);
  }
  return out;
}

QString alertMomentText(absl::Time moment, std::string_view zone) {
  return MomentFormat(zone).text(moment);
}

}  // namespace orvanta::reminders

/*
 * Carries out the words of the reminders command and answers the JSON text to print.
 * runRemindersCommand builds one background agent and sends the words either to the background
 * verbs or, with the agent's own reminder service, to the settings verbs. For the latter, formOf
 * first turns the words into a help, test, preview or plain action form, so badly formed words are
 * refused before the service is asked. Refusals are BackendErrors with code 0, thrown through the
 * awaiting coroutines.
 */
#include "reminders/reminders_command.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/errors.h"
#include "core/paths.h"
#include "delegation/targets.h"
#include "engine/backend.h"
#include "engine/backend_error.h"
#include "engine/snapshot_clock.h"
#include "reminders/reminder_report.h"
#include "reminders/task_preview.h"

namespace orvanta::reminders {
namespace {

// Being noreturn lets functions that answer a value end in a refusal without a return statement,
// as flag and formOf do.
[[noreturn]] void refuse(const char* message) {
  throw engine::BackendError(QString::fromUtf8(message), 0);
}

[[noreturn]] void refuseWords() {
  refuse("Use reminders --help for reminder settings and supported times.");
}

QByteArray printed(const nlohmann::ordered_json& record) {
  return QByteArray::fromStdString(printedRecord(record));
}

// What the words ask for besides a plain action.
struct Help {};
// Kept apart from ReminderAction because sending a test goes through testDocument and its lock,
// not through the service's run().
struct Test {};
struct Preview {
  QString id;
};
using Form = std::variant<ReminderAction, Help, Test, Preview>;

// Accepts exactly the lowercase words; True, 1 or yes are refused.
bool flag(const QString& word) {
  if (word == QLatin1String("true")) return true;
  if (word == QLatin1String("false")) return false;
  refuseWords();
}

// Matches the words by their first word and their count; the values each
// form checks itself.
Form formOf(const QStringList& words) {
  // The bare command shows the status.
  if (words.isEmpty()) return ReminderAction(action::Status{});
  const qsizetype count = words.size();
  const QString& first = words.front();
  // The count must match exactly, so a surplus word, as in `status now`, fits no form and reaches
  // the refusal at the end.
  const auto is = [&](const char* word, qsizetype expected) {
    return count == expected && first == QLatin1String(word);
  };
  if (is("--help", 1) || is("help", 1)) return Help{};
  if (is("status", 1)) return ReminderAction(action::Status{});
  if (is("enable", 1)) return ReminderAction(action::Enable{});
  if (is("disable", 1)) return ReminderAction(action::Disable{});
  if (is("sync", 1)) return ReminderAction(action::Sync{});
  if (is("test", 1)) return Test{};
  // The ID is passed on as typed; previewDocument lowercases and checks it.
  if (is("preview", 2)) return Preview{words[1]};
  if (is("timing", 2)) {
    const std::optional<ReminderTiming> timing =
        reminderTiming(words[1].toStdString());
    if (!timing) refuseWords();
    return ReminderAction(action::Timing{*timing});
  }
  if (is("sound", 2)) return ReminderAction(action::Sound{flag(words[1])});
  if (is("titles", 2)) return ReminderAction(action::Titles{flag(words[1])});
  if (is("summary", 2)) {
    action::Summary summary;
    // With `off` the time stays unset, which stands for no summary. Any other text is taken over
    // here without a check of its form.
    if (words[1] != QLatin1String("off")) summary.time = words[1].toStdString();
    return ReminderAction(std::move(summary));
  }
  if (is("lead", 2)) {
    return ReminderAction(action::Lead{parseLeadMinutes(words[1])});
  }
  if (is("task", 3)) {
    // Lowercases the ID, so one typed in capitals names the same task. `default` leaves the lead
    // unset, `mute` sets the muted lead, and anything else must be a listed number of minutes.
    action::Task task{.id = words[1].toLower().toStdString()};
    const QString& value = words[2];
    if (value == QLatin1String("mute")) {
      task.lead = ReminderLead::kMuted;
    } else if (value != QLatin1String("default")) {
      task.lead = parseLeadMinutes(value);
    }
    return ReminderAction(std::move(task));
  }
  refuseWords();
}

QString engineProgramOf(engine::PairTransport& backend) {
  if (const auto* engine = dynamic_cast<engine::ZorvilBackend*>(&backend)) {
    return engine->executable();
  }
  // A failed search for the engine becomes an empty path, so a missing engine alone does not end
  // the command here.
  try {
    return core::engineExecutable();
  } catch (const core::Error&) {
    return QString();  // no engine to ask: not the default library
  }
}

QCoro::Task<QByteArray> previewDocument(QString id,
                                        const ReminderService& service,
                                        std::optional<absl::Time> now) {
  // Checks the ID before the items are loaded, so a malformed one costs no request.
  const std::string checked =
      delegation::checkTaskID(id.toLower().toStdString());
  // items() answers a callable, and the second pair of parentheses starts the load. The list stays
  // in this coroutine's frame, which keeps `found` valid across the wait for the status below.
  const std::vector<engine::Item> items = co_await service.items()();
  const engine::Item* found = nullptr;
  for (const engine::Item& item : items) {
    if (item.id == checked) {
      found = &item;
      break;
    }
  }
  if (found == nullptr) refuse("No open task with that ID in this library.");
  const ReminderReport status = co_await service.status();
  // An instant given by the caller wins over the service's clock, which makes the preview
  // repeatable.
  const absl::Time moment = now ? *now : service.clock().now();
  co_return printed(preview(*found, status, moment).toJson());
}

QCoro::Task<QByteArray> testDocument(const ReminderService& service,
                                     std::optional<absl::Time> now) {
  // Nothing here cancels this token, so waiting for the lock ends with the lock or with an error.
  const core::CancelToken token;
  // Sends the test while holding the library's lock, so it cannot overlap a change that another
  // process makes under the same lock.
  const ReminderTestReceipt receipt = co_await service.store().withLock(
      service.clock(), token,
      [&service, now] { return service.sendTest(service.center(), now); });
  co_return printed(receipt.toJson());
}

}  // namespace

QCoro::Task<QByteArray> runRemindersCommand(
    QStringList words, const engine::LibraryLocation& location,
    engine::PairTransport& backend) {
  co_return co_await runRemindersCommand(std::move(words), location, backend,
                                         BackgroundSystem{});
}

QCoro::Task<QByteArray> runRemindersCommand(
    QStringList words, const engine::LibraryLocation& location,
    engine::PairTransport& backend, BackgroundSystem system) {
  const bool background =
      !words.isEmpty() && words.front() == QLatin1String("background");
  // The settings verbs use the agent's own service: the same store, centre,
  // items and clock.
  const ReminderBackground agent(backend, location, engineProgramOf(backend),
                                 std::move(system));
  if (background) {
    // Drops the word `background`, so that runBackgroundCommand sees only the operation.
    words.removeFirst();
    co_return co_await runBackgroundCommand(std::move(words), agent);
  }
  // Awaiting here, rather than handing the task back, keeps `agent` alive in this frame until the
  // command is done; the callee holds only a reference to its service.
  co_return co_await runReminderSettingsCommand(
      std::move(words), agent.reminders(), std::nullopt);
}

QCoro::Task<QByteArray> runBackgroundCommand(QStringList words,
                                             const ReminderBackground& agent) {
  // Exactly one word is accepted. None, or two, gives no operation and so the same refusal as an
  // unknown word.
  const std::optional<ReminderBackground::Operation> operation =
      words.size() == 1 ? backgroundOperation(words.front()) : std::nullopt;
  if (!operation) {
    refuse("Use reminders background status, enable, disable or check.");
  }
  const ReminderBackground::Report report = co_await agent.report(*operation);
  // The report is put under a `background` key, which tells this document from that of the
  // settings verbs.
  nlohmann::ordered_json document;
  document["background"] = report.toJson();
  co_return printed(document);
}

QCoro::Task<QByteArray> runReminderSettingsCommand(
    QStringList words, const ReminderService& service,
    std::optional<absl::Time> now) {
  const Form form = formOf(words);
  if (std::holds_alternative<Help>(form)) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const QString& line : remindersUsage()) {
      lines.push_back(line.toStdString());
    }
    nlohmann::ordered_json document;
    document["usage"] = std::move(lines);
    co_return printed(document);
  }
  if (std::holds_alternative<Test>(form)) {
    co_return co_await testDocument(service, now);
  }
  if (const auto* asked = std::get_if<Preview>(&form)) {
    co_return co_await previewDocument(asked->id, service, now);
  }
  // The three other forms have returned by now, so the variant must hold an action and get cannot
  // throw.
  const ReminderAction action = std::get<ReminderAction>(form);
  const PlanMoment moment{.now = now, .zone = engine::calendarFor("")};
  const ReminderReport report = co_await service.run(action, false, moment);
  co_return printed(report.toJson());
}

const QStringList& remindersUsage() {
  // Built once, on the first call, and kept for the life of the process, so the reference handed
  // out stays valid.
  static const QStringList lines = [] {
    QStringList minutes;
    // Takes the minutes from the list of choices itself, so the help text follows when that list
    // changes.
    for (const ReminderLead lead : defaultLeadChoices()) {
      minutes.push_back(QString::number(rawValue(lead)));
    }
    return QStringList{
        QStringLiteral("reminders status"),
        QStringLiteral("reminders test"),
        QStringLiteral("reminders enable"),
        QStringLiteral("reminders disable"),
        QStringLiteral("reminders sync"),
        QStringLiteral("reminders timing both|starts|deadlines"),
        QStringLiteral("reminders sound true|false"),
        QStringLiteral("reminders lead MINUTES"),
        QStringLiteral("reminders titles true|false"),
        QStringLiteral("reminders summary HH:mm|off"),
        QStringLiteral("reminders task ID default|mute|MINUTES"),
        QStringLiteral("reminders preview ID"),
        QStringLiteral("reminders background status|enable|disable|check"),
        QStringLiteral("Use ") + minutes.join(QStringLiteral(", ")) +
            QStringLiteral(" minutes. A task override of -1 means muted."),
        QStringLiteral("Allow notifications in Orvanta Settings first. The "
                       "CLI never prompts for permission."),
        QStringLiteral("Timing applies to timed starts and deadlines. Sound "
                       "also applies to the daily summary."),
        QString::fromUtf8("The summary uses this computer’s local time. Task "
                          "titles are hidden by default."),
    };
  }();
  return lines;
}

// Reads a lead such as 15 or +15 and refuses everything that is not a selectable time, with one
// message for all failures. Muted is refused as well, so -1 cannot be entered here; `task ID mute`
// is the way to it.
ReminderLead parseLeadMinutes(const QString& text) {
  const std::string bytes = text.toStdString();
  // One optional sign, then digits only; from_chars reads "-" but not "+".
  std::string_view number(bytes);
  const bool signed_ =
      !number.empty() && (number.front() == '+' || number.front() == '-');
  // Only the plus is removed; a minus stays in `number` for from_chars to read.
  if (signed_ && number.front() == '+') number.remove_prefix(1);
  const std::string_view digits =
      signed_ && !number.empty() && number.front() == '-' ? number.substr(1)
                                                          : number;
  // The sizes must add up, which catches a second sign: +-5 leaves the digit 5, and 1 + 1 is not
  // 3. A sign alone or an empty text has no digits and fails too.
  bool readable =
      !digits.empty() && digits.size() + (signed_ ? 1 : 0) == bytes.size();
  for (const char c : digits) readable = readable && c >= '0' && c <= '9';
  std::int64_t minutes = 0;
  if (readable) {
    // The digits are known to be plain ASCII by now, so what can still fail is a number too large
    // for 64 bits; from_chars reports that as an error instead of wrapping round.
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), minutes);
    readable = error == std::errc() && end == number.data() + number.size();
  }
  // A readable number still has to be one that reminderLead knows.
  const std::optional<ReminderLead> lead =
      readable ? reminderLead(minutes) : std::nullopt;
  if (!lead || *lead == ReminderLead::kMuted) {
    refuse("Choose a reminder time listed in reminders --help.");
  }
  return *lead;
}

}  // namespace orvanta::reminders

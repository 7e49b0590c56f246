/*
 * Carries out the weather subcommands and answers each with JSON bytes. run() handles "followups"
 * itself, since that needs only the settings file; for everything else it builds an engine and
 * passes the words to respond(), which picks a subcommand by its first word and exact word count.
 * Replies are gathered in a Reply whose unset sections are left out of the output. Edits and loads
 * of the rules file go through runConcurrently, while bad words or values end in exceptions. After
 * a plain "check", run() also releases follow-ups if they are switched on and adds their result to
 * the reply.
 */
#include "weather/weather_command.h"

#include <QProcessEnvironment>
#include <QUuid>
#include <charconv>
#include <functional>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "platform/systemd_agent.h"
#include "weather/followups.h"
#include "weather/weather_checks.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::ordered_json;

// The usage lines become the error's text, joined by line breaks with none at the end.
[[noreturn]] void refuseWords() {
  std::string lines;
  for (const auto& line : WeatherCommand::usage()) {
    if (!lines.empty()) lines += '\n';
    lines += line;
  }
  throw core::Error(QString::fromStdString(lines));
}

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> wholeNumber(const QString& word) {
  std::string text = word.toStdString();
  // std::from_chars takes a minus sign but no plus, so a leading plus is removed first. A second
  // one, as in "++5", is refused.
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be the end of the text, so "12a" gives nothing; a number too large for 64 bits is
  // reported through the error code.
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

template <typename T>
Json jsonList(const std::vector<T>& values) {
  Json list = Json::array();
  for (const auto& value : values) list.push_back(value.toJson());
  return list;
}

// The pool work of an edit; made outside the coroutines, whose frames
// should not hold the lambda's captures.
std::function<std::vector<WeatherRule>()> applying(WeatherStore store,
                                                   WeatherStore::Edit edit) {
  // The store and the edit are moved into the function object, so the work depends on nothing in
  // the caller's frame.
  return [store = std::move(store), edit = std::move(edit)] {
    return store.apply(edit);
  };
}

std::function<std::vector<WeatherRule>()> loading(WeatherStore store) {
  return [store = std::move(store)] { return store.load(); };
}

// Replies start from here so that the credits for the data sources are in each of them.
WeatherCommand::Reply replyWith() {
  return {.attribution = WeatherCommand::attribution()};
}

// The store is held by reference only until applying() copies it, before the first suspension.
QCoro::Task<QByteArray> editRules(WeatherStore::Edit edit,
                                  const WeatherStore& store) {
  WeatherCommand::Reply reply = replyWith();
  // Named, not temporaries in the co_await: GCC 12 destroys some of those
  // twice.
  auto work = applying(store, std::move(edit));
  // The rules returned by the edit become the reply, so the user sees the list as it now stands.
  reply.rules = co_await core::runConcurrently(std::move(work));
  co_return reply.encoded();
}

QCoro::Task<QByteArray> addRule(const QStringList& words,
                                WeatherEngine& engine) {
  const auto month = wholeNumber(words[1]);
  const auto condition = conditionFromRaw(words[2].toStdString());
  const auto placeId = wholeNumber(words[3]);
  // Everything that can be judged locally is checked before the lookup, so month 13 or an empty
  // title costs no request. The order also matters: each value is dereferenced only after
  // has_value() has held.
  if (!month.has_value() || *month < 1 || *month > 12 ||
      !condition.has_value() || !placeId.has_value() || *placeId <= 0 ||
      words[4].trimmed().isEmpty()) {
    throw WeatherError(WeatherError::Kind::invalidRule);
  }
  // Only the id comes from the user; name, coordinates and zone are taken from the service's
  // answer.
  WeatherPlace place = co_await engine.provider().lookupPlace(*placeId, {});
  const QString title = words[4].trimmed();
  if (title.isEmpty() || !place.isValid()) {
    throw WeatherError(WeatherError::Kind::invalidRule);
  }
  // The rule gets a fresh random UUID, which is the ID the enable, disable, remove and retry words
  // take. The month fits an int because it was limited to 1 to 12 above.
  WeatherRule rule{
      .id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(),
      .title = title.toStdString(),
      .month = static_cast<int>(*month),
      .condition = *condition,
      .place = std::move(place),
  };
  WeatherStore::Edit add = WeatherStore::Add{std::move(rule)};
  co_return co_await editRules(std::move(add), engine.store());
}

// Without an id this is a normal check; with one, the engine is asked to retry that rule.
QCoro::Task<QByteArray> checkRules(std::optional<std::string> retry,
                                   WeatherEngine& engine) {
  const absl::Time now = core::SystemClock().now();
  WeatherCommand::Reply reply = replyWith();
  reply.checked = co_await engine.check(now, std::move(retry));
  // The rules are loaded after the check, so the list shows the file as the check left it.
  auto work = loading(engine.store());
  reply.rules = co_await core::runConcurrently(std::move(work));
  co_return reply.encoded();
}

}  // namespace

// The order of these lines is the order of the sections in the output. A section that was never
// set is missing, while one that was set but is empty appears as an empty list.
QByteArray WeatherCommand::Reply::encoded() const {
  Json object = Json::object();
  Json credits = Json::object();
  for (const auto& [key, text] : attribution) credits[key] = text;
  object["attribution"] = std::move(credits);
  if (usage.has_value()) object["usage"] = *usage;
  if (places.has_value()) object["places"] = jsonList(*places);
  if (rules.has_value()) object["rules"] = jsonList(*rules);
  if (checked.has_value()) object["checked"] = jsonList(*checked);
  if (background.has_value()) object["background"] = background->toJson();
  return QByteArray::fromStdString(core::commandLineJson(object));
}

const std::vector<std::string>& WeatherCommand::usage() {
  // Each entry is one printed line. Adjacent literals without a comma join into one entry, so a
  // lost comma would merge two lines.
  static const std::vector<std::string> lines = {
      "weather search CITY",
      "weather followups status|enable|disable",
      "weather add MONTH CONDITION PLACE_ID TITLE",
      "weather list",
      "weather enable ID",
      "weather disable ID",
      "weather remove ID",
      "weather check",
      "weather retry ID",
      "weather background status|enable|disable",
      "Opt in to check this account’s default library every 15 minutes "
      "while signed in and awake.",
      "Use a month from 1 to 12 and a condition of clear, dry, rain, snow or "
      "frost.",
      "Search sends the city to Open-Meteo. Adding a rule enables annual "
      "checks from 7 a.m. in that city.",
      "Check runs eligible rules now. Verify Zorvil before retrying an "
      "unconfirmed save.",
  };
  return lines;
}

const std::map<std::string, std::string>& WeatherCommand::attribution() {
  // A std::map iterates in key order, so cities comes before forecast and license whatever the
  // order here.
  static const std::map<std::string, std::string> credits = {
      {"forecast", std::string("Daily conditions derived from Open-Meteo · ") +
                       kOpenMeteoSite},
      {"cities", std::string("GeoNames · ") + kGeoNamesSite},
      {"license", std::string("CC BY 4.0 · ") + kCcBy4Licence},
  };
  return credits;
}

QCoro::Task<QByteArray> WeatherCommand::respond(
    QStringList arguments, WeatherEngine& engine,
    const system::WeatherBackground& background) {
  const qsizetype count = arguments.size();
  const QString first = count > 0 ? arguments[0] : QString();
  // Both the word and the total count must match. An unquoted "search New York" is three words,
  // matches nothing and falls through to the usage error.
  const auto is = [&](const char* word, qsizetype words) {
    return count == words && first == QLatin1String(word);
  };
  if (count == 0 || is("help", 1) || is("--help", 1)) {
    Reply reply = replyWith();
    reply.usage = usage();
    co_return reply.encoded();
  }
  if (is("list", 1)) {
    Reply reply = replyWith();
    auto work = loading(engine.store());
    reply.rules = co_await core::runConcurrently(std::move(work));
    co_return reply.encoded();
  }
  if (is("background", 2)) {
    const QString& action = arguments[1];
    // Asking for the status is the default, so "status" needs no branch of its own and only an
    // unknown action throws.
    system::AgentChange change = system::AgentChange::kQuery;
    if (action == QLatin1String("enable")) {
      change = system::AgentChange::kEnable;
    } else if (action == QLatin1String("disable")) {
      change = system::AgentChange::kDisable;
    } else if (action != QLatin1String("status")) {
      throw engine::BackendError(
          QStringLiteral("Use weather background status, enable or disable."),
          0);
    }
    Reply reply = replyWith();
    reply.background = co_await background.report(change);
    co_return reply.encoded();
  }
  if (is("search", 2)) {
    Reply reply = replyWith();
    // The text is passed on as typed; the client trims it and refuses one that is too short.
    reply.places = co_await engine.provider().searchPlaces(arguments[1], {});
    co_return reply.encoded();
  }
  if (is("add", 5)) co_return co_await addRule(arguments, engine);
  if (is("enable", 2) || is("disable", 2)) {
    // Enable and disable share one edit that carries the wanted state as a flag.
    WeatherStore::Edit edit = WeatherStore::Enable{
        arguments[1].toStdString(), first == QLatin1String("enable")};
    co_return co_await editRules(std::move(edit), engine.store());
  }
  if (is("remove", 2)) {
    WeatherStore::Edit edit = WeatherStore::Remove{arguments[1].toStdString()};
    co_return co_await editRules(std::move(edit), engine.store());
  }
  if (is("check", 1)) co_return co_await checkRules(std::nullopt, engine);
  if (is("retry", 2)) {
    co_return co_await checkRules(arguments[1].toStdString(), engine);
  }
  // Reached when no subcommand matched. It never returns, so the coroutine cannot run off its end
  // without a value.
  refuseWords();
}

QCoro::Task<QByteArray> WeatherCommand::run(
    QStringList arguments, const engine::LibraryLocation& location,
    engine::PairTransport& backend) {
  // The standard settings file, found through the library's environment
  // (the process's own in a real run) so that a test's home is honoured.
  core::SettingsDefaults defaults(core::configDir(location.environment) +
                                  QStringLiteral("/Orvanta.conf"));
  WeatherFollowups followups(location.libraryNamespace, defaultProvider(),
                             defaults);
  const QString switchKey =
      WeatherFollowups::switchKey(location.libraryNamespace);

  // Handled before the engine exists, so the switch can be read or changed without touching the
  // rules.
  if (!arguments.isEmpty() && arguments[0] == QLatin1String("followups")) {
    // A missing or surplus word leaves the action empty, which matches none of the three and ends
    // in the error below.
    const QString action = arguments.size() == 2 ? arguments[1] : QString();
    if (action == QLatin1String("enable")) {
      defaults.setBool(switchKey, true);
    } else if (action == QLatin1String("disable")) {
      defaults.setBool(switchKey, false);
    } else if (action != QLatin1String("status")) {
      throw engine::BackendError(
          QStringLiteral("Use weather followups status, enable or disable."),
          0);
    }
    // The switch is read back after a change, so the reply reports what the settings hold. A
    // switch that was never set counts as off.
    WeatherFollowups::Result result{
        .enabled = defaults.boolValue(switchKey).value_or(false)};
    co_return QByteArray::fromStdString(core::writeJson(result.toJson()));
  }

  // The engine, the agent and the background object live in this coroutine's frame, so the
  // references given to respond() stay valid while it is awaited.
  WeatherEngine engine = defaultEngine(location, backend);
  platform::SystemdUserAgent agent(
      QString::fromLatin1(platform::kWeatherAgent));
  const system::WeatherBackground background(agent);
  QByteArray reply = co_await respond(arguments, engine, background);

  // Only a bare "check" goes on to the follow-ups; "retry ID" and the other words end with the
  // plain reply.
  if (arguments == QStringList{QStringLiteral("check")} &&
      defaults.boolValue(switchKey).value_or(false)) {
    // This runs after the check has finished, so an exception from the check prevents it.
    const WeatherFollowups::Result released =
        co_await followups.release(backend, core::SystemClock().now(), false);
    // Parsing without exceptions gives a discarded value on bad input. That is no object, so the
    // result then starts from an empty one and still carries the follow-ups.
    Json object = Json::parse(reply.toStdString(), nullptr, false);
    if (!object.is_object()) object = Json::object();
    object["followups"] = released.toJson();
    co_return QByteArray::fromStdString(core::writeJson(object));
  }
  co_return reply;
}

}  // namespace orvanta::weather

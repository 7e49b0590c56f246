// The reminder values, the planner and its identifiers, and the printed
// report records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "core/errors.h"
#include "core/time_zone.h"
#include "reminders/alert_planner.h"
#include "reminders/reminder_report.h"
#include "reminders/reminder_settings.h"

namespace orvanta::reminders {
namespace {

using Json = nlohmann::json;

// Both plan() and id() use this value, so an expected identifier matches only alerts planned for
// this namespace. The tests use 24 f digits where they need a different one.
constexpr char kNamespace[] = "0123456789abcdef01234567";

// Reads the fields as a civil time in UTC, so expected moments do not depend on the time zone of
// the machine.
absl::Time utc(int y, int m, int d, int h, int min, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, min, s),
                         absl::UTCTimeZone());
}

// The local text stays "10:00" whatever the instant is. Expected fire times that follow the
// argument therefore show that the planner works from instant and not from local.
engine::ClockTime at(std::string instant) {
  return {.local = "10:00",
          .effectiveTimezone = "UTC",
          .instant = instant,
          .timezone = std::nullopt};
}

// Builds an open task that can get alerts. Only the timed fields are set here: the date-only
// scheduled and deadline stay empty, and the all-day test fills them in itself.
engine::Item task(std::string id, std::optional<std::string> start,
                  std::optional<std::string> deadline = std::nullopt) {
  engine::Item item;
  item.id = std::move(id);
  item.title = "Call the plumber";
  item.state = "TODO";
  if (start.has_value()) item.scheduledTime = at(*start);
  if (deadline.has_value()) item.deadlineTime = at(*deadline);
  return item;
}

// Everything else keeps its default: titles hidden, starts and deadlines both on, sound on, no
// overrides and no summary time.
ReminderPreferences enabled(ReminderLead lead = ReminderLead::kFifteen) {
  return {.enabled = true, .leadMinutes = lead};
}

// Unless a test says otherwise, it is 09:00 UTC on 5 March 2026. A start at 10:00 with a lead of
// 15 minutes then fires at 09:45, still ahead.
AlertPlan plan(const std::vector<engine::Item>& items,
               const ReminderPreferences& settings,
               absl::Time now = utc(2026, 3, 5, 9, 0),
               const absl::TimeZone& zone = absl::UTCTimeZone()) {
  return planAlerts(items, settings, kNamespace, now, zone);
}

// Spells the prefix out by hand instead of calling the planner, so a change to the identifier
// format shows up as a failure. The rest is a kind and a last part, with "preview." in front when
// titles are shown.
std::string id(const std::string& rest) {
  return std::string("orvanta.reminder.") + kNamespace + "." + rest;
}

// Only a DecodingError counts as a refusal. An exception of another type passes through and fails
// the calling test.
bool reads(const Json& document) {
  try {
    (void)ReminderPreferences::fromJson(document);
    return true;
  } catch (const core::DecodingError&) {
    return false;
  }
}

// The count picks the unit and its plural: 60 minutes read "1 hour" and 120 read "2 hours", while
// 1440 stay "24 hours" and do not become a day. Muted and at-time leads share the phrase "now".
TEST(ReminderLead, LabelsAndPhrasesAreBuiltFromTheCount) {
  const struct {
    ReminderLead lead;
    const char* label;
    const char* phrase;
  } cases[] = {
      {ReminderLead::kMuted, "Off for this task", "now"},
      {ReminderLead::kAtTime, "At the time", "now"},
      {ReminderLead::kFive, "5 minutes before", "in 5 minutes"},
      {ReminderLead::kThirty, "30 minutes before", "in 30 minutes"},
      {ReminderLead::kHour, "1 hour before", "in 1 hour"},
      {ReminderLead::kTwoHours, "2 hours before", "in 2 hours"},
      {ReminderLead::kDay, "24 hours before", "in 24 hours"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leadLabel(c.lead), c.label);
    EXPECT_EQ(leadPhrase(c.lead), c.phrase);
  }
  std::vector<int> minutes;
  for (const ReminderLead lead : defaultLeadChoices()) {
    minutes.push_back(rawValue(lead));
  }
  // The choices rise in minutes and leave out the muted lead, whose raw value is -1.
  EXPECT_EQ(minutes, (std::vector<int>{0, 5, 10, 15, 30, 60, 120, 1440}));
  // Raw values are matched exactly. -1 is a lead although it is not a default choice, 45 is none,
  // and timing names must agree in spelling and case.
  EXPECT_EQ(reminderLead(-1), ReminderLead::kMuted);
  EXPECT_EQ(reminderLead(45), std::nullopt);
  EXPECT_EQ(reminderTiming("deadlines"), ReminderTiming::kDeadlines);
  EXPECT_EQ(reminderTiming("start"), std::nullopt);
  EXPECT_EQ(reminderTiming("Both"), std::nullopt);
}

// timing, sound and summaryTime may be missing and then take their defaults, and unknown keys are
// ignored. The four other keys must be present with the right type.
TEST(ReminderPreferences, ReadsTheFourRequiredKeysWithDefaultsForTheRest) {
  const ReminderPreferences read = ReminderPreferences::fromJson(Json::parse(
      R"({"enabled":true,"showTitles":false,"leadMinutes":15,"overrides":{},
          "unknown":[1]})"));
  EXPECT_EQ(read, (ReminderPreferences{.enabled = true,
                                       .leadMinutes = ReminderLead::kFifteen,
                                       .timing = ReminderTiming::kBoth,
                                       .sound = true}));
  EXPECT_EQ(read.summaryTime, std::nullopt);

  // A null summaryTime reads as absent, and -1 is accepted both as the general lead and as an
  // override.
  const ReminderPreferences full = ReminderPreferences::fromJson(Json::parse(
      R"({"enabled":false,"showTitles":true,"leadMinutes":-1,
          "summaryTime":null,"overrides":{"1a2b3c4d":-1,"00000000":1440},
          "timing":"starts","sound":false})"));
  EXPECT_EQ(full.leadMinutes, ReminderLead::kMuted);  // the file refuses it
  EXPECT_EQ(full.overrides.at("1a2b3c4d"), ReminderLead::kMuted);
  EXPECT_EQ(full.overrides.at("00000000"), ReminderLead::kDay);
  EXPECT_EQ(full.timing, ReminderTiming::kStarts);
  EXPECT_FALSE(full.sound);

  const Json base = Json::parse(
      R"({"enabled":true,"showTitles":false,"leadMinutes":15,"overrides":{}})");
  // Each row spoils one value in a fresh copy of a valid document, so a wrong result points to
  // that value alone.
  const struct {
    const char* pointer;
    Json value;
  } bad[] = {
      {"/leadMinutes", 45},
      {"/leadMinutes", "15"},
      {"/timing", "start"},
      {"/timing", nullptr},
      {"/sound", "true"},
      {"/enabled", 1},
      {"/overrides", Json::array()},
      {"/overrides/1a2b3c4d", 7},
      {"/summaryTime", 800},
  };
  for (const auto& b : bad) {
    Json document = base;
    // Assigning through a pointer creates members the base lacks, such as /timing or an entry in
    // the empty overrides.
    document[Json::json_pointer(b.pointer)] = b.value;
    // A null timing is absent; every other value here is refused.
    EXPECT_EQ(reads(document),
              std::string(b.pointer) == "/timing" && b.value.is_null())
        << document.dump();
  }
  // An empty overrides object still has to be written: leaving out the key is refused like leaving
  // out enabled.
  for (const char* key :
       {"enabled", "showTitles", "leadMinutes", "overrides"}) {
    Json document = base;
    document.erase(key);
    EXPECT_FALSE(reads(document)) << key;
  }
  // A root that is no object must be refused with the same DecodingError, not with an exception of
  // the JSON library.
  EXPECT_FALSE(reads(Json::array()));
}

TEST(ReminderPreferences, WritesEveryKeyButAnAbsentSummaryAndReadsBackEqual) {
  const ReminderPreferences settings{
      .enabled = true,
      .showTitles = true,
      .leadMinutes = ReminderLead::kHour,
      .overrides = {{"1a2b3c4d", ReminderLead::kMuted}},
      .timing = ReminderTiming::kDeadlines,
      .sound = false};
  // ordered_json keeps the order of insertion, so the comparison of the dumped text below also
  // fixes the order of the keys.
  const nlohmann::ordered_json written = settings.toJson();
  EXPECT_EQ(
      written.dump(),
      R"({"enabled":true,"showTitles":true,"leadMinutes":60,)"
      R"("overrides":{"1a2b3c4d":-1},"timing":"deadlines","sound":false})");
  // Goes through the text and not the JSON value, so the check covers what a reader of the written
  // form would get.
  EXPECT_EQ(ReminderPreferences::fromJson(Json::parse(written.dump())),
            settings);
  ReminderPreferences withSummary = settings;
  withSummary.summaryTime = "08:30";
  // Once set, the summary time is written as the same text. While unset its key is left out
  // altogether rather than written as null.
  EXPECT_EQ(withSummary.toJson()["summaryTime"], "08:30");
  EXPECT_EQ(
      ReminderPreferences::fromJson(Json::parse(withSummary.toJson().dump())),
      withSummary);
}

// The form is exactly five characters, two digits, a colon and two digits, from 00:00 to 23:59.
// Blanks are not trimmed and a missing leading zero is not filled in.
TEST(SummaryTime, ReadsTwoDigitHoursAndMinutesOnly) {
  EXPECT_EQ(parseSummaryTime("07:05"), (SummaryTime{7, 5}));
  EXPECT_EQ(parseSummaryTime("00:00"), (SummaryTime{0, 0}));
  EXPECT_EQ(parseSummaryTime("23:59"), (SummaryTime{23, 59}));
  for (const char* bad : {"7:05", "07:5", " 07:05", "23:60", "24:00", "12.30",
                          "9:00", "07:05 ", "", "0a:00", "07-05"}) {
    EXPECT_EQ(parseSummaryTime(bad), std::nullopt) << bad;
  }
}

// The day and time are read in the given zone and turned into an absolute moment, so the same
// clock time gives different UTC moments over the year.
TEST(SummaryTime, TheSummaryFiresAtTheLocalTimeOfItsDay) {
  const absl::TimeZone berlin = *core::loadTimeZone("Europe/Berlin");
  // Berlin is one hour ahead of UTC in March before the change and two hours ahead in July, so
  // 08:30 becomes 07:30 and then 06:30 UTC.
  EXPECT_EQ(summaryDate("2025-03-09", "08:30", berlin), utc(2025, 3, 9, 7, 30));
  EXPECT_EQ(summaryDate("2025-07-09", "08:30", berlin), utc(2025, 7, 9, 6, 30));
  // A date without a day, or a time that parseSummaryTime refuses, gives no moment instead of a
  // guessed one.
  EXPECT_EQ(summaryDate("2025-03", "08:30", berlin), std::nullopt);
  EXPECT_EQ(summaryDate("2025-03-09", "8:30", berlin), std::nullopt);
  // A doubled hyphen does not spoil the date: the day is still 9 March.
  EXPECT_EQ(summaryDate("2025--03-09", "08:30", absl::UTCTimeZone()),
            utc(2025, 3, 9, 8, 30));
  // 02:30 on 30 March does not exist in Berlin: the offset before the
  // change (+01:00) places it, at 03:30 summer time.
  EXPECT_EQ(summaryDate("2025-03-30", "02:30", berlin),
            utc(2025, 3, 30, 1, 30));
  // 02:30 on 26 October comes twice: the first one, summer time.
  EXPECT_EQ(summaryDate("2025-10-26", "02:30", berlin),
            utc(2025, 10, 26, 0, 30));
}

// The fire time is the start less the lead: 10:00 less 15 minutes is 09:45. With titles hidden,
// the body is a fixed sentence and the task's title appears nowhere in the alert.
TEST(AlertPlanner, AStartFifteenMinutesAheadWithTitlesHidden) {
  const AlertPlan hidden =
      plan({task("1a2b3c4d", "2026-03-05T10:00:00Z")}, enabled());
  ASSERT_EQ(hidden.scheduled.size(), 1u);
  EXPECT_EQ(hidden.scheduled[0],
            (ReminderAlert{.id = id("start.1a2b3c4d"),
                           .fire = utc(2026, 3, 5, 9, 45),
                           .title = "Task starts in 15 minutes",
                           .body = "Open Orvanta to view the task.",
                           .sound = true}));
  // alerts holds what was planned, scheduled the part to hand over, and later the number of coming
  // alerts that did not fit.
  EXPECT_EQ(hidden.alerts.size(), 1u);
  EXPECT_EQ(hidden.later, 0u);

  ReminderPreferences shown = enabled();
  shown.showTitles = true;
  shown.sound = false;
  const AlertPlan preview =
      plan({task("1a2b3c4d", "2026-03-05T10:00:00Z")}, shown);
  ASSERT_EQ(preview.scheduled.size(), 1u);
  // Showing titles changes the identifier as well as the body. isOutdated() relies on that part to
  // find alerts made under the other setting.
  EXPECT_EQ(preview.scheduled[0].id, id("preview.start.1a2b3c4d"));
  EXPECT_EQ(preview.scheduled[0].body, "Call the plumber");
  EXPECT_FALSE(preview.scheduled[0].sound);

  // Switched off, the planner returns an empty plan even for a task it would otherwise schedule.
  ReminderPreferences off = enabled();
  off.enabled = false;
  const AlertPlan none = plan({task("1a2b3c4d", "2026-03-05T10:00:00Z")}, off);
  EXPECT_TRUE(none.alerts.empty());
  EXPECT_TRUE(none.scheduled.empty());
  EXPECT_EQ(none.later, 0u);
}

TEST(AlertPlanner, StartsDeadlinesTimingAndLeads) {
  const std::string same = "2026-03-05T12:00:00Z";
  // Joins identifier, title and moment into one string per alert, so a single comparison also
  // checks the order of the schedule.
  const auto titles = [](const AlertPlan& p) {
    std::vector<std::string> out;
    for (const ReminderAlert& alert : p.scheduled) {
      out.push_back(alert.id + " " + alert.title + " " +
                    utcMomentText(alert.fire));
    }
    return out;
  };
  // When start and deadline are the same moment and both are wanted, only the deadline alert is
  // kept, so the task does not notify twice at 11:45.
  EXPECT_EQ(titles(plan({task("1a2b3c4d", same, same)}, enabled())),
            (std::vector<std::string>{id("deadline.1a2b3c4d") +
                                      " Task due in 15 minutes "
                                      "2026-03-05T11:45:00Z"}));
  // With starts alone, the equal deadline plays no part and must not push the start alert out.
  ReminderPreferences starts = enabled(ReminderLead::kAtTime);
  starts.timing = ReminderTiming::kStarts;
  EXPECT_EQ(
      titles(plan({task("1a2b3c4d", same, same)}, starts)),
      (std::vector<std::string>{id("start.1a2b3c4d") +
                                " Task starts now 2026-03-05T12:00:00Z"}));

  // An override is looked up by task id and replaces the general lead. Task 00000002 is due on 7
  // March at 11:00 and gets a day's lead, hence 6 March at 11:00, while the muted 00000003 gets
  // nothing.
  ReminderPreferences both = enabled(ReminderLead::kAtTime);
  both.overrides["00000002"] = ReminderLead::kDay;
  both.overrides["00000003"] = ReminderLead::kMuted;
  const std::vector<engine::Item> items = {
      task("00000001", "2026-03-05T10:00:00Z", "2026-03-05T11:00:00Z"),
      task("00000002", std::nullopt, "2026-03-07T11:00:00Z"),
      task("00000003", "2026-03-05T10:00:00Z", "2026-03-05T11:00:00Z"),
      // Not internet date-times: no moment.
      task("00000004", "2026-03-05T10:00:00.5Z", "2026-03-05 11:00:00Z"),
  };
  EXPECT_EQ(titles(plan(items, both)),
            (std::vector<std::string>{
                id("start.00000001") + " Task starts now 2026-03-05T10:00:00Z",
                id("deadline.00000001") + " Task due now 2026-03-05T11:00:00Z",
                id("deadline.00000002") +
                    " Task due in 24 hours 2026-03-06T11:00:00Z"}));
  // Without starts, the deadlines of 00000001 and 00000002 remain. The third task is still muted
  // and the fourth still has no readable moment.
  ReminderPreferences deadlines = both;
  deadlines.timing = ReminderTiming::kDeadlines;
  EXPECT_EQ(plan(items, deadlines).scheduled.size(), 2u);

  // A moment whose lead time has begun is passed: planned, not scheduled.
  const AlertPlan passed = plan({task("1a2b3c4d", "2026-03-05T10:00:00Z")},
                                enabled(), utc(2026, 3, 5, 9, 50));
  // The alert would have fired at 09:45 and it is 09:50, so it stays in alerts but is missing from
  // scheduled.
  EXPECT_EQ(passed.alerts.size(), 1u);
  EXPECT_TRUE(passed.scheduled.empty());
  // Exactly now is not after now.
  EXPECT_TRUE(plan({task("1a2b3c4d", "2026-03-05T09:15:00Z")}, enabled())
                  .scheduled.empty());
}

// isRemindable() decides for one item, and the planner has to agree with it. Both are checked on
// the same items, first on those to leave out and then on those to keep.
TEST(AlertPlanner, OnlyOpenAvailableTasksGetAlerts) {
  std::vector<engine::Item> items;
  // The identifier comes from the current size, so each item gets its own eight-digit id. The
  // change is made before the copy goes into the list.
  const auto add = [&items](auto change) {
    engine::Item item =
        task(absl::StrFormat("%08x", items.size()), "2026-03-05T10:00:00Z");
    change(item);
    items.push_back(item);
  };
  add([](engine::Item& i) { i.state = "DONE"; });
  add([](engine::Item& i) { i.state = "CANCELLED"; });
  add([](engine::Item& i) { i.state = "PROPOSED"; });
  add([](engine::Item& i) { i.deferred = true; });
  add([](engine::Item& i) { i.archived = true; });
  add([](engine::Item& i) { i.availabilityReason = "on_hold"; });
  add([](engine::Item& i) { i.availabilityReason = "ancestor_on_hold"; });
  // A chain that is not active rules the task out, while the active chain further down lets it
  // through. For weatherHold, being set is enough.
  add([](engine::Item& i) { i.chain = engine::Chain{}; });
  add([](engine::Item& i) { i.weatherHold = engine::FlowWeather{}; });
  for (const engine::Item& item : items) EXPECT_FALSE(isRemindable(item));
  EXPECT_TRUE(plan(items, enabled()).alerts.empty());

  // The second group keeps its alerts: a blocked or waiting task is still reminded, unlike one on
  // hold.
  items.clear();
  add([](engine::Item& i) {
    i.chain = engine::Chain{};
    i.chain->active = true;
  });
  add([](engine::Item& i) { i.availabilityReason = "blocked"; });
  add([](engine::Item& i) { i.state = "WAITING"; });
  for (const engine::Item& item : items) EXPECT_TRUE(isRemindable(item));
  EXPECT_EQ(plan(items, enabled()).alerts.size(), 3u);

  // hasAlertTimes() asks only whether a time is present for the chosen timing. It does not parse
  // it, so even "not a time" counts.
  const engine::Item deadlineOnly =
      task("1a2b3c4d", std::nullopt, "not a time");
  EXPECT_TRUE(hasAlertTimes(deadlineOnly, ReminderTiming::kBoth));
  EXPECT_TRUE(hasAlertTimes(deadlineOnly, ReminderTiming::kDeadlines));
  EXPECT_FALSE(hasAlertTimes(deadlineOnly, ReminderTiming::kStarts));
}

// Tasks with a date but no time share one alert a day at the summary time, and the usual lead is
// not applied to it.
TEST(AlertPlanner, AllDayTasksGetOneSummaryPerDay) {
  ReminderPreferences settings = enabled();
  settings.summaryTime = "08:00";
  settings.showTitles = true;
  // Muting a task also takes it out of the summary. It is the only one on 8 March, so that day
  // gets none.
  settings.overrides["00000005"] = ReminderLead::kMuted;
  // Fills in only the date fields and leaves both timed fields empty, which is what makes the task
  // an all-day one.
  const auto allDay = [](std::string id, std::optional<std::string> start,
                         std::optional<std::string> deadline) {
    engine::Item item = task(std::move(id), std::nullopt);
    item.scheduled = std::move(start);
    item.deadline = std::move(deadline);
    return item;
  };
  // Task 00000002 starts and is due on 6 March but counts once, so that day has two tasks and not
  // three.
  std::vector<engine::Item> items = {
      allDay("00000001", "2026-03-06", std::nullopt),
      allDay("00000002", "2026-03-06", "2026-03-06"),
      allDay("00000003", std::nullopt, "2026-03-07"),
      allDay("00000004", "2026-03-05", std::nullopt),   // 08:00 has passed
      allDay("00000005", "2026-03-08", std::nullopt),   // muted
      allDay("00000006", "2026-13-45x", std::nullopt),  // no day
  };
  // A timed start is no all-day day; its deadline day without a time is.
  engine::Item timed = task("00000007", "2026-03-09T10:00:00Z");
  // The start has a time, so this date adds nothing to a summary on 9 March. The deadline has only
  // a date and joins 00000003 on 7 March, which makes two.
  timed.scheduled = "2026-03-09";
  timed.deadline = "2026-03-07";
  items.push_back(timed);

  // Berlin is one hour ahead of UTC on these days, so the 08:00 summaries fire at 07:00 UTC.
  const absl::TimeZone berlin = *core::loadTimeZone("Europe/Berlin");
  const AlertPlan p = plan(items, settings, utc(2026, 3, 5, 9, 0), berlin);
  std::vector<std::string> shown;
  for (const ReminderAlert& alert : p.scheduled) {
    shown.push_back(alert.id + "|" + utcMomentText(alert.fire) + "|" +
                    alert.title + "|" + alert.body);
  }
  // Summary identifiers carry no "preview." part even with titles shown, since their body gives a
  // count and names no task.
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                id("summary.2026-03-06") +
                    "|2026-03-06T07:00:00Z|Today in Orvanta|2 all-day tasks "
                    "start or are due today.",
                id("summary.2026-03-07") +
                    "|2026-03-07T07:00:00Z|Today in Orvanta|2 all-day tasks "
                    "start or are due today.",
                id("preview.start.00000007") +
                    "|2026-03-09T09:45:00Z|Task starts in 15 minutes|Call the "
                    "plumber",
            }));
  // Today's summary was due at 07:00 UTC and it is 09:00, so it is planned but not scheduled. A
  // count of one takes the singular wording.
  ASSERT_TRUE(p.alerts.contains(id("summary.2026-03-05")));
  EXPECT_EQ(p.alerts.at(id("summary.2026-03-05")).body,
            "1 all-day task starts or is due today.");
  // Three summaries and one timed start. The muted task and the unreadable date add nothing.
  EXPECT_EQ(p.alerts.size(), 4u);
}

TEST(AlertPlanner, SixtyEarliestAreScheduledAndTheRestCounted) {
  std::vector<engine::Item> items;
  // Ids fall while times rise: i = 0 gives 0000004a and i = 1 gives 00000049, both at 00:00. The
  // input order within a pair is thus the reverse of the expected one.
  for (int i = 0; i < 75; ++i) {
    // Pairs of tasks share a moment, so the identifier orders them.
    items.push_back(
        task(absl::StrFormat("%08x", 74 - i),
             utcMomentText(utc(2026, 3, 6, 0, 0) + absl::Minutes(i / 2))));
  }
  items.push_back(task("ffffffff", "2026-03-01T00:00:00Z"));  // passed
  const AlertPlan p = plan(items, enabled(ReminderLead::kAtTime));
  // All 75 coming alerts and the passed one are planned. Sixty are scheduled and 15 counted as
  // later; the passed one is in neither number.
  EXPECT_EQ(p.alerts.size(), 76u);
  ASSERT_EQ(p.scheduled.size(), 60u);
  EXPECT_EQ(p.later, 15u);
  EXPECT_EQ(p.scheduled[0].id, id("start.00000049"));
  EXPECT_EQ(p.scheduled[1].id, id("start.0000004a"));
  // A strict comparison of moment and then identifier rules out duplicates as well as a wrong
  // order.
  for (std::size_t i = 1; i < p.scheduled.size(); ++i) {
    EXPECT_TRUE(std::tie(p.scheduled[i - 1].fire, p.scheduled[i - 1].id) <
                std::tie(p.scheduled[i].fire, p.scheduled[i].id));
  }
  // The last two places go to i = 58 and i = 59, and both halve to minute 29.
  EXPECT_EQ(p.scheduled.back().fire, utc(2026, 3, 6, 0, 29));
}

TEST(AlertIdentifiers, TargetsKindsAndOutdatedOnes) {
  // A task target needs this namespace, a start or deadline kind and a lower-case id of eight
  // characters with nothing after it. A summary leads to today whatever its last part says, but it
  // must have one.
  const struct {
    std::string identifier;
    std::optional<AlertTarget> target;
  } cases[] = {
      {id("preview.deadline.1a2b3c4d"), TaskTarget{"1a2b3c4d"}},
      {id("start.1a2b3c4d"), TaskTarget{"1a2b3c4d"}},
      {id("deadline.ABCDEF12"), std::nullopt},
      {id("start.1a2b3c4"), std::nullopt},
      {id("summary.2025-03-09"), TodayTarget{}},
      {id("preview.summary.x"), TodayTarget{}},
      {id("other.1a2b3c4d"), std::nullopt},
      {id("start.1a2b3c4d.x"), std::nullopt},
      {id("summary"), std::nullopt},
      {"orvanta.reminder.ffffffffffffffffffffffff.start.1a2b3c4d",
       std::nullopt},
      {"orvanta.check.0123456789abcdef01234567", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target(c.identifier, kNamespace), c.target) << c.identifier;
  }
  // The kind is the part before the last, with empty parts skipped: "a..b." leaves a and b, so the
  // kind is a. With a single part there is none.
  EXPECT_EQ(identifierKind(id("preview.start.1a2b3c4d")), "start");
  EXPECT_EQ(identifierKind(id("summary.2025-03-09")), "summary");
  EXPECT_EQ(identifierKind("a..b."), "a");
  EXPECT_EQ(identifierKind("single"), "");

  // An alert is outdated when the current settings would no longer produce its kind of identifier.
  // With titles hidden that covers each preview, and without a summary time each summary.
  ReminderPreferences settings = enabled();
  EXPECT_TRUE(isOutdated(id("preview.start.1a2b3c4d"), settings));
  EXPECT_FALSE(isOutdated(id("start.1a2b3c4d"), settings));
  EXPECT_TRUE(isOutdated(id("summary.2025-03-09"), settings));
  settings.summaryTime = "08:00";
  EXPECT_FALSE(isOutdated(id("summary.2025-03-09"), settings));
  settings.timing = ReminderTiming::kDeadlines;
  EXPECT_TRUE(isOutdated(id("start.1a2b3c4d"), settings));
  EXPECT_FALSE(isOutdated(id("deadline.1a2b3c4d"), settings));
  // Now titles are shown and only starts are wanted, so a preview is judged by its timing alone.
  settings.showTitles = true;
  settings.timing = ReminderTiming::kStarts;
  EXPECT_FALSE(isOutdated(id("preview.start.1a2b3c4d"), settings));
  EXPECT_TRUE(isOutdated(id("preview.deadline.1a2b3c4d"), settings));
  // An identifier without the reminder prefix is not judged, so the test notification is left
  // alone.
  EXPECT_FALSE(isOutdated("orvanta.check.x", settings));
}

TEST(ReminderReport, PrintsSortedSnakeCaseKeysAndUtcMoments) {
  // later, delivery, test and the summary time are not set here, and the printed record leaves out
  // their keys. An empty upcoming list is still printed.
  ReminderReport report{.settings = enabled(),
                        .authorization = ReminderAuthorization::kNotDetermined};
  // Only keys change to snake case. Values such as "notDetermined" keep their spelling.
  EXPECT_EQ(printedRecord(report.toJson()),
            R"({"authorization":"notDetermined","settings":{"enabled":true,)"
            R"("lead_minutes":15,"overrides":{},"show_titles":false,)"
            R"("sound":true,"timing":"both"},"upcoming":[]})");

  // The extra 900 milliseconds show that printing drops the fraction: 14:30:06.9 appears as
  // 14:30:06 and is not rounded up.
  const ReminderAlert start{
      .id = id("preview.start.1a2b3c4d"),
      .fire = utc(2025, 3, 9, 14, 30, 6) + absl::Milliseconds(900),
      .sound = false};
  // entry() takes the kind and the task id from the identifier alone, as the alert has no other
  // field for them.
  const ReminderReport::Entry one = entry(start);
  EXPECT_EQ(one.kind, "start");
  EXPECT_EQ(one.taskID, "1a2b3c4d");
  EXPECT_EQ(printedRecord(one.toJson()),
            R"({"fire":"2025-03-09T14:30:06Z","id":")" + start.id +
                R"(","kind":"start","sound":false,"task_id":"1a2b3c4d"})");
  // The last part of a summary identifier is a date, so no task id is reported.
  const ReminderReport::Entry summary =
      entry({.id = id("summary.2025-03-09"), .fire = utc(2025, 3, 9, 8, 0)});
  EXPECT_EQ(summary.kind, "summary");
  EXPECT_EQ(summary.taskID, std::nullopt);
  // Without a dot, the whole identifier serves as task id. A dot at the end gives an empty id,
  // whereas identifierKind() skips empty parts.
  EXPECT_EQ(entry({.id = "plain"}).taskID, "plain");
  EXPECT_EQ(entry({.id = "ends.with."}).taskID, "");

  report.upcoming = {summary};
  report.later = 3;
  report.delivery = ReminderDelivery{.banners = true, .provisional = true};
  report.test =
      ReminderTestReceipt{.state = ReminderTestReceipt::State::kDelivered,
                          .fire = utc(2025, 3, 9, 14, 30, 6)};
  report.settings.summaryTime = "08/00";  // "/" is printed as it is
  // Parsing the text again makes the checks below independent of the order of keys.
  const Json printed = Json::parse(printedRecord(report.toJson()));
  EXPECT_EQ(printed["later"], 3);
  // Once there is a delivery, its six flags are all printed, the false ones too.
  EXPECT_EQ(printed["delivery"],
            Json::parse(R"({"banners":true,"lock_screen":false,)"
                        R"("notification_center":false,"provisional":true,)"
                        R"("scheduled_delivery":false,"sounds":false})"));
  EXPECT_EQ(printed["test"], Json::parse(R"({"fire":"2025-03-09T14:30:06Z",)"
                                         R"("state":"delivered"})"));
  // fire, id, kind and sound: a summary has no task_id key at all, not even a null one.
  EXPECT_EQ(printed["upcoming"][0].size(), 4u);
  // Searches the raw text, because a parser reads an escaped slash and a plain one as the same
  // value and would hide the difference.
  EXPECT_NE(printedRecord(report.toJson()).find(R"("summary_time":"08/00")"),
            std::string::npos);

  // A run of capitals is one word, and its last capital starts the next word if small letters
  // follow: myURLValue splits into my, url and value.
  EXPECT_EQ(snakeCaseKey("taskID"), "task_id");
  EXPECT_EQ(snakeCaseKey("canEnable"), "can_enable");
  EXPECT_EQ(snakeCaseKey("intervalSeconds"), "interval_seconds");
  EXPECT_EQ(snakeCaseKey("myURLValue"), "my_url_value");
  EXPECT_EQ(snakeCaseKey("plain"), "plain");
}

TEST(ReminderReport, TheTestReceiptPrefersThePendingNotification) {
  const std::string mine = testIdentifier(kNamespace);
  EXPECT_EQ(mine, "orvanta.check.0123456789abcdef01234567");
  // The first entry belongs to another namespace and fires earliest, so choosing by time or
  // position alone would give the wrong answer. Of the two that match, the first in the list is
  // expected.
  const std::vector<ReminderAlert> pending = {
      {.id = "orvanta.check.ffffffffffffffffffffffff",
       .fire = utc(2025, 1, 1, 0, 0)},
      {.id = mine, .fire = utc(2025, 1, 2, 0, 0)},
      {.id = mine, .fire = utc(2025, 1, 3, 0, 0)}};
  const std::vector<ReminderAlert> delivered = {
      {.id = mine, .fire = utc(2025, 1, 4, 0, 0)}};
  EXPECT_EQ(
      testReceipt(kNamespace, pending, delivered),
      (ReminderTestReceipt{.state = ReminderTestReceipt::State::kScheduled,
                           .fire = utc(2025, 1, 2, 0, 0)}));
  // The delivered list counts only when no pending entry matches.
  EXPECT_EQ(
      testReceipt(kNamespace, {}, delivered),
      (ReminderTestReceipt{.state = ReminderTestReceipt::State::kDelivered,
                           .fire = utc(2025, 1, 4, 0, 0)}));
  // Only the entry of the other namespace is left, so there is no receipt.
  EXPECT_EQ(testReceipt(kNamespace, std::span(pending).first(1), {}),
            std::nullopt);
}

}  // namespace
}  // namespace orvanta::reminders

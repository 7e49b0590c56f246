/*
 * Exercises the date field, calendar picker, label field, destination picker and form rules
 * without a network or real time. Each fixture keeps the draft value as a plain member and hands
 * the control callbacks that read and write it, so a test can check the control's answer and what
 * it stored. Date tests queue a fake reply, change the text, advance the fake clock past the
 * typing pause and then wait for the event loop to deliver a preview or an error. The form rule
 * tests are plain tables, since those functions depend only on their arguments.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/json.h"
#include "editor/date_field.h"
#include "editor/destination.h"
#include "editor/form_rules.h"
#include "editor/labels.h"
#include "engine/backend_error.h"
#include "engine/day_keys.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"

namespace orvanta::editor {
namespace {

using Json = nlohmann::json;
using orvanta::testing::FakeTransport;
using orvanta::testing::okReply;
using orvanta::testing::waitUntil;

// Builds the request as the fake transport records it. The version prefix belongs here because the
// field's own parsePath() returns the path without it.
Json get(const std::string& path) {
  return {{"path", "/api/v1" + path}, {"method", "GET"}};
}

// Holds everything a field refers to. Fields are locals of the test body, so they are destroyed
// before the members their callbacks write to.
class DateFieldTest : public ::testing::Test {
 protected:
  // The default locale is process-wide. Fixing it to English keeps the wording the tests compare
  // independent of the machine's settings.
  DateFieldTest() { QLocale::setDefault(QLocale(QLocale::English)); }

  // Builds a field over the shared draft. Two fields made in one test therefore read and write the
  // same text, which the picker tests rely on.
  std::unique_ptr<EditorDateField> make(bool deadline = false) {
    auto field = std::make_unique<EditorDateField>(
        deadline,
        EditorDateField::Binding{
            [this] { return QString::fromStdString(draft); },
            [this](const QString& text) { draft = text.toStdString(); }},
        [this](const std::optional<std::string>& day) {
          resolved = day;
          ++resolvedCalls;
        },
        [](std::string_view key, std::string_view today) -> std::string {
          // Stands in for the relative day names. Only two keys get a word, so any other day reads
          // "day ..." and an unexpected one is obvious in a failure.
          if (key == today) return "Today";
          if (key == "2026-03-06") return "Tomorrow";
          return "day " + std::string(key);
        },
        transport, clock);
    // Today is fixed a day before the replies' 2026-03-06, which is what makes "Tomorrow" the
    // expected button text.
    field->setToday(QStringLiteral("2026-03-05"));
    return field;
  }

  // Moves fake time, then gives the event loop one turn, so work that fell due can run before the
  // next assertion. Replies may need further turns, hence the waitUntil() calls after it.
  void pass(absl::Duration duration) {
    clock.advance(duration);
    QCoreApplication::processEvents();
  }

  std::string draft;
  std::optional<std::string> resolved;
  int resolvedCalls = 0;
  FakeTransport transport;
  core::FakeClock clock;
};

// Each key must restart the pause. The keys come 100 ms apart, so a pause counted from the first
// one would end at 180 ms, while "to" is still the text, and send a request too early.
TEST_F(DateFieldTest, TypingSendsOneRequestAPauseAfterTheLastKey) {
  const auto field = make();
  field->setActive(true);
  for (const char* text : {"t", "to", "tom"}) {
    field->setText(QString::fromUtf8(text));
    pass(absl::Milliseconds(100));
  }
  EXPECT_TRUE(transport.requests().empty());
  // Until a preview arrives the button repeats the raw text.
  EXPECT_EQ(field->buttonValue(), "tom");
  // The reply is queued before the pause ends, because the request goes out as soon as the clock
  // reaches it.
  transport.reply(okReply({{"input", "tom"},
                           {"date", "2026-03-06"},
                           {"time", nullptr},
                           {"human", "Fri, Mar 6"}}));
  // 100 ms have already passed since "tom", so 79 more makes 179 and must send nothing. The next
  // millisecond reaches 180 and sends the single request.
  pass(absl::Milliseconds(79));
  EXPECT_TRUE(transport.requests().empty());
  pass(absl::Milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return field->preview().has_value(); }));
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.sent(0), get("/dates/parse?input=tom"));
  EXPECT_EQ(field->buttonValue(), "Tomorrow");
  EXPECT_EQ(resolved, "2026-03-06");
  EXPECT_EQ(field->error(), std::nullopt);
  EXPECT_EQ(field->helpText(), "Start · Tomorrow (Ctrl+D)");

  // A time shows the engine's wording; the deadline's shortcut has Shift.
  transport.reply(okReply({{"date", "2026-03-06"},
                           {"time", {{"local", "16:00"}, {"fold", 0}}},
                           {"human", "Fri, Mar 6 at 4:00 PM"}}));
  field->setText(QStringLiteral("tomorrow 4pm"));
  // The old day is withdrawn as soon as the text changes, not when the new answer comes, so nobody
  // acts on a day that belongs to earlier text.
  EXPECT_EQ(resolved, std::nullopt);
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return resolved.has_value(); }));
  EXPECT_EQ(field->buttonValue(), "Fri, Mar 6 at 4:00 PM");

  // Clearing empties everything at once and sends nothing.
  field->setText(QString());
  EXPECT_EQ(field->preview(), std::nullopt);
  EXPECT_EQ(resolved, std::nullopt);
  EXPECT_EQ(field->buttonValue(), "");
  // No sleeper left on the clock means no pause is still running that could send a request later.
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(make(true)->helpText(), "Deadline (Shift+Ctrl+D)");
}

// Text of spaces counts as empty for the engine, yet the button and the draft keep it as typed.
TEST_F(DateFieldTest, BlankTextSendsNothing) {
  const auto field = make();
  field->setActive(true);
  field->setText(QStringLiteral("   "));
  pass(absl::Seconds(1));
  EXPECT_TRUE(transport.requests().empty());
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(field->error(), std::nullopt);
  EXPECT_EQ(resolved, std::nullopt);
  EXPECT_EQ(field->buttonValue(), "   ");
  EXPECT_EQ(field->parsePath(), "/dates/parse?input=");
  // Written straight to the draft, past setText(), to show that the path is built from the current
  // draft. The ends are trimmed and the plus is escaped, since a bare plus in a query is commonly
  // read as a space.
  draft = " a+b \n";
  EXPECT_EQ(field->parsePath(), "/dates/parse?input=a%2Bb");
}

TEST_F(DateFieldTest, LateAnswersAreDroppedAndFailuresShownUntilTheNextChange) {
  const auto field = make();
  field->setActive(true);
  // The text changes while the engine reads "fri"; the later text is never
  // answered.
  transport.respond([&](const QByteArray&) {
    field->setText(QStringLiteral("friday"));
    return okReply({{"input", "fri"}, {"date", "2026-03-06"}});
  });
  field->setText(QStringLiteral("fri"));
  pass(absl::Milliseconds(180));
  // The draft turns to "friday" only once the handler has run, so this waits for the first request
  // to be under way.
  ASSERT_TRUE(waitUntil([&] { return draft == "friday"; }));
  // Removed before the clock moves again. Left in place, it would answer the request for "friday"
  // too and set the text once more.
  transport.respond(nullptr);
  // Gives the outdated answer ample turns to arrive. The clock stands still meanwhile, so the
  // pause for "friday" cannot end and the request count stays at one.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(field->preview(), std::nullopt);
  EXPECT_EQ(field->error(), std::nullopt);
  EXPECT_EQ(resolved, std::nullopt);
  EXPECT_EQ(field->buttonValue(), "friday");
  // Queued for the "friday" request, which goes out when the clock moves on by 180 ms.
  transport.fail(engine::BackendError(
      QStringLiteral("Orvanta lost its connection to Zorvil."), 503));
  EXPECT_EQ(field->preview(), std::nullopt);
  EXPECT_EQ(resolved, std::nullopt);
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return field->error().has_value(); }));
  EXPECT_EQ(field->error(), "Orvanta lost its connection to Zorvil.");
  EXPECT_EQ(field->buttonValue(), "friday");
  // An error takes the place of the usual help text, while the button goes on showing what was
  // typed.
  EXPECT_EQ(field->helpText(), "Orvanta lost its connection to Zorvil.");

  // The next change clears it before its own request.
  field->setText(QStringLiteral("friday 9"));
  EXPECT_EQ(field->error(), std::nullopt);

  // The engine's refusal is an ordinary answer: its error, no day.
  transport.reply(okReply({{"input", "friday 9"}, {"error", "No date"}}));
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return field->error().has_value(); }));
  EXPECT_EQ(field->error(), "No date");
  EXPECT_EQ(field->buttonValue(), "friday 9");
  EXPECT_EQ(resolved, std::nullopt);

  // A field destroyed with a request in flight drops the reply.
  auto other = make();
  other->setActive(true);
  transport.reply(okReply({{"date", "2026-03-09"}}));
  other->setText(QStringLiteral("mon"));
  pass(absl::Milliseconds(180));
  // Destroyed after the pause has ended but before the reply is awaited. The turns that follow
  // would expose a callback that still used the field.
  other.reset();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(draft, "mon");
}

// Feeds the decoder altered replies. Each must end in a preview or an error; one that ended in
// neither would leave the wait below unsatisfied and stop the test.
TEST_F(DateFieldTest, DamagedRepliesAreDecodedOrRefused) {
  // A fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 random(74);
  const Json sound = {
      {"input", "tom"},
      {"date", "2026-03-06"},
      {"time",
       {{"local", "02:30"}, {"timezone", "Europe/Berlin"}, {"fold", 1}}},
      {"human", "Mon, Mar 30 at 2:30 AM"},
      {"error", nullptr}};
  // Replacement values that have the wrong type or the right shape with an impossible content,
  // such as month 99 or hour 25.
  const std::vector<Json> extras = {"", "9999-99-99",   "25:61",
                                    -1, Json::object(), "\xF0\x9F\x98\x80"};
  const auto field = make();
  field->setActive(true);
  int read = 0;
  for (int i = 0; i < 300; ++i) {
    Json damaged = sound;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < changes; ++j) {
      orvanta::testing::damageJson(damaged, random, extras);
    }
    transport.reply(okReply(damaged));
    // The round number makes each text new, so each round clears the previous result and asks
    // again. Without that the wait could be met by the last round's preview.
    field->setText(QStringLiteral("tom %1").arg(i));
    pass(absl::Milliseconds(180));
    ASSERT_TRUE(waitUntil([&] {
      return field->preview().has_value() || field->error().has_value();
    }));
    // The wait guarantees a preview or an error, so this counts the rounds that gave a preview.
    // The check after the loop keeps the test from passing when every reply is refused.
    if (!field->error() || field->preview()) ++read;
    // Whatever came, the button and the picker can be drawn from it.
    (void)field->buttonValue();
    // Built afresh each round so that its constructor also has to take in the damaged reading.
    EditorCalendarPicker picker(*field, clock, {});
    (void)picker.selectedDate();
    (void)picker.status();
    (void)picker.zoneLabel();
  }
  EXPECT_GT(read, 0);
}

// Adds a picker to the date fixture. The picker follows the field it is opened on, so tests create
// the field first and let it be destroyed last.
class CalendarPickerTest : public DateFieldTest {
 protected:
  std::unique_ptr<EditorCalendarPicker> open(EditorDateField& field) {
    // The last argument runs when the picker wants to close. All pickers in a test share the one
    // counter.
    return std::make_unique<EditorCalendarPicker>(field, clock,
                                                  [this] { ++dismissed; });
  }
  int dismissed = 0;
};

// The field is left inactive here, so this covers only the text the controls write, in the order
// day, clock, zone, fold.
TEST_F(CalendarPickerTest, ControlsWriteTheText) {
  const auto field = make();
  auto picker = open(*field);
  // With no text to start from, switching the time on takes today and 09:00.
  picker->setHasTime(true);
  EXPECT_EQ(draft, "2026-03-05 09:00");
  // The zone choices go by index: 0 is floating time, 1 is UTC and 2 is the system's zone.
  picker->chooseZone(1);
  EXPECT_EQ(picker->zoneLabel(), "UTC");
  picker->setLaterFold(true);
  EXPECT_EQ(draft, "2026-03-05 09:00 UTC fold=later");
  // The fold is kept apart from the zone, so going back to floating time drops "UTC" but not
  // "fold=later".
  picker->chooseZone(0);
  EXPECT_EQ(draft, "2026-03-05 09:00 fold=later");
  EXPECT_EQ(picker->zoneLabel(), "Floating time");
  picker->chooseZone(2);
  EXPECT_EQ(draft, "2026-03-05 09:00 " +
                       QTimeZone::systemTimeZoneId().toStdString() +
                       " fold=later");
  // Only the day of this value counts. Its 13:00 is ignored and the text keeps 09:00.
  picker->pickDay(*engine::dateFromDayKey("2026-04-01", "13:00"));
  EXPECT_EQ(draft, "2026-04-01 09:00 " +
                       QTimeZone::systemTimeZoneId().toStdString() +
                       " fold=later");
  // Unlike pickDay(), this takes both parts: the day moves from April 1 to April 2 along with the
  // clock.
  picker->setClock(*engine::dateFromDayKey("2026-04-02", "17:45"));
  EXPECT_EQ(picker->clock()->local, "17:45");
  picker->setZone(std::nullopt);
  picker->setLaterFold(false);
  EXPECT_EQ(draft, "2026-04-02 17:45");
  picker->setHasTime(false);
  EXPECT_EQ(draft, "2026-04-02");
  // Without a clock the zone choices write the day alone.
  picker->chooseZone(1);
  EXPECT_EQ(draft, "2026-04-02");
  picker->chooseToday();
  EXPECT_EQ(draft, "2026-03-05");

  // Tomorrow must follow the calendar over a year's end, into a leap day in 2028 and past February
  // in 2027, which has none.
  const std::vector<std::pair<QString, std::string>> tomorrows = {
      {QStringLiteral("2026-12-31"), "2027-01-01"},
      {QStringLiteral("2028-02-28"), "2028-02-29"},
      {QStringLiteral("2027-02-28"), "2027-03-01"},
  };
  for (const auto& [today, next] : tomorrows) {
    const auto fresh = make();
    fresh->setToday(today);
    open(*fresh)->chooseTomorrow();
    EXPECT_EQ(draft, next) << today.toStdString();
  }
  // A today that is no day key leaves the text alone.
  field->setToday(QStringLiteral("soon"));
  draft = "x";
  open(*field)->chooseTomorrow();
  EXPECT_EQ(draft, "x");
  // With no usable today and no day in the text, the picker falls back to the clock's present
  // moment.
  EXPECT_EQ(open(*field)->selectedDate(), clock.now());

  EXPECT_TRUE(picker->clearEnabled());
  picker->clearDate();
  EXPECT_EQ(draft, "");
  // The count covers every picker opened so far, so it also shows that choosing today or tomorrow
  // does not close the picker, while clearing does.
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(picker->clearEnabled());
}

TEST_F(CalendarPickerTest, AdoptsTheEngineReadingAndHoldsDoneOnError) {
  const auto field = make();
  field->setActive(true);
  transport.reply(okReply(
      {{"input", "2026-03-30 02:30 Europe/Berlin fold=later"},
       {"date", "2026-03-30"},
       {"time",
        {{"local", "02:30"}, {"timezone", "Europe/Berlin"}, {"fold", 1}}},
       {"human", "Mon, Mar 30 at 2:30 AM"}}));
  field->setText(QStringLiteral("2026-03-30 02:30 Europe/Berlin fold=later"));
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return field->preview().has_value(); }));
  // Opened after the preview arrived, so its day, clock, zone and fold come from the engine's
  // reading.
  auto picker = open(*field);
  EXPECT_EQ(picker->chosenDay(), "2026-03-30");
  ASSERT_TRUE(picker->clock().has_value());
  EXPECT_EQ(picker->clock()->local, "02:30");
  EXPECT_EQ(picker->clock()->fold, 1);
  EXPECT_EQ(picker->zoneLabel(), "Europe/Berlin");
  EXPECT_EQ(picker->selectedDate(),
            *engine::dateFromDayKey("2026-03-30", "02:30"));
  EXPECT_EQ(picker->status(), "Mon, Mar 30 at 2:30 AM");
  EXPECT_FALSE(picker->statusIsError());

  // While a text is read the picker keeps its own state and shows the hint.
  picker->setZone(std::string("UTC"));
  EXPECT_EQ(draft, "2026-03-30 02:30 UTC fold=later");
  EXPECT_EQ(picker->status(), "Try a date, time or time zone.");
  EXPECT_EQ(picker->zoneLabel(), "UTC");

  // The engine's normalised reading replaces the picker's own.
  transport.reply(okReply(
      {{"date", "2026-03-31"}, {"time", {{"local", "03:30"}, {"fold", 0}}}}));
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return field->preview().has_value(); }));
  EXPECT_EQ(picker->chosenDay(), "2026-03-31");
  EXPECT_EQ(picker->zoneLabel(), "Floating time");

  // An unreadable text: the error, Done held, Return keeps it open.
  transport.reply(okReply({{"input", "blah"}, {"error", "Unknown date"}}));
  field->setText(QStringLiteral("blah"));
  pass(absl::Milliseconds(180));
  ASSERT_TRUE(waitUntil([&] { return field->error().has_value(); }));
  EXPECT_FALSE(picker->doneEnabled());
  EXPECT_TRUE(picker->statusIsError());
  EXPECT_EQ(picker->status(), "Unknown date");
  picker->submit();
  EXPECT_EQ(dismissed, 0);
  // Opened on it, the picker shows today at 09:00 UTC.
  auto fresh = open(*field);
  EXPECT_EQ(fresh->clock(), std::nullopt);
  EXPECT_EQ(fresh->selectedDate(),
            *engine::dateFromDayKey("2026-03-05", "09:00"));
  // Emptying the text removes the error, and that alone frees Done. An empty date is a valid
  // choice, so submit() now closes the picker.
  field->setText(QString());
  EXPECT_TRUE(picker->doneEnabled());
  picker->submit();
  EXPECT_EQ(dismissed, 1);
}

// The field's callbacks capture this object's address. A copy would still read and write the
// labels of the original, so build it in place.
struct LabelsFixture {
  EditorDraft::Labels labels;
  EditorLabels field;
  explicit LabelsFixture(bool contexts, EditorDraft::Labels start = {})
      : labels(std::move(start)),
        field(contexts,
              {[this] { return labels; },
               [this](const EditorDraft::Labels& next) { labels = next; }}) {}
};

TEST(LabelsTest, CommitAddAndRemove) {
  using Tokens = std::vector<std::string>;
  struct Case {
    bool contexts;
    Tokens tokens;
    std::string input;
    Tokens after;
  };
  // Pieces are split at commas, trimmed and dropped when blank. Contexts gain "@" only if it is
  // missing, tags stay as typed, and duplicates are matched by exact case: "Urgent" joins
  // "urgent", but a second "a" does not. The input is emptied even if nothing was added.
  const std::vector<Case> commits = {
      {true, {}, "home, @work,, office ", {"@home", "@work", "@office"}},
      {false, {}, "#urgent", {"#urgent"}},
      {false, {"urgent"}, "Urgent", {"urgent", "Urgent"}},
      {false, {"a"}, "a, a", {"a"}},
      {false, {"a"}, " , ", {"a"}},
  };
  for (const Case& c : commits) {
    LabelsFixture f(c.contexts, {c.tokens, c.input});
    f.field.commitInput();
    EXPECT_EQ(f.labels.tokens, c.after) << c.input;
    EXPECT_EQ(f.labels.input, "") << c.input;
  }

  LabelsFixture tags(false);
  tags.field.setInput("x");
  // Adding from the menu first commits the half-typed text, so "x" lands before "y". If both are
  // the same label, as with "z" below, it is stored once.
  tags.field.add("y");
  EXPECT_EQ(tags.labels.tokens, (Tokens{"x", "y"}));
  EXPECT_EQ(tags.labels.input, "");
  tags.field.setInput("z");
  tags.field.add("z");
  EXPECT_EQ(tags.labels.tokens, (Tokens{"x", "y", "z"}));
  tags.field.setInput("half");
  // Removing leaves unfinished input alone, unlike adding.
  tags.field.remove("y");
  EXPECT_EQ(tags.labels.tokens, (Tokens{"x", "z"}));
  EXPECT_EQ(tags.labels.input, "half");

  // Labels already chosen are left out and the rest keep their order.
  EXPECT_EQ(tags.field.menuOptions({"a", "x", "b", "z"}), (Tokens{"a", "b"}));
  EXPECT_TRUE(tags.field.menuOptions({}).empty());
  EXPECT_TRUE(tags.field.menuOptions({"x", "z"}).empty());
  EXPECT_EQ(tags.field.prompt(), "Add a tag");
  EXPECT_EQ(LabelsFixture(true).field.menuHelp(), "Choose a context");
}

TEST(LabelsTest, FlowFrames) {
  struct Case {
    int width;
    std::vector<QSize> sizes;
    std::vector<QRect> frames;
    int height;
  };
  // A width of 0 marks the item that takes what is left of its row. With 300 to fill, 120 and 150
  // plus a gap of 6 end at 276, which leaves too little, so the last item starts a new row at 21 +
  // 5 = 26 and the height is 47. After a single 80 it stays on the row at 86 and gets 214. An item
  // wider than the row is cut to it.
  const std::vector<Case> cases = {
      {300,
       {{120, 21}, {150, 21}, {0, 21}},
       {{0, 0, 120, 21}, {126, 0, 150, 21}, {0, 26, 300, 21}},
       47},
      {200, {{250, 21}, {0, 21}}, {{0, 0, 200, 21}, {0, 26, 200, 21}}, 47},
      {300, {{0, 21}}, {{0, 0, 300, 21}}, 21},
      {300, {{80, 21}, {0, 21}}, {{0, 0, 80, 21}, {86, 0, 214, 21}}, 21},
      {300, {}, {}, 0},
  };
  for (const Case& c : cases) {
    const LabelFlowFrames flow = labelFlowFrames(c.sizes, c.width);
    EXPECT_EQ(flow.frames, c.frames) << c.width << " " << c.sizes.size();
    EXPECT_EQ(flow.height, c.height) << c.width << " " << c.sizes.size();
  }
}

class DestinationTest : public ::testing::Test {
 protected:
  std::unique_ptr<EditorDestination> make(std::optional<std::string> editing) {
    return std::make_unique<EditorDestination>(
        EditorDestination::Binding{
            [this] { return destination; },
            [this](const EditorDestination::Id& id) { destination = id; }},
        std::move(editing), store,
        [this]() -> const engine::LibrarySnapshot& { return library; });
  }

  static engine::Item task(std::string id, std::string title) {
    engine::Item item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.state = "TODO";
    return item;
  }

  static engine::Folder folder(std::string id, std::string title,
                               std::string kind) {
    engine::Folder folder;
    folder.id = std::move(id);
    folder.title = std::move(title);
    folder.kind = std::move(kind);
    return folder;
  }

  std::vector<std::string> titles(const EditorDestination& picker) {
    std::vector<std::string> out;
    for (const auto& row : picker.rows())
      out.push_back(row.title.toStdString());
    return out;
  }

  std::optional<std::string> destination;
  core::MemoryDefaults defaults;
  // Declared after defaults, since members are initialised in that order and the store is built on
  // it.
  EditorDraftStore store{QStringLiteral("Orvanta.editor.v1.lib.new.inbox"),
                         defaults};
  engine::LibrarySnapshot library;
};

TEST_F(DestinationTest, NewTaskInALibraryWithoutFolders) {
  engine::LibrarySnapshot::Members members;
  members.items = {task("t1", "Write report")};
  members.today = "2026-03-05";
  library = engine::LibrarySnapshot::fromMembers(std::move(members));
  const auto picker = make(std::nullopt);
  EXPECT_EQ(picker->title(), "Inbox");
  EXPECT_EQ(picker->symbol(), "tray");
  EXPECT_EQ(picker->accessibleName(), "File under Inbox");
  EXPECT_EQ(EditorDestination::helpText(),
            "File in a list, project or task (Shift+Ctrl+M)");
  picker->setShowing(true);
  // Inbox is offered even though the library has no folders, and it counts as chosen while the
  // destination is unset.
  const auto rows = picker->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Inbox");
  EXPECT_TRUE(picker->isHighlighted(rows[0]));
  EXPECT_TRUE(picker->isChosen(rows[0]));
  EXPECT_FALSE(picker->isChosen(rows[1]));

  picker->setQuery(QStringLiteral("box"));
  EXPECT_EQ(titles(*picker), std::vector<std::string>{"Inbox"});
  picker->setQuery(QStringLiteral("zz"));
  EXPECT_TRUE(picker->rows().empty());
  // True means the key was used up. With no rows there is nowhere to go, so the highlight stays at
  // 0, and submitting leaves the list open.
  EXPECT_TRUE(picker->moveHighlight(1, false));
  EXPECT_EQ(picker->highlight(), 0);
  picker->submit();
  EXPECT_TRUE(picker->showing());

  // Keys: the ends hold, a modifier leaves the key to the field.
  picker->setQuery(QString());
  // Two steps down in a list of two rows stop at index 1 and do not wrap.
  EXPECT_TRUE(picker->moveHighlight(1, false));
  EXPECT_TRUE(picker->moveHighlight(1, false));
  EXPECT_EQ(picker->highlight(), 1);
  EXPECT_FALSE(picker->moveHighlight(-1, true));
  EXPECT_EQ(picker->highlight(), 1);
  // A new query returns the highlight to the first row, as the old index may lie past the end of
  // the shorter list.
  picker->setQuery(QStringLiteral("r"));
  EXPECT_EQ(picker->highlight(), 0);
  EXPECT_TRUE(picker->moveHighlight(-1, false));
  EXPECT_EQ(picker->highlight(), 0);

  // The search text lives in the store until a choice.
  picker->setQuery(QStringLiteral("work"));
  picker->setShowing(false);
  EXPECT_EQ(picker->query(), "work");
  // A second picker on the same store, as when the editor is reopened. It takes over the text but
  // starts at the first row.
  const auto reopened = make(std::nullopt);
  reopened->setShowing(true);
  EXPECT_EQ(reopened->query(), "work");
  EXPECT_EQ(reopened->highlight(), 0);
  reopened->setQuery(QStringLiteral("wri"));
  reopened->submit();
  EXPECT_EQ(destination, "t1");
  EXPECT_FALSE(reopened->showing());
  EXPECT_EQ(store.destinationQuery(), "");
  // The choice removes the stored key instead of saving an empty text.
  EXPECT_EQ(defaults.value(store.key() + ".destinationQuery"), std::nullopt);
  EXPECT_EQ(reopened->title(), "Write report");
  EXPECT_EQ(reopened->symbol(), "arrow.turn.down.right");
}

// Each extra item differs from an open task in one respect, so a wrong row points to the rule that
// let it through. The task being edited is left out as well, as it cannot be filed under itself.
TEST_F(DestinationTest, EditingOffersOnlyOpenPlaces) {
  engine::Item sub = task("s1", "Subtask");
  sub.project = "Home";
  engine::Item done = task("d1", "Done one");
  done.state = "DONE";
  engine::Item cancelled = task("c1", "Dropped one");
  cancelled.state = "CANCELLED";
  engine::Item archived = task("a1", "Archived one");
  archived.archived = true;
  engine::Item chained = task("n1", "Chained one");
  chained.chain = engine::Chain{};
  engine::LibrarySnapshot::Members members;
  members.items = {
      task("T", "The task"), sub, done, cancelled, archived, chained};
  members.folders = {
      folder("f0", "Projects", "projects_root"), folder("f1", "Inbox", "inbox"),
      folder("f2", "Work", "project"), folder("f3", "Old", "project")};
  // The last folder is "Old". A finished project drops out just as the projects root does, leaving
  // two folders and one task.
  members.folders.back().state = "DONE";
  members.today = "2026-03-05";
  library = engine::LibrarySnapshot::fromMembers(std::move(members));
  destination = "f2";
  const auto picker = make("T");
  EXPECT_EQ(picker->title(), "Work");
  EXPECT_EQ(picker->symbol(), "folder");
  const auto rows = picker->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (EditorDestination::Row{"f1", "tray", "Inbox",
                                             std::nullopt, true}));
  EXPECT_EQ(rows[1].id, "f2");
  EXPECT_TRUE(picker->isChosen(rows[1]));
  EXPECT_EQ(rows[2], (EditorDestination::Row{"s1", "arrow.turn.down.right",
                                             "Subtask", "Home", false}));
  // Case and diacritics do not count.
  for (const char* query : {"WORK", "wörk"}) {
    picker->setQuery(QString::fromUtf8(query));
    EXPECT_EQ(titles(*picker), std::vector<std::string>{"Work"}) << query;
  }
  // Used as typed: a space is part of the query.
  picker->setQuery(QStringLiteral(" Work"));
  EXPECT_TRUE(picker->rows().empty());

  // The button has a looser rule than the list: a finished task is not offered, yet a task already
  // filed there still shows its name. Archived and unknown ids get the prompt instead.
  const std::vector<std::tuple<std::optional<std::string>, QString, QString>>
      buttons = {{"f1", "Inbox", "tray"},
                 {"a1", "Choose a destination", "folder"},
                 {"gone", "Choose a destination", "folder"},
                 {"d1", "Done one", "arrow.turn.down.right"}};
  for (const auto& [id, title, symbol] : buttons) {
    destination = id;
    EXPECT_EQ(picker->title(), title) << *id;
    EXPECT_EQ(picker->symbol(), symbol) << *id;
  }
}

engine::Item formTask(std::string state) {
  engine::Item item;
  item.id = "0000000a";
  item.state = std::move(state);
  item.revision = "v1.a";
  return item;
}

std::vector<std::string> labelsOf(const std::vector<StateOption>& options) {
  std::vector<std::string> labels;
  for (const StateOption& option : options) labels.push_back(option.label);
  return labels;
}

TEST(FormRulesTest, StateMenuPerTask) {
  const std::vector<std::string> open{"Inbox", "To Do", "Next", "Waiting"};
  const engine::Item todo = formTask("TODO");
  const engine::Item done = formTask("DONE");
  const engine::Item cancelled = formTask("CANCELLED");
  const engine::Item proposal = formTask("PROPOSED");
  // A null item stands for a new task, the only case that offers Automatic.
  EXPECT_EQ(labelsOf(stateOptions(nullptr)),
            (std::vector<std::string>{"Automatic", "Inbox", "To Do", "Next",
                                      "Waiting", "Proposed"}));
  EXPECT_EQ(stateOptions(nullptr).front(), (StateOption{"Automatic", ""}));
  EXPECT_EQ(labelsOf(stateOptions(&todo)), open);
  auto withDone = open;
  withDone.push_back("Done");
  EXPECT_EQ(labelsOf(stateOptions(&done)), withDone);
  EXPECT_EQ(stateOptions(&cancelled).back(),
            (StateOption{"Cancelled", "CANCELLED"}));
  auto withProposed = open;
  withProposed.push_back("Proposed");
  EXPECT_EQ(labelsOf(stateOptions(&proposal)), withProposed);

  EXPECT_TRUE(stateMenuEnabled(nullptr));
  EXPECT_TRUE(stateMenuEnabled(&todo));
  EXPECT_FALSE(stateMenuEnabled(&proposal));
  EXPECT_EQ(stateHelp(&proposal),
            "Approve or reject this proposal from the Inbox.");
  EXPECT_EQ(stateHelp(&todo),
            "Automatic uses the default state for the dates you enter.");
  for (const auto& [state, label] :
       std::vector<std::pair<std::string, std::string>>{
           {"", "Automatic"},
           {"TODO", "To Do"},
           {"NEXT", "Next"},
           {"WAITING", "Waiting"},
           {"some thing", "Some Thing"}}) {
    EXPECT_EQ(stateLabel(state), label) << state;
  }
}

TEST(FormRulesTest, PriorityTexts) {
  EXPECT_EQ(priorityLabel("B"), "Priority B");
  EXPECT_EQ(priorityAccessibleValue("B"), "B");
  EXPECT_EQ(priorityLabel(""), "Priority");
  EXPECT_EQ(priorityAccessibleValue(""), "None");
  std::vector<std::string> choices;
  for (const std::string& value : priorityValues()) {
    choices.push_back(priorityChoiceLabel(value));
  }
  EXPECT_EQ(choices, (std::vector<std::string>{"No Priority", "Priority A",
                                               "Priority B", "Priority C"}));
}

TEST(FormRulesTest, ControlsShownPerKindOfTask) {
  engine::Item waitingStep = formTask("TODO");
  waitingStep.chain = engine::Chain{"0000000b", 0, false, std::nullopt};
  // Copied before the flag is set, so the two steps differ only in being active.
  engine::Item activeStep = waitingStep;
  activeStep.chain->active = true;
  engine::Item inFlow = formTask("TODO");
  inFlow.flow = engine::TaskFlow{};
  engine::Item weather = formTask("TODO");
  weather.weatherHold = engine::FlowWeather{"2950159", "rain"};
  const engine::Item proposal = formTask("PROPOSED");
  const engine::Item todo = formTask("TODO");

  EditorDraft anchored;
  anchored.scheduled = " tomorrow ";
  anchored.deadline = "friday";
  anchored.recurrence = "every week";
  EditorDraft plain;
  EditorDraft proposedDraft;
  proposedDraft.state = "PROPOSED";
  EditorDraft proposedWithRule = proposedDraft;
  proposedWithRule.recurrence = "daily";
  EditorDraft never = anchored;
  // The odd case and spaces check that the rule is trimmed and compared without regard to case
  // before it counts as a repeat.
  never.recurrence = "  NEVER ";

  struct Case {
    const char* name;
    const engine::Item* original;
    const EditorDraft* draft;
    FormControls shown;
  };
  // The controls of an existing, ordinary task. Values are listed by position, so the order of the
  // members in FormControls matters here.
  const FormControls all{true,         true,  true, true,
                         std::nullopt, false, true, false};
  // Works on its own copy of the base case, so each row states only how it departs from an
  // ordinary task.
  auto with = [all](auto change) {
    FormControls shown = all;
    change(shown);
    return shown;
  };
  const std::vector<Case> cases{
      {"new task", nullptr, &plain,
       with([](FormControls& c) { c.hostContext = true; })},
      {"existing", &todo, &plain, all},
      {"anchor applies", &todo, &anchored,
       with([](FormControls& c) { c.repeatFrom = true; })},
      {"never is no repeat", &todo, &never, all},
      {"waiting step",
       &waitingStep,
       &anchored,
       {false, false, false, false, "Waiting for previous step", false, false,
        false}},
      {"active step",
       &activeStep,
       &plain,
       {true, false, false, false, "Active step", false, false, false}},
      {"flow", &inFlow, &anchored,
       with([](FormControls& c) { c.repeat = false; })},
      {"weather", &weather, &anchored, with([](FormControls& c) {
         c.repeat = false;
         c.options = false;
       })},
      {"proposal without a rule", &proposal, &proposedDraft,
       with([](FormControls& c) { c.repeat = false; })},
      {"proposal keeps its rule", &proposal, &proposedWithRule, all},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formControls(c.original, *c.draft), c.shown) << c.name;
  }
}

TEST(FormRulesTest, AnchorDays) {
  const std::optional<std::string> start = "2026-03-05";
  const std::optional<std::string> deadline = "2026-03-09";
  const std::optional<std::string> none;
  EditorDraft fromStart;
  fromStart.recurAnchor = "scheduled";
  // The anchor is left unset, which counts as repeating from the deadline. Either preference falls
  // back to the other day when its own is missing.
  const EditorDraft fromDeadline;
  EXPECT_EQ(repeatAnchorDay(fromStart, start, deadline), start);
  EXPECT_EQ(repeatAnchorDay(fromStart, none, deadline), deadline);
  EXPECT_EQ(repeatAnchorDay(fromDeadline, start, deadline), deadline);
  EXPECT_EQ(repeatAnchorDay(fromDeadline, start, none), start);
  EXPECT_EQ(repeatAnchorDay(fromDeadline, none, none), none);
  EXPECT_EQ(leadAnchorDay(start, deadline), deadline);
  EXPECT_EQ(leadAnchorDay(start, none), start);
  EXPECT_EQ(leadAnchorDay(none, none), none);
}

}  // namespace
}  // namespace orvanta::editor

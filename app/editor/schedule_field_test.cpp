/*
 * Drives EditorScheduleField with a fake clock and a fake transport, so that pauses end and
 * replies arrive only when a test lets them. The fixture binds each field to a plain string that
 * stands for the draft. The usual order is to queue a reply, move the clock past the pause, wait
 * until an answer or a failure appears and then compare what the field shows. The tests at the end
 * take the help text and the decoding of answers on their own, the last one with randomly damaged
 * JSON.
 */
#include "editor/schedule_field.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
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

// The request as the transport records it. The field's own path has no "/api/v1"; it is in front
// by the time the request is sent.
Json get(const std::string& path) {
  return {{"path", "/api/v1" + path}, {"method", "GET"}};
}

class ScheduleFieldTest : public ::testing::Test {
 protected:
  // Sets the default locale for the whole process, so that text formatted through it does not
  // follow the machine's language.
  ScheduleFieldTest() { QLocale::setDefault(QLocale(QLocale::English)); }

  // The field keeps references to the fixture's transport and clock, and its binding captures the
  // fixture, so it must not outlive the test.
  std::unique_ptr<EditorScheduleField> make(bool repeating) {
    auto field = std::make_unique<EditorScheduleField>(
        repeating,
        EditorScheduleField::Binding{
            [this] { return QString::fromStdString(draft); },
            [this](const QString& text) { draft = text.toStdString(); }},
        transport, clock);
    // With today in 2026, days of that year are expected without a year, such as "Mar 16".
    field->setToday(QStringLiteral("2026-03-02"));
    return field;
  }

  // Lets the pause end and the request go out.
  void pass(absl::Duration duration) {
    clock.advance(duration);
    QCoreApplication::processEvents();
  }

  // Tests also write this directly. The field then notices nothing until a later call makes it
  // build its path again.
  std::string draft;
  FakeTransport transport;
  core::FakeClock clock;
};

TEST_F(ScheduleFieldTest, TypingSendsOneRequestAPauseAfterTheLastKey) {
  const auto field = make(true);
  field->setAnchor(QStringLiteral("2026-03-02"));
  field->setActive(true);
  const QString typed = QStringLiteral("every 2 weeks");
  // The 13 keys come 100 ms apart, inside the 220 ms pause. A trailing space leaves the trimmed
  // path as it was, so the run of "every" waits on through "every ", 200 ms in all, which is still
  // too short to send anything.
  for (qsizetype keys = 1; keys <= typed.size(); ++keys) {
    field->setText(typed.left(keys));
    pass(absl::Milliseconds(100));
  }
  EXPECT_EQ(draft, "every 2 weeks");
  EXPECT_TRUE(transport.requests().empty());
  transport.reply(
      okReply({{"input", "every 2 weeks"},
               {"human", "every 2 weeks"},
               {"next", {"2026-03-16", "2026-03-30", "2026-04-13"}}}));
  // The loop already used 100 ms of the last pause, so this brings it to 219 ms, and the next
  // single millisecond completes the 220.
  pass(absl::Milliseconds(119));
  EXPECT_TRUE(transport.requests().empty());
  pass(absl::Milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return field->answer().has_value(); }));
  ASSERT_EQ(transport.requests().size(), 1u);
  EXPECT_EQ(transport.sent(0),
            get("/recurrence/explain?input=every%202%20weeks&anchor=2026-03-02"
                "&count=3"));
  EXPECT_EQ(field->value(), "Every 2 weeks");
  EXPECT_EQ(field->previewText(),
            "Every 2 weeks\nNext · Mar 16 · Mar 30 · Apr 13");
  EXPECT_EQ(field->helpText(), "Repeat · Every 2 weeks (Ctrl+R)");
  EXPECT_EQ(field->error(), std::nullopt);

  // The same days seen from the year before carry their year.
  field->setToday(QStringLiteral("2025-12-30"));
  EXPECT_EQ(field->previewText(),
            "Every 2 weeks\nNext · Mar 16, 2026 · Mar 30, 2026 · Apr 13, 2026");

  // A new anchor asks again, and clears the reading at once.
  field->setAnchor(QStringLiteral("2026-03-09"));
  EXPECT_EQ(field->answer(), std::nullopt);
  // Without an answer the button falls back to the text as typed, so the capital is gone too.
  EXPECT_EQ(field->value(), "every 2 weeks");
  // The reply has to be queued before the clock moves, because the request goes out as soon as the
  // pause ends.
  transport.reply(okReply({{"input", "every 2 weeks"}}));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(waitUntil([&] { return field->answer().has_value(); }));
  EXPECT_EQ(transport.sent(1),
            get("/recurrence/explain?input=every%202%20weeks&anchor=2026-03-09"
                "&count=3"));
}

TEST_F(ScheduleFieldTest, PathsTrimTheTextAndWriteThePlus) {
  const auto field = make(true);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".+1w", "/recurrence/explain?input=.%2B1w&count=3"},
      {"  2w:mon,thu \n", "/recurrence/explain?input=2w:mon,thu&count=3"},
      {"", "/recurrence/explain?input=&count=3"},
  };
  // The field is not active, so writing the draft directly starts no run; only the path is built.
  for (const auto& [text, path] : cases) {
    draft = text;
    EXPECT_EQ(field->explanationPath().toStdString(), path) << text;
  }
  const auto lead = make(false);
  draft = "3 days";
  // A lead time path carries the anchor but no count, unlike the recurrence paths above.
  lead->setAnchor(QStringLiteral("2026-03-02"));
  EXPECT_EQ(lead->explanationPath(),
            "/lead/explain?input=3%20days&anchor=2026-03-02");

  // The plus reaches the engine as %2B.
  field->setActive(true);
  // The draft still holds "3 days" from the lead case, so activation began a run for it. This
  // change cancels that run within its pause, which makes the first request sent the one for
  // ".+1w".
  field->setText(QStringLiteral(".+1w"));
  transport.reply(okReply({{"input", ".+1w"}, {"canonical", ".+1w"}}));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(waitUntil([&] { return field->answer().has_value(); }));
  EXPECT_EQ(transport.sent(0), get("/recurrence/explain?input=.%2B1w&count=3"));
}

TEST_F(ScheduleFieldTest, BlankTextAsksNothingAndShowsThePlaceholder) {
  for (const bool repeating : {true, false}) {
    const auto field = make(repeating);
    field->setActive(true);
    // In the first round the draft goes from empty to blank, which leaves the path unchanged. In
    // the second it is already blank, so setText returns at once.
    field->setText(QStringLiteral("   "));
    pass(absl::Seconds(1));
    EXPECT_TRUE(transport.requests().empty());
    // No sleeper shows that the run ended before its pause, not merely that no request has gone
    // out yet.
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(draft, "   ");
    EXPECT_EQ(field->value(), "");
    EXPECT_EQ(field->previewText(), std::nullopt);
    EXPECT_EQ(field->placeholder(), repeating ? "Never" : "None");
  }
}

TEST_F(ScheduleFieldTest, ErrorsAndFailuresAndLateAnswers) {
  const auto field = make(true);
  field->setActive(true);
  field->setText(QStringLiteral("x"));
  transport.reply(okReply({{"error", "x"}}));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(waitUntil([&] { return field->answer().has_value(); }));
  EXPECT_EQ(field->error(), "x");
  EXPECT_EQ(field->helpText(), "x");
  // The answer has an error but no wording, so the button keeps the typed text.
  EXPECT_EQ(field->value(), "x");

  // A failed request wins over the answer's error.
  field->setText(QStringLiteral("y"));
  // Changing the text clears the old error at once, before the new request is made.
  EXPECT_EQ(field->error(), std::nullopt);
  transport.fail(engine::BackendError(QStringLiteral("Invalid anchor"), 422));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(waitUntil([&] { return field->failure().has_value(); }));
  EXPECT_EQ(field->error(), "Invalid anchor");

  // An undecodable answer is a failure too.
  field->setText(QStringLiteral("z"));
  // A string where a list of days belongs makes the decoding throw, and the run stores that as its
  // failure.
  transport.reply(okReply({{"next", "2026-03-16"}}));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(waitUntil([&] { return field->failure().has_value(); }));
  EXPECT_FALSE(field->answer().has_value());

  // An answer that comes after the text changed is dropped, and so is a
  // failure; the run of the new text still answers.
  const std::size_t before = transport.requests().size();
  field->setText(QStringLiteral("every day"));
  transport.reply(okReply({{"input", "every day"}, {"human", "old"}}));
  // The clock moves without pass, since running the event loop here could deliver the reply before
  // the text changes.
  clock.advance(absl::Milliseconds(220));
  ASSERT_EQ(transport.requests().size(), before + 1);  // not yet answered
  field->setText(QStringLiteral("daily"));
  // Several rounds of the event loop give the late reply every chance to arrive and be dropped.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(field->answer().has_value());
  EXPECT_FALSE(field->failure().has_value());
  transport.reply(okReply({{"input", "daily"}, {"human", "every day"}}));
  pass(absl::Milliseconds(220));
  ASSERT_TRUE(waitUntil([&] { return field->answer().has_value(); }));
  EXPECT_EQ(field->answer()->human, "every day");
  EXPECT_EQ(field->value(), "Every day");
  // The preview shows the wording as the engine sent it, while the button above adds the capital.
  EXPECT_EQ(field->previewText(), "every day");

  // Off screen: the run is cancelled and nothing more is asked.
  field->setText(QStringLiteral("weekly"));
  field->setActive(false);
  pass(absl::Seconds(1));
  // The two further requests are those for "every day" and "daily". The run for "weekly" was
  // cancelled during its pause and never sent one.
  EXPECT_EQ(transport.requests().size(), before + 2);
}

TEST_F(ScheduleFieldTest, ADestroyedFieldDropsItsReply) {
  auto field = make(false);
  field->setActive(true);
  field->setText(QStringLiteral("3d"));
  transport.reply(okReply({{"input", "3d"}, {"human", "3 days"}}));
  pass(absl::Milliseconds(220));
  ASSERT_EQ(transport.requests().size(), 1u);
  field.reset();
  // There is no field left to compare. The test holds if the loop can run on without the suspended
  // run touching the destroyed field.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST_F(ScheduleFieldTest, PreviewsAndCanonicalForms) {
  const auto field = make(false);
  // Trimmed to "3d", so a canonical form is expected only for the answer whose input is exactly
  // "3d".
  draft = " 3d ";
  struct Case {
    Json answer;
    std::optional<QString> preview;
    std::optional<QString> canonical;
  };
  // The opening day wins over the wording and carries its year, because today is in 2026. An empty
  // list of days falls back to the wording, "soon" passes through as it is although it is no day,
  // and an empty object is still an answer, with nothing to show.
  const std::vector<Case> cases = {
      {{{"input", "3d"},
        {"canonical", "3d"},
        {"human", "3 days"},
        {"opens", "2024-03-07"}},
       QStringLiteral("Visible Mar 7, 2024"),
       QStringLiteral("3d")},
      {{{"input", "3 d"}, {"canonical", "3d"}, {"human", "3 days"}},
       QStringLiteral("3 days"),
       std::nullopt},
      {{{"human", "every day"}, {"next", Json::array()}},
       QStringLiteral("every day"),
       std::nullopt},
      {{{"next", {"2026-03-03"}}},
       QStringLiteral("Next · Mar 3"),
       std::nullopt},
      {{{"next", {"soon"}}, {"human", "ça"}},
       QStringLiteral("Ça\nNext · soon"),
       std::nullopt},
      {Json::object(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    transport.reply(okReply(c.answer));
    // The draft is the same in each round, so this relies on activation starting a run even for an
    // unchanged path. That run clears the previous answer first, so the wait below cannot be met
    // by the old one.
    field->setActive(true);
    pass(absl::Milliseconds(220));
    ASSERT_TRUE(waitUntil([&] { return field->answer().has_value(); }));
    EXPECT_EQ(field->previewText(), c.preview) << c.answer.dump();
    EXPECT_EQ(field->canonical(), c.canonical) << c.answer.dump();
    // Needed for the next round, since setActive returns early when the value does not change.
    field->setActive(false);
  }
}

TEST(ScheduleHelpText, NamesTheKeysPressedHere) {
  EXPECT_EQ(scheduleHelpText("Lead time", "", std::nullopt, {QChar('l')}),
            "Lead time (Ctrl+L)");
  EXPECT_EQ(
      scheduleHelpText("Deadline", "Fri", std::nullopt, {QChar('d'), true}),
      "Deadline · Fri (Shift+Ctrl+D)");
  // An error replaces the whole text, the name and the shortcut included.
  EXPECT_EQ(
      scheduleHelpText("Repeat", "x", QStringLiteral("bad"), {QChar('r')}),
      "bad");
}

TEST(ScheduleAnswer, ReadsStrictlyWithNullAsAbsent) {
  // The last two members are unknown to the answer, so their odd kinds must not matter.
  const Json full = {{"input", "a"},           {"canonical", "b"},
                     {"human", "c"},           {"error", "d"},
                     {"next", {"2026-01-01"}}, {"opens", "2026-01-02"},
                     {"extra", {1, 2}},        {"nextDate", 3}};
  EXPECT_EQ(
      core::decodeJson<ScheduleAnswer>(full),
      (ScheduleAnswer{"a", "b", "c", "d",
                      std::vector<std::string>{"2026-01-01"}, "2026-01-02"}));
  Json nulls = full;
  for (auto& [key, value] : nulls.items()) value = nullptr;
  EXPECT_EQ(core::decodeJson<ScheduleAnswer>(nulls), ScheduleAnswer{});
  for (const char* key : {"input", "canonical", "human", "error", "opens"}) {
    // Starts from the full answer each time, so that the one wrong member alone can cause the
    // refusal.
    Json wrong = full;
    wrong[key] = 1;
    EXPECT_THROW((void)core::decodeJson<ScheduleAnswer>(wrong),
                 core::DecodingError)
        << key;
  }
  // A bare string, a list with a number and a list with a null. Null counts as absent for a member
  // but not for an element of the list.
  for (const Json& next : {Json("2026-01-01"), Json{1}, Json{nullptr}}) {
    Json wrong = full;
    wrong["next"] = next;
    EXPECT_THROW((void)core::decodeJson<ScheduleAnswer>(wrong),
                 core::DecodingError);
  }
  EXPECT_THROW((void)core::decodeJson<ScheduleAnswer>(Json::array()),
               core::DecodingError);
}

// Damaged answers either decode into an answer whose texts are all shown,
// or are refused with a DecodingError; nothing else.
TEST(ScheduleAnswer, DamagedAnswersAreReadOrRefused) {
  // The fixed seed gives the same sequence of numbers on each run, so a failing round can be
  // reached again.
  std::mt19937 random(80);
  const Json sound = {{"input", "every 2 weeks"},
                      {"canonical", "2w"},
                      {"human", "every 2 weeks"},
                      {"next", {"2026-03-16", "2026-03-30", "2026-04-13"}},
                      {"opens", "2026-03-01"}};
  // Values that are strings yet awkward to show: an impossible day, a ten-digit year, a lone dash
  // and a character that takes two UTF-16 units. The list with an empty string can stand where
  // days are expected.
  const std::vector<Json> extras = {"2026-02-30", "9999999999-01-01", "-",
                                    Json::array({""}), "\xF0\x9F\x98\x80"};
  int read = 0;
  for (int i = 0; i < 3000; ++i) {
    Json damaged = sound;
    // One to three changes, as the remainder is 0, 1 or 2.
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int j = 0; j < changes; ++j) {
      orvanta::testing::damageJson(damaged, random, extras);
    }
    try {
      const ScheduleAnswer answer = core::decodeJson<ScheduleAnswer>(damaged);
      ++read;
      // The results are thrown away: the texts only have to be formatted without an exception. The
      // handler below takes nothing but DecodingError, so another exception fails the test.
      for (const std::string& day :
           answer.next.value_or(std::vector<std::string>{})) {
        (void)engine::formatDayKey(day, "2026-03-02");
      }
      if (answer.human) {
        (void)withCapitalFirst(QString::fromStdString(*answer.human));
      }
    } catch (const core::DecodingError&) {
    }
  }
  // Without this the test would also pass if each damaged answer were refused and no text ever
  // formatted.
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace orvanta::editor

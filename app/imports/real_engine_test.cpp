// The import client against the engine program itself, over a temporary
// library holding the starter library.
#include "testing/real_engine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>
#include <set>
#include <string>
#include <vector>

#include "engine/backend.h"
#include "engine/location.h"
#include "engine/snapshot_reader.h"
#include "imports/import_engine.h"
#include "imports/import_file.h"
#include "imports/import_session.h"
#include "imports/import_texts.h"
#include "imports/reminders_document.h"
#include "imports/system_reminder_source.h"
#include "imports/things_document.h"
#include "imports/things_fixtures.h"
#include "imports/things_library.h"
#include "testing/run_task.h"

namespace orvanta::imports {
namespace {

using orvanta::testing::runTask;
using orvanta::testing::waitUntil;

// Google Test builds a new fixture object for each test, so each one starts its own RealEngine and
// an import applied in one test isn't made through another's backend.
class ImportRealEngine : public ::testing::Test {
 protected:
  // Asks the engine afresh on each call, so the answer reflects whatever was applied just before.
  // A reply without a revision gives an empty string, which makes a comparison fail instead of
  // throwing.
  QString storeRevision() {
    const engine::Packet packet =
        runTask(backend_->sendRequest("/meta", "GET"));
    return packet.revision.value_or(QString());
  }

  // The titles of the preview of a JSON document; it takes the format.
  std::set<std::string> previewedTitles(const std::string& text) {
    const ImportEngine engine(*backend_);
    const ImportProposal proposal = runTask(
        engine.preview({text, "json", {}, {}, {}}), std::chrono::seconds(20));
    // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns one.
    EXPECT_EQ(proposal.format, "json");
    std::set<std::string> titles;
    for (const ImportItem& item : proposal.items) titles.insert(item.title);
    return titles;
  }

  // Must stay declared before backend_, whose initializer takes the address of this member's
  // backend; members are initialized in declaration order.
  testing::RealEngine real_;
  engine::ZorvilBackend* backend_ = &real_.backend();
};

TEST_F(ImportRealEngine, PreviewsAndAppliesACsvOnce) {
  const ImportEngine engine(*backend_);
  EXPECT_TRUE(runTask(engine.facts()).available);

  // The first line is the column header, so four lines of text give three items.
  const ImportRequest request{
      "title\nBuy milk\nCall Sam\nFile taxes\n", "csv", {}, {}, {}};
  const ImportProposal proposal = runTask(engine.preview(request));
  EXPECT_EQ(proposal.format, "csv");
  EXPECT_EQ(proposal.items.size(), 3u);
  EXPECT_EQ(proposal.counts.willCreate, 3);

  // Apply takes the same request again together with the token from its preview, which ties the
  // import to the library state that was previewed.
  const ImportEngine::Applied applied =
      runTask(engine.apply(request, proposal.token, proposal.selection),
              std::chrono::seconds(20));
  EXPECT_EQ(applied.result.counts.created, 3);
  EXPECT_TRUE(applied.changed);
  ASSERT_TRUE(applied.revision.has_value());
  // The revision reported by apply must be the one the store now has, or a client relying on it
  // would be out of step at once.
  EXPECT_EQ(QString::fromStdString(*applied.revision), storeRevision());

  // The token no longer matches the library it was made for.
  try {
    (void)runTask(engine.apply(request, proposal.token, proposal.selection));
    FAIL() << "applied the same token twice";
  } catch (const ImportFailure& failure) {
    // A stale token is told apart from other failures, so a caller can preview again instead of
    // giving up.
    EXPECT_TRUE(failure.isStale()) << failure.description().toStdString();
  }
}

TEST_F(ImportRealEngine, LoadsPreviewsAndAppliesAnIcsFile) {
  const QString path = real_.scratchDir() + "/two.ics";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
      "BEGIN:VTODO\r\nUID:one@test\r\nSUMMARY:Water plants\r\nEND:VTODO\r\n"
      "BEGIN:VTODO\r\nUID:two@test\r\nSUMMARY:Pay rent\r\n"
      "DUE;VALUE=DATE:20300105\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n");
  // Closing flushes the buffered bytes; without it the load below could see a short or empty file.
  file.close();
  const ImportFile::Result loaded =
      ImportFile::load(QUrl::fromLocalFile(path), 8388608);
  // Stops the test when the load gave another alternative, since std::get would then throw.
  ASSERT_TRUE(std::holds_alternative<ImportFile::Loaded>(loaded));
  const auto& text = std::get<ImportFile::Loaded>(loaded);
  EXPECT_EQ(text.name, "two.ics");
  EXPECT_EQ(text.fallbackFormat, std::nullopt);

  const ImportEngine engine(*backend_);
  // No format is passed, as the loader offered no fallback. The engine has to recognize the
  // calendar from its text, which formatDetected confirms below.
  const ImportRequest request{text.text, {}, {}, {}, {}};
  const ImportProposal proposal = runTask(engine.preview(request));
  EXPECT_EQ(proposal.format, "ics");
  EXPECT_TRUE(proposal.formatDetected);
  ASSERT_EQ(proposal.items.size(), 2u);
  // The second VTODO's DUE;VALUE=DATE:20300105 comes back as a dashed date.
  EXPECT_EQ(proposal.items[1].deadline->date, "2030-01-05");

  const ImportEngine::Applied applied =
      runTask(engine.apply(request, proposal.token, ImportChoice{}),
              std::chrono::seconds(20));
  EXPECT_EQ(applied.result.counts.createdTasks, 2);
  EXPECT_EQ(applied.result.format, "ics");
}

TEST_F(ImportRealEngine, ARefusedSourceKeepsTheEnginesReason) {
  const ImportEngine engine(*backend_);
  try {
    (void)runTask(engine.preview({"", "ics", {}, {}, {}}));
    FAIL() << "previewed an empty calendar";
  } catch (const ImportFailure& failure) {
    // The pointer is null when the failure isn't a refusal by the engine, so it is checked before
    // use.
    const ImportRefusal* refusal = failure.refusal();
    ASSERT_NE(refusal, nullptr) << failure.description().toStdString();
    // The status is fixed, but reason and message need only be non-empty, which leaves the engine
    // free to reword them.
    EXPECT_EQ(refusal->status(), 422);
    EXPECT_FALSE(refusal->reason().empty());
    EXPECT_FALSE(refusal->message().isEmpty());
  }
}

TEST_F(ImportRealEngine, ASessionReviewsRenewsAStaleApplyAndImports) {
  // Time moves only when the test advances it, so the session's 250 ms delay can't run out by
  // itself. Declared before the session, the clock also outlives the test's hold on it.
  core::FakeClock clock;
  const std::shared_ptr<ImportSession> session = ImportSession::create(
      ImportEngine(*backend_), absl::Milliseconds(250), clock);
  runTask(
      session->start("title,notes\nBuy milk,two litres\nCall Sam,about Friday\n"
                     "File taxes,before May\n",
                     "tasks.csv", std::nullopt, std::nullopt),
      std::chrono::seconds(20));
  ASSERT_EQ(session->step(), ImportSession::Step::kReview)
      << session->problem().value_or("").toStdString();
  EXPECT_EQ(session->proposal()->format, "csv");
  ASSERT_EQ(session->outline().refs.size(), 3u);

  // Takes one of the three rows out of the choice. The change is sent only after the delay, so the
  // clock is moved by exactly those 250 ms and the test then waits for the engine's real answer.
  session->toggle(session->outline().refs[1]);
  clock.advance(absl::Milliseconds(250));
  ASSERT_TRUE(waitUntil([&] { return !session->updating(); },
                        std::chrono::seconds(20)));
  ASSERT_EQ(session->problem(), std::nullopt);
  EXPECT_EQ(importButtonTitle(*session->proposal()).title, "Import 2 Tasks");

  // Another writer changes the library before the apply.
  {
    // A second client on the same backend imports a task of its own, which moves the library on
    // and leaves the session's token out of date.
    const ImportEngine other(*backend_);
    const ImportRequest meanwhile{
        "title\nWritten meanwhile\n", "csv", {}, {}, {}};
    const ImportProposal proposal = runTask(other.preview(meanwhile));
    (void)runTask(other.apply(meanwhile, proposal.token, proposal.selection),
                  std::chrono::seconds(20));
  }
  // This commit imports nothing: it meets the stale token, renews the proposal and leaves a note
  // for the user. It returns none, so the caller must let the user confirm again.
  std::optional<ImportSession::Done> done =
      runTask(session->commit(), std::chrono::seconds(20));
  EXPECT_EQ(done, std::nullopt);
  ASSERT_TRUE(session->staleNote().has_value())
      << session->problem().value_or("").toStdString();
  EXPECT_TRUE(session->staleNote()->startsWith(
      "Your library changed while you were reviewing"));
  // The renewed proposal has to be ready without another call to start(), or the second commit
  // would have nothing to apply.
  ASSERT_TRUE(session->canImport());

  done = runTask(session->commit(), std::chrono::seconds(20));
  ASSERT_TRUE(done.has_value())
      << session->problem().value_or("").toStdString();
  // Two and not three: the row switched off before the stale commit stayed off through the
  // renewal.
  EXPECT_EQ(done->message, "Imported 2 tasks");
  EXPECT_EQ(done->route, "inbox");
  EXPECT_TRUE(done->changed);
  ASSERT_TRUE(done->revision.has_value());
  EXPECT_EQ(QString::fromStdString(*done->revision), storeRevision());
}

TEST_F(ImportRealEngine, AThingsDocumentPreviewsWithNothingRefused) {
  const QString path = real_.scratchDir() + "/main.sqlite";
  {
    // The inner scope ends the writer's Db object before the library is read from the same path.
    things::fixtures::Db db(path);
    things::fixtures::fillSample(db);
  }
  const things::ThingsLibrary library =
      things::ThingsLibrary::read(QUrl::fromLocalFile(path));
  const things::ThingsDocument::Built built = things::ThingsDocument::build(
      library, {2023, 2024}, absl::Now(), absl::UTCTimeZone());

  const std::set<std::string> titles = previewedTitles(built.text);
  // Every to-do of the document: items without a kind.
  std::vector<std::string> todos;
  // A lambda can't name itself inside its own body, so it is passed in as `self`. The explicit
  // return type is needed because the recursive call comes before a type could be deduced.
  const auto collect = [&todos](const nlohmann::json& items,
                                auto& self) -> void {
    for (const nlohmann::json& item : items) {
      if (!item.contains("kind")) todos.push_back(item["title"]);
      // Items that have a kind aren't collected themselves, but their children are still searched,
      // at any depth.
      if (item.contains("children")) self(item["children"], self);
    }
  };
  collect(nlohmann::json::parse(built.text)["items"], collect);
  // Without this an empty document would pass, as the loop below would check nothing.
  ASSERT_FALSE(todos.empty());
  for (const std::string& title : todos) {
    EXPECT_TRUE(titles.contains(title)) << title;
  }
}

TEST_F(ImportRealEngine, AToDoCollectionPreviewsWithNothingRefused) {
  const QString folder = real_.scratchDir() + "/Calendars";
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(folder + "/errands.ics");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Three different shapes of to-do: a repeating one with a zoned time and an alarm, one with only
  // a date and a URL, and a completed one.
  file.write(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Errands\r\n"
      "BEGIN:VTODO\r\nUID:a\r\nSUMMARY:Call the bank\r\nPRIORITY:1\r\n"
      "DUE;TZID=America/New_York:20251102T143000\r\n"
      "RRULE:FREQ=WEEKLY;BYDAY=MO,FR\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "END:VTODO\r\n"
      "BEGIN:VTODO\r\nUID:b\r\nSUMMARY:Buy "
      "stamps\r\nDUE;VALUE=DATE:20251103\r\n"
      "URL:https://example.org/a\r\nEND:VTODO\r\n"
      "BEGIN:VTODO\r\nUID:c\r\nSUMMARY:Old chore\r\nSTATUS:COMPLETED\r\n"
      "COMPLETED:20250301T083000Z\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n");
  file.close();
  SystemReminderSource source(folder, absl::UTCTimeZone());
  // The list is named by its file name within the folder, and `true` asks for completed reminders
  // too. Without it "Old chore" would be missing and the count below would not be 3.
  const auto reminders = runTask(source.reminders({"errands.ics"}, true));
  const RemindersDocument::Built built =
      RemindersDocument::build(reminders, absl::Now(), absl::UTCTimeZone());
  ASSERT_EQ(built.count, 3);

  const std::set<std::string> titles = previewedTitles(built.text);
  for (const char* title : {"Call the bank", "Buy stamps", "Old chore"}) {
    EXPECT_TRUE(titles.contains(title)) << title;
  }
}

}  // namespace
}  // namespace orvanta::imports

/*
 * Drives an import session against an in-memory transport and a fake clock, so each test decides
 * when a wait ends and in which order replies arrive. A fixture test starts a task, waits until
 * its request shows up in the transport, answers it by index and then checks the session's
 * properties and the JSON that was sent. Indices run from 0 over the whole test, retries and
 * renewals included, so a request added or lost in the session shifts every later index. The
 * selection object and the landing route are plain functions and are tested without a transport.
 */
#include "imports/import_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.h"
#include "imports/import_fixtures.h"
#include "imports/import_texts.h"
#include "testing/run_task.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;
using orvanta::testing::startTask;
using orvanta::testing::waitUntil;
using Step = ImportSession::Step;

// Holds every request until the test answers it, so that answers can come
// in any order and after any change.
class GatedTransport final : public engine::PairTransport {
 public:
  // The request is recorded before the coroutine suspends, so `size()` grows as soon as something
  // is sent. QPromise is move-only, hence the shared pointer: one reference stays in this frame
  // and the other waits in `promises_` for `answer()`.
  QCoro::Task<QByteArray> exchangeLine(QByteArray request) override {
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    lines_.push_back(std::move(request));
    promises_.push_back(promise);
    co_return co_await promise->future();
  }
  // Not a coroutine, as it has no co_ keyword: the exception leaves the call itself instead of
  // being stored in a task.
  QCoro::Task<> exclusive(HeldWork) override {
    throw std::logic_error("the import session holds no connection");
  }

  [[nodiscard]] std::size_t size() const { return lines_.size(); }
  // Both `at()` calls throw on a request that was never sent or has no body, which fails the test
  // instead of yielding an empty value.
  [[nodiscard]] json body(std::size_t index) const {
    const json line = json::parse(lines_.at(index).toStdString());
    return line.at("body");
  }
  [[nodiscard]] std::string path(std::size_t index) const {
    return json::parse(lines_.at(index).toStdString()).at("path");
  }
  // The newline ends the reply as one line. The result must be added before `finish()`, since a
  // finished promise takes no more, so each index can be answered once. The waiting coroutine
  // resumes through the event loop, which is why callers follow up with `waitUntil` or `drain()`.
  void answer(std::size_t index, const std::string& reply) {
    promises_.at(index)->addResult(QByteArray::fromStdString(reply + "\n"));
    promises_.at(index)->finish();
  }

 private:
  // Parallel to `promises_`: both grow by one in `exchangeLine()` and are never shortened, so an
  // index names the same request in both for the whole test.
  std::vector<QByteArray> lines_;
  std::vector<std::shared_ptr<QPromise<QByteArray>>> promises_;
};

// `parent_ref` is touched only when a parent is given; otherwise the fixture's own item stands as
// it is.
json item(const std::string& ref, std::optional<std::string> parent = {}) {
  json it = fixtures::item(ref);
  if (parent) it["parent_ref"] = *parent;
  return it;
}

// a ─ b ─ c, and d on its own.
json tree(const std::string& token = "t1") {
  // Parents come before their children, and this order is the one the expected `refs` lists
  // follow. The token lets a test tell which answer is on screen when the items are the same.
  json p = fixtures::proposal(
      {item("a"), item("b", "a"), item("c", "b"), item("d")});
  p["token"] = token;
  return p;
}

std::string ok(const json& proposal) { return fixtures::reply(200, proposal); }

std::string refusal(const std::string& reason, int status = 422) {
  return fixtures::errorReply(status, "import_refused",
                              "Orvanta can’t read this.", {{"reason", reason}});
}

class ImportSessionTest : public ::testing::Test {
 protected:
  // The burst test's steps of 100, 249 and 1 ms are worked out from these 250 ms and must change
  // along with them.
  void SetUp() override {
    session_ = ImportSession::create(ImportEngine(gate_),
                                     absl::Milliseconds(250), clock_);
  }

  // Answers request `index` once it has been sent.
  void answer(std::size_t index, const std::string& reply) {
    // An ASSERT returns only from this helper, not from the test that called it. The check is
    // "more than `index`" because `size()` is a count: request 0 exists once the size is 1.
    ASSERT_TRUE(waitUntil([&] { return gate_.size() > index; }))
        << "request " << index << " was never sent";
    gate_.answer(index, reply);
  }

  // Lets every answer given so far run to its end.
  static void drain() {
    // Used where the test expects that nothing happens, so there is no condition to wait for. One
    // answer may need several turns between pool threads and the event loop, hence the repeated
    // rounds; a longer chain of steps would need more of them.
    for (int round = 0; round < 6; ++round) {
      QThreadPool::globalInstance()->waitForDone();
      QCoreApplication::processEvents();
    }
  }

  // The index is read before the start, so this also works later in a test, as after a reset, when
  // earlier requests are already counted.
  void begin(const json& proposal) {
    const std::size_t index = gate_.size();
    auto started =
        startTask(session_->start("title\nA\n", "tasks.csv", {}, {}));
    answer(index, ok(proposal));
    ASSERT_TRUE(waitUntil([&] { return started.done(); }));
    ASSERT_EQ(session_->step(), Step::kReview);
  }

  // Sends the scheduled refresh and answers it.
  void refreshWith(const json& proposal) {
    // Needs a refresh that is already scheduled, otherwise no request follows and `answer()`
    // fails. The index has to be taken before the clock moves, because moving it is what releases
    // the request.
    const std::size_t index = gate_.size();
    clock_.advance(session_->debounce());
    answer(index, ok(proposal));
    ASSERT_TRUE(waitUntil([&] { return !session_->updating(); }));
  }

  // Members are destroyed in reverse order, so the session goes before the clock and the transport
  // it uses. Keep `session_` last.
  GatedTransport gate_;
  core::FakeClock clock_;
  std::shared_ptr<ImportSession> session_;
};

TEST_F(ImportSessionTest, ABurstSendsOnePreviewAndOnlyTheNewestAnswerShows) {
  begin(tree());
  std::vector<std::string> shown;
  int updates = 0;
  QObject::connect(session_.get(), &ImportSession::proposalChanged,
                   [&] { shown.push_back(session_->proposal()->token); });
  QObject::connect(session_.get(), &ImportSession::updatingChanged,
                   [&] { ++updates; });

  // The toggles fall at 0, 100 and 200 ms and each restarts the wait, so the preview is due at 450
  // ms. A wait that was not restarted would already send at 250 ms and fail the size check made at
  // 449 ms.
  session_->toggle("d");
  clock_.advance(absl::Milliseconds(100));
  session_->toggle("c");
  clock_.advance(absl::Milliseconds(100));
  session_->toggle("c");
  EXPECT_TRUE(session_->updating());
  EXPECT_FALSE(session_->settled());
  clock_.advance(absl::Milliseconds(249));
  drain();
  EXPECT_EQ(gate_.size(), 1u);
  clock_.advance(absl::Milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return gate_.size() == 2; }));
  EXPECT_EQ(gate_.path(1), "/api/v1/imports/preview");
  // The two toggles of "c" cancel out, so only "d" is missing.
  EXPECT_EQ(gate_.body(1)["select"]["refs"], json({"a", "b", "c"}));

  // A change while that preview is out makes its answer obsolete.
  session_->toggle("a");
  answer(1, ok(tree("stale")));
  drain();
  // Still updating, because the toggle of "a" has its own refresh waiting; the obsolete answer
  // must not switch the flag off for it.
  EXPECT_TRUE(session_->updating());
  EXPECT_EQ(session_->proposal()->token, "t1");

  refreshWith(tree("newest"));
  EXPECT_EQ(gate_.size(), 3u);
  // "d" was already out and "a" takes "b" and "c" with it, so nothing is left. That is sent as an
  // empty list, which differs from the absent list that stands for no exclusions.
  EXPECT_EQ(gate_.body(2)["select"]["refs"], json::array());
  EXPECT_THAT(shown, ::testing::ElementsAre("newest"));
  EXPECT_EQ(updates, 2);  // on with the first toggle, off with the newest
  EXPECT_TRUE(session_->settled());
  EXPECT_TRUE(session_->canImport());
}

TEST(ImportSelectObject, LeavesOutWholeSubtreesAndBringsBackOnlyOne) {
  const ImportOutline outline =
      ImportOutline::of(ImportProposal::fromJson(tree()).items);
  EXPECT_THAT(outline.refs, ::testing::ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(outline.children.at("a"), ::testing::ElementsAre("b"));
  // Only parents have an entry in `children`, so a leaf must be looked up with care: `at("d")`
  // would throw.
  EXPECT_FALSE(outline.children.contains("d"));

  ImportSelection selection;
  ImportChoice choice = selectObject(selection, outline);
  // With nothing excluded `refs` stays unset instead of listing all four items.
  EXPECT_EQ(choice, (ImportChoice{std::nullopt, "skip", "include", "carry"}));

  selection.keepDuplicates = true;
  selection.includeCompleted = false;
  selection.excluded = {"c"};
  choice = selectObject(selection, outline);
  // The list holds what remains, in outline order, not what was excluded.
  EXPECT_EQ(choice.refs, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(choice.duplicates, "keep");
  EXPECT_EQ(choice.completed, "exclude");
  EXPECT_EQ(choice.ancestors, "carry");

  // A parent loop (a damaged proposal) ends the walk all the same.
  ImportOutline loop;
  loop.refs = {"x", "y"};
  loop.children = {{"x", {"y"}}, {"y", {"x"}}};
  EXPECT_THAT(loop.subtree("x"), ::testing::UnorderedElementsAre("x", "y"));
}

TEST_F(ImportSessionTest, TogglingAParentAndThenItsChild) {
  begin(tree());
  using Set = std::unordered_set<std::string>;
  // Leaving out "a" takes its whole subtree, grandchild "c" included.
  session_->toggle("a");
  EXPECT_EQ(session_->selection().excluded, (Set{"a", "b", "c"}));
  // Bringing "b" back restores "b" and "c" but not the parent above them. An included item under
  // an excluded parent is therefore a valid state.
  session_->toggle("b");
  EXPECT_EQ(session_->selection().excluded, (Set{"a"}));
  session_->toggle("a");
  EXPECT_EQ(session_->selection().excluded, Set{});
  session_->setAll(false);
  EXPECT_EQ(session_->selection().excluded, (Set{"a", "b", "c", "d"}));
  session_->toggle("c");

  // The refresh sends the state after the last change, and a ref that the
  // new proposal lacks is forgotten.
  refreshWith(fixtures::proposal({item("a"), item("b", "a"), item("c", "b")}));
  EXPECT_EQ(gate_.body(1)["select"]["refs"], json({"c"}));
  // Before the refresh "a", "b" and "d" were excluded. "d" is dropped as the new proposal has no
  // such item, while the other exclusions survive the new proposal.
  EXPECT_EQ(session_->selection().excluded, (Set{"a", "b"}));
}

TEST_F(ImportSessionTest, AnUnsupportedFormatIsReadOnceMoreWithTheFallback) {
  auto started =
      startTask(session_->start("some words", "notes.txt", {}, "text"));
  // The flag is on before any answer has arrived.
  EXPECT_TRUE(session_->reading());
  answer(0, refusal("unsupported_format"));
  answer(1, refusal("unsupported_format"));
  ASSERT_TRUE(waitUntil([&] { return started.done(); }));
  EXPECT_FALSE(gate_.body(0).contains("format"));
  EXPECT_EQ(gate_.body(1)["format"], "text");
  // The second refusal ends the attempt: the fallback is tried once, not in a loop.
  EXPECT_EQ(gate_.size(), 2u);
  ASSERT_TRUE(session_->refusal().has_value());
  EXPECT_EQ(session_->refusal()->reason(), "unsupported_format");
  EXPECT_EQ(session_->refusal()->status(), 422);
  EXPECT_EQ(session_->problem(), std::nullopt);
  EXPECT_FALSE(session_->reading());
  EXPECT_EQ(session_->step(), Step::kSource);
  // Neither attempt was accepted, so no request is kept that a later refresh could build on.
  EXPECT_EQ(session_->request(), std::nullopt);

  // A fallback that reads is the request from then on.
  started = startTask(session_->start("some words", "notes.txt", {}, "text"));
  // A new start clears the old refusal at once, before its own answer is in.
  EXPECT_EQ(session_->refusal(), std::nullopt);
  answer(2, refusal("unsupported_format"));
  answer(3, ok(tree()));
  ASSERT_TRUE(waitUntil([&] { return started.done(); }));
  EXPECT_EQ(session_->step(), Step::kReview);
  EXPECT_EQ(session_->request()->format, "text");
  EXPECT_EQ(session_->sourceName(), "notes.txt");

  // A document whose format was given is never read again.
  session_->setStep(Step::kThings);
  started = startTask(session_->start("{}", "Things 3", "json", "text"));
  answer(4, refusal("unsupported_format"));
  ASSERT_TRUE(waitUntil([&] { return started.done(); }));
  drain();
  EXPECT_EQ(gate_.size(), 5u);
  EXPECT_EQ(session_->refusal()->reason(), "unsupported_format");
  EXPECT_EQ(session_->step(), Step::kThings);
}

TEST_F(ImportSessionTest, AFirstPreviewFailureIsAProblemNotARefusal) {
  struct Case {
    std::string reply;
    QString problem;
  };
  // The engine's own message is shown for the plain 500. For the stale revision and the import
  // limit the session's wording replaces "old" and "busy".
  const std::vector<Case> cases = {
      {fixtures::errorReply(500, "internal", "The engine broke."),
       "The engine broke."},
      {fixtures::errorReply(412, "stale_revision", "old"),
       "Your library changed since this preview."},
      {fixtures::errorReply(503, "unavailable", "busy",
                            {{"reason", "import_limit"}}),
       "Another import is being read. Try again in a moment."},
  };
  std::size_t index = 0;
  for (const Case& c : cases) {
    auto started = startTask(session_->start("x", "x.csv", "csv", {}));
    // Each case costs one request, so after the loop `index` is 3, the request of the reset check
    // below.
    answer(index++, c.reply);
    ASSERT_TRUE(waitUntil([&] { return started.done(); }));
    EXPECT_EQ(session_->problem(), c.problem);
    EXPECT_EQ(session_->refusal(), std::nullopt);
    EXPECT_FALSE(session_->reading());
  }

  // An answer to a source that was reset meanwhile is never shown.
  auto started = startTask(session_->start("x", "x.csv", "csv", {}));
  EXPECT_EQ(session_->problem(), std::nullopt);
  session_->reset();
  // The reply itself is a good proposal; it is ignored only because the reset came between the
  // request and its answer.
  answer(index, ok(tree()));
  ASSERT_TRUE(waitUntil([&] { return started.done(); }));
  EXPECT_EQ(session_->proposal(), std::nullopt);
  EXPECT_EQ(session_->step(), Step::kSource);
  EXPECT_FALSE(session_->reading());
}

TEST_F(ImportSessionTest, ColumnChoicesSendAllTenFieldsOnceChanged) {
  json p = tree();
  p["columns"] = {{{"column", "Name"}, {"field", "title"}},
                  {{"column", "Body"}, {"field", "notes"}},
                  {{"column", "When"}, {"field", nullptr}}};
  begin(p);
  // The engine's own mapping is shown in `columns()` but is not copied into the request until the
  // user changes something.
  EXPECT_EQ(session_->request()->columns, std::nullopt);
  using Choice = ImportSession::ColumnChoice;
  EXPECT_THAT(
      session_->columns(),
      ::testing::ElementsAre(Choice{"Name", "title"}, Choice{"Body", "notes"},
                             Choice{"When", std::nullopt}));

  const std::int64_t before = session_->generation();
  // An unknown column and a field the column already has are both ignored, without a new
  // generation or a refresh.
  session_->setColumn("Nowhere", "due");
  session_->setColumn("Body", "notes");
  EXPECT_EQ(session_->generation(), before);
  EXPECT_FALSE(session_->updating());

  // A field feeds at most one column: giving "title" to "When" takes it away from "Name", which is
  // then not imported.
  session_->setColumn("When", "title");
  EXPECT_THAT(
      session_->columns(),
      ::testing::ElementsAre(Choice{"Name", std::nullopt},
                             Choice{"Body", "notes"}, Choice{"When", "title"}));
  session_->setColumn("Body", std::nullopt);
  EXPECT_THAT(session_->columns(),
              ::testing::ElementsAre(Choice{"Name", std::nullopt},
                                     Choice{"Body", std::nullopt},
                                     Choice{"When", "title"}));
  refreshWith(p);
  // Keyed by field, not by column, the reverse of `columns()`. Fields that no column feeds are
  // sent as "-", so here one field has a column and nine do not.
  const json expected = {
      {"title", "When"}, {"notes", "-"}, {"project", "-"}, {"tags", "-"},
      {"priority", "-"}, {"start", "-"}, {"due", "-"},     {"completed", "-"},
      {"url", "-"},      {"id", "-"}};
  EXPECT_EQ(gate_.body(1)["columns"], expected);

  // Every later request keeps the ten keys.
  session_->setKeepDuplicates(true);
  refreshWith(p);
  EXPECT_EQ(gate_.body(2)["columns"], expected);
  EXPECT_EQ(gate_.body(2)["select"]["duplicates"], "keep");
}

TEST_F(ImportSessionTest, AStaleApplyRenewsTheProposalAndBusyKeepsIt) {
  begin(tree());
  ASSERT_TRUE(session_->canImport());
  auto committed = startTask(session_->commit());
  EXPECT_TRUE(session_->importing());
  EXPECT_FALSE(session_->canImport());
  // The session answers a stale apply by asking for a new preview on its own, so one commit
  // accounts for requests 1 and 2 and still returns no result.
  answer(1, fixtures::errorReply(412, "stale_revision", "outdated"));
  json renewed = tree("t2");
  // Differs from the first proposal's 0, so that the note has a change to report.
  renewed["counts"]["duplicates"] = 1;
  answer(2, ok(renewed));
  ASSERT_TRUE(waitUntil([&] { return committed.done(); }));
  EXPECT_EQ(committed.result(), std::nullopt);
  EXPECT_EQ(gate_.path(1), "/api/v1/imports");
  EXPECT_EQ(gate_.body(1)["token"], "t1");
  EXPECT_EQ(gate_.path(2), "/api/v1/imports/preview");
  // The renewal carries the same choices as the failed apply; the user's selection is not lost.
  EXPECT_EQ(gate_.body(2)["select"], gate_.body(1)["select"]);
  EXPECT_EQ(session_->proposal()->token, "t2");
  EXPECT_EQ(session_->staleNote(),
            "Your library changed while you were reviewing, so nothing was "
            "imported. 1 task is now already in Orvanta, not 0. Check it and "
            "import again.");
  EXPECT_FALSE(session_->importing());

  committed = startTask(session_->commit());
  EXPECT_EQ(session_->staleNote(), std::nullopt);
  answer(3, fixtures::errorReply(503, "unavailable", "busy",
                                 {{"reason", "import_limit"}}));
  ASSERT_TRUE(waitUntil([&] { return committed.done(); }));
  EXPECT_EQ(committed.result(), std::nullopt);
  // The next apply must use the renewed token, since "t1" belongs to the outdated preview.
  EXPECT_EQ(gate_.body(3)["token"], "t2");
  EXPECT_EQ(session_->problem(),
            "Another import is being read. Try again in a moment.");
  // Being busy says nothing against the proposal, so it stays settled and the same import can be
  // tried again.
  EXPECT_TRUE(session_->canImport());

  // A refusal names the proposal's own size limit in its advice.
  committed = startTask(session_->commit());
  EXPECT_EQ(session_->problem(), std::nullopt);
  answer(4, refusal("too_large", 413));
  ASSERT_TRUE(waitUntil([&] { return committed.done(); }));
  EXPECT_EQ(session_->problem(),
            "Orvanta can’t read this. " +
                refusalAdvice("too_large", std::nullopt, 8388608));
  EXPECT_TRUE(session_->settled());

  // A renewal that fails leaves nothing to apply.
  committed = startTask(session_->commit());
  answer(5, fixtures::errorReply(412, "stale_revision", "outdated"));
  answer(6, fixtures::errorReply(500, "internal", "The engine broke."));
  ASSERT_TRUE(waitUntil([&] { return committed.done(); }));
  EXPECT_EQ(session_->problem(), "The engine broke.");
  // "t2" is known to be outdated and no newer proposal replaced it, so the session must not offer
  // it for import.
  EXPECT_FALSE(session_->settled());
  EXPECT_FALSE(session_->canImport());
}

TEST_F(ImportSessionTest, ACommitThatIsNotReadySendsNothing) {
  begin(tree());
  session_->toggle("d");  // scheduled
  auto committed = startTask(session_->commit());
  // Checked without running the event loop: a commit that is not ready ends within the call that
  // starts it.
  ASSERT_TRUE(committed.done());
  EXPECT_EQ(committed.result(), std::nullopt);
  EXPECT_FALSE(session_->importing());

  clock_.advance(session_->debounce());  // in flight
  ASSERT_TRUE(waitUntil([&] { return gate_.size() == 2; }));
  committed = startTask(session_->commit());
  ASSERT_TRUE(committed.done());
  EXPECT_EQ(committed.result(), std::nullopt);

  // A failed refresh leaves the proposal unsettled.
  answer(1, fixtures::errorReply(500, "internal", "The engine broke."));
  // A failure ends the updating state but does not settle the session. The old proposal stays
  // visible while commits are still turned down, because it no longer matches the choices.
  ASSERT_TRUE(waitUntil([&] { return !session_->updating(); }));
  EXPECT_EQ(session_->problem(), "The engine broke.");
  EXPECT_EQ(session_->proposal()->token, "t1");
  committed = startTask(session_->commit());
  ASSERT_TRUE(committed.done());
  EXPECT_EQ(committed.result(), std::nullopt);

  // Nothing left to import: every item skipped.
  json skipped = tree();
  // Marks each item as skipped. The session then settles normally, and the proposal's content
  // alone blocks the import.
  for (json& it : skipped["items"]) it["outcome"]["action"] = "skip";
  session_->setAll(false);
  refreshWith(skipped);
  EXPECT_TRUE(session_->settled());
  EXPECT_FALSE(session_->canImport());
  drain();
  // The first preview and two refreshes; none of the commits above reached the transport.
  EXPECT_EQ(gate_.size(), 3u);
}

TEST_F(ImportSessionTest, ResetCancelsTheWaitAndDropsAnAnswerOnTheWay) {
  begin(tree());
  session_->toggle("d");
  // Counts the waits pending on the fake clock. After the reset it must be 0 at once, so the wait
  // is really cancelled and not just ignored when it ends.
  EXPECT_EQ(clock_.sleepers(), 1u);
  session_->reset();
  EXPECT_EQ(clock_.sleepers(), 0u);
  EXPECT_FALSE(session_->updating());
  EXPECT_EQ(session_->selection(), ImportSelection{});
  EXPECT_EQ(session_->outline(), ImportOutline{});
  clock_.advance(absl::Seconds(1));
  drain();
  EXPECT_EQ(gate_.size(), 1u);

  begin(tree());
  session_->toggle("d");
  clock_.advance(session_->debounce());
  // Two first previews and one refresh: the second `begin()` took index 1, so the refresh is
  // request 2.
  ASSERT_TRUE(waitUntil([&] { return gate_.size() == 3; }));
  session_->reset();
  answer(2, ok(tree("late")));
  drain();
  EXPECT_EQ(session_->proposal(), std::nullopt);
  EXPECT_EQ(session_->step(), Step::kSource);

  // A refusal of a file that cannot be loaded.
  session_->refuse(ImportRefusal("too_large", "Too big.", std::nullopt, 413));
  EXPECT_EQ(session_->refusal()->message(), "Too big.");
  EXPECT_FALSE(session_->reading());
}

TEST_F(ImportSessionTest, AnApplyEndsWithItsDoneAfterTheSheetLetGo) {
  json p = tree();
  // All four tasks show in the inbox, which is what makes "inbox" the expected route.
  p["counts"]["will_show_in_inbox"] = 4;
  begin(p);
  std::weak_ptr<ImportSession> weak = session_;
  auto committed = startTask(session_->commit());
  // Drops the fixture's only strong reference while the apply is unanswered; from here the running
  // `commit()` alone keeps the session alive.
  session_.reset();
  ASSERT_FALSE(weak.expired());
  json result = fixtures::result();
  result["counts"]["created"] = 4;
  result["counts"]["created_tasks"] = 4;
  answer(1, fixtures::reply(200, result,
                            {{"store_revision", "s2.def"}, {"changed", true}}));
  ASSERT_TRUE(waitUntil([&] { return committed.done(); }));
  const std::optional<ImportSession::Done> done = committed.result();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->message, "Imported 4 tasks");
  EXPECT_EQ(done->revision, "s2.def");
  EXPECT_TRUE(done->changed);
  EXPECT_EQ(done->route, "inbox");
  drain();
  // That hold ends with the work: a session that survived here would point to a reference cycle or
  // a task that never finished.
  EXPECT_TRUE(weak.expired());
}

TEST_F(ImportSessionTest, ChoicesThatChangeNothingScheduleNothing) {
  json p = tree();
  // The selection reported by the engine becomes the session's starting selection, so the defaults
  // of `ImportSelection` do not apply here.
  p["selection"]["duplicates"] = "keep";
  p["selection"]["completed"] = "exclude";
  p["warnings"] = {{{"code", "unknown_column"}, {"message", "Column X"}}};
  p["items"][1]["warnings"] = {
      {{"code", "ambiguous_date"}, {"message", "03/04"}},
      {{"code", "unknown_column"}, {"message", "Y"}}};
  p["items"][2]["warnings"] = {
      {{"code", "ambiguous_date"}, {"message", "05/06"}}};
  p["items"][2]["losses"] = {{{"field", "due"},
                              {"value", "soon"},
                              {"kind", "dropped"},
                              {"reason", "unreadable"}}};
  begin(p);
  EXPECT_TRUE(session_->selection().keepDuplicates);
  EXPECT_FALSE(session_->selection().includeCompleted);
  using Group = ImportSession::WarningGroup;
  // Warnings about the whole file are counted before those of the items, and groups keep the order
  // in which their codes first appear. "unknown_column" is one from the file and one from "b",
  // with the file's message as its example; "ambiguous_date" is one each from "b" and "c".
  EXPECT_THAT(session_->warningGroups(),
              ::testing::ElementsAre(Group{"unknown_column", 2, "Column X"},
                                     Group{"ambiguous_date", 2, "03/04"}));
  const auto rows = session_->warningRows("unknown_column");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].item, nullptr);
  EXPECT_EQ(rows[1].item->ref, "b");
  EXPECT_EQ(rows[1].warning->message, "Y");
  const auto losses = session_->lossRows("due", "dropped");
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].item->ref, "c");
  // Field and kind must both match: the loss on "due" is of the kind "dropped".
  EXPECT_TRUE(session_->lossRows("due", "changed").empty());

  int selections = 0;
  QObject::connect(session_.get(), &ImportSession::selectionChanged,
                   [&] { ++selections; });
  const std::int64_t before = session_->generation();
  // Each of these four calls sets what is already in effect, "mdy" being the default order while
  // neither the request nor the facts name one.
  session_->setKeepDuplicates(true);
  session_->setIncludeCompleted(false);
  session_->setDestination(std::nullopt);
  session_->chooseDateOrder("mdy");
  EXPECT_EQ(selections, 0);
  EXPECT_EQ(session_->generation(), before);
  EXPECT_EQ(session_->dateOrder(), "mdy");
  session_->setFacts(ImportEngine::Facts{true, "dmy"});
  EXPECT_EQ(session_->dateOrder(), "dmy");

  session_->setDestination("p1");
  // "mdy" changed nothing above, but now the facts say "dmy", so it is a real choice. It goes into
  // the request and outranks the facts.
  session_->chooseDateOrder("mdy");
  EXPECT_EQ(session_->dateOrder(), "mdy");
  // Both changes fall within one wait and travel in a single refresh.
  refreshWith(p);
  EXPECT_EQ(gate_.body(1)["into"], "p1");
  EXPECT_EQ(gate_.body(1)["date_order"], "mdy");
}

TEST(ImportLandingRoute, FollowsTheDestinationTheCountsAndWhatWasMade) {
  const auto proposalWith = [](std::optional<int> inbox,
                               std::optional<int> dated, int tasks) {
    json items = json::array();
    for (int i = 0; i < tasks; ++i)
      items.push_back(item("r" + std::to_string(i)));
    json p = fixtures::proposal(items);
    p["counts"]["will_show_in_inbox"] = inbox ? json(*inbox) : json(nullptr);
    p["counts"]["will_show_by_date"] = dated ? json(*dated) : json(nullptr);
    return ImportProposal::fromJson(p);
  };
  ImportResult none;
  ImportResult made;
  // One task made from "r0" and filed under "p2"; the checks without counts depend on that place.
  made.created.push_back(
      {"r0", "x1", "task", "p2", std::nullopt, false, false});

  const ImportRequest plain{"t", {}, {}, {}, {}};
  ImportRequest into = plain;
  into.into = "p1";
  // A chosen destination wins over the counts, even though all four tasks have dates.
  EXPECT_EQ(landingRoute(into, proposalWith(0, 4, 4), made), "folder:p1");
  // Equal counts go to the inbox, here 2 and 2.
  EXPECT_EQ(landingRoute(plain, proposalWith(2, 2, 4), made), "inbox");
  EXPECT_EQ(landingRoute(plain, proposalWith(0, 3, 3), made), "upcoming");
  // Of four tasks one is in the inbox and one is dated, so neither place shows most of them and
  // the route is the project list. With nothing created, the next check falls back to the inbox.
  EXPECT_EQ(landingRoute(plain, proposalWith(1, 1, 4), made), "projects");
  EXPECT_EQ(landingRoute(plain, proposalWith(1, 1, 4), none), "inbox");
  EXPECT_EQ(landingRoute(plain, proposalWith(1, 3, 2), made), "upcoming");
  EXPECT_EQ(landingRoute(plain, proposalWith(0, 0, 0), none), "inbox");

  // Without the two counts: where the created tasks went.
  ImportProposal filed = proposalWith(std::nullopt, std::nullopt, 1);
  // The task went to "p2", but the proposal names no such destination yet, so only the general
  // list is offered. Once the destination's id is "p2", the route leads to that folder.
  EXPECT_EQ(landingRoute(plain, filed, made), "projects");
  filed.destination.tasks.id = "p2";
  EXPECT_EQ(landingRoute(plain, filed, made), "folder:p2");
  // An item whose state is "INBOX" sends the route to the inbox even though the destination is
  // still "p2".
  filed.items[0].state = "INBOX";
  EXPECT_EQ(landingRoute(plain, filed, made), "inbox");
  EXPECT_EQ(landingRoute(plain, filed, none), "inbox");
}

}  // namespace
}  // namespace orvanta::imports

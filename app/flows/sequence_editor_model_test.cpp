// The sequence editor's model over a workspace of a scripted library: the
// first load, the draft slot, the stale rule, candidates, projected days,
// the step edits and the chain and task requests.
#include "flows/sequence_editor_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <random>

#include "core/clock.h"
#include "core/defaults.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"
#include "workspace/workspace.h"

namespace orvanta::flows {
namespace {

using Json = nlohmann::json;
using orvanta::testing::runTask;

// Doubles as the namespace of the fixture's library and as the prefix of the draft keys the tests
// expect, so both must come from this one constant.
const QString kSequenceNamespace = QStringLiteral("5e9e0ce0000000000000aaaa");

// A title among the members wins; without one, id a is titled "Task a". Titles matter where a test
// searches by query.
Json sequenceTask(const std::string& id, Json members = Json::object()) {
  members["title"] = members.value("title", "Task " + id);
  return list::testing::taskJson(id, std::move(members));
}

// A workspace over: a repeating chain a→b (a current, delays 1 and 2), the
// loose tasks t1…t3 in section s1, and tasks that may not become steps.
class SequenceEditorModelTest : public ::testing::Test {
 protected:
  // The scripted library and its two hooks are filled in before the workspace is built, because
  // the refresh() at the end already reads through them.
  SequenceEditorModelTest() {
    library.sections =
        Json::array({list::testing::sectionJson("s1", "Errands", "project")});
    // The order matters, since candidates() is expected to keep it. The last four tasks each carry
    // one trait that bars them from being a step: a finished state, a deadline, children or a
    // recurrence.
    library.tasks = Json::array({
        sequenceTask("a", {{"chain",
                            {{"next_id", "b"},
                             {"delay_days", 1},
                             {"active", true},
                             {"repeating", true}}},
                           {"section_id", "s1"}}),
        sequenceTask("b", {{"chain",
                            {{"next_id", "a"},
                             {"delay_days", 2},
                             {"active", false},
                             {"repeating", true}}},
                           {"deferred", true}}),
        sequenceTask("t1", {{"title", "Buy milk"}, {"section_id", "s1"}}),
        sequenceTask("t2", {{"title", "Post letters"}}),
        sequenceTask("t3",
                     {{"title", "Water plants"}, {"scheduled", "2026-03-09"}}),
        sequenceTask("done", {{"state", "DONE"}}),
        sequenceTask("due", {{"deadline", "2026-03-07"}}),
        sequenceTask("parent", {{"child_count", 2}}),
        sequenceTask("repeats", {{"recurrence", "FREQ=DAILY"}}),
    });
    library.write = [this](const Json& request) { return answer(request); };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    location.libraryNamespace = kSequenceNamespace;
    defaults.setBool(kSequenceNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    ws->setRoute("inbox");
    refresh();
  }
  // A notice's timer ends, and the waits it cancelled wake, while the
  // workspace is still there, so none outlives the test.
  void TearDown() override {
    clock.advance(absl::Hours(1));
    QCoreApplication::processEvents();
  }

  // Scripts the library's side of a write: a request to the tasks path creates a task, and any
  // other is taken as a chain write.
  QByteArray answer(const Json& request) {
    if (request.at("path") == "/api/v1/tasks") {
      // With movedOn set the library stands at s9 while the reply still names s2, as if another
      // writer had come in between. Otherwise both say s2.
      library.revision = movedOn ? "s9" : "s2";
      library.tasks.push_back(sequenceTask("n1", {{"title", "Call Sam"}}));
      const std::string replied = "s2";
      return orvanta::testing::writtenReply({{"id", "n1"}}, replied);
    }
    // The suffix makes the revision after a chain write differ from the one before, s1 becoming
    // s1+. The tasks themselves are left as they were.
    library.revision += "+";
    return orvanta::testing::writtenReply(Json::object(), library.revision);
  }
  // A failed assertion in here returns from this helper and not from its caller, so the calling
  // test goes on with the failure recorded.
  void refresh() {
    runTask(ws->refresh(false, false));
    ASSERT_FALSE(ws->error().has_value()) << *ws->error();
  }
  // A null id opens a new sequence. Any other id must name a task in the workspace's snapshot,
  // since the pointer found for it is dereferenced at once. The dismiss callback holds the
  // fixture, so a model must not outlive the test.
  std::unique_ptr<SequenceEditorModel> open(const char* id) {
    std::optional<engine::Item> item;
    if (id != nullptr) item = *ws->library().item(id);
    auto model = std::make_unique<SequenceEditorModel>(*ws, std::move(item),
                                                       [this] { ++dismissed; });
    model->load();
    return model;
  }
  // Reads the slot in the defaults directly, so a test sees what was stored and not what the model
  // holds in memory. The parse throws on damaged bytes, so this is meant for drafts the model
  // wrote.
  std::optional<Json> storedDraft(const SequenceEditorModel& model) const {
    const auto bytes = defaults.bytesValue(model.draftKey());
    if (!bytes) return std::nullopt;
    return Json::parse(bytes->toStdString());
  }
  // For checks of order alone, where the delays play no part.
  static std::vector<std::string> idsOf(const std::vector<SequenceStep>& s) {
    std::vector<std::string> out;
    for (const SequenceStep& step : s) out.push_back(step.id);
    return out;
  }

  orvanta::testing::ScriptedLibrary library;
  orvanta::testing::FakeTransport transport;
  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  // Declared after the library, transport, defaults and clock it is built on, so that it is
  // destroyed before them.
  std::unique_ptr<workspace::Workspace> ws;
  // Set by a test before it creates a task, to make the library's revision differ from the one in
  // the reply.
  bool movedOn = false;
  // Counts the dismissals of all models a test opens through open(), not of one.
  int dismissed = 0;
};

TEST_F(SequenceEditorModelTest, ATaskWithoutAChainOpensAsOneLoopingStep) {
  auto model = open("t2");
  EXPECT_EQ(model->steps(), (std::vector<SequenceStep>{{"t2", 0}}));
  EXPECT_TRUE(model->repeating());
  EXPECT_TRUE(model->showPicker());
  EXPECT_EQ(model->revision(), "s1");
  EXPECT_EQ(model->previewDay(), "2026-03-05");
  EXPECT_EQ(model->draftKey(), kSequenceNamespace + ".sequence.t2");
  // Saving needs two steps, and the task alone is one.
  EXPECT_FALSE(model->canSave());
  EXPECT_EQ(model->title(), "Repeating Sequence");

  // Changed and changed back: no draft; typing in the search stores one.
  model->setRepeating(false);
  EXPECT_TRUE(storedDraft(*model).has_value());
  model->setRepeating(true);
  EXPECT_FALSE(storedDraft(*model).has_value());
  model->setQuery("milk");
  const auto draft = storedDraft(*model);
  ASSERT_TRUE(draft.has_value());
  // Both sides are compared as parsed values, so the order of the keys in the stored bytes does
  // not matter.
  EXPECT_EQ(*draft, Json::parse(R"({"revision":"s1","steps":[{"id":"t2",
      "days":0}],"query":"milk","repeating":true})"));
  // The draft comes back at the next opening, the picker open for its query.
  auto again = open("t2");
  EXPECT_EQ(again->query(), "milk");
  EXPECT_TRUE(again->showPicker());
  again->cancel();
  EXPECT_EQ(dismissed, 1);
  // Both models were opened on t2 and share one draft key, so this cancel also removes what the
  // first one stored.
  EXPECT_FALSE(storedDraft(*again).has_value());
}

TEST_F(SequenceEditorModelTest, ACurrentChainOpensInOrderAndTakesItsStepsBack) {
  auto model = open("b");
  // Opened on b, the walk gives b and then a; as a is the active step, the list is turned to begin
  // with it, each delay staying with its task.
  EXPECT_EQ(model->steps(), (std::vector<SequenceStep>{{"a", 1}, {"b", 2}}));
  EXPECT_FALSE(model->showPicker());
  EXPECT_TRUE(model->canSave());
  EXPECT_EQ(model->projectedDay(0), "2026-03-05");
  EXPECT_EQ(model->projectedDay(1), "2026-03-06");
  // The index may equal the number of steps: 5 March plus 1 and 2 days is 8 March, the day the
  // loop comes round to a again.
  EXPECT_EQ(model->projectedDay(2), "2026-03-08");
  // Candidates: open, dateless, plain tasks not yet steps; a step of this
  // sequence that was removed may come back though it has a chain.
  const auto names = [&model] {
    std::vector<std::string> out;
    for (const engine::Item* task : model->candidates())
      out.push_back(task->id);
    return out;
  };
  // t3 is left out for its scheduled date, and a and b because they are steps already.
  EXPECT_THAT(names(), ::testing::ElementsAre("t1", "t2"));
  model->removeStep("b");
  // b comes back ahead of t1 because the order is that of the library's list, not that of removal.
  EXPECT_THAT(names(), ::testing::ElementsAre("b", "t1", "t2"));
  model->setQuery("post");
  // The query "post" finds the title "Post letters", so case is ignored.
  EXPECT_THAT(names(), ::testing::ElementsAre("t2"));
  model->addStep("t2");
  // Adding a step ends the search: the query is emptied and the picker closes.
  EXPECT_EQ(model->query(), "");
  EXPECT_FALSE(model->showPicker());
  EXPECT_THAT(idsOf(model->steps()), ::testing::ElementsAre("a", "t2"));
  // Without steps even a dated task may start a new sequence.
  auto fresh = open(nullptr);
  EXPECT_TRUE(fresh->steps().empty());
  EXPECT_THAT(
      [&] {
        std::vector<std::string> out;
        for (const engine::Item* task : fresh->candidates())
          out.push_back(task->id);
        return out;
      }(),
      ::testing::ElementsAre("t1", "t2", "t3"));
}

TEST_F(SequenceEditorModelTest, DelaysAreClampedAndTheirNotesRead) {
  auto model = open("a");
  // setDelay finds its step by id, while the increment and decrement below go by position: a is 0
  // and b is 1.
  model->setDelay(-5, "a");
  EXPECT_EQ(model->steps()[0].days, 0);
  model->setDelay(4000000, "b");
  // The limit is written out and not taken from kMaxDelay, so that a change to the constant fails
  // here.
  EXPECT_EQ(model->steps()[1].days, 3652058);
  // At either end of the range a single step has no effect: the greatest delay stays, and so does
  // 0 below.
  model->incrementDelay(1);
  EXPECT_EQ(model->steps()[1].days, 3652058);
  model->decrementDelay(0);
  EXPECT_EQ(model->steps()[0].days, 0);
  model->incrementDelay(0);
  EXPECT_EQ(model->steps()[0].days, 1);
  const struct {
    std::int64_t days;
    const char* note;
    const char* unit;
  } notes[] = {{0, "Immediately", "days"},
               {1, "", "day"},
               {2, "1 full day between", "days"},
               {5, "4 full days between", "days"}};
  // The note counts the days in between, one less than the delay: 5 days leave 4 full days. A
  // delay of one day leaves none, hence the empty note.
  for (const auto& n : notes) {
    EXPECT_EQ(delayNote(n.days), n.note) << n.days;
    EXPECT_EQ(delayUnit(n.days), n.unit) << n.days;
  }
}

TEST_F(SequenceEditorModelTest, StepEditsKeepTheStartInPlace) {
  auto model = open(nullptr);
  // addStep takes t3 with its date and b with its chain, though candidates() would not offer them
  // once the sequence has a step.
  for (const char* id : {"t1", "t2", "t3", "b"}) model->addStep(id);
  ASSERT_THAT(idsOf(model->steps()),
              ::testing::ElementsAre("t1", "t2", "t3", "b"));
  // Moving t2 up would put it in front of t1 and change the start, so the list is left alone.
  model->moveStepEarlier("t2");  // second: stays
  model->moveStepEarlier("b");
  EXPECT_THAT(idsOf(model->steps()),
              ::testing::ElementsAre("t1", "t2", "b", "t3"));
  model->moveStepLater("t2");
  EXPECT_THAT(idsOf(model->steps()),
              ::testing::ElementsAre("t1", "b", "t2", "t3"));
  model->moveStepToEnd("b");
  EXPECT_THAT(idsOf(model->steps()),
              ::testing::ElementsAre("t1", "t2", "t3", "b"));
  model->moveStepLater("b");  // last: stays
  model->removeFirstStep();
  EXPECT_THAT(idsOf(model->steps()), ::testing::ElementsAre("t2", "t3", "b"));
  // An existing sequence's start never goes this way.
  auto existing = open("a");
  existing->removeFirstStep();
  EXPECT_THAT(idsOf(existing->steps()), ::testing::ElementsAre("a", "b"));
}

TEST_F(SequenceEditorModelTest, AStaleDraftCannotSaveNorCreate) {
  auto model = open("t2");
  // Typing stores a draft under revision s1, which the change below then leaves behind.
  model->setQuery("Call Sam");
  // Another writer moves the library on.
  library.revision = "s5";
  // The workspace learns of s5 through this refresh; the model keeps the s1 it opened with, and
  // that difference is what makes it stale.
  refresh();
  EXPECT_TRUE(model->stale());
  EXPECT_FALSE(model->saveAllowed());
  EXPECT_EQ(model->staleNotice(),
            QStringLiteral("Your lists changed. This draft is preserved."));
  // Emptied first, so that the check below proves createStep sent nothing.
  library.writes.clear();
  runTask(model->createStep());
  EXPECT_EQ(
      model->error(),
      QStringLiteral("The library changed. Reopen the sequence before adding a "
                     "task."));
  EXPECT_TRUE(library.writes.empty());
  // The flag must be down again after a refusal too, or the model would stay busy.
  EXPECT_FALSE(model->creating());
  EXPECT_FALSE(model->staleNotice().has_value());  // the error shows instead
  // A new draft reads the library again and drops the stored one.
  model->startNewDraft();
  EXPECT_EQ(model->revision(), "s5");
  EXPECT_FALSE(model->error().has_value());
  EXPECT_EQ(model->query(), "");
  EXPECT_FALSE(model->stale());
  EXPECT_FALSE(storedDraft(*model).has_value());
  // A stored draft of the old revision is stale at once.
  defaults.setBytes(model->draftKey(),
                    R"({"revision":"s1","steps":[{"id":"t2","days":0},)"
                    R"({"id":"t1","days":3}],"query":"","repeating":false})");
  auto restored = open("t2");
  EXPECT_EQ(restored->steps().size(), 2u);
  EXPECT_FALSE(restored->repeating());
  EXPECT_TRUE(restored->stale());
  // It has two steps, so being stale is all that forbids saving here.
  EXPECT_FALSE(restored->canSave());
  // An unreadable one is ignored and left.
  defaults.setBytes(model->draftKey(), R"({"revision":"s1","steps":[]})");
  auto plain = open("t2");
  // The stored text lacks the query and the repeat flag, so the model reads t2 from the library at
  // s5 instead.
  EXPECT_EQ(plain->revision(), "s5");
  EXPECT_TRUE(defaults.bytesValue(model->draftKey()).has_value());
}

TEST_F(SequenceEditorModelTest, DamagedStoredDraftsAreTakenWholeOrIgnored) {
  const Json good = Json::parse(R"({"revision":"s1","steps":[{"id":"t2",
      "days":0},{"id":"t1","days":4}],"query":"milk","repeating":false})");
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(1290);
  const QString key = kSequenceNamespace + ".sequence.t2";
  for (int round = 0; round < 300; ++round) {
    Json damaged = good;
    // One to three damages are applied on top of each other.
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
      orvanta::testing::damageJson(damaged, random, {"t1", "s1", -3});
    }
    QByteArray bytes = QByteArray::fromStdString(damaged.dump());
    // Every eighth round also cuts the text to at most 49 bytes, which covers drafts that are no
    // longer JSON at all.
    if (round % 8 == 0) bytes.truncate(static_cast<int>(random() % 50));
    defaults.setBytes(key, bytes);
    auto model = open("t2");
    const Json read = Json::parse(bytes.toStdString(), nullptr, false);
    // Restates the rule for an acceptable draft apart from the model's own reading. Since read is
    // const, indexing a missing key is undefined, so each contains() must come before its index.
    // Bytes that do not parse give a value that is no object, and the chain stops at the first
    // test.
    const bool readable =
        read.is_object() && read.contains("revision") &&
        read["revision"].is_string() && read.contains("query") &&
        read["query"].is_string() && read.contains("repeating") &&
        read["repeating"].is_boolean() && read.contains("steps") &&
        SequenceStep::readList(read["steps"]).has_value();
    if (readable) {
      EXPECT_EQ(model->revision(), read["revision"].get<std::string>());
      EXPECT_EQ(model->query(), read["query"].get<std::string>());
      EXPECT_EQ(model->steps(), *SequenceStep::readList(read["steps"]));
    } else {
      // A draft that fails in one member must not lend its other members: steps, revision and
      // repeat flag all come from the library.
      EXPECT_EQ(model->steps(), (std::vector<SequenceStep>{{"t2", 0}}))
          << bytes.toStdString();
      EXPECT_EQ(model->revision(), "s1");
      EXPECT_TRUE(model->repeating());
    }
    // A readable draft can still hold an empty step list or a delay of -3, so the calls that walk
    // or index the steps are tried in either case.
    EXPECT_NO_THROW((void)model->candidates());
    EXPECT_NO_THROW((void)model->projectedDay(model->steps().size()));
    EXPECT_NO_THROW(model->incrementDelay(0));
  }
}

TEST_F(SequenceEditorModelTest, ANewStepTaskJoinsUnlessTheLibraryMovedOn) {
  auto model = open("a");
  model->removeStep("b");
  model->setQuery("  Call Sam ");
  runTask(model->createStep());
  ASSERT_FALSE(model->error().has_value()) << model->error()->toStdString();
  // back() below needs at least one write, so the test stops here when there is none.
  ASSERT_FALSE(library.writes.empty());
  // The spaces around the query are gone from the title, and the parent s1 is the section of step
  // a.
  EXPECT_EQ(library.writes.back().at("body"),
            Json::parse(R"({"title":"Call Sam","state":"TODO",
                "parent_id":"s1"})"));
  // Creating the task is not tied to a revision, unlike the chain requests, which carry the
  // draft's.
  EXPECT_FALSE(library.writes.back().contains("if_match"));
  EXPECT_THAT(idsOf(model->steps()), ::testing::ElementsAre("a", "n1"));
  // The reply and the library agree on s2, so the draft moves on from s1 with them and stays able
  // to save.
  EXPECT_EQ(model->revision(), "s2");
  EXPECT_FALSE(model->stale());
  EXPECT_EQ(model->query(), "");

  // From here on the reply names s2 while the library is at s9. The task is created but not
  // appended, which leaves a and the first n1 as the two steps.
  movedOn = true;
  model->setQuery("Call Kim");
  runTask(model->createStep());
  EXPECT_EQ(
      model->error(),
      QStringLiteral("Task added. Reopen the sequence to review your latest "
                     "lists."));
  EXPECT_EQ(model->steps().size(), 2u);
}

TEST_F(SequenceEditorModelTest, SaveAndEndSendTheChainUnderTheDraftsRevision) {
  auto model = open(nullptr);
  for (const char* id : {"t1", "t2", "b"}) model->addStep(id);
  model->setDelay(4, "t1");
  // Set to 7 so that the 0 sent for the last step shows the delay being dropped, not one that was
  // never there.
  model->setDelay(7, "b");
  model->setRepeating(false);
  ASSERT_TRUE(model->canSave());
  runTask(model->commitChain(false));
  ASSERT_FALSE(model->error().has_value()) << model->error()->toStdString();
  const Json& put = library.writes.back();
  // The chain is addressed by its first step.
  EXPECT_EQ(put.at("path"), "/api/v1/chains/t1");
  EXPECT_EQ(put.at("method"), "PUT");
  EXPECT_EQ(put.at("if_match"), "s1");
  // Once: the last step goes with no delay.
  EXPECT_EQ(put.at("body"), Json::parse(R"({"steps":[{"id":"t1","delay_days":4},
      {"id":"t2","delay_days":0},{"id":"b","delay_days":0}],"repeat":false})"));
  EXPECT_EQ(ws->notice(), "Sequence saved");
  EXPECT_EQ(dismissed, 1);
  EXPECT_TRUE(model->finished());
  EXPECT_FALSE(storedDraft(*model).has_value());

  // The scripted library took the write above without changing its tasks, so a still opens with
  // its old chain, now under revision s1+.
  auto chain = open("a");
  runTask(chain->commitChain(true));
  const Json& del = library.writes.back();
  EXPECT_EQ(del.at("path"), "/api/v1/chains/a");
  EXPECT_EQ(del.at("method"), "DELETE");
  // Ending needs nothing but the path and the revision, so no steps are sent.
  EXPECT_FALSE(del.contains("body"));
  EXPECT_EQ(ws->notice(), "Sequence ended");
}

}  // namespace
}  // namespace orvanta::flows

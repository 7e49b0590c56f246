/*
 * Tests deciding proposals at three levels. The first tests build a decision from a small snapshot
 * and compare its lists, texts and request. The fixture's tests then drive decide, the sheet and
 * the menu commands on a Workspace over a fake transport that answers reads and records writes, so
 * they check what is sent. The last test sends a batch to a real engine and undoes it, comparing
 * the library file byte for byte. Writes run in spawned tasks, so a test must wait for them before
 * it looks at their results.
 */
#include "review/proposal_decision.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <cstdlib>

#include "list/list_test_snapshot.h"
#include "review/proposal_commands.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::review {
namespace {

using delegation::AgentTarget;
using delegation::DelegateIntent;
using delegation::PersonTarget;
using delegation::PoolTarget;
using list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using Verb = ProposalVerb;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// The revision is "r-" and the id, so a test can tell which task's revision a request carries.
// `members` is merged last and can replace the defaults.
Json proposal(const std::string& id, Json members = Json::object()) {
  Json task = taskJson(id, {{"state", "PROPOSED"}, {"revision", "r-" + id}});
  task.update(members);
  return task;
}

// Has a predictable revision like proposal, but takes the state as an argument, because the walk
// treats proposed, open and finished subtasks differently.
Json child(const std::string& id, const std::string& parent,
           const std::string& state) {
  return taskJson(
      id, {{"parent_id", parent}, {"state", state}, {"revision", "r-" + id}});
}

std::vector<std::string> idsOf(const std::vector<engine::Item>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.id);
  return ids;
}

// Leaves the mode unset by default, which a named agent accepts; the Problems test shows that the
// pool does not.
DelegateIntent toAgent(std::string name, std::optional<std::string> mode = {},
                       std::string note = {}) {
  return {AgentTarget{std::move(name)}, std::move(mode), std::move(note),
          false};
}

// ---- The value ----

TEST(ProposalDecision, TakesTheNamedProposalsWithTheirProposedSubtasks) {
  // p1 holds a proposed subtask p3 (itself holding an open one) and an open,
  // a done and a cancelled one; t1 is named but no proposal.
  Json archivedProposal = proposal("pa", {{"archived", true}});
  // The order is mixed on purpose: o2 stands before its parent p3, and p3 after p2. The expected
  // lists below thus show the library's order and not that of the walk.
  const engine::LibrarySnapshot library = list::testing::snapshotOf(Json::array(
      {child("o2", "p3", "TODO"), proposal("p1", {{"title", "Plan trip"}}),
       child("o1", "p1", "NEXT"), proposal("p2"), child("p3", "p1", "PROPOSED"),
       child("d1", "p1", "DONE"), child("x1", "p1", "CANCELLED"),
       taskJson("t1", {{"title", "Call Bob"}}), archivedProposal}));

  // The ids hold a repeat (p2), an unknown id (zz), an ordinary task (t1) and an archived proposal
  // (pa), and they name p2 before p1.
  const ProposalDecision approve(Verb::kApprove,
                                 {"p2", "zz", "t1", "p1", "p2", "pa"}, library,
                                 toAgent("codex"));
  EXPECT_THAT(idsOf(approve.proposals), ElementsAre("p1", "p2", "p3"));
  // Skipped tasks keep the order of the ids. pa is here despite its state, because it is archived.
  EXPECT_THAT(idsOf(approve.skipped), ElementsAre("t1", "pa"));
  EXPECT_EQ(approve.addedDescendants, 1);
  // o1 and o2 are open below p1, but only kApproveAndComplete keeps a cascade.
  EXPECT_TRUE(approve.cascade.empty());
  EXPECT_TRUE(approve.delegate.has_value());
  EXPECT_EQ(approve.scopeNote(),
            "Includes 1 proposed subtask. 2 selected tasks are not "
            "proposals. These decisions leave them as they are.");

  // o1 is both named and below p1, so it is skipped as a non-proposal and still completed through
  // the cascade. t1 is skipped and stays as it is.
  const ProposalDecision complete(Verb::kApproveAndComplete, {"p1", "o1", "t1"},
                                  library, toAgent("codex"));
  EXPECT_THAT(idsOf(complete.proposals), ElementsAre("p1", "p3"));
  // o2 is two levels down, below the added p3, and comes first because the library lists it first.
  EXPECT_THAT(idsOf(complete.cascade), ElementsAre("o2", "o1"));
  EXPECT_FALSE(complete.delegate.has_value());
  EXPECT_EQ(complete.scopeNote(),
            "Includes 1 proposed subtask. 2 selected tasks are not "
            "proposals. Approve and Complete also completes 1 of them.");
  EXPECT_EQ(
      complete.confirmation(),
      (Question{"Approve and complete 2 proposals?",
                "This also completes 2 subtasks.", "Approve and Complete"}));

  // With no proposal named there is nothing to walk, and the note speaks of t1 alone; the unknown
  // zz is not mentioned.
  const ProposalDecision none(Verb::kReject, {"zz", "t1"}, library,
                              std::nullopt);
  EXPECT_TRUE(none.proposals.empty());
  EXPECT_EQ(none.scopeNote(),
            "“Call Bob” is not a proposal. These decisions leave it as it is.");

  // The review controls' note tells which decisions complete the others.
  EXPECT_EQ(reviewNote({"p1", "o1"}, library),
            "Includes 1 proposed subtask. “T” is not a proposal. Approve and "
            "Reject leave it as it is; Approve and Complete also completes "
            "it.");
  // Both skipped tasks lie below p1, so completed equals their number and the note says "them"
  // instead of a count.
  EXPECT_EQ(reviewNote({"p1", "o1", "o2"}, library),
            "Includes 1 proposed subtask. 2 selected tasks are not proposals. "
            "Approve and Complete also completes them; the other decisions "
            "leave them as they are.");
  // Here o1 is completed and t1 is not: 1 of 2.
  EXPECT_EQ(reviewNote({"p1", "o1", "t1"}, library),
            "Includes 1 proposed subtask. 2 selected tasks are not proposals. "
            "Approve and Complete also completes 1 of them; the other "
            "decisions leave them as they are.");
  // t1 has no chosen proposal above it, so no verb completes it and the note falls back to the
  // approval's scope note.
  EXPECT_EQ(reviewNote({"p2", "t1"}, library),
            "“Call Bob” is not a proposal. These decisions leave it as it is.");
  EXPECT_EQ(reviewNote({"p2"}, library), std::nullopt);
}

TEST(ProposalDecision, TitlesRequestsAndNotices) {
  const engine::LibrarySnapshot library =
      list::testing::snapshotOf(Json::array({proposal("p1"), proposal("p2")}));
  // The note has blanks and a line break around it, and the expected body holds it trimmed.
  const DelegateIntent pool{PoolTarget{}, "research", "  Look it up \n", true};
  // The mode given here does not show in the expected body, which for a person holds just the kind
  // and the assignee.
  const DelegateIntent person{PersonTarget{"ann@example.org"}, "open", "",
                              false};
  struct Case {
    Verb verb;
    std::vector<std::string> ids;
    std::optional<DelegateIntent> delegate;
    const char* button;
    const char* compact;
    const char* delegateTitle;
    const char* path;
    const char* body;  // "" for none
    const char* notice;
  };
  // The rows pair each verb with one and with two proposals. Rows that pass a delegation with
  // another verb than kApprove expect neither a "delegate" member nor a target in the notice. The
  // row naming p2 before p1 still expects the items in the library's order.
  const Case cases[] = {
      {Verb::kApprove,
       {"p1"},
       std::nullopt,
       "Approve",
       "Approve",
       "Approve and Delegate To",
       "/tasks/p1/approve",
       "",
       "Proposal approved"},
      {Verb::kApprove,
       {"p1"},
       pool,
       "Approve",
       "Approve",
       "Approve and Delegate To",
       "/tasks/p1/approve",
       R"({"delegate":{"kind":"agent","mode":"research","keep_state":true,"note":"Look it up"}})",
       "Approved → Any agent (research)"},
      {Verb::kApproveAndComplete,
       {"p2"},
       person,
       "Approve and Complete",
       "Approve and Complete",
       "Approve and Delegate To",
       "/tasks/p2/approve?complete=true",
       "",
       "Completed"},
      {Verb::kReject,
       {"p2"},
       pool,
       "Reject",
       "Reject",
       "Approve and Delegate To",
       "/tasks/p2/reject",
       "",
       "Proposal rejected"},
      {Verb::kApprove,
       {"p1", "p2"},
       std::nullopt,
       "Approve 2 Proposals",
       "Approve 2",
       "Approve 2 and Delegate To",
       "/proposals/decisions",
       R"({"action":"approve","items":[{"id":"p1","revision":"r-p1"},{"id":"p2","revision":"r-p2"}]})",
       "2 proposals approved"},
      {Verb::kApprove,
       {"p2", "p1"},
       person,
       "Approve 2 Proposals",
       "Approve 2",
       "Approve 2 and Delegate To",
       "/proposals/decisions",
       R"({"action":"approve","items":[{"id":"p1","revision":"r-p1"},{"id":"p2","revision":"r-p2"}],"delegate":{"kind":"human","assignee":"ann@example.org"}})",
       "2 proposals approved → ann@example.org"},
      {Verb::kApproveAndComplete,
       {"p1", "p2"},
       std::nullopt,
       "Approve and Complete 2",
       "Approve and Complete 2",
       "Approve 2 and Delegate To",
       "/proposals/decisions",
       R"({"action":"approve","items":[{"id":"p1","revision":"r-p1"},{"id":"p2","revision":"r-p2"}],"complete":true})",
       "2 proposals completed"},
      {Verb::kReject,
       {"p1", "p2"},
       toAgent("codex"),
       "Reject 2 Proposals",
       "Reject 2",
       "Approve 2 and Delegate To",
       "/proposals/decisions",
       R"({"action":"reject","items":[{"id":"p1","revision":"r-p1"},{"id":"p2","revision":"r-p2"}]})",
       "2 proposals rejected"},
  };
  // The trace joins path and notice, which together tell the rows apart when an expectation fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::string(" ") + c.notice);
    const ProposalDecision decision(c.verb, c.ids, library, c.delegate);
    EXPECT_EQ(decision.buttonTitle(), c.button);
    EXPECT_EQ(decision.compactTitle(), c.compact);
    EXPECT_EQ(decision.approveDelegateTitle(), c.delegateTitle);
    EXPECT_EQ(decision.path(), c.path);
    // The members in their order, so compared as written.
    EXPECT_EQ(decision.body() ? decision.body()->dump() : "", c.body);
    EXPECT_EQ(decision.noticeText(), c.notice);
    // Holds for each row: there are at most two proposals, and the delegations that are kept can
    // be sent.
    EXPECT_EQ(decision.problem(), std::nullopt);
    // No row asks, not even those that complete, because neither proposal has a subtask and the
    // cascade stays empty.
    EXPECT_EQ(decision.confirmation(), std::nullopt);
  }
  // The agent's name appears in its display form, while the mode is shown as given.
  EXPECT_EQ(ProposalDecision(Verb::kApprove, {"p1"}, library,
                             toAgent("claude-code", "deep research"))
                .noticeText(),
            "Approved → Claude Code (deep research)");
}

TEST(ProposalDecision, Problems) {
  Json tasks = Json::array();
  for (int i = 0; i < 200; ++i) {
    tasks.push_back(proposal("p" + std::to_string(i)));
  }
  std::vector<std::string> named;
  for (int i = 0; i < 200; ++i) named.push_back("p" + std::to_string(i));
  // Exactly 200 is still allowed.
  EXPECT_EQ(ProposalDecision(Verb::kApprove, named,
                             list::testing::snapshotOf(tasks), std::nullopt)
                .problem(),
            std::nullopt);
  // The same 200 names now bring in a proposed subtask of p0, so the decision holds 201. The limit
  // applies to what is sent, not to what was named.
  tasks.push_back(child("s", "p0", "PROPOSED"));
  const engine::LibrarySnapshot library = list::testing::snapshotOf(tasks);
  EXPECT_EQ(
      ProposalDecision(Verb::kReject, named, library, std::nullopt).problem(),
      "Decide at most 200 proposals at once. This selection holds 201.");

  // Makes 2000 visible characters out of 4000 scalars and 6000 bytes, so a check that counted
  // either of those would refuse the briefing that passes below.
  std::string briefing;
  for (int i = 0; i < 2000; ++i) briefing += "e\xCC\x81";  // é, two scalars
  // Names one proposal without subtasks, so the count is in order and a problem can come only from
  // the delegation.
  const auto problemOf = [&](DelegateIntent intent) {
    return ProposalDecision(Verb::kApprove, {"p1"}, library, std::move(intent))
        .problem();
  };
  // For the pool, "open" gets the same answer as no mode at all.
  EXPECT_EQ(problemOf({PoolTarget{}, "open", "", false}),
            "Choose a mode for Any agent.");
  EXPECT_EQ(problemOf({PoolTarget{}, std::nullopt, "", false}),
            "Choose a mode for Any agent.");
  EXPECT_EQ(problemOf(toAgent("codex", std::nullopt, briefing)), std::nullopt);
  // One more character makes 2001, the first length that is refused.
  EXPECT_EQ(problemOf(toAgent("codex", std::nullopt, briefing + "x")),
            "Keep the briefing under 2000 characters.");
}

TEST(ProposalDecision, ShortenedTitlesAndSentences) {
  const std::string forty(40, 'a');
  EXPECT_EQ(shortenedTitle(forty), forty);
  // The title has 53 characters. Its first 38 are the 37 letters and one space, and that space is
  // removed before the "…".
  EXPECT_EQ(shortenedTitle(std::string(37, 'a') + "  and more words"),
            std::string(37, 'a') + "…");
  // Two spaces and 39 letters make 41 characters, so the title is cut. The first 38 hold both
  // spaces and 36 letters, and the spaces go.
  EXPECT_EQ(shortenedTitle("  " + std::string(39, 'b')),
            std::string(36, 'b') + "…");
  // Characters are what the user sees: 41 flags, 8 bytes each.
  std::string flags;
  for (int i = 0; i < 41; ++i) flags += "\U0001F1E9\U0001F1EA";
  // One flag is two scalars of four bytes, so the 38 that are kept take 304 bytes.
  EXPECT_EQ(shortenedTitle(flags), flags.substr(0, 38 * 8) + "…");
  std::string accents;
  // 40 characters in 120 bytes: too long for the byte check, so the count decides and the title
  // stays whole.
  for (int i = 0; i < 40; ++i) accents += "e\xCC\x81";
  EXPECT_EQ(shortenedTitle(accents), accents);

  // The second "." has only blanks before it and is still a piece, since the delimiter belongs to
  // the piece it ends. "four" has no delimiter and comes from the rest of the text.
  EXPECT_THAT(sentences("One. \tTwo; three.  . four"),
              ElementsAre("One.", "Two;", "three.", ".", "four"));
  EXPECT_TRUE(sentences(" \t ").empty());
}

// ---- The workspace operations ----

QByteArray replyLine(const Json& data, const std::string& revision,
                     Json meta = Json::object()) {
  // The revision goes into `meta`, next to members a caller passes, such as "changed" for a write.
  meta["store_revision"] = revision;
  return QByteArray::fromStdString(
      Json{{"status", 200}, {"body", {{"data", data}, {"meta", meta}}}}.dump());
}

// Gives each test a workspace over a scripted transport. Requests for the snapshot, the history
// and the meta route are answered as reads; any other request is recorded in `writes`. A test sets
// `tasks`, calls make, acts, and calls settle with the total number of writes expected so far.
class DecideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // Captures `this` and reads `tasks` and `revision` at each request, so a test can replace the
    // tasks and refresh. A write does not change `tasks`: a proposal stays proposed here after its
    // approval and can be decided again.
    transport.respond([this](const QByteArray& line) {
      const Json request = Json::parse(line.toStdString());
      const std::string path = request.at("path");
      if (path.starts_with("/api/v1/snapshot")) {
        return replyLine(list::testing::documentOf(tasks), revision);
      }
      if (path == "/api/v1/history") {
        return replyLine({{"undo", "Decide"},
                          {"redo", nullptr},
                          {"store_revision", revision}},
                         revision);
      }
      if (path == "/api/v1/meta")
        return replyLine({{"version", "1.26.0"}}, revision);
      writes.push_back(request);
      // Each write moves the revision on: the first turns "s1" into "s2".
      revision = "s" + std::to_string(writes.size() + 1);
      return replyLine(Json::array(), revision, {{"changed", true}});
    });
  }

  // `tasks` must be filled before this call, because the refresh below loads the library from it.
  // `local` sets isLocal, which decides whether the reserved-agent warning can appear.
  std::unique_ptr<workspace::Workspace> make(bool local = false) {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.isLocal = local;
    // Points the data and home directories at the temporary directory, away from those of the user
    // who runs the tests.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    auto ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                     transport);
    ws->setRoute("inbox");
    EXPECT_TRUE(runTask(ws->refresh(false, false)));
    return ws;
  }

  // Waits for the write that decide started to show its notice.
  void settle(workspace::Workspace& ws, std::size_t count) {
    // Waits for both conditions, since the request is recorded before the workspace has dealt with
    // the reply. A failed ASSERT leaves this helper only; the test itself goes on.
    ASSERT_TRUE(
        waitUntil([&] { return writes.size() == count && !ws.busy(); }));
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
  Json tasks = Json::array();
  std::string revision = "s1";
  std::vector<Json> writes;
};

TEST_F(DecideTest, RejectsTheProposalsOfASelectionInOneBatch) {
  tasks = Json::array({proposal("p1"), taskJson("t1", {{"title", "Call Bob"}}),
                       proposal("p2")});
  const auto ws = make();
  const std::vector<std::string> ids{"p1", "t1", "p2"};
  EXPECT_EQ(ProposalDecision(Verb::kReject, ids, ws->library(), std::nullopt)
                .scopeNote(),
            "“Call Bob” is not a proposal. These decisions leave it as it is.");
  // The delegation is passed on purpose: the constructor drops it for a rejection, so no warning
  // appears and the body has no "delegate".
  decide(*ws, Verb::kReject, ids, toAgent("codex"));
  settle(*ws, 1);
  // Compares the whole request, so this also shows that a batch has no "if_match"; the revisions
  // stand in the items.
  EXPECT_EQ(writes[0], (Json{{"path", "/api/v1/proposals/decisions"},
                             {"method", "POST"},
                             {"body",
                              {{"action", "reject"},
                               {"items",
                                {{{"id", "p1"}, {"revision", "r-p1"}},
                                 {{"id", "p2"}, {"revision", "r-p2"}}}}}}}));
  EXPECT_EQ(ws->notice(), "2 proposals rejected");
  EXPECT_EQ(ws->error(), std::nullopt);

  // Nothing without proposals, nor while another write saves.
  decide(*ws, Verb::kReject, {"t1", "zz"}, std::nullopt);
  ws->setBusy(true);
  decide(*ws, Verb::kReject, ids, std::nullopt);
  approveAndDelegate(*ws, ids);
  ws->setBusy(false);
  EXPECT_EQ(ws->confirmation(), std::nullopt);
  EXPECT_EQ(ws->sheet(), std::nullopt);
  // Gives a write started by mistake the chance to run before the writes are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(writes.size(), 1U);
}

TEST_F(DecideTest, ApproveAndCompleteAsksFirstAndTooManySendsNothing) {
  // Two open subtasks and a done one: the question must count 2, not 3.
  tasks = Json::array({proposal("p1", {{"title", "Plan trip"}}),
                       child("o1", "p1", "TODO"), child("o2", "p1", "NEXT"),
                       child("d1", "p1", "DONE")});
  const auto ws = make();
  decide(*ws, Verb::kApproveAndComplete, {"p1"}, std::nullopt);
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->title, "Approve and complete “Plan trip”?");
  EXPECT_EQ(ws->confirmation()->detail, "This also completes 2 subtasks.");
  EXPECT_EQ(ws->confirmation()->button, "Approve and Complete");
  EXPECT_FALSE(ws->confirmation()->destructive);
  EXPECT_TRUE(writes.empty());
  // The question holds its own decision: a changed library does not change
  // what is sent.
  const auto action = ws->confirmation()->action;
  // The action was copied first, as clearing the confirmation destroys the one it holds.
  ws->setConfirmation(std::nullopt);
  ws->setLibrary(engine::LibrarySnapshot());
  action();
  settle(*ws, 1);
  // A single completion puts its verb in the path and its revision in "if_match", and has no body.
  EXPECT_EQ(writes[0], (Json{{"path", "/api/v1/tasks/p1/approve?complete=true"},
                             {"method", "POST"},
                             {"if_match", "r-p1"}}));
  EXPECT_EQ(ws->notice(), "Completed");

  // One id is named, but its 200 proposed subtasks make 201 proposals.
  Json many = Json::array({proposal("p1")});
  for (int i = 0; i < 200; ++i) {
    many.push_back(child("c" + std::to_string(i), "p1", "PROPOSED"));
  }
  tasks = many;
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  decide(*ws, Verb::kApprove, {"p1"}, std::nullopt);
  EXPECT_EQ(ws->error(),
            "Decide at most 200 proposals at once. This selection holds 201.");
  EXPECT_EQ(ws->confirmation(), std::nullopt);
  QCoreApplication::processEvents();
  // Still the one write from before: the problem stopped the second decision before anything was
  // sent.
  EXPECT_EQ(writes.size(), 1U);
}

TEST_F(DecideTest, ReservingForANamedAgentWarnsOncePerSharedLibrary) {
  tasks = Json::array({proposal("p1"), proposal("p2"), proposal("p3")});
  // Spelled out instead of taken from warnedNamedAgentsKey, so that a changed key, which would ask
  // users again, fails here.
  const QString flag = kNamespace + ".warned-named-agents-1.26";
  // The app's own library never asks, and a person or the pool never do.
  {
    const auto local = make(true);
    decide(*local, Verb::kApprove, {"p1"}, toAgent("claude-code"));
    settle(*local, 1);
  }
  const auto ws = make();
  // The counts passed to settle run on from the local workspace's write, as both workspaces share
  // the fixture's transport.
  decide(*ws, Verb::kApprove, {"p1"},
         DelegateIntent{PersonTarget{"ann@example.org"}, {}, "", false});
  settle(*ws, 2);
  decide(*ws, Verb::kApprove, {"p1"},
         DelegateIntent{PoolTarget{}, "research", "", false});
  settle(*ws, 3);
  // Neither the three writes nor their targets set the flag; only a confirmed warning does.
  EXPECT_EQ(defaults.boolValue(flag), std::nullopt);

  decide(*ws, Verb::kApprove, {"p2", "p3"}, toAgent("claude-code"));
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->title, "Reserve for Claude Code?");
  EXPECT_EQ(ws->confirmation()->detail,
            "This library is shared with Zorvil. A task reserved for one agent "
            "stays reserved only while every computer and server that edits "
            "it runs Zorvil 1.26 or later: older versions can drop the "
            "reservation or let another agent claim it. The list stays "
            "readable either way. Check zorvil version before you continue.");
  EXPECT_EQ(ws->confirmation()->button, "Reserve");
  EXPECT_FALSE(ws->confirmation()->destructive);
  // The question alone sends nothing.
  EXPECT_EQ(writes.size(), 3U);
  ws->confirmation()->action();
  // Checked before settle, because the action sets the flag at once and only the write runs in a
  // spawned task.
  EXPECT_EQ(defaults.boolValue(flag), true);
  settle(*ws, 4);
  // The intent had no mode, and the request states "open" for it.
  EXPECT_EQ(
      writes[3].at("body").at("delegate"),
      (Json{{"kind", "agent"}, {"agent", "claude-code"}, {"mode", "open"}}));
  EXPECT_EQ(ws->notice(), "2 proposals approved → Claude Code");

  // Cleared by hand so that the check below can tell whether the next decision asks again.
  ws->setConfirmation(std::nullopt);
  // Another agent in the same library: the flag belongs to the library and not to the agent, so no
  // question comes.
  decide(*ws, Verb::kApprove, {"p1"}, toAgent("helper"));
  EXPECT_EQ(ws->confirmation(), std::nullopt);
  settle(*ws, 5);
  // A single proposal with a delegation has both a body and an "if_match".
  EXPECT_EQ(
      writes[4],
      (Json{{"path", "/api/v1/tasks/p1/approve"},
            {"method", "POST"},
            {"body",
             {{"delegate",
               {{"kind", "agent"}, {"agent", "helper"}, {"mode", "open"}}}}},
            {"if_match", "r-p1"}}));
  EXPECT_EQ(namedAgentWarning(toAgent("foo_bar"), ws->location(), defaults),
            std::nullopt);
  // Without the flag the same call asks again, so the earlier silence came from the flag and not
  // from the agent's name.
  defaults.remove(flag);
  EXPECT_EQ(
      namedAgentWarning(toAgent("foo_bar"), ws->location(), defaults)->title,
      "Reserve for Foo_bar?");
}

TEST_F(DecideTest, TheCheckMarkApprovesAndTheSheetOpensForDelegation) {
  tasks = Json::array({proposal("p1"), taskJson("t1")});
  const auto ws = make();
  // Must come before toggleCompletion, which reaches decide through this hook.
  connectDecisions(*ws);
  ws->toggleCompletion(*ws->library().item("p1"));
  settle(*ws, 1);
  EXPECT_EQ(writes[0], (Json{{"path", "/api/v1/tasks/p1/approve"},
                             {"method", "POST"},
                             {"if_match", "r-p1"}}));
  EXPECT_EQ(ws->notice(), "Proposal approved");

  // Without the engine's capability the sheet stays shut.
  approveAndDelegate(*ws, {"t1", "p1"});
  EXPECT_EQ(ws->sheet(), std::nullopt);
  // Changes a copy of the snapshot and sets it back, so that the capability is the only difference
  // from the library above.
  engine::LibrarySnapshot capable = ws->library();
  capable.approveDelegate = true;
  ws->setLibrary(capable);
  // With the capability but no proposal among the ids, the sheet stays shut too.
  approveAndDelegate(*ws, {"t1"});
  EXPECT_EQ(ws->sheet(), std::nullopt);
  approveAndDelegate(*ws, {"t1", "p1"});
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* sheet =
      std::get_if<workspace::sheet::ApproveDelegate>(&*ws->sheet());
  ASSERT_NE(sheet, nullptr);
  // The sheet holds the ids as passed, t1 included, so whatever uses them has to select the
  // proposals again.
  EXPECT_THAT(sheet->ids, ElementsAre("t1", "p1"));
  // Opening the sheet sends nothing; the one write is the check mark's.
  EXPECT_EQ(writes.size(), 1U);
}

// "title:on" or ":off" of each present menu-bar item, Ctrl+D marked.
std::vector<std::string> menuItems(workspace::Workspace& ws) {
  std::vector<std::string> items;
  for (const workspace::MenuCommand& command : proposalCommands(ws)) {
    // Leaves out commands that are not present, so a case's expected list also states which ones
    // are hidden.
    if (!command.present) continue;
    items.push_back(command.title + (command.enabled ? ":on" : ":off") +
                    (command.shortcut.empty() ? "" : " " + command.shortcut));
  }
  return items;
}

TEST_F(DecideTest, TheMenuBarItemsOfTheSelection) {
  tasks =
      Json::array({proposal("p1"), proposal("p2"), child("o1", "p2", "TODO"),
                   proposal("p3"), proposal("p4"), taskJson("t1")});
  const auto ws = make();
  engine::LibrarySnapshot capable = ws->library();
  capable.approveDelegate = true;

  struct Case {
    std::vector<std::string> selected;  // one: selected alone
    bool capable;
    std::vector<std::string> items;
  };
  // An empty selection and one without proposals hide the three commands. In the last case t1 is
  // not counted, and the title has no "…" because p2, the only proposal with an open subtask, is
  // not selected.
  const Case cases[] = {
      {{}, true, {}},
      {{"t1"}, true, {}},
      {{"p1"},
       true,
       {"Approve and Complete:on", "Approve and Delegate…:on Ctrl+D",
        "Reject Proposal:on"}},
      {{"p1"}, false, {"Approve and Complete:on", "Reject Proposal:on"}},
      // An open subtask: completing asks first.
      {{"p2"}, false, {"Approve and Complete…:on", "Reject Proposal:on"}},
      {{"p1", "p3", "p4", "t1"},
       true,
       {"Approve and Complete 3:on", "Approve 3 and Delegate…:on Ctrl+D",
        "Reject 3 Proposals:on"}},
  };
  const engine::LibrarySnapshot plain = ws->library();
  for (const Case& c : cases) {
    ws->setLibrary(c.capable ? capable : plain);
    // Clears the previous case's selection first, so that a case with one id rests on setSelected
    // alone.
    ws->setSelection({});
    ws->setSelected(c.selected.empty() ? std::nullopt
                                       : std::optional(c.selected.front()));
    if (c.selected.size() > 1) {
      ws->setSelection({c.selected.begin(), c.selected.end()});
    }
    EXPECT_EQ(menuItems(*ws), c.items) << c.selected.size();
    // The same three ids whatever the selection.
    std::vector<std::string> ids;
    for (const auto& command : proposalCommands(*ws)) ids.push_back(command.id);
    EXPECT_THAT(ids, ElementsAre("approveAndComplete", "approveAndDelegate",
                                 "rejectProposals"));
  }

  // A shown sheet or a write in flight disables them all.
  ws->setSelection({});
  ws->setSelected("p1");
  ws->setBusy(true);
  // The commands stay present but off. Delegation is listed because the last case left the capable
  // library in place.
  EXPECT_THAT(menuItems(*ws), ElementsAre("Approve and Complete:off",
                                          "Approve and Delegate…:off Ctrl+D",
                                          "Reject Proposal:off"));
  ws->setBusy(false);
  // The Find sheet has nothing to do with proposals; a sheet of any kind turns the commands off.
  ws->setSheet(workspace::sheet::Find{});
  EXPECT_THAT(menuItems(*ws), ElementsAre("Approve and Complete:off",
                                          "Approve and Delegate…:off Ctrl+D",
                                          "Reject Proposal:off"));
  ws->setSheet(std::nullopt);

  // The reject item decides the selection.
  proposalCommands(*ws).back().action();
  settle(*ws, 1);
  EXPECT_EQ(writes[0].at("path"), "/api/v1/tasks/p1/reject");
}

TEST(DecideRealEngine, ABatchApprovalIsUndoneToTheSameBytes) {
  orvanta::testing::RealEngine engine;
  // c0000003 is a proposed subtask of c0000001, so naming the two top proposals decides three.
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"c0000001\",\"parent\":\"a0000001\","
      "\"state\":\"PROPOSED\",\"title\":\"Plan trip\","
      "\"proposed_by\":{\"name\":\"helper\",\"kind\":\"agent\"}}\n"
      "{\"type\":\"task\",\"id\":\"c0000003\",\"parent\":\"c0000001\","
      "\"state\":\"PROPOSED\",\"title\":\"Pick dates\"}\n"
      "{\"type\":\"task\",\"id\":\"c0000002\",\"parent\":\"a0000001\","
      "\"state\":\"PROPOSED\",\"title\":\"Book hotel\"}\n");
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  workspace::Workspace ws(location, defaults, clock, engine.backend());
  ws.setRoute("inbox");
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  QFile file(engine.tasksFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Read before the decision, as the reference for the undo at the end.
  const QByteArray before = file.readAll();
  file.close();

  const std::vector<std::string> ids{"c0000001", "c0000002"};
  const ProposalDecision decision(Verb::kApprove, ids, ws.library(),
                                  std::nullopt);
  EXPECT_EQ(decision.path(), "/proposals/decisions");
  EXPECT_EQ(decision.body()->at("items").size(), 3U);
  decide(ws, Verb::kApprove, ids, std::nullopt);
  // Waits for the notice, which shows that the engine's reply has been handled, before it looks at
  // the library.
  ASSERT_TRUE(waitUntil([&] { return ws.notice().has_value(); }, kWait));
  EXPECT_EQ(ws.error(), std::nullopt);
  EXPECT_EQ(ws.notice(), "3 proposals approved");
  for (const engine::Item& item : ws.library().items()) {
    EXPECT_NE(item.state, "PROPOSED") << item.id;
  }
  // Approving changes the states but neither removes nor adds a task.
  EXPECT_EQ(ws.library().items().size(), 3U);

  // Undoes the change that the notice belongs to, by the revision kept with it. One undo has to
  // take back the approval of all three, since they went as one request.
  ws.undoChange(false, ws.noticeUndoRevision());
  ASSERT_TRUE(waitUntil([&] { return ws.notice() == "Change undone"; }, kWait));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compares bytes and not parsed tasks, so a changed member order or spacing would fail as well.
  EXPECT_EQ(file.readAll(), before);
}

}  // namespace
}  // namespace orvanta::review

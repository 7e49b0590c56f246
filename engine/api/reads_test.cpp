/*
 * Tests the read routes from request to JSON body, and the selection of tasks for the snapshot
 * document on its own. The route tests share a fixture that writes a small library and starts a
 * server on it; they send a target, then check the status, headers and decoded body. Some rewrite
 * a library file after the server is made, and the next request must see it. The selection tests
 * build items in memory and compare withoutClosed and closedSelection with a slower reference. Two
 * further tests feed damaged text to the routes and require that the body still be JSON.
 */
#include "api/reads.h"

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "api/test_library.h"
#include "api/test_write.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "json/text.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::At;
using testing::Get;

// 2024-03-10 is today.
std::string garden() {
  // Four sections and nine tasks, with ids that the tests below name directly. "Dig" (0000000a)
  // carries "defer" and has five tasks below it: "Seed", its three children and the closed
  // "Water". "Water" is the one task closed today; "Old" and "Loose" closed earlier, and "Loose"
  // has no parent. Changing a line here shifts the counts expected in several tests.
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("00000010", "000000f1", "DONE", "Old",
              R"(,"closed":"2024-03-01")") +
         Task("00000011", "000000f1", "NEXT", "Call",
              R"(,"priority":"A","tags":["@phone"])") +
         Section("000000f2", "", "Projects") +
         Section("000000f3", "000000f2", "Garden") +
         Task("0000000a", "000000f3", "TODO", "Dig",
              R"(,"tags":["@home","defer","x"],"lead":"03d")") +
         Task("0000000b", "0000000a", "TODO", "Seed") +
         Task("0000000d", "0000000b", "TODO", "One") +
         Task("0000000e", "0000000b", "TODO", "Two") +
         Task("0000000f", "0000000b", "TODO", "Three") +
         Task("0000000c", "0000000a", "DONE", "Water",
              R"(,"closed":"2024-03-10")") +
         Section("000000f4", "000000f2", "Attic",
                 R"(,"state":"DONE","closed":"2024-03-01")") +
         Task("00000012", "", "CANCELLED", "Loose",
              R"(,"closed":"2024-03-02")");
}

// A body that does not decode fails the test but does not end it: an empty value is returned, and
// the caller's own checks go on from there.
json::Decoded decode(const Response& r) {
  absl::StatusOr<json::Decoded> d = json::Decode(r.Body.value_or(""));
  EXPECT_TRUE(d.ok()) << d.status() << "\n" << r.Body.value_or("");
  return d.ok() ? *std::move(d) : json::Decoded{};
}

// The names in the order they stand in the body, so a comparison also pins the order of members.
std::vector<std::string> keys(const json::Decoded& object) {
  std::vector<std::string> out;
  for (const json::DecodedMember& m : object.Map) out.push_back(m.Key);
  return out;
}

// A missing list gives no ids, and a task without an id shows up as "?", so a malformed answer
// fails the comparison instead of crashing the test.
std::vector<std::string> ids(const json::Decoded* tasks) {
  std::vector<std::string> out;
  if (tasks == nullptr) return out;
  for (const json::Decoded& t : tasks->List) {
    const json::Decoded* id = json::Member(t, "id");
    out.push_back(id == nullptr ? "?" : id->Text);
  }
  return out;
}

class ReadsTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so a test may overwrite these files without
  // touching the others.
  void SetUp() override {
    lib_.Write("tasks.jsonl", garden());
    server_ = lib_.NewServer();
  }
  Response get(std::string target) { return Get(*server_, std::move(target)); }

  // Declared before the server, so it is destroyed after it and the library outlasts the server
  // that reads it.
  testing::TestLibrary lib_;
  std::unique_ptr<Server> server_;
};

// Each refusal is checked by its status and a part of its body. The part names the field at fault,
// so a query refused for the wrong reason fails here as well.
TEST_F(ReadsTest, TaskListRefusals) {
  struct Case {
    const char* Target;
    int Status;
    const char* Body;  // a part of the answer
  };
  // Some rows pin the order of checks or a corner of them: agent=x&state=nonsense must blame
  // `agent`, and "context=" must fail like "context=@". One row expects 404, since its project id
  // is well formed but names no section. The R"x( form is needed where the expected text itself
  // holds a parenthesis followed by a quote.
  for (
      const Case& c : std::initializer_list<Case>{
          {"scope=", 422,
           R"("scope":["must be open, proposed, done, archived, all, rejected, delegated, or agent_ready"])"},
          {"scope=OPEN", 422, R"("scope":["must be open, proposed)"},
          {"scope=delegated&delegated=false", 422,
           R"({"fields":{"delegated":["false contradicts scope=delegated"]}})"},
          {"scope=agent_ready&delegated=false", 422,
           R"("delegated":["is not valid with scope=agent_ready, which is already the unclaimed agent slice; use scope=open&delegated=true for every open marker"])"},
          {"scope=agent_ready&delegated=true", 422,
           R"("delegated":["is not valid with scope=agent_ready)"},
          {"scope=delegated&state=DONE", 422,
           R"x("state":["DONE is outside scope=delegated, which lists open live tasks (use scope=all&delegated=true)"])x"},
          {"scope=agent_ready&state=PROPOSED", 422,
           R"x("state":["PROPOSED is outside scope=agent_ready, which lists open live tasks (only accepted live work is claimable)"])x"},
          {"agent=x&state=nonsense", 422,
           R"("agent":["is only valid with scope=agent_ready"])"},
          {"state=next", 422, R"("state":["must be a documented task state"])"},
          {"priority=a", 422, R"("priority":["must be A, B, or C"])"},
          {"context=@", 422, R"("context":["must name a context"])"},
          {"context=", 422, R"("context":["must name a context"])"},
          {"tag=@home", 422, R"("tag":["must be an ordinary tag"])"},
          {"tag=defer", 422, R"("tag":["must be an ordinary tag"])"},
          {"project=ABCDEF12", 422,
           R"("project":["must be a stable section id"])"},
          {"available=false&scope=done", 422,
           R"("available":["false is only valid with scope=open"])"},
          {"available=false&scope=delegated", 422,
           R"("available":["false is only valid with scope=open"])"},
          {"link=%20", 422, R"("link":["must name a URL"])"},
          {"scope=agent_ready&agent=Not%20An%20Agent!", 422,
           R"({"fields":{"query":[")"},
          {"project=0123abcd", 404,
           R"({"code":"not_found","message":"project does not identify a live section.","details":{"project":"0123abcd"})"},
          {"body=yes", 422, R"("body":["must be true or false"])"},
          {"colour=red", 422, R"("query":["unknown query field colour"])"},
      }) {
    const Response r = get(std::string("/api/v1/tasks?") + c.Target);
    EXPECT_EQ(r.Status, c.Status) << c.Target << "\n" << *r.Body;
    EXPECT_NE(r.Body->find(c.Body), std::string::npos) << c.Target << "\n"
                                                       << *r.Body;
  }
}

// Checks which ids come back, and in what order, for queries that are accepted.
TEST_F(ReadsTest, TaskListsSelect) {
  struct Case {
    const char* Target;
    std::vector<std::string> IDs;
  };
  // The first three rows show that a valid query with no match is an empty list and no error.
  // "phone" finds the task tagged "@phone". The deferred task needs deferred=true to be listed.
  // The last row finds "Water" through its parent task, although that task and not the section is
  // its direct parent.
  for (const Case& c : std::initializer_list<Case>{
           {"scope=open&state=DONE", {}},
           {"scope=delegated&state=NEXT", {}},
           {"scope=agent_ready&agent=any", {}},
           {"context=phone", {"00000011"}},
           {"priority=A", {"00000011"}},
           {"tag=x&deferred=true", {"0000000a"}},
           {"scope=done&project=000000f3", {"0000000c"}},
       }) {
    const Response r = get(std::string("/api/v1/tasks?") + c.Target);
    ASSERT_EQ(r.Status, 200) << c.Target << "\n" << *r.Body;
    const json::Decoded d = decode(r);
    EXPECT_EQ(ids(At(d, {"data"})), c.IDs) << c.Target;
    // The fixture has no archived tasks here, so the count must be absent, not zero.
    EXPECT_EQ(At(d, {"meta", "archived_without_origin"}), nullptr);
    EXPECT_EQ(At(d, {"meta", "store_revision"})->Kind,
              json::ValueKind::kString);
  }
  // Without parameters: the open scope, every task a whole object.
  const json::Decoded all = decode(get("/api/v1/tasks"));
  const std::vector<std::string> open = ids(At(all, {"data"}));
  // The deferred task and everything below it wait for the someday list.
  EXPECT_EQ(open, std::vector<std::string>{"00000011"});
  for (const json::Decoded& t : At(all, {"data"})->List) {
    // A lower bound, so a task may gain members without breaking the test, while a shortened task
    // object would fail.
    EXPECT_GE(t.Map.size(), 44u);
  }
  // available=true keeps only what can be worked on now.
  const json::Decoded available = decode(get("/api/v1/tasks?available=true"));
  for (const json::Decoded& t : At(available, {"data"})->List) {
    EXPECT_TRUE(json::Member(t, "available")->Boolean);
  }
  // The loop above would pass on an empty list too; this adds that the condition can only narrow
  // the open list.
  EXPECT_LE(At(available, {"data"})->List.size(), open.size());
}

TEST_F(ReadsTest, OneTaskFromEitherFile) {
  // Written after the server was made: the archive has to be picked up by the requests that
  // follow.
  lib_.Write("archive.jsonl",
             std::string(testing::kEmptyLibrary) +
                 Task("000000a1", "", "DONE", "Archived",
                      R"(,"closed":"2024-01-01","archived":"2024-01-02")"));
  const Response live = get("/api/v1/tasks/0000000a");
  ASSERT_EQ(live.Status, 200) << *live.Body;
  const json::Decoded d = decode(live);
  // The pointer is checked with ASSERT because the next line reads through it. The header must be
  // the task's own revision in quotes.
  const json::Decoded* revision = At(d, {"data", "revision"});
  ASSERT_NE(revision, nullptr);
  EXPECT_EQ(live.Get("ETag"), "\"" + revision->Text + "\"");
  // Five below "Dig" at any depth, closed "Water" included; two of them, "Seed" and "Water", are
  // its direct children.
  EXPECT_EQ(At(d, {"data", "descendant_count"})->Number, 5);
  EXPECT_EQ(At(d, {"data", "child_count"})->Number, 2);

  // No source is given, so the lookup falls through from the live tasks to the archive. Naming the
  // archive works as well, while source=live must not fall through.
  const Response archived = get("/api/v1/tasks/000000a1");
  ASSERT_EQ(archived.Status, 200) << *archived.Body;
  EXPECT_EQ(At(decode(archived), {"data", "source"})->Text, "archive");
  EXPECT_EQ(get("/api/v1/tasks/000000a1?source=archive").Status, 200);
  const Response not_live = get("/api/v1/tasks/000000a1?source=live");
  EXPECT_EQ(not_live.Status, 404);
  EXPECT_NE(not_live.Body->find("No task with that id."), std::string::npos);
  const Response both = get("/api/v1/tasks/0000000a?source=both");
  EXPECT_EQ(both.Status, 422);
  EXPECT_NE(both.Body->find(R"("source":["must be live or archive"])"),
            std::string::npos);
}

TEST_F(ReadsTest, SectionsAndProjects) {
  const Response sections = get("/api/v1/sections");
  ASSERT_EQ(sections.Status, 200) << *sections.Body;
  // The closed section "Attic" is counted too: this route does not filter by state.
  EXPECT_EQ(At(decode(sections), {"data"})->List.size(), 4u);
  EXPECT_EQ(get("/api/v1/sections?x=1").Status, 422);

  // "Attic" is the closed project and "Garden" the open one, so closed=only and the default, which
  // excludes closed projects, each give exactly one id.
  const Response only = get("/api/v1/projects?closed=only&order=file");
  ASSERT_EQ(only.Status, 200) << *only.Body;
  const json::Decoded d = decode(only);
  EXPECT_EQ(ids(At(d, {"data"})), std::vector<std::string>{"000000f4"});
  // For projects the tag is the store revision from the same body, in quotes.
  EXPECT_EQ(only.Get("ETag"),
            "\"" + At(d, {"meta", "store_revision"})->Text + "\"");
  EXPECT_EQ(ids(At(decode(get("/api/v1/projects")), {"data"})),
            std::vector<std::string>{"000000f3"});
  EXPECT_EQ(get("/api/v1/projects?closed=all").Status, 422);
  EXPECT_EQ(get("/api/v1/projects?order=name").Status, 422);

  const Response one = get("/api/v1/projects/000000f3");
  ASSERT_EQ(one.Status, 200) << *one.Body;
  EXPECT_EQ(At(decode(one), {"data", "title"})->Text, "Garden");
  EXPECT_FALSE(one.Get("ETag").empty());
  // The inbox is no project.
  EXPECT_EQ(get("/api/v1/projects/000000f1").Status, 404);
}

TEST_F(ReadsTest, AnInvalidLibraryIsAReadFailure) {
  // The task's parent names nothing in the file, which makes the library invalid. This replaces
  // the fixture's content.
  lib_.Write("tasks.jsonl", std::string(testing::kEmptyLibrary) +
                                Task("0000000a", "00000099", "TODO", "x"));
  // The list mixes ids that are in the new file with one that is not. They get the same 503,
  // because the read fails before an id is looked up.
  for (const char* target :
       {"/api/v1/sections", "/api/v1/tasks", "/api/v1/tasks/0000000a",
        "/api/v1/projects", "/api/v1/projects/000000f3", "/api/v1/snapshot",
        "/api/v1/views/next", "/api/v1/views/outline"}) {
    const Response r = get(target);
    EXPECT_EQ(r.Status, 503) << target;
    EXPECT_NE(r.Body->find("\"store_invalid\""), std::string::npos) << target;
  }
}

TEST_F(ReadsTest, SnapshotDocument) {
  // The word is matched with its case, so "Today" is refused, and an empty value is refused
  // instead of meaning the default.
  const Response refused = get("/api/v1/snapshot?closed=Today");
  EXPECT_EQ(refused.Status, 422);
  EXPECT_NE(refused.Body->find(
                R"({"fields":{"closed":["must be all, none or today"]}})"),
            std::string::npos)
      << *refused.Body;
  EXPECT_EQ(get("/api/v1/snapshot?closed=").Status, 422);
  EXPECT_EQ(get("/api/v1/snapshot?archive=yes").Status, 422);

  const Response r = get("/api/v1/snapshot");
  ASSERT_EQ(r.Status, 200) << *r.Body;
  // The document carries no tag of its own; the tag of the meta route is given inside it as
  // meta_etag.
  EXPECT_TRUE(r.Get("ETag").empty());
  const json::Decoded d = decode(r);
  const json::Decoded* doc = At(d, {"data"});
  std::vector<std::string> members;
  for (const json::DecodedMember& m : doc->Map) members.push_back(m.Key);
  // Compared as a list, so both the set of members and their order are pinned. The archive members
  // are absent because they were not asked for.
  EXPECT_EQ(members,
            (std::vector<std::string>{
                "today", "timezone", "time_format", "delegation_modes",
                "delegation_agents", "delegation_targets", "meta_etag", "tasks",
                "closed_counts", "sections", "projects", "views"}));
  EXPECT_EQ(At(*doc, {"today"})->Text, "2024-03-10");
  EXPECT_EQ(At(*doc, {"delegation_agents"})->List.size(), 0u);
  EXPECT_EQ(At(*doc, {"delegation_targets"})->List.size(), 0u);
  // Without `closed` nothing is left out: these are the nine tasks of the fixture, old closures
  // included.
  EXPECT_EQ(ids(At(*doc, {"tasks"})).size(), 9u);
  // Closed tasks below sections, by section in the order first met; the
  // one in the root counts nowhere.
  std::vector<std::string> counted;
  for (const json::DecodedMember& m : At(*doc, {"closed_counts"})->Map) {
    counted.push_back(m.Key + "=" + m.Value.Text);
  }
  // "Old" lies directly in 000000f1. "Water" lies below a task, yet counts for 000000f3, the
  // section that holds that task.
  EXPECT_EQ(counted, (std::vector<std::string>{"000000f1=1", "000000f3=1"}));
  std::vector<std::string> views;
  for (const json::DecodedMember& m : At(*doc, {"views"})->Map) {
    views.push_back(m.Key);
    EXPECT_NE(json::Member(m.Value, "task_ids"), nullptr);
    EXPECT_NE(json::Member(m.Value, "groups"), nullptr);
  }
  // The outline is a view route as well but is not part of the snapshot document.
  EXPECT_EQ(views,
            (std::vector<std::string>{"agenda", "next", "quadrants", "inbox"}));

  // Ties the two routes together: the value in the document has no quotes, the header has them.
  const Response meta = get("/api/v1/meta");
  ASSERT_EQ(meta.Status, 200);
  EXPECT_EQ("\"" + At(*doc, {"meta_etag"})->Text + "\"", meta.Get("ETag"));

  const json::Decoded with_archive =
      decode(get("/api/v1/snapshot?archive=true&closed=today"));
  const json::Decoded* data = At(with_archive, {"data"});
  // When the archive is asked for but there is none, the lists are present and empty.
  EXPECT_EQ(At(*data, {"archive"})->Kind, json::ValueKind::kList);
  EXPECT_EQ(At(*data, {"archive"})->List.size(), 0u);
  EXPECT_EQ(At(*data, {"archive_sections"})->List.size(), 0u);
  // Today: open work, what closed today with its ancestors; no old
  // closures.
  EXPECT_EQ(
      ids(At(*data, {"tasks"})),
      (std::vector<std::string>{"00000011", "0000000a", "0000000b", "0000000d",
                                "0000000e", "0000000f", "0000000c"}));
  // A closed subtask of an open task stays; closed work under sections and
  // in the root does not.
  EXPECT_EQ(
      ids(At(decode(get("/api/v1/snapshot?closed=none")), {"data", "tasks"})),
      (std::vector<std::string>{"00000011", "0000000a", "0000000b", "0000000d",
                                "0000000e", "0000000f", "0000000c"}));
}

TEST_F(ReadsTest, SnapshotWithTheArchive) {
  // The archive holds a closed section with one task below it. The task must come back under
  // `archive` and the section under `archive_sections`, not mixed in one list.
  lib_.Write("archive.jsonl",
             std::string(testing::kEmptyLibrary) +
                 Section("000000a0", "", "Old project",
                         R"(,"role":"project","state":"DONE",)"
                         R"("closed":"2024-01-01","archived":"2024-01-02")") +
                 Task("000000a1", "000000a0", "DONE", "Archived",
                      R"(,"closed":"2024-01-01")"));
  const Response r = get("/api/v1/snapshot?archive=true");
  ASSERT_EQ(r.Status, 200) << *r.Body;
  const json::Decoded d = decode(r);
  EXPECT_EQ(ids(At(d, {"data", "archive"})),
            std::vector<std::string>{"000000a1"});
  const json::Decoded* sections = At(d, {"data", "archive_sections"});
  ASSERT_EQ(sections->List.size(), 1u);
  EXPECT_EQ(keys(sections->List[0]),
            (std::vector<std::string>{"id", "title", "parent_id", "state",
                                      "archived_on", "task_count"}));
  // The single archived task below the section.
  EXPECT_EQ(json::Member(sections->List[0], "task_count")->Number, 1);
  EXPECT_EQ(json::Member(sections->List[0], "archived_on")->Text, "2024-01-02");
}

// Each item stands for one rule of the selection, named beside it. The section "s" is not among
// the items, so a parent that cannot be found is part of the test too.
TEST(WithoutClosedTest, KeepsOpenWorkViewsAncestorsAndClosedChildrenOfOpen) {
  const auto item = [](std::string id, std::string parent, std::string state,
                       std::string closed = "") {
    store::Item it;
    it.ID = std::move(id);
    it.Parent = std::move(parent);
    it.State = std::move(state);
    it.Closed = std::move(closed);
    return it;
  };
  const std::vector<store::Item> items = {
      item("a", "s", "DONE", "2024-03-09"),  // ancestor of open b
      item("b", "a", "TODO"),                //
      item("c", "s", "DONE", "2024-03-10"),  // closed today
      item("d", "c", "CANCELLED"),           // parent closed, not today
      item("e", "s", "DONE", "2024-03-01"),  // listed by a view
      item("f", "e", "DONE"),                // below closed e
      item("g", "b", "DONE"),                // closed child of open b
      item("h", "h", "DONE", "2024-03-10"),  // its own parent
      item("i", "zz", "PROPOSED"),           // open here
  };
  taskquery::NamedViewResult view;
  // The view lists "e", the fifth item. It must point into `items` itself, since the selection
  // works with those objects.
  view.Items = {&items[4]};
  const auto kept = [&](std::string_view today) {
    std::vector<std::string> out;
    for (const store::Item* it :
         internal::withoutClosed(items, {&view}, today)) {
      out.push_back(it->ID);
    }
    return out;
  };
  // An empty date turns the closed-today rule off. "a" stays as the ancestor of open "b", "g" as
  // its closed child, and "e" through the view. "f" goes although its parent "e" is kept, because
  // that parent is closed.
  EXPECT_EQ(kept(""), (std::vector<std::string>{"a", "b", "e", "g", "i"}));
  // The date adds "c" and "h". "h" names itself as parent, so the walk up must notice that it has
  // been there. "d" stays out: it has no closing date and its parent is closed.
  EXPECT_EQ(kept("2024-03-10"),
            (std::vector<std::string>{"a", "b", "c", "e", "g", "h", "i"}));
}

// The selection as first written, over sets of id texts: the reference
// for the one kept by item places.
taskquery::ItemRefs withoutClosedBySets(
    const std::vector<store::Item>& items,
    const std::vector<const taskquery::NamedViewResult*>& views,
    std::string_view today) {
  const auto closed = [](std::string_view s) {
    return s == "DONE" || s == "CANCELLED";
  };
  // With a repeated id the last item holding it wins, and that item's parent and state are the
  // ones used. The empty id is left out, so it can be neither kept nor found as a parent.
  std::map<std::string_view, const store::Item*> by_id;
  for (const store::Item& item : items) {
    if (!item.ID.empty()) by_id.insert_or_assign(item.ID, &item);
  }
  std::set<std::string_view> kept;
  // Walks from an id up through its parents and marks each. The mark is set before moving on, so a
  // chain that loops ends when it meets a marked id; it also ends at an empty or unknown parent.
  const auto keep = [&](std::string_view id) {
    for (;;) {
      if (kept.contains(id)) return;
      const auto it = by_id.find(id);
      if (it == by_id.end()) return;
      kept.insert(id);
      if (it->second->Parent.empty()) return;
      id = it->second->Parent;
    }
  };
  for (const store::Item& item : items) {
    // The dates are compared as text, which works for full year-month-day dates. An open item has
    // an empty date but is kept by its state already.
    if (!closed(item.State) || (!today.empty() && item.Closed >= today)) {
      keep(item.ID);
    }
  }
  for (const taskquery::NamedViewResult* view : views) {
    for (const store::Item* item : view->Items) keep(item->ID);
  }
  // Runs after the walks and tests the parent's state, not whether the parent is kept. That is why
  // closed work below a closed but kept ancestor is left out. No walk up is needed, as an open
  // parent was kept by the first loop.
  for (const store::Item& item : items) {
    if (item.Parent.empty() || kept.contains(item.ID)) continue;
    const auto parent = by_id.find(item.Parent);
    if (parent != by_id.end() && !closed(parent->second->State)) {
      kept.insert(item.ID);
    }
  }
  taskquery::ItemRefs out;
  // Selects by id, so when an id is repeated each item that holds it is listed, at its own place.
  for (const store::Item& item : items) {
    if (kept.contains(item.ID)) out.push_back(&item);
  }
  return out;
}

// The seed is fixed, so a failing round can be run again with the same items.
TEST(WithoutClosedTest, RandomTreesWithRepeatedAndMissingIds) {
  // Repeated ids, empty ids, parents that loop or name nothing.
  std::mt19937 rng(2310);
  const char* states[] = {"DONE", "CANCELLED", "TODO", "INBOX"};
  for (int round = 0; round < 500; ++round) {
    const size_t n = 1 + rng() % 30;
    std::vector<store::Item> items(n);
    // Numbers are drawn from the range of the item count, so among several items some ids tend to
    // repeat and others are missing. About one in eight is empty.
    const auto id = [&] {
      return rng() % 8 == 0 ? std::string() : absl::StrCat("t", rng() % n);
    };
    for (store::Item& it : items) {
      it.ID = id();
      it.Parent = rng() % 3 == 0 ? std::string() : id();
      it.State = states[rng() % 4];
      it.Closed = absl::StrCat("2024-03-", 8 + rng() % 4);
    }
    // Pointers into `items` are taken only after the vector has its final size and content, so
    // they hold for the whole round.
    taskquery::NamedViewResult view;
    for (const store::Item& it : items) {
      if (rng() % 5 == 0) view.Items.push_back(&it);
    }
    for (const std::string_view today : {"", "2024-03-10"}) {
      // The results are pointers, so equality means the very same items in the same order, not
      // just equal ids.
      EXPECT_EQ(internal::withoutClosed(items, {&view}, today),
                withoutClosedBySets(items, {&view}, today))
          << "round " << round;
      // Taken before the view and checked against it after: a view that
      // adds nothing leaves the selection as it was.
      internal::closedSelection steps(items, today);
      const taskquery::ItemRefs before = steps.kept();
      // The reference gets no views here, which checks the state of the selection before the view
      // is kept.
      EXPECT_EQ(before, withoutClosedBySets(items, {}, today));
      // Must be asked before keep, since afterwards the view has nothing left to add.
      const bool adds = steps.adds(view);
      steps.keep(view);
      EXPECT_EQ(steps.kept(), withoutClosedBySets(items, {&view}, today));
      // Checks one direction: if adds said no, keep must have changed nothing. A yes is not
      // examined further.
      if (!adds) {
        EXPECT_EQ(steps.kept(), before) << "round " << round;
      }
    }
  }
}

TEST_F(ReadsTest, Views) {
  // View names are matched with their case. The refusal lists the names that do exist, the outline
  // included.
  const Response agenda = get("/api/v1/views/Agenda");
  EXPECT_EQ(agenda.Status, 404);
  EXPECT_NE(
      agenda.Body->find(
          R"("details":{"name":"Agenda","views":["agenda","next","quadrants","inbox","outline"]})"),
      std::string::npos)
      << *agenda.Body;
  // An unknown name is answered with 404 even though the query is bad too. For known views the
  // query counts: outline and next each refuse the other's option.
  EXPECT_EQ(get("/api/v1/views/today?include_unavailable=maybe").Status, 404);
  EXPECT_EQ(get("/api/v1/views/outline?include_unavailable=true").Status, 422);
  EXPECT_EQ(get("/api/v1/views/next?include_closed=true").Status, 422);
  EXPECT_EQ(get("/api/v1/views/next?include_unavailable=maybe").Status, 422);

  const Response next = get("/api/v1/views/next");
  ASSERT_EQ(next.Status, 200) << *next.Body;
  const json::Decoded d = decode(next);
  EXPECT_EQ(next.Get("ETag"),
            "\"" + At(d, {"meta", "store_revision"})->Text + "\"");
  EXPECT_EQ(At(d, {"data", "name"})->Text, "next");
  EXPECT_EQ(At(d, {"data", "today"})->Text, "2024-03-10");
  // The option is echoed in the answer, and leaving it out means false.
  EXPECT_FALSE(At(d, {"data", "include_unavailable"})->Boolean);
  for (const json::Decoded& g : At(d, {"data", "groups"})->List) {
    EXPECT_EQ(keys(g),
              (std::vector<std::string>{"block", "key", "label", "task_ids"}));
  }

  const Response outline = get("/api/v1/views/outline");
  ASSERT_EQ(outline.Status, 200) << *outline.Body;
  const json::Decoded o = decode(outline);
  EXPECT_EQ(outline.Get("ETag"),
            "\"" + At(o, {"meta", "store_revision"})->Text + "\"");
  // Guards against a loop that never meets the inbox, in which case the check of its hidden count
  // would silently not run.
  bool saw_section = false;
  for (const json::Decoded& node : At(o, {"data", "nodes"})->List) {
    const bool section = json::Member(node, "kind")->Text == "section";
    // A node carries either a section or a task according to its kind, and the other member is
    // present as null.
    EXPECT_EQ(json::Member(node, "section")->Kind == json::ValueKind::kNull,
              !section);
    EXPECT_EQ(json::Member(node, "task")->Kind == json::ValueKind::kNull,
              section);
    const json::Decoded* id = json::Member(node, "id");
    if (section && id->Text == "000000f1") {
      saw_section = true;
      // "Old" is closed and left out, and counted as hidden.
      EXPECT_EQ(
          json::Member(*json::Member(node, "section"), "hidden_closed_count")
              ->Number,
          1);
    }
    EXPECT_NE(id->Text, "00000010");
  }
  EXPECT_TRUE(saw_section);
}

// Query strings as a client might garble them, against every read route:
// each answer is one of the expected statuses with a whole JSON body.
// A path segment or query name that is not UTF-8 once came back raw in
// the answer, which was then no JSON text at all.
TEST_F(ReadsTest, EchoedPathAndQueryTextsStayUTF8) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string Target;
    int Status;
    std::string Echo;  // a part of the answer, if any
  };
  // The first row has two bad bytes and gets two replacement characters. The second sends a raw
  // byte that opens a two-byte sequence and then ends. In the last, the byte after %c3 is "(",
  // which cannot continue the sequence; only its status and its validity are checked, as its echo
  // is left empty.
  const std::vector<Case> cases = {
      {"/api/v1/views/%ff%fe", 404,
       R"("details":{"name":")" + fffd + fffd + "\""},
      {"/api/v1/views/a\xC3", 404, R"("details":{"name":"a)" + fffd + "\""},
      {"/api/v1/tasks?%ff=1", 422,
       R"("query":["unknown query field )" + fffd + "\"]"},
      {"/api/v1/tasks?scope=%c3%28", 422, ""},
  };
  for (const Case& c : cases) {
    const Response r = get(c.Target);
    EXPECT_EQ(r.Status, c.Status) << c.Target << *r.Body;
    EXPECT_TRUE(json::ValidUTF8(*r.Body)) << c.Target << *r.Body;
    // Valid UTF-8 alone is not enough: the echoed text must also leave the JSON around it intact.
    EXPECT_TRUE(json::Decode(*r.Body).ok()) << c.Target;
    if (!c.Echo.empty()) {
      EXPECT_NE(r.Body->find(c.Echo), std::string::npos)
          << c.Target << " " << *r.Body;
    }
  }
}

TEST_F(ReadsTest, DamagedQueriesGetWholeAnswers) {
  // Names from several routes are mixed, together with an unknown one and an empty one, so each
  // path also meets names it does not accept.
  constexpr const char* kNames[] = {"scope",
                                    "state",
                                    "context",
                                    "tag",
                                    "priority",
                                    "text",
                                    "body",
                                    "deferred",
                                    "available",
                                    "recurring",
                                    "delegated",
                                    "link",
                                    "project",
                                    "agent",
                                    "archive",
                                    "closed",
                                    "include_unavailable",
                                    "include_closed",
                                    "source",
                                    "order",
                                    "x",
                                    ""};
  // Values that are good for some parameter stand beside broken escapes such as "%" and "%zz",
  // bytes that are not UTF-8, and escaped quotes and backslashes, which the JSON must escape
  // again.
  constexpr const char* kValues[] = {
      "open",      "delegated", "agent_ready", "DONE", "NEXT",
      "@",         "@home",     "defer",       "A",    "true",
      "false",     "%",         "%zz",         "%00",  "+",
      "0123abcd",  "000000f3",  "any",         "pool", "Codex",
      "",          "today",     "none",        "all",  "%C3%28",
      "%E2%80%AE", "a/b",       "%5C",         "%22",  "file",
      "include"};
  constexpr const char* kPaths[] = {"/api/v1/tasks",
                                    "/api/v1/snapshot",
                                    "/api/v1/views/next",
                                    "/api/v1/views/outline",
                                    "/api/v1/views/inbox",
                                    "/api/v1/projects",
                                    "/api/v1/tasks/0000000a",
                                    "/api/v1/sections",
                                    "/api/v1/projects/000000f3"};
  // A fixed seed gives the same targets on each run, and the failure messages print the target.
  std::mt19937 rng(8110);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  for (int round = 0; round < 400; ++round) {
    std::string target = kPaths[pick(std::size(kPaths))];
    // Adds none to four parameters. The first is joined with "?" and the rest with "&"; names may
    // repeat within one target.
    for (size_t k = pick(5); k > 0; --k) {
      target += (target.find('?') == std::string::npos ? "?" : "&");
      target += std::string(kNames[pick(std::size(kNames))]) + "=" +
                kValues[pick(std::size(kValues))];
    }
    // In about one round of six a single byte is overwritten with a random one. It can fall on the
    // path as well as the query, so the answer need not come from the route that was picked.
    if (pick(6) == 0) {
      target[pick(target.size())] = static_cast<char>(rng());
    }
    const Response r = get(target);
    // A 5xx status is not accepted: the library is valid, so whatever the target holds must be
    // answered as a client's mistake or with success.
    EXPECT_TRUE(r.Status == 200 || r.Status == 400 || r.Status == 404 ||
                r.Status == 405 || r.Status == 422)
        << r.Status << " " << target;
    // Ends the test here when there is no body, because the next line reads through it.
    ASSERT_TRUE(r.Body.has_value()) << target;
    EXPECT_TRUE(json::Decode(*r.Body).ok()) << target << "\n" << *r.Body;
  }
}

}  // namespace
}  // namespace zorvil::api

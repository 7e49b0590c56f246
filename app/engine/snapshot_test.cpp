/*
 * Checks how a snapshot document becomes a LibrarySnapshot and what is derived from it: lookups by
 * id, title and chain, folder links, sibling lists with their slots and lanes, and progress per
 * section. Most tests start from the fixture or from bareDocument, change a few members and decode
 * the result; those about positions build Members or Item values directly and skip JSON. Three
 * rules recur: the first entry with an id wins, a proposal gets no slot, and a missing place is -1
 * in briefs but an empty optional in slots. Storage sharing and reuse are checked by comparing
 * addresses.
 */
#include "engine/snapshot.h"

#include <gtest/gtest.h>

#include <QThreadPool>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include "core/errors.h"
#include "engine/task_storage.h"

namespace orvanta::engine {
namespace {

using Json = nlohmann::json;

// Parsed anew on each call, so a test may change its document without affecting another.
Json fixture() {
  std::ifstream in(ORVANTA_TESTDATA "/snapshot.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The smallest document that decodes.
Json bareDocument() {
  // The optional members are left out. meta_etag is present but empty, which is a token of its own
  // and differs from null.
  return Json::parse(R"({"today":"2026-03-05","timezone":"UTC",
    "time_format":12,"tasks":[],"sections":[],"projects":[],"views":{},
    "delegation_modes":[],"meta_etag":""})");
}

// A task with the required members filled in. section_id and parent_id are written only when
// given, so without them the members are absent, not null.
Json task(const std::string& id, const std::string& state,
          std::optional<std::string> section,
          std::optional<std::string> parent = std::nullopt) {
  Json t = Json::parse(R"({"revision":"v1.a.b.c","title":"T","body":[],
    "tags":[],"contexts":[],"available":true,"deferred":false,
    "archived":false,"agent_ready":false,"availability_reason":"available",
    "child_count":0,"descendant_count":0,"depth":0,"formal_links":[],
    "links":[]})");
  t["id"] = id;
  t["state"] = state;
  if (section) t["section_id"] = *section;
  if (parent) t["parent_id"] = *parent;
  return t;
}

// Unlike task(), this writes a missing parent as an explicit null. The title repeats the id.
Json section(const std::string& id, std::optional<std::string> parent) {
  Json s = {{"id", id}, {"title", id}, {"kind", "list"}};
  s["parent_id"] = parent ? Json(*parent) : Json();
  return s;
}

// Turns a failed decode into its path so that tests can compare strings. An empty string is a real
// answer, meaning the document itself was wrong, so success needs a text that no member path
// equals.
std::string failurePath(const Json& document) {
  try {
    (void)decodeSnapshot(document);
  } catch (const core::DecodingError& e) {
    return e.path();
  }
  return "(decoded)";
}

TEST(LibrarySnapshot, DecodesTheDocument) {
  const LibrarySnapshot s = decodeSnapshot(fixture());
  EXPECT_EQ(s.today(), "2026-03-05");
  EXPECT_EQ(s.timezone(), "Europe/Paris");
  EXPECT_EQ(s.timeFormat(), 24);
  EXPECT_EQ(s.items().size(), 4u);
  EXPECT_EQ(s.folders().size(), 3u);
  EXPECT_EQ(s.folders()[1].body, "Home things");
  EXPECT_EQ(s.projects()[1].taskIds, std::vector<std::string>{"0a1b2c3d"});
  EXPECT_EQ(s.projects()[1].nextDate, "2026-03-06");
  EXPECT_TRUE(s.projects()[1].stuck);
  EXPECT_EQ(s.views().size(), 4u);
  EXPECT_EQ(s.views().at("agenda").groups[0].block, std::nullopt);
  EXPECT_EQ(s.modes(), (std::vector<std::string>{"review", "draft"}));
  EXPECT_EQ(s.agents(), std::vector<std::string>{"scout"});
  ASSERT_EQ(s.targets().size(), 2u);
  EXPECT_EQ(s.targets()[1].assignee, "Ana");
  EXPECT_EQ(s.token(), "\"s1.abc.def\"");
  EXPECT_TRUE(s.archiveLoaded());
  EXPECT_TRUE(s.archive().empty());
  ASSERT_EQ(s.archiveFolders().size(), 1u);
  EXPECT_EQ(s.archiveFolders()[0].taskCount, 3);
  EXPECT_EQ(s.closedCounts(),
            (std::map<std::string, std::int64_t>{{"5e000002", 1}}));
  // closedLoaded and the flags below are not members of the document. Decoding alone leaves
  // closedLoaded true and the others unset; readSnapshot fills them in afterwards.
  EXPECT_TRUE(s.closedLoaded);
  EXPECT_FALSE(s.history.has_value());
  EXPECT_FALSE(s.areaProjects || s.approveDelegate || s.namedAgents);
  ASSERT_NE(s.item("2c3d4e5f"), nullptr);
  EXPECT_EQ(s.item("2c3d4e5f")->title, "Call the bank");
  // An unknown id gives a null pointer, not an exception.
  EXPECT_EQ(s.item("ffffffff"), nullptr);
  EXPECT_EQ(s.indexed().size(), 4u);
}

TEST(LibrarySnapshot, RequiredMembersFailTheWholeDocument) {
  for (const char* key :
       {"today", "timezone", "time_format", "tasks", "sections", "projects",
        "views", "delegation_modes", "meta_etag"}) {
    // First absence, then null, for each required member. meta_etag is missing from the second
    // list because it must be present but may be null, which the token check below covers.
    Json missing = fixture();
    missing.erase(key);
    EXPECT_EQ(failurePath(missing), key);
  }
  for (const char* key :
       {"today", "timezone", "time_format", "tasks", "sections", "projects",
        "views", "delegation_modes"}) {
    Json null = fixture();
    null[key] = nullptr;
    EXPECT_EQ(failurePath(null), key);
  }
  Json nullToken = fixture();
  nullToken["meta_etag"] = nullptr;
  EXPECT_EQ(decodeSnapshot(nullToken).token(), std::nullopt);
  // A document that is not an object fails at its root, where there is no member to name.
  EXPECT_EQ(failurePath(Json::array()), "");
}

// Each case overwrites the value at a JSON pointer and expects the same place in the decoder's
// notation: /tasks/2/agent_ready becomes tasks[2].agent_ready, and map keys such as "inbox" or
// "5e000002" appear as ordinary members. The values cover null, the wrong type and a fraction
// where a whole number is needed.
TEST(LibrarySnapshot, FailuresNameThePathOfTheMember) {
  const struct {
    const char* pointer;
    Json value;
    const char* path;
  } cases[] = {
      {"/tasks/0/revision", nullptr, "tasks[0].revision"},
      {"/tasks/2/agent_ready", "no", "tasks[2].agent_ready"},
      {"/tasks/0/checklist/1/done", 1, "tasks[0].checklist[1].done"},
      {"/sections/0/id", nullptr, "sections[0].id"},
      {"/projects/1/held_count", 1.5, "projects[1].held_count"},
      {"/views/inbox/groups/1/key", nullptr, "views.inbox.groups[1].key"},
      {"/delegation_targets/0/at", nullptr, "delegation_targets[0].at"},
      {"/closed_counts/5e000002", "1", "closed_counts.5e000002"},
      {"/archive_sections/0/task_count", nullptr,
       "archive_sections[0].task_count"},
      {"/archive", Json::array({Json::object()}), "archive[0].id"},
      {"/time_format", "24", "time_format"},
  };
  for (const auto& c : cases) {
    Json document = fixture();
    document[Json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(failurePath(document), c.path) << c.pointer;
  }
  Json noAgentReady = fixture();
  // The table only replaces values; members that are absent have to give the same paths.
  noAgentReady["tasks"][0].erase("agent_ready");
  EXPECT_EQ(failurePath(noAgentReady), "tasks[0].agent_ready");
  Json noGroups = fixture();
  noGroups["views"]["next"].erase("groups");
  EXPECT_EQ(failurePath(noGroups), "views.next.groups");
}

TEST(LibrarySnapshot, OptionalMembersDefaultToEmpty) {
  const LibrarySnapshot s = decodeSnapshot(bareDocument());
  EXPECT_TRUE(s.agents().empty());
  EXPECT_TRUE(s.targets().empty());
  EXPECT_TRUE(s.archive().empty());
  EXPECT_TRUE(s.archiveFolders().empty());
  EXPECT_EQ(s.closedCounts(), std::nullopt);
  // An absent archive means that it was not asked for, while a null one, further down, counts as
  // loaded and empty. The other optional members treat null and absence alike.
  EXPECT_FALSE(s.archiveLoaded());
  EXPECT_TRUE(s.closedLoaded);
  EXPECT_EQ(s.token(), "");

  Json nulls = bareDocument();
  for (const char* key : {"delegation_agents", "delegation_targets",
                          "closed_counts", "archive", "archive_sections"}) {
    // Each of these members is absent from the bare document, so this adds it as an explicit null.
    nulls[key] = nullptr;
  }
  const LibrarySnapshot n = decodeSnapshot(nulls);
  EXPECT_TRUE(n.archiveLoaded());
  EXPECT_TRUE(n.archive().empty());
  EXPECT_EQ(n.closedCounts(), std::nullopt);
}

TEST(LibrarySnapshot, EmptyIsTheValueBeforeTheFirstRead) {
  const LibrarySnapshot s = LibrarySnapshot::empty();
  // The empty value has closedLoaded false and no token, whereas decoding the bare document gives
  // true and an empty one. Code that tells "nothing read yet" from "read, but empty" depends on
  // that difference.
  EXPECT_EQ(s.timeFormat(), 12);
  EXPECT_EQ(s.today(), "");
  EXPECT_EQ(s.timezone(), "");
  EXPECT_TRUE(s.items().empty() && s.views().empty() && s.progress().empty());
  EXPECT_TRUE(s.siblings() == SiblingOrder());
  EXPECT_EQ(s.token(), std::nullopt);
  EXPECT_EQ(s.closedCounts(), std::nullopt);
  EXPECT_FALSE(s.archiveLoaded() || s.closedLoaded || s.areaProjects ||
               s.approveDelegate || s.namedAgents);
  EXPECT_FALSE(s.hasListOrder("inbox"));
}

TEST(LibrarySnapshot, CopiesShareDecodedDataButNotReaderMembers) {
  LibrarySnapshot a = decodeSnapshot(fixture());
  LibrarySnapshot b = a;
  b.history = UndoLog{"set chain: x", std::nullopt, "s1.x"};
  b.namedAgents = true;
  EXPECT_FALSE(a.history.has_value());
  EXPECT_FALSE(a.namedAgents);
  // Equal addresses show that copying duplicates no tasks. Pointers obtained from one copy
  // therefore also belong to the other, while history and the flags are held by each copy
  // separately.
  EXPECT_EQ(&a.items(), &b.items());
  EXPECT_EQ(b.item("0a1b2c3d"), &b.items()[0]);
}

// A large library is freed on the thread pool once its last copy goes; the
// copies left read it whole until then.
TEST(LibrarySnapshot, ALargeLibraryOutlivesEveryCopyButTheLast) {
  LibrarySnapshot::Members members;
  members.items.resize(1'500);
  for (std::size_t i = 0; i < members.items.size(); ++i) {
    members.items[i].id = "task-" + std::to_string(i);
    members.items[i].title =
        "A title long enough to be held apart " + std::to_string(i);
  }
  std::optional<LibrarySnapshot> first =
      LibrarySnapshot::fromMembers(std::move(members));
  std::optional<LibrarySnapshot> second = first;
  // The first copy goes while the second still reads the shared tasks, so nothing may be freed
  // here.
  first.reset();
  ASSERT_EQ(second->items().size(), 1'500u);
  EXPECT_EQ(second->item("task-1499"), &second->items().back());
  second.reset();
  // Waits for the release on the pool, so that it happens within this test and not during a later
  // one.
  QThreadPool::globalInstance()->waitForDone();
}

// The tasks of a dropped snapshot are kept whole for the next read, which
// reads its tasks over them, once; a list far larger than the read asks
// for is not handed on.
TEST(LibrarySnapshot, TheNextReadWritesOverTheTasksOfADroppedSnapshot) {
  LibrarySnapshot::Members members;
  // Reserving the full size means the vector does not move while it grows, and the move into the
  // snapshot keeps its buffer.
  members.items.reserve(1'500);
  for (int i = 0; i < 1'500; ++i) {
    members.items.emplace_back().id = "task-" + std::to_string(i);
  }
  std::optional<LibrarySnapshot> snapshot =
      LibrarySnapshot::fromMembers(std::move(members));
  // Kept only to compare addresses. It is not dereferenced after the snapshot is gone.
  const Item* const storage = snapshot->items().data();
  snapshot.reset();
  // The storage is handed over by the pool job, so taking it before that job is done could find
  // nothing.
  QThreadPool::globalInstance()->waitForDone();

  // The kept list comes back with its 1,500 old tasks still in it, more than the 1,400 asked for.
  // The caller has to write over them and cut the list to length itself.
  std::vector<Item> taken = takeTaskStorage(1'400);
  EXPECT_EQ(taken.data(), storage);
  ASSERT_EQ(taken.size(), 1'500u);
  EXPECT_EQ(taken.back().id, "task-1499");
  // The second request finds nothing kept and gets an empty vector with room for 1,400. `taken`
  // still owns the old buffer, so the two addresses cannot coincide.
  const std::vector<Item> fresh = takeTaskStorage(1'400);
  EXPECT_NE(fresh.data(), storage);
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(fresh.capacity(), 1'400u);

  // Keeping the list empties the caller's vector. The following request for 10 then gets a small
  // vector of its own, since 1,500 tasks are far too many for it.
  keepTaskStorage(taken);
  EXPECT_TRUE(taken.empty());
  const std::vector<Item> small = takeTaskStorage(10);
  EXPECT_TRUE(small.empty());
  EXPECT_EQ(small.capacity(), 10u);
}

// Both tasks stay in items(), but the id leads to the first and appears only once in the sibling
// list.
TEST(LibrarySnapshot, IndexKeepsTheFirstOfTwoTasksWithOneId) {
  Json document = bareDocument();
  Json first = task("aaaaaaaa", "TODO", std::nullopt);
  Json second = first;
  second["title"] = "second";
  document["tasks"] = {first, second};
  const LibrarySnapshot s = decodeSnapshot(document);
  EXPECT_EQ(s.items().size(), 2u);
  EXPECT_EQ(s.item("aaaaaaaa"), &s.items()[0]);
  EXPECT_EQ(s.siblings().all.at("root"), SiblingOrder::Ids{"aaaaaaaa"});
}

TEST(LibrarySnapshot, ChainedBeforeIsTheFirstTaskWhoseChainPointsAtTheId) {
  Json document = bareDocument();
  // Builds a task whose chain names `next` as its successor.
  const auto chained = [](const std::string& id, const std::string& next) {
    Json t = task(id, "TODO", std::nullopt);
    t["chain"] = {{"next_id", next}, {"delay_days", 0}, {"active", false}};
    return t;
  };
  document["tasks"] = {
      chained("aaaaaaaa", "bbbbbbbb"), chained("cccccccc", "bbbbbbbb"),
      chained("bbbbbbbb", "gone0000"), task("dddddddd", "TODO", std::nullopt)};
  const LibrarySnapshot s = decodeSnapshot(document);
  EXPECT_EQ(s.chainedBefore("bbbbbbbb"), &s.items()[0]);
  // The successor need not exist: "gone0000" is no task here, yet the task pointing at it is
  // found. "bbbbbbbb" has two predecessors, and the earlier one wins.
  EXPECT_EQ(s.chainedBefore("gone0000"), &s.items()[2]);
  EXPECT_EQ(s.chainedBefore("aaaaaaaa"), nullptr);
  EXPECT_EQ(s.chainedBefore("dddddddd"), nullptr);
  EXPECT_EQ(LibrarySnapshot::empty().chainedBefore("bbbbbbbb"), nullptr);
}

TEST(LibrarySnapshot, FolderIsTheFirstSectionWithTheId) {
  Json document = bareDocument();
  document["sections"] = Json::parse(R"([
    {"id":"s1","title":"First","kind":"list"},
    {"id":"s2","title":"Other","kind":"project"},
    {"id":"s1","title":"Again","kind":"area"}])");
  const LibrarySnapshot s = decodeSnapshot(document);
  ASSERT_NE(s.folder("s1"), nullptr);
  // Two sections share the id "s1"; comparing addresses shows which of them the lookup chose.
  EXPECT_EQ(s.folder("s1"), &s.folders()[0]);
  EXPECT_EQ(s.folder("s2"), &s.folders()[1]);
  EXPECT_EQ(s.folder("gone"), nullptr);
  EXPECT_EQ(LibrarySnapshot::empty().folder("s1"), nullptr);
}

TEST(LibrarySnapshot, FoldersByTitleKeyAndAreasById) {
  Json document = bareDocument();
  document["sections"] = Json::parse(R"([
    {"id":"s1","title":"Errands","kind":"list"},
    {"id":"s2","title":"Home","kind":"area"},
    {"id":"s3","title":"ERRANDS","kind":"list","parent_id":"s2"},
    {"id":"s4","title":"ÉTÉ","kind":"list"}])");
  const Json counts = {{"stuck", false},
                       {"open_count", 0},
                       {"next_count", 0},
                       {"held_count", 0},
                       {"task_ids", Json::array()}};
  // Three rows with the same id, of kinds project, area and area, so that the first row with the
  // id and the first area with it are different rows.
  for (const char* kind : {"project", "area", "area"}) {
    Json project = counts;
    project["id"] = "p1";
    project["title"] = kind;
    project["kind"] = kind;
    document["projects"].push_back(project);
  }
  const LibrarySnapshot s = decodeSnapshot(document);
  EXPECT_EQ(titleKey("ERRands"), "errands");
  EXPECT_TRUE(sameTitle("ERRands", "errANDS"));
  EXPECT_FALSE(sameTitle("Errands", "Errand"));
  // The Kelvin sign lower-cases to an ASCII "k".
  EXPECT_TRUE(sameTitle("\u212a", "K"));
  EXPECT_TRUE(sameTitle("\u00c9t\u00e9", "\u00e9T\u00c9"));
  EXPECT_EQ(titleKey("ÉTÉ İ"), "été i̇");
  const auto errands = s.foldersTitled("errands");
  ASSERT_EQ(errands.size(), 2u);
  EXPECT_EQ(errands[0], &s.folders()[0]);
  EXPECT_EQ(errands[1], &s.folders()[2]);
  ASSERT_EQ(s.foldersTitled("été").size(), 1u);
  // The lookup expects a finished key and does not fold its argument, so a title has to go through
  // titleKey first.
  EXPECT_TRUE(s.foldersTitled("Errands").empty());
  // The first area row with the id, not the first row.
  EXPECT_EQ(s.area("p1"), &s.projects()[1]);
  EXPECT_EQ(s.area("gone"), nullptr);
  EXPECT_TRUE(LibrarySnapshot::empty().foldersTitled("errands").empty());
}

TEST(LibrarySnapshot, FolderLinksGiveParentsAndTitleRunsByPlace) {
  Json document = bareDocument();
  document["sections"] = Json::parse(R"([
    {"id":"a","title":"Home","kind":"area"},
    {"id":"l","title":"Errands","kind":"list","parent_id":"a"},
    {"id":"a","title":"ERRANDS","kind":"list","parent_id":"gone"},
    {"id":"x","title":"Été","kind":"list","parent_id":"l","state":"DONE"},
    {"id":"y","title":"éTÉ","kind":"list","parent_id":"y"},
    {"id":"z","title":"errands","kind":"subsection","parent_id":"a"}])");
  const LibrarySnapshot s = decodeSnapshot(document);
  const auto& links = s.folderLinks();
  ASSERT_EQ(links.size(), s.folders().size());
  // By place: the parent's place or -1, how many folders share the title, whether the folder is
  // the first with its id, and whether it is closed. For place 3, parent "l" is at place 1, "Été"
  // and "éTÉ" fold alike and make 2, and the state DONE makes it closed.
  const struct {
    std::int32_t parent;
    std::size_t sharing;
    bool standsForId;
    bool closed;
  } expected[] = {
      {-1, 1, true, false},  {0, 3, true, false},
      {-1, 3, false, false},  // its parent is missing; its id is taken
      {1, 2, true, true},    {4, 2, true, false},  // its own parent
      {0, 3, true, false},  // "a" is the first folder of that id
  };
  for (std::size_t place = 0; place < links.size(); ++place) {
    const auto& e = expected[place];
    EXPECT_EQ(links[place].parent, e.parent) << place;
    EXPECT_EQ(links[place].standsForId, e.standsForId) << place;
    EXPECT_EQ(links[place].closed, e.closed) << place;
    // A folder's run includes the folder itself, so a unique title gives a run of one.
    const auto run = s.foldersTitledAs(place);
    ASSERT_EQ(run.size(), e.sharing) << place;
    EXPECT_NE(std::find(run.begin(), run.end(), &s.folders()[place]), run.end())
        << place;
    EXPECT_EQ(s.placeOf(s.folders()[place]), place);
  }
  // A run is the title's folders in order, as foldersTitled gives them.
  const auto errands = s.foldersTitledAs(5);
  EXPECT_TRUE(std::equal(errands.begin(), errands.end(),
                         s.foldersTitled("errands").begin(),
                         s.foldersTitled("errands").end()));
  EXPECT_EQ(errands[0], &s.folders()[1]);
  EXPECT_EQ(errands[1], &s.folders()[2]);
  EXPECT_EQ(errands[2], &s.folders()[5]);
  // placeOf goes by address: an equal copy outside the snapshot has no place.
  const Folder elsewhere = s.folders()[0];
  EXPECT_EQ(s.placeOf(elsewhere), std::nullopt);
  EXPECT_TRUE(LibrarySnapshot::empty().folderLinks().empty());
}

TEST(LibrarySnapshot, SiblingsUseOnlyTheInboxBlockOfTheInboxView) {
  const LibrarySnapshot s = decodeSnapshot(fixture());
  const SiblingOrder& order = s.siblings();
  // The proposal 3d4e5f60 stands in the approvals block and gets no slot.
  EXPECT_EQ(order.inbox.at("5e000000"), SiblingOrder::Ids{"2c3d4e5f"});
  EXPECT_FALSE(order.taskSlots.contains("3d4e5f60"));
  // A slot holds the container, then the index in its list of all tasks, in its open list and in
  // its inbox list. This task is first in all three.
  EXPECT_EQ(order.taskSlots.at("2c3d4e5f"),
            (SiblingOrder::Slot{"5e000000", 0, 0, 0}));
  // The done subtask sits under its parent task, with no open index.
  EXPECT_EQ(order.taskSlots.at("1b2c3d4e"),
            (SiblingOrder::Slot{"0a1b2c3d", 0, std::nullopt, std::nullopt}));
  // The parent's only child is done, so the parent has no open list at all, not an empty one. Code
  // that looks one up must allow for that.
  EXPECT_FALSE(order.open.contains("0a1b2c3d"));
}

// A task with only the members sibling lists read.
Item bareTask(std::string id, std::string state,
              std::optional<std::string> section,
              std::optional<std::string> parent) {
  // Everything else keeps its default, so chain, flow and archived are unset until a test sets
  // them.
  Item i;
  i.id = std::move(id);
  i.state = std::move(state);
  i.sectionId = std::move(section);
  i.parentId = std::move(parent);
  return i;
}

TEST(LibrarySnapshot, BriefsAreTheTasksAsThePositionChecksReadThem) {
  LibrarySnapshot::Members members;
  members.items = {
      bareTask("a", "TODO", "s", std::nullopt),
      bareTask("b", "DONE", "s", std::nullopt),
      bareTask("p", "PROPOSED", "s", std::nullopt),
      bareTask("d", "TODO", "s", "a"),
      bareTask("a", "TODO", std::nullopt, std::nullopt),
      bareTask("x", "NEXT", std::nullopt, std::nullopt),
      // A later task gives the proposal's id a slot.
      bareTask("p", "TODO", "s", std::nullopt),
  };
  // A chain here and a flow on item 5 are two separate reasons for `stepped`, the last value in
  // the expected rows below.
  members.items[3].chain = Chain{};
  members.items[5].archived = true;
  members.items[5].flow = TaskFlow{};
  const LibrarySnapshot s = LibrarySnapshot::fromMembers(std::move(members));
  // Flattens a brief into a tuple that can be compared. The id and container are copied into
  // strings, so the tuple owns its text.
  const auto seen = [](const LibrarySnapshot::Brief& b) {
    return std::tuple(std::string(b.id), std::string(b.container), b.all,
                      b.open, b.inbox, b.hasParent, b.closed, b.proposed,
                      b.archived, b.stepped);
  };
  using Seen = decltype(seen(s.brief(s.items()[0])));
  // The three numbers are the indexes in the all, open and inbox lists, -1 for none. "d" has
  // section "s" but parent "a", and the parent decides its container. "b" is done and has no open
  // index. The proposal at item 2 earns no slot itself, but shows indexes 2 and 1 because the
  // later "p" in the same container has them.
  const std::vector<Seen> expected = {
      {"a", "s", 0, 0, -1, false, false, false, false, false},
      {"b", "s", 1, -1, -1, false, true, false, false, false},
      {"p", "s", 2, 1, -1, false, false, true, false, false},
      {"d", "a", 0, 0, -1, true, false, false, false, true},
      // The second "a" has no slot of its own: its id's slot is elsewhere.
      {"a", "root", -1, -1, -1, false, false, false, false, false},
      {"x", "root", 0, 0, -1, false, false, false, true, true},
      {"p", "s", 2, 1, -1, false, false, false, false, false},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen(s.brief(s.items()[i])), expected[i]) << i;
    // A task that is not the snapshot's own is read the same way.
    const Item copy = s.items()[i];
    EXPECT_EQ(seen(s.brief(copy)), expected[i]) << i;
  }
  EXPECT_EQ(s.item("a"), &s.items()[0]);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Items 4 and 6 repeat ids already taken by items 0 and 2, so they do not stand for them. Nor
    // does a copy, however equal, as the next line checks.
    EXPECT_EQ(s.brief(s.items()[i]).standsForId, i != 4 && i != 6) << i;
    EXPECT_FALSE(s.brief(Item(s.items()[i])).standsForId) << i;
  }
  // Seven tasks but five distinct ids: a, b, p, d and x.
  EXPECT_EQ(s.indexed().size(), 5u);

  // The same by places: item(id), item(container) and the tasks next to
  // its own in the all and open lists.
  const auto around = [&s](std::int32_t at, LibrarySnapshot::Lane kind) {
    const LibrarySnapshot::Near& near =
        s.near(static_cast<std::size_t>(at), kind);
    if (!near.listed()) return std::pair(-1, -1);
    return std::pair<int, int>(near.before.place, near.after.place);
  };
  const auto places = [&](const LibrarySnapshot::Brief& b) {
    const auto [allBefore, allAfter] =
        around(b.at, LibrarySnapshot::Lane::kAll);
    const auto [openBefore, openAfter] =
        around(b.at, LibrarySnapshot::Lane::kOpen);
    return std::vector<int>{b.at,      b.found,  b.containerAt, b.containerOpen,
                            allBefore, allAfter, openBefore,    openAfter};
  };
  // Each row follows the order in places(). Row 0: "a" is at place 0 and found there, its
  // container "s" is no task (-1), "b" at 1 follows it in the full list, and "p" at 2 in the open
  // one, since "b" is done. Rows 4 and 6 show a place that differs from the place the id is found
  // at: 4 against 0, and 6 against 2.
  const std::vector<std::vector<int>> placed = {
      {0, 0, -1, 0, -1, 1, -1, 2},   {1, 1, -1, 0, 0, 2, -1, -1},
      {2, 2, -1, 0, 1, -1, 0, -1},   {3, 3, 0, 0, -1, -1, -1, -1},
      {4, 0, -1, 1, -1, -1, -1, -1}, {5, 5, -1, 1, -1, -1, -1, -1},
      {6, 2, -1, 0, 1, -1, 0, -1},
  };
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(places(s.briefAt(i)), placed[i]) << i;
    // A copy has no place in the snapshot, although its other values match.
    EXPECT_EQ(s.brief(Item(s.items()[i])).at, -1) << i;
  }
  // Every packed id is its task's, and the task after the next one in a
  // list is the one after it in the list of every task.
  for (std::size_t at = 0; at < s.items().size(); ++at) {
    EXPECT_EQ(s.idAt(at), s.items()[at].id) << at;
    for (const auto kind :
         {LibrarySnapshot::Lane::kAll, LibrarySnapshot::Lane::kOpen,
          LibrarySnapshot::Lane::kInbox}) {
      const LibrarySnapshot::Near& near = s.near(at, kind);
      if (!near.listed()) continue;
      const LibrarySnapshot::Entry after = near.after;
      // Without a next task that is itself listed there is nothing to step on to, and afterNext
      // must then be -1, not a leftover value.
      if (after.place < 0 || !after.inList) {
        EXPECT_EQ(near.afterNext.place, -1) << at;
        continue;
      }
      const LibrarySnapshot::Near& next =
          s.allNear(static_cast<std::size_t>(after.place));
      ASSERT_TRUE(next.listed()) << at;
      EXPECT_EQ(near.afterNext.place, next.after.place) << at;
    }
  }
}

// Over many words of the places the inbox lane holds, runs of held places
// and words with none: each lane gives around a task its neighbours in its
// container's sibling list. A library built without placings gives the
// same briefs, with no places.
TEST(LibrarySnapshot, LanesGiveTheNeighboursOfTheSiblingLists) {
  LibrarySnapshot::Members members;
  Grouping inbox;
  inbox.block = "inbox";
  // Seven states in rotation, against a section that changes every 4 tasks and a parent every 9,
  // so the combinations do not settle into one short pattern.
  const char* const kStates[] = {"TODO",     "INBOX",     "DONE", "NEXT",
                                 "PROPOSED", "CANCELLED", "INBOX"};
  for (int i = 0; i < 600; ++i) {
    const std::string id = "t" + std::to_string(i);
    std::optional<std::string> section = i % 4 == 0 ? "s" : "in";
    std::optional<std::string> parent;
    // The parent is an earlier task with an odd number: 8 gives t7, and 17 gives t15. No task can
    // thus be its own ancestor.
    if (i % 9 == 8) parent = "t" + std::to_string(i - 1 - i % 2);
    members.items.push_back(
        bareTask(id, kStates[i % 7], std::move(section), std::move(parent)));
    // Blocks of 50 tasks alternate between partly in the inbox and not at all. In the first block
    // 0, 2, 3 and 5 are in while 1 and 4 are left out; tasks 50 to 99 are all out.
    if ((i / 50) % 2 == 0 && i % 3 != 1) inbox.taskIds.push_back(id);
  }
  members.views["inbox"].groups.push_back(inbox);
  // Copied before the move below, which gives the members away; the second library has to be built
  // from the same input.
  LibrarySnapshot::Members unplacedMembers = members;
  const LibrarySnapshot s = LibrarySnapshot::fromMembers(std::move(members));
  const SiblingOrder& order = s.siblings();
  std::size_t held = 0;
  for (std::size_t at = 0; at < s.items().size(); ++at) {
    const LibrarySnapshot::Brief brief = s.briefAt(at);
    const std::array<std::pair<LibrarySnapshot::Lane, std::int32_t>, 3> lanes =
        {{{LibrarySnapshot::Lane::kAll, brief.all},
          {LibrarySnapshot::Lane::kOpen, brief.open},
          {LibrarySnapshot::Lane::kInbox, brief.inbox}}};
    for (const auto& [kind, index] : lanes) {
      const LibrarySnapshot::Near& near = s.near(at, kind);
      // A task is listed in a lane exactly when its brief has an index for it.
      ASSERT_EQ(near.listed(), index >= 0) << at;
      if (index < 0) continue;
      const SiblingOrder::Lists& lists =
          kind == LibrarySnapshot::Lane::kAll    ? order.all
          : kind == LibrarySnapshot::Lane::kOpen ? order.open
                                                 : order.inbox;
      const SiblingOrder::Ids& list = lists.at(brief.container);
      // Turns an index in the sibling list into a place among the items, or -1 past either end.
      // The subtraction gives the right place because the ids here are all different, so item()
      // returns the very task in the list.
      const auto placeIn = [&](std::int64_t i) {
        if (i < 0 || i >= static_cast<std::int64_t>(list.size())) return -1;
        return static_cast<int>(s.item(list[static_cast<std::size_t>(i)]) -
                                s.items().data());
      };
      EXPECT_EQ(near.before.place, placeIn(index - 1)) << at;
      EXPECT_EQ(near.after.place, placeIn(index + 1)) << at;
    }
    // Adds 1 for each task with an inbox index, for the check after the loop.
    held += brief.inbox >= 0;
    // Ids of several widths.
    EXPECT_EQ(s.idAt(at), s.items()[at].id) << at;
  }
  // The inbox holds more places than one word.
  EXPECT_GT(held, 64u);

  // The second argument of 0 is what makes this library go without placings.
  const LibrarySnapshot unplaced =
      LibrarySnapshot::fromMembers(std::move(unplacedMembers), 0);
  const auto seen = [](const LibrarySnapshot::Brief& b) {
    return std::tuple(std::string(b.id), std::string(b.container), b.all,
                      b.open, b.inbox, b.hasParent, b.closed, b.proposed,
                      b.archived, b.stepped, b.standsForId, b.found);
  };
  for (std::size_t at = 0; at < s.items().size(); ++at) {
    const Item& item = unplaced.items()[at];
    EXPECT_EQ(unplaced.placeOf(item), std::nullopt) << at;
    const LibrarySnapshot::Brief brief = unplaced.brief(item);
    EXPECT_EQ(seen(brief), seen(s.briefAt(at))) << at;
    EXPECT_EQ(brief.at, -1) << at;
    // Asking by index gives the same brief as asking by task, although the latter has no place
    // here.
    EXPECT_EQ(seen(unplaced.briefAt(at)), seen(brief)) << at;
  }
}

// Walks the tasks in order and gives each id one slot. In "s" that leaves a, b and c: "p" is a
// proposal, and "d" goes under its parent "a". The second "a" is skipped, so in the root "f"
// follows "e" at index 1.
TEST(SiblingOrder, PlacesEachTaskOnceInItsContainer) {
  const std::vector<Item> items = {
      bareTask("a", "TODO", "s", std::nullopt),
      bareTask("b", "DONE", "s", std::nullopt),
      bareTask("c", "INBOX", "s", std::nullopt),
      bareTask("p", "PROPOSED", "s", std::nullopt),
      bareTask("d", "TODO", "s", "a"),
      bareTask("e", "CANCELLED", std::nullopt, std::nullopt),
      bareTask("a", "TODO", std::nullopt, std::nullopt),
      bareTask("f", "NEXT", std::nullopt, std::nullopt),
  };
  const SiblingOrder order(items, {"c", "f", "b", "p"});
  using Ids = SiblingOrder::Ids;
  EXPECT_EQ(order.all.at("s"), (Ids{"a", "b", "c"}));
  EXPECT_EQ(order.open.at("s"), (Ids{"a", "c"}));
  // Being named in the inbox is not enough: "b" is done and "p" is a proposal, so only "c" is left
  // in this section.
  EXPECT_EQ(order.inbox.at("s"), (Ids{"c"}));
  EXPECT_EQ(order.all.at("a"), (Ids{"d"}));
  EXPECT_EQ(order.all.at("root"), (Ids{"e", "f"}));
  EXPECT_EQ(order.open.at("root"), (Ids{"f"}));
  EXPECT_EQ(order.inbox.at("root"), (Ids{"f"}));
  // Eight tasks less the proposal and the repeated id leave six slots.
  EXPECT_EQ(order.taskSlots.size(), 6u);
  EXPECT_EQ(order.taskSlots.at("a"),
            (SiblingOrder::Slot{"s", 0, 0, std::nullopt}));
  // "c" is third of all, second of the open tasks as "b" is done, and first in the inbox, so its
  // three indexes differ.
  EXPECT_EQ(order.taskSlots.at("c"), (SiblingOrder::Slot{"s", 2, 1, 0}));
  EXPECT_EQ(order.taskSlots.at("f"), (SiblingOrder::Slot{"root", 1, 0, 0}));
}

// Section P holds H; the tasks are given as (state, section).
LibrarySnapshot progressLibrary(
    const std::vector<std::pair<std::string, std::optional<std::string>>>&
        tasks,
    std::optional<Json> closedCounts = std::nullopt) {
  Json document = bareDocument();
  document["sections"] = {section("P", std::nullopt), section("H", "P")};
  int n = 0;
  for (const auto& [state, sectionId] : tasks) {
    // Ids are numbered in the order given: t0, t1 and so on.
    document["tasks"].push_back(
        task("t" + std::to_string(n++), state, sectionId));
  }
  if (closedCounts) document["closed_counts"] = *closedCounts;
  return decodeSnapshot(document);
}

TEST(LibrarySnapshot, ProgressCountsClosedTasksUpTheSectionTree) {
  const LibrarySnapshot half = progressLibrary({{"DONE", "H"}, {"TODO", "H"}});
  // One of the two tasks in H is closed, giving 1/2. P has no task of its own and gets the same
  // share from the section below it.
  EXPECT_DOUBLE_EQ(half.progress().at("H"), 0.5);
  EXPECT_DOUBLE_EQ(half.progress().at("P"), 0.5);

  // With the engine's counts only open tasks come from the list.
  const LibrarySnapshot counted =
      progressLibrary({{"TODO", "H"}, {"DONE", "H"}}, Json{{"H", 3}});
  // Three closed by the engine's count and one open from the list make 3/4. Adding the listed DONE
  // task as well would give 4/5.
  EXPECT_DOUBLE_EQ(counted.progress().at("H"), 0.75);
  EXPECT_DOUBLE_EQ(counted.progress().at("P"), 0.75);

  // The proposal does not count, nor does the DONE task without a section. H has one open task, so
  // 0/1. P has that task and its own cancelled one, which counts as closed, so 1/2.
  const LibrarySnapshot others = progressLibrary({{"TODO", "H"},
                                                  {"PROPOSED", "H"},
                                                  {"DONE", std::nullopt},
                                                  {"CANCELLED", "P"}});
  EXPECT_DOUBLE_EQ(others.progress().at("H"), 0.0);
  EXPECT_DOUBLE_EQ(others.progress().at("P"), 0.5);
  EXPECT_EQ(others.progress().size(), 2u);

  // A section no task reaches has no entry, even with a count of 0.
  const LibrarySnapshot zero =
      progressLibrary({{"TODO", "P"}}, Json{{"H", 0}, {"elsewhere", 2}});
  // A count of 0 adds nothing to H, so there is no total to divide by and no entry. "elsewhere" is
  // no section in the document, but its count of 2 still gives it 2/2.
  EXPECT_FALSE(zero.progress().contains("H"));
  EXPECT_DOUBLE_EQ(zero.progress().at("P"), 0.0);
  EXPECT_DOUBLE_EQ(zero.progress().at("elsewhere"), 1.0);
}

TEST(LibrarySnapshot, ProgressWalksEndOnLoops) {
  Json document = bareDocument();
  // A and B are each other's parent. The second A has no parent, but the first one with the id
  // decides, so the loop stays closed.
  document["sections"] = {section("A", "B"), section("B", "A"),
                          section("A", std::nullopt)};
  document["tasks"] = {task("t1", "DONE", "A"), task("t2", "TODO", "B")};
  const LibrarySnapshot s = decodeSnapshot(document);
  // Each walk counts 64 ids, 32 on each section of the loop.
  EXPECT_DOUBLE_EQ(s.progress().at("A"), 0.5);
  EXPECT_DOUBLE_EQ(s.progress().at("B"), 0.5);
}

TEST(LibrarySnapshot, HasListOrderLooksAtLiveTasksOnly) {
  Json document = fixture();
  document["archive"] = {task("aaaaaaaa", "DONE", std::nullopt)};
  // Gives the archived task a rank in "outline", which no live task has, so finding that list
  // would mean that the archive was searched.
  document["archive"][0]["ranks"] = {{"outline", "a"}};
  const LibrarySnapshot s = decodeSnapshot(document);
  EXPECT_TRUE(s.hasListOrder("inbox"));
  EXPECT_TRUE(s.hasListOrder("smart:abc"));
  EXPECT_FALSE(s.hasListOrder("outline"));
  EXPECT_FALSE(s.hasListOrder("folder:5e000002"));
}

TEST(LibrarySnapshot, KeyTexts) {
  EXPECT_EQ(LibrarySnapshot::text(LibrarySnapshot::Key::kTimeFormat),
            "time_format");
  EXPECT_EQ(LibrarySnapshot::text(LibrarySnapshot::Key::kClosedCounts),
            "closed_counts");
  EXPECT_EQ(LibrarySnapshot::key("meta_etag"), LibrarySnapshot::Key::kMetaEtag);
  EXPECT_EQ(LibrarySnapshot::key("today"), LibrarySnapshot::Key::kToday);
  // Only the snapshot document's own member names are keys. "history" is filled in by the reader,
  // and "timeFormat" is not how the document spells it.
  EXPECT_EQ(LibrarySnapshot::key("history"), std::nullopt);
  EXPECT_EQ(LibrarySnapshot::key("timeFormat"), std::nullopt);
}

TEST(UndoLog, Decodes) {
  EXPECT_EQ(UndoLog::fromJson(Json::parse(
                R"({"undo":null,"redo":null,"store_revision":"s1.a"})")),
            (UndoLog{std::nullopt, std::nullopt, "s1.a"}));
  // An absent "redo" is accepted like a null one; of the three members only store_revision is
  // required.
  EXPECT_EQ(
      UndoLog::fromJson(
          Json::parse(R"({"undo":"set chain: x","store_revision":"s1.a"})"))
          .undo,
      "set chain: x");
  EXPECT_THROW((void)UndoLog::fromJson(Json::parse(R"({"undo":null})")),
               core::DecodingError);
}

TEST(ArchivePlan, Decodes) {
  const Json reply = Json::parse(R"({"records":2,"roots":1,"descendants":1,
    "candidate_ids":["a","b"],"fingerprint":"f","blocked":[
      {"root_id":"c","root_title":"C","open_titles":["d"],"open_ids":["d"]}]})");
  const ArchivePlan plan = ArchivePlan::fromJson(reply);
  EXPECT_EQ(plan.records, 2);
  EXPECT_EQ(plan.fingerprint, "f");
  // The block's members are its root's id and title, then the titles and the ids of the open tasks
  // under it.
  EXPECT_EQ(plan.blocked[0], (ArchivePlan::Block{"c", "C", {"d"}, {"d"}}));
  Json noFingerprint = reply;
  noFingerprint.erase("fingerprint");
  EXPECT_THROW((void)ArchivePlan::fromJson(noFingerprint), core::DecodingError);
  Json badBlock = reply;
  badBlock["blocked"][0].erase("open_ids");
  try {
    (void)ArchivePlan::fromJson(badBlock);
    // Reached only if the damaged block decodes; without it the test would pass having checked no
    // path.
    ADD_FAILURE() << "decoded";
  } catch (const core::DecodingError& e) {
    EXPECT_EQ(e.path(), "blocked[0].open_ids");
  }
}

}  // namespace
}  // namespace orvanta::engine

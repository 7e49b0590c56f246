// The snapshot of a large generated library, whose views, task objects and
// projects are worked out on the pool beside each other, against the same
// members written from a read model that works out each question when it
// is asked.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "api/reads.h"
#include "api/resource.h"
#include "api/test_library.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "library_gen.h"
#include "store/changeset.h"
#include "taskquery/queries.h"
#include "timezones/timezones.h"

namespace zorvil::api {
namespace {

using testing::Get;
using testing::TestLibrary;

constexpr std::string_view kViewNames[] = {"agenda", "next", "quadrants",
                                           "inbox"};

// The raw members of the answer's data object.
std::vector<json::Field> dataOf(const Response& r) {
  EXPECT_EQ(r.Status, 200) << r.Body.value_or("");
  absl::StatusOr<std::vector<json::Field>> top =
      json::Fields(r.Body.value_or(""));
  EXPECT_TRUE(top.ok()) << top.status();
  if (!top.ok() || top->empty()) return {};
  absl::StatusOr<std::vector<json::Field>> data =
      json::Fields(top->at(0).Value);
  EXPECT_TRUE(data.ok()) << data.status();
  return data.ok() ? *std::move(data) : std::vector<json::Field>{};
}

std::string member(const std::vector<json::Field>& fields,
                   std::string_view key) {
  for (const json::Field& f : fields) {
    if (f.Key == key) return f.Value;
  }
  ADD_FAILURE() << "no member " << key;
  return "";
}

std::string tasksJSON(internal::resourceContext& rc,
                      const taskquery::ItemRefs& items) {
  jsonout::Writer w;
  w.BeginArray();
  for (const store::Item* item : items) rc.writeTask(w, *item);
  w.EndArray();
  return w.String();
}

TEST(SnapshotTest, GeneratedLibraryMatchesTheModelAskedItemByItem) {
  TestLibrary lib;
  const bench::GeneratedLibrary g = bench::MakeLibrary(1200);
  lib.Write("tasks.jsonl", g.Live);
  lib.Write("archive.jsonl", g.Archive);
  std::unique_ptr<Server> server = lib.NewServer();

  absl::StatusOr<store::CheckedRead> read = lib.Store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok() && read->OK());
  const std::unique_ptr<taskquery::Queries> q =
      taskquery::New(read->Snapshot, TestLibrary::PinnedContext()(), {});
  internal::resourceContext rc(*q);
  const std::vector<store::Item>& live = q->Snapshot()->items();
  ASSERT_GT(live.size() + q->Snapshot()->archive_items().size(), 1000u);

  std::vector<taskquery::NamedViewResult> views;
  for (std::string_view name : kViewNames) {
    views.push_back(q->NamedView(name, 0, false).first);
  }
  jsonout::Writer listed;
  internal::writeNamedViews(listed, views);
  jsonout::Writer projects;
  projects.BeginArray();
  for (const taskquery::ProjectView& p : q->ProjectsInFileOrder()) {
    internal::writeProject(projects, p);
  }
  projects.EndArray();
  taskquery::ItemRefs archived;
  for (const store::Item& item : q->Snapshot()->archive_items()) {
    archived.push_back(&item);
  }
  const std::string archive = tasksJSON(rc, archived);

  const std::vector<const taskquery::NamedViewResult*> view_refs = {
      &views[0], &views[1], &views[2], &views[3]};
  const std::string today = q->Today().ISO();
  for (const char* closed : {"all", "today", "none"}) {
    taskquery::ItemRefs kept;
    if (std::string_view(closed) == "all") {
      for (const store::Item& item : live) kept.push_back(&item);
    } else {
      kept = internal::withoutClosed(
          live, view_refs, std::string_view(closed) == "today" ? today : "");
    }
    for (const bool with_archive : {true, false}) {
      const std::vector<json::Field> data =
          dataOf(Get(*server, std::string("/api/v1/snapshot?closed=") + closed +
                                  (with_archive ? "&archive=true" : "")));
      EXPECT_EQ(member(data, "tasks"), tasksJSON(rc, kept)) << closed;
      EXPECT_EQ(member(data, "views"), listed.String()) << closed;
      EXPECT_EQ(member(data, "projects"), projects.String()) << closed;
      if (with_archive) {
        EXPECT_EQ(member(data, "archive"), archive) << closed;
      }
    }
  }
}

// A server whose reads share one store, as the engine's do, so that
// answers over unchanged files are answers over one snapshot.
std::unique_ptr<Server> sharedStoreServer(
    const store::Store& library, application::TemporalContextSource context,
    std::vector<taskquery::Option> query_options) {
  const StoreFactory factory = [library] { return library; };
  auto app = application::New(
      [factory] {
        return std::make_unique<application::StoreHandle>(factory());
      },
      context, "", nullptr, query_options, {}, {}, {}, {});
  EXPECT_TRUE(app.ok()) << app.status();
  Options o;
  o.App = std::move(*app);
  o.TemporalContext = context;
  o.Read = NewStoreReader(factory, context, query_options);
  o.Check = NewStoreChecker(factory);
  o.Ready = NewStoreReadiness(factory);
  auto s = New(std::move(o));
  EXPECT_TRUE(s.ok()) << s.status();
  return std::move(*s);
}

// The live and the archived task objects of a read model of the files.
std::string modelTasks(const store::Store& library,
                       const temporal::Context& context,
                       const std::vector<taskquery::Option>& options) {
  absl::StatusOr<store::CheckedRead> read = library.CheckedReadSnapshot();
  EXPECT_TRUE(read.ok() && read->OK());
  if (!read.ok() || !read->OK()) return std::string();
  const std::unique_ptr<taskquery::Queries> q =
      taskquery::New(read->Snapshot, context, options);
  internal::resourceContext rc(*q);
  taskquery::ItemRefs live, archived;
  for (const store::Item& item : q->Snapshot()->items()) live.push_back(&item);
  for (const store::Item& item : q->Snapshot()->archive_items()) {
    archived.push_back(&item);
  }
  return tasksJSON(rc, live) + tasksJSON(rc, archived);
}

// The same objects as the snapshot answers them.
std::string answered(Server& server) {
  const std::vector<json::Field> data =
      dataOf(Get(server, "/api/v1/snapshot?archive=true"));
  return member(data, "tasks") + member(data, "archive");
}

// A generated library of 600 tasks and its archive, written to lib.
bench::GeneratedLibrary writeGenerated(TestLibrary& lib) {
  bench::GeneratedLibrary g = bench::MakeLibrary(600);
  lib.Write("tasks.jsonl", g.Live);
  lib.Write("archive.jsonl", g.Archive);
  return g;
}

// Answers over one snapshot write the parts of task objects that do not
// depend on the moment once and reuse them: each answer's task objects
// must still be those of a read model of its own moment, zone and server
// settings.
TEST(SnapshotTest, KeptTaskPartsFollowTheMomentTheZoneAndTheServer) {
  TestLibrary lib;
  const bench::GeneratedLibrary g = writeGenerated(lib);
  const store::Store library = lib.Store();
  auto context =
      std::make_shared<temporal::Context>(TestLibrary::PinnedContext()());
  const application::TemporalContextSource now = [context] { return *context; };
  const std::vector<taskquery::Option> plain;
  const std::vector<taskquery::Option> tracker = {
      taskquery::WithLinkConfig({}, {{"tracker", "example.org"}})};
  std::unique_ptr<Server> first = sharedStoreServer(library, now, plain);
  std::unique_ptr<Server> second = sharedStoreServer(library, now, tracker);

  const auto expected = [&](const std::vector<taskquery::Option>& options) {
    return modelTasks(library, *context, options);
  };
  const auto answers_match = [&](Server& server,
                                 const std::vector<taskquery::Option>& options,
                                 const std::string& what) {
    const std::string want = expected(options);
    // The first answer keeps nothing, the second keeps the parts, later
    // ones reuse them.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(answered(server), want) << what << ", answer " << i;
    }
    return want;
  };

  const std::string pinned = answers_match(*first, plain, "pinned moment");
  context->Now = absl::FromUnixSeconds(1750000000);  // 2025-06-15
  const std::string later = answers_match(*first, plain, "a year later");
  EXPECT_NE(pinned, later) << "the moment should show in the objects";
  absl::StatusOr<absl::TimeZone> zone = timezones::Load("America/New_York");
  ASSERT_TRUE(zone.ok());
  context->Timezone = *zone;
  context->TimezoneID = "America/New_York";
  const std::string elsewhere = answers_match(*first, plain, "another zone");
  EXPECT_NE(later, elsewhere) << "the zone should show in the objects";
  const std::string tracked =
      answers_match(*second, tracker, "other link settings");
  EXPECT_NE(elsewhere, tracked) << "the settings should show in the objects";
  answers_match(*first, plain, "the first server again");
  context->Timezone = absl::UTCTimeZone();
  context->TimezoneID = "Etc/UTC";
  context->Now = absl::FromUnixSeconds(1710072000);
  EXPECT_EQ(answered(*first), pinned) << "back to the pinned moment";
}

// What an answer shows of the snapshot's records alone is worked out by
// the first answer over it and read by later ones: every answer over one
// snapshot, with the archive or without, shows what a server of its own
// shows.
TEST(SnapshotTest, AnswersOverOneSnapshotShowItsTargetsAndArchiveSections) {
  TestLibrary lib;
  writeGenerated(lib);
  std::unique_ptr<Server> shared =
      sharedStoreServer(lib.Store(), TestLibrary::PinnedContext(), {});
  for (const char* target :
       {"/api/v1/snapshot", "/api/v1/snapshot?archive=true", "/api/v1/snapshot",
        "/api/v1/snapshot?archive=true"}) {
    std::unique_ptr<Server> own = lib.NewServer();
    const std::vector<json::Field> want = dataOf(Get(*own, target));
    const std::vector<json::Field> got = dataOf(Get(*shared, target));
    EXPECT_EQ(member(got, "delegation_targets"),
              member(want, "delegation_targets"))
        << target;
    EXPECT_NE(member(got, "delegation_targets"), "[]") << target;
    if (std::string_view(target).ends_with("archive=true")) {
      EXPECT_EQ(member(got, "archive_sections"),
                member(want, "archive_sections"));
      EXPECT_NE(member(got, "archive_sections"), "[]");
    }
  }
}

// A write hands what the answers before it kept on to the next answer,
// which takes over the parts of the tasks whose record and facts from the
// records around them stayed the same: after each kind of edit, the
// objects must be those of a model of the new files.
TEST(SnapshotTest, KeptTaskPartsAfterAWriteAreThoseOfTheNewFiles) {
  TestLibrary lib;
  const bench::GeneratedLibrary g = writeGenerated(lib);
  const store::Store library = lib.Store();
  const temporal::Context context = TestLibrary::PinnedContext()();
  std::unique_ptr<Server> server =
      sharedStoreServer(library, TestLibrary::PinnedContext(), {});

  // An open task with tasks below it, and open leaves outside its subtree.
  absl::StatusOr<store::CheckedRead> read = library.CheckedReadSnapshot();
  ASSERT_TRUE(read.ok() && read->OK());
  const std::vector<store::Item>& items = read->Snapshot->items();
  absl::flat_hash_map<std::string_view, const store::Item*> by_id;
  for (const store::Item& item : items) by_id[item.ID] = &item;
  std::string parent;
  for (const store::Item& item : items) {
    const auto up = by_id.find(item.Parent);
    if (up != by_id.end() && up->second->State == "TODO") {
      parent = up->second->ID;
      break;
    }
  }
  ASSERT_FALSE(parent.empty());
  const auto below_parent = [&](std::string_view id) {
    for (int hops = 0; hops < 64 && !id.empty(); ++hops) {
      if (id == parent) return true;
      const auto at = by_id.find(id);
      if (at == by_id.end()) return false;
      id = at->second->Parent;
    }
    return false;
  };
  std::vector<std::string> leaves;
  for (const std::string& id : g.OpenLeafIDs) {
    if (!below_parent(id)) leaves.push_back(id);
  }
  ASSERT_GE(leaves.size(), 2u);
  read = absl::UnknownError("let go");

  struct edit {
    const char* What;
    std::string ID;
    const char* Field;
    std::string Text;
  };
  const std::vector<edit> edits = {
      {"a leaf's title", leaves[0], "title", "Renamed leaf"},
      {"a parent's title", parent, "title", "Renamed parent"},
      {"a leaf's body", leaves[0], "body", "See https://example.org/issue/9"},
      {"a leaf moved under the parent", leaves[1], "location", parent},
      {"the parent moved under a leaf", parent, "location", leaves[0]},
      {"the parent done", parent, "state", "DONE"},
  };
  // The first answer keeps nothing; the one after the first write keeps
  // the parts that later writes hand on.
  std::string before = answered(*server);
  EXPECT_EQ(before, modelTasks(library, context, {}));
  for (const edit& e : edits) {
    store::Changeset changeset;
    changeset.ID = e.ID;
    changeset.Context = context;
    changeset.Today = context.LocalDate().ISO();
    changeset.Changes = {{e.Field, store::PatchValue::OfText(e.Text)}};
    const store::MutationResult r = store::ApplyChangeset(library, changeset);
    ASSERT_EQ(r.Status, store::MutationStatus::kOK) << e.What;
    const std::string after = answered(*server);
    EXPECT_EQ(after, modelTasks(library, context, {})) << e.What;
    EXPECT_NE(after, before) << e.What << " should show";
    before = after;
  }
}

}  // namespace
}  // namespace zorvil::api

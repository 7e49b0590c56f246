// The snapshot of a large generated library, whose views, task objects and
// projects are worked out on the pool beside each other, against the same
// members written from a read model that works out each question when it
// is asked.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/reads.h"
#include "api/resource.h"
#include "api/test_library.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "library_gen.h"
#include "taskquery/queries.h"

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

}  // namespace
}  // namespace zorvil::api

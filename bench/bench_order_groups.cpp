// The outline's extra drop destinations and the end strip title of each of
// them, as a drag over the outline asks for them, over generated outlines
// of 500 and 5,000 folders whose titles repeat across areas (each title a
// few times, some colliding again one level up). The cost per folder should
// not grow with the outline: 5,000 folders cost at most 12 times 500.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>

#include "engine/snapshot.h"
#include "list/row_groups.h"
#include "ordering/order_groups.h"

namespace {

using orvanta::engine::Folder;
using orvanta::engine::Item;
using orvanta::engine::LibrarySnapshot;
namespace list = orvanta::list;
namespace ordering = orvanta::ordering;

Folder folder(std::string id, std::string title, std::string kind,
              std::optional<std::string> parent) {
  Folder f;
  f.id = std::move(id);
  f.title = std::move(title);
  f.kind = std::move(kind);
  f.parentId = std::move(parent);
  return f;
}

// Blocks of ten folders: an area whose title one other area shares, with
// lists, a project and its heading whose titles recur in a few other
// areas, and unique lists; a task in every third folder and a few at the
// top level.
LibrarySnapshot outline(int folders) {
  LibrarySnapshot::Members members;
  members.folders.push_back(folder("in", "Inbox", "inbox", std::nullopt));
  members.folders.push_back(
      folder("PR", "Projects", "projects_root", std::nullopt));
  for (int b = 0; static_cast<int>(members.folders.size()) < folders; ++b) {
    const std::string block = std::to_string(b);
    const std::string area = "a" + block;
    const std::string project = "p" + block;
    members.folders.push_back(
        folder(area, "Area " + std::to_string(b / 2), "area", "PR"));
    members.folders.push_back(
        folder("l" + block, "Errands " + std::to_string(b / 3), "list", area));
    members.folders.push_back(
        folder("m" + block, "List " + std::to_string(b / 4), "list", area));
    members.folders.push_back(
        folder(project, "Plan " + std::to_string(b / 5), "project", area));
    members.folders.push_back(folder(
        "n" + block, "Notes " + std::to_string(b / 5), "subsection", project));
    members.folders.push_back(folder(
        "u" + block, b % 25 == 0 ? "Unfiled" : "Later " + block, "list", area));
    for (int j = 0; j < 4; ++j) {
      members.folders.push_back(
          folder("s" + block + "." + std::to_string(j),
                 "Shelf " + block + "." + std::to_string(j), "list", area));
    }
  }
  members.folders.resize(static_cast<std::size_t>(folders));
  for (std::size_t i = 0; i < members.folders.size(); i += 3) {
    Item item;
    item.id = "t" + std::to_string(i);
    item.title = "Task";
    item.state = "TODO";
    item.sectionId = members.folders[i].id;
    members.items.push_back(std::move(item));
  }
  for (int i = 0; i < 20; ++i) {
    Item item;
    item.id = "r" + std::to_string(i);
    item.title = "Loose";
    item.state = "TODO";
    members.items.push_back(std::move(item));
  }
  return LibrarySnapshot::fromMembers(std::move(members));
}

struct Outline {
  LibrarySnapshot library;
  list::Groups groups;  // the groups that hold tasks, as the list shows
};

const Outline& generated(int folders) {
  static std::map<int, Outline> outlines;
  auto it = outlines.find(folders);
  if (it == outlines.end()) {
    Outline made{outline(folders), {}};
    for (list::GroupRows& group :
         list::rowGroups(made.library, "outline", false)) {
      if (!group.items.empty()) made.groups.push_back(std::move(group));
    }
    it = outlines.emplace(folders, std::move(made)).first;
  }
  return it->second;
}

void BM_OrderDestinations(benchmark::State& state) {
  const Outline& outline = generated(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto destinations =
        ordering::orderDestinations(outline.library, "outline", outline.groups);
    benchmark::DoNotOptimize(destinations);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MoveToEndTitles(benchmark::State& state) {
  const Outline& outline = generated(static_cast<int>(state.range(0)));
  const auto destinations =
      ordering::orderDestinations(outline.library, "outline", outline.groups);
  for (auto _ : state) {
    std::size_t length = 0;
    for (const ordering::OrderDestination& destination : destinations) {
      length +=
          ordering::moveToEndTitle(outline.library, destination.id).size();
    }
    benchmark::DoNotOptimize(length);
  }
  state.counters["destinations"] = static_cast<double>(destinations.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// For reference: a bare walk of the folders looking up each one and its
// parent by id. 500 folders stay in a core's own cache and 5,000 do not,
// so this gives the growth any pass over the folders pays here.
void BM_FolderWalk(benchmark::State& state) {
  const Outline& outline = generated(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t found = 0;
    for (const Folder& folder : outline.library.folders()) {
      found += outline.library.folder(folder.id) == &folder;
      if (folder.parentId.has_value()) {
        found += outline.library.folder(*folder.parentId) != nullptr;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_OrderDestinations)
    ->Arg(500)
    ->Arg(5'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveToEndTitles)
    ->Arg(500)
    ->Arg(5'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderWalk)->Arg(500)->Arg(5'000)->Unit(benchmark::kMicrosecond);

}  // namespace

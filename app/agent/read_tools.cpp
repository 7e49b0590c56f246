/*
 * Answers the tools that list tasks, projects, archive candidates and delegations. runListingTool
 * picks a coroutine by tool name; that coroutine reads from tools.backend() and turns the entries
 * of the replies into short rows. pagedResult cuts the task, project and archive lists to one
 * page, while list_structure and list_my_delegations return their lists whole. No results are kept
 * between calls, so an offset applies to a list read afresh, and the store revision, when there is
 * one, goes out with the result.
 */
#include "agent/read_tools.h"

#include <QString>
#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "agent/scalars.h"
#include "agent/write_tools.h"
#include "core/json.h"
#include "delegation/agent_names.h"
#include "engine/backend_error.h"
#include "engine/snapshot_reader.h"
#include "list/task_list_rows.h"
#include "ordering/project_tree.h"

namespace orvanta::agent {
namespace {

using Json = nlohmann::json;
using Result = nlohmann::ordered_json;

constexpr std::size_t kTitleScalars = 160;

// A member of another type reads as absent, so callers fall back to their default instead of
// failing.
std::optional<std::string> textMember(const Json& arguments, const char* key) {
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts; 1, "true" and a missing member read as false.
bool isTrue(const Json& arguments, const char* key) {
  const auto it = arguments.find(key);
  return it != arguments.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> revisionOf(const engine::Packet& packet) {
  if (!packet.revision) return std::nullopt;
  return packet.revision->toStdString();
}

// Copies the members `keys` that `from` has, unchanged.
void copyMembers(const Json& from, std::span<const char* const> keys, Row& to) {
  for (const char* key : keys) {
    // A member that is present but null is copied as null, not left out.
    if (const auto it = from.find(key); it != from.end()) to[key] = Row(*it);
  }
}

// Leaves the key out when there is no value, whereas nullableText keeps the key with null.
// projectRow and structureRow use the latter, so their parent_id is present even without a parent.
void setOptional(Row& row, const char* key,
                 const std::optional<std::string>& value) {
  if (value) row[key] = *value;
}

Row nullableText(const std::optional<std::string>& value) {
  return value ? Row(*value) : Row(nullptr);
}

// `revision` is an out parameter that refers to the caller's frame, so the variable has to live
// until this task finishes; both callers await it at once. A coroutine can return only one value,
// and that is the project list.
QCoro::Task<std::vector<engine::Project>> readProjects(
    engine::PairTransport& transport, std::optional<std::string>& revision) {
  const engine::Packet packet = co_await transport.sendRequest(
      QStringLiteral("/projects"), QStringLiteral("GET"));
  revision = revisionOf(packet);
  co_return core::decodeJson<std::vector<engine::Project>>(packet.data);
}

// list_tasks and search_tasks: `fallbackView` is the view without a "view"
// argument.
QCoro::Task<Result> listTasks(const AgentTools& tools, Json arguments,
                              PageWindow page,
                              std::optional<std::string> fallbackView) {
  // An explicit view wins over the fallback. search_tasks passes no fallback, so without the
  // argument `view` stays empty and taskListRows receives none.
  std::optional<std::string> view = textMember(arguments, "view");
  if (!view) view = std::move(fallbackView);
  const list::TaskListRows rows = co_await list::taskListRows(
      tools.backend(), std::move(view),
      textMember(arguments, "order").value_or("natural"),
      textMember(arguments, "query").value_or(""));
  // The lambda may capture `rows` by reference because pagedResult calls it before returning. It
  // runs only for the tasks on the page, so the others cost no row.
  Result result =
      pagedResult(rows.items.size(), "tasks", rows.storeRevision, page,
                  [&](std::size_t i) { return taskRow(*rows.items[i]); });
  result["today"] = rows.today;
  co_return result;
}

QCoro::Task<Result> listProjects(const AgentTools& tools, Json arguments,
                                 PageWindow page) {
  // Archived entries come from another path and decode to another type. They go out under the same
  // "projects" key, but their rows carry a task count in place of the kind, parent and open count.
  if (isTrue(arguments, "archived")) {
    const engine::Packet packet = co_await tools.backend().sendRequest(
        QStringLiteral("/archive/sections"), QStringLiteral("GET"));
    const auto sections =
        core::decodeJson<std::vector<engine::ArchivedSection>>(packet.data);
    co_return pagedResult(
        sections.size(), "projects", revisionOf(packet), page,
        [&](std::size_t i) { return archivedSectionRow(sections[i]); });
  }
  std::optional<std::string> revision;
  const std::vector<engine::Project> projects =
      co_await readProjects(tools.backend(), revision);
  co_return pagedResult(projects.size(), "projects", revision, page,
                        [&](std::size_t i) { return projectRow(projects[i]); });
}

QCoro::Task<Result> listStructure(const AgentTools& tools) {
  std::optional<std::string> revision;
  const std::vector<engine::Project> projects =
      co_await readProjects(tools.backend(), revision);
  // The tree refers to projects by pointer, so `projects` has to stay alive and unchanged until
  // the rows below are built.
  const ordering::ProjectTree tree = ordering::buildProjectTree(projects);
  Result areas = Result::array();
  for (const ordering::ProjectTree::Area& area : tree.areas) {
    Row row = structureRow(*area.area);
    Result inside = Result::array();
    for (const engine::Project* project : area.projects) {
      inside.push_back(structureRow(*project));
    }
    row["projects"] = std::move(inside);
    areas.push_back(std::move(row));
  }
  // Projects outside any area go into the top-level "projects" list; those inside one are nested
  // in the "projects" of their area's row.
  Result loose = Result::array();
  for (const engine::Project* project : tree.loose) {
    loose.push_back(structureRow(*project));
  }
  Result result = {{"areas", std::move(areas)}, {"projects", std::move(loose)}};
  if (revision) result["store_revision"] = *revision;
  co_return result;
}

// The texts of a "modes" argument; none when it is not a list of texts.
std::optional<absl::flat_hash_set<std::string>> modeFilter(
    const Json& arguments) {
  const auto it = arguments.find("modes");
  if (it == arguments.end() || !it->is_array()) return std::nullopt;
  absl::flat_hash_set<std::string> modes;
  for (const Json& mode : *it) {
    // One entry that is not a text discards the whole filter: ["x", 1] gives none, which the
    // caller treats as no filtering.
    if (!mode.is_string()) return std::nullopt;
    modes.insert(mode.get<std::string>());
  }
  // An empty list gives an empty set, not none, and an empty set matches no task.
  return modes;
}

bool hasMode(const Json& task, const absl::flat_hash_set<std::string>& modes) {
  const auto delegation = task.find("delegation");
  if (delegation == task.end() || !delegation->is_object()) return false;
  const auto mode = delegation->find("mode");
  // The type test must stay ahead of get_ref, which throws for a value that is not a string.
  return mode != delegation->end() && mode->is_string() &&
         modes.contains(mode->get_ref<const std::string&>());
}

template <typename Keep>
Result delegationRows(const std::vector<Json>& tasks, Keep keep) {
  Result rows = Result::array();
  for (const Json& task : tasks) {
    if (keep(task)) rows.push_back(delegationRow(task));
  }
  return rows;
}

}  // namespace

bool isListingTool(const std::string& name) {
  // Keep in step with the branches of runListingTool: a name listed here without a branch there
  // ends in UnknownTool.
  static constexpr std::array<std::string_view, 6> kNames = {
      "list_tasks",     "search_tasks",    "list_projects",
      "list_structure", "preview_archive", "list_my_delegations"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// The name and the arguments are taken by value because a coroutine can outlive the call that
// started it, and its frame then owns them. `tools` is only a reference, so the caller has to keep
// it alive until the task is done.
QCoro::Task<nlohmann::ordered_json> runListingTool(const AgentTools& tools,
                                                   std::string name,
                                                   Json arguments,
                                                   PageWindow page) {
  if (name == "list_tasks") {
    co_return co_await listTasks(tools, std::move(arguments), page, "today");
  }
  if (name == "search_tasks") {
    co_return co_await listTasks(tools, std::move(arguments), page,
                                 std::nullopt);
  }
  if (name == "list_projects") {
    co_return co_await listProjects(tools, std::move(arguments), page);
  }
  if (name == "list_structure") co_return co_await listStructure(tools);
  if (name == "preview_archive") co_return co_await previewArchive(tools, page);
  if (name == "list_my_delegations") {
    co_return co_await listMyDelegations(tools, std::move(arguments));
  }
  // Thrown inside a coroutine, so it reaches the caller when the task is awaited, not at the call
  // itself.
  throw AgentTools::UnknownTool();
}

std::string clippedTitle(std::string_view text) {
  // Exactly 160 scalars stay as they are. 161 become the first 160 and an ellipsis, so a clipped
  // title is itself 161 scalars long.
  if (!exceedsScalars(text, kTitleScalars)) return std::string(text);
  std::string out(leadingScalars(text, kTitleScalars));
  out += "…";
  return out;
}

Result pagedResult(std::size_t total, std::string_view key,
                   const std::optional<std::string>& storeRevision,
                   PageWindow page,
                   const std::function<Row(std::size_t)>& rowAt) {
  // The input check keeps both in range; a negative one reads as 0.
  const auto offset =
      static_cast<std::size_t>(std::max<std::int64_t>(0, page.offset));
  const auto limit =
      static_cast<std::size_t>(std::max<std::int64_t>(0, page.limit));
  // An offset past the end becomes `total`: the page is then empty and has no next_offset, but
  // still reports the total.
  const std::size_t start = std::min(offset, total);
  // The limit is capped by what remains before it is added, so a huge limit cannot overflow. With
  // 45 entries, offset 20 and limit 20 give 20 to 39 and next_offset 40; offset 40 then gives 40
  // to 44.
  const std::size_t end = start + std::min(limit, total - start);
  Result rows = Result::array();
  for (std::size_t i = start; i < end; ++i) rows.push_back(rowAt(i));
  Result result = Result::object();
  result[std::string(key)] = std::move(rows);
  result["total"] = total;
  if (storeRevision) result["store_revision"] = *storeRevision;
  // Its absence tells the caller that the list ends with this page.
  if (end < total) result["next_offset"] = end;
  return result;
}

// Optional values that are absent leave their keys out instead of appearing as null. The project
// is given by its title, clipped like the task's own.
Row taskRow(const engine::Item& item) {
  Row row = {{"id", item.id},
             {"title", clippedTitle(item.title)},
             {"state", item.state},
             {"available", item.available}};
  if (item.project) row["project"] = clippedTitle(*item.project);
  setOptional(row, "parent_id", item.parentId);
  setOptional(row, "section_id", item.sectionId);
  setOptional(row, "priority", item.priority);
  setOptional(row, "scheduled", item.scheduled);
  if (item.scheduledTime) row["scheduled_at"] = item.scheduledTime->instant;
  setOptional(row, "deadline", item.deadline);
  if (item.deadlineTime) row["deadline_at"] = item.deadlineTime->instant;
  // Written only for a task that is not available, so the key never accompanies "available": true.
  if (!item.available) row["availability_reason"] = item.availabilityReason;
  return row;
}

Row projectRow(const engine::Project& project) {
  return {{"id", project.id},
          {"title", clippedTitle(project.title)},
          {"kind", project.kind},
          {"parent_id", nullableText(project.parentId)},
          {"open_count", project.openCount},
          {"next_count", project.nextCount},
          {"stuck", project.stuck}};
}

Row structureRow(const engine::Project& project) {
  return {{"id", project.id},
          {"title", clippedTitle(project.title)},
          {"kind", project.kind},
          {"parent_id", nullableText(project.parentId)},
          {"open_count", project.openCount}};
}

Row archivedSectionRow(const engine::ArchivedSection& section) {
  return {{"id", section.id},
          {"title", clippedTitle(section.title)},
          {"task_count", section.taskCount}};
}

Row delegationRow(const Json& task) {
  // The title is not in this list because it is clipped below; listing it would copy it at full
  // length.
  static constexpr std::array<const char*, 7> kTaskMembers = {
      "id",        "revision",  "state",   "priority",
      "parent_id", "scheduled", "deadline"};
  // These land in the same flat row as the task's members and are copied later, so a name in both
  // lists would replace the task's value. The lists share none: the task has "state", the
  // delegation "status".
  static constexpr std::array<const char*, 6> kDelegationMembers = {
      "mode", "status", "agent", "note", "assignee", "work_ref"};
  Row row = Row::object();
  // An entry that is not an object gives an empty row instead of an error.
  if (!task.is_object()) return row;
  copyMembers(task, kTaskMembers, row);
  if (const auto title = task.find("title");
      title != task.end() && title->is_string()) {
    row["title"] = clippedTitle(title->get_ref<const std::string&>());
  }
  if (const auto delegation = task.find("delegation");
      delegation != task.end() && delegation->is_object()) {
    copyMembers(*delegation, kDelegationMembers, row);
  }
  return row;
}

BlockedTrees blockedTrees(const engine::ArchivePlan& plan) {
  BlockedTrees out;
  // Indexes the plan in both directions. A block with root "a" and open ids "b" and "c" gives the
  // count 2 for "a" and the root "a" for both "b" and "c". An open id found in several blocks
  // keeps the root of the last one.
  for (const engine::ArchivePlan::Block& block : plan.blocked) {
    out.openCountByRoot[block.rootId] =
        static_cast<std::int64_t>(block.openIds.size());
    for (const std::string& open : block.openIds) {
      out.rootByOpenID[open] = block.rootId;
    }
  }
  return out;
}

Row archiveCandidateRow(const std::string& id,
                        const engine::LibrarySnapshot& snapshot,
                        const BlockedTrees& blocked) {
  Row row = {{"id", id}};
  // A candidate that the snapshot does not hold still gets a row, with its id but no title or
  // state.
  if (const engine::Item* item = snapshot.item(id)) {
    row["title"] = clippedTitle(item->title);
    row["state"] = item->state;
  }
  // The two lookups are independent: the first marks a root that has open tasks below it, the
  // second an open task that holds up a root. A candidate in neither map gets neither key.
  if (const auto it = blocked.openCountByRoot.find(id);
      it != blocked.openCountByRoot.end()) {
    row["open_descendants"] = it->second;
  }
  if (const auto it = blocked.rootByOpenID.find(id);
      it != blocked.rootByOpenID.end()) {
    row["blocks_root_id"] = it->second;
  }
  return row;
}

bool isClaimed(const Json& task, const std::string& agent) {
  if (!task.is_object()) return false;
  const auto delegation = task.find("delegation");
  if (delegation == task.end() || !delegation->is_object()) return false;
  // Points into `task` instead of copying, so the result is valid only while `task` is. A missing
  // member and one that is not a text both give null.
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = delegation->find(key);
    if (it == delegation->end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  const std::string* kind = text("kind");
  const std::string* status = text("status");
  const std::string* assignee = text("assignee");
  // Each null test must precede its dereference. The assignee is converted before the comparison,
  // so `agent` has to be in the form that agentNameFromClient returns.
  return kind != nullptr && *kind == "agent" && status != nullptr &&
         *status == "claimed" && assignee != nullptr &&
         delegation::agentNameFromClient(*assignee) == agent;
}

QCoro::Task<TaskObjects> fetchTaskObjects(engine::PairTransport& transport,
                                          std::string query) {
  // A GET without body or precondition: the bare path-and-method line.
  engine::Packet packet = co_await transport.sendRequest(
      QStringLiteral("/tasks?") + QString::fromStdString(query),
      QStringLiteral("GET"));
  requireObjectOrArray(packet.data);
  TaskObjects out;
  out.storeRevision = revisionOf(packet);
  // All or nothing: a single element that is not an object leaves `tasks` empty, as does a reply
  // that is one object rather than a list. The revision is returned in either case.
  if (packet.data.is_array() &&
      std::all_of(packet.data.begin(), packet.data.end(),
                  [](const Json& task) { return task.is_object(); })) {
    out.tasks.reserve(packet.data.size());
    // Moves the tasks out of the packet, which is why `packet` is not const; it must not be read
    // for its data afterwards.
    for (Json& task : packet.data) out.tasks.push_back(std::move(task));
  }
  co_return out;
}

QCoro::Task<Result> previewArchive(const AgentTools& tools, PageWindow page) {
  const engine::Packet packet = co_await tools.backend().sendRequest(
      QStringLiteral("/archive-preview"), QStringLiteral("GET"));
  const auto plan = core::decodeJson<engine::ArchivePlan>(packet.data);
  const std::optional<std::string> revision = revisionOf(packet);
  // The plan holds only ids, so titles and states come from this second read. The library can
  // change between the two.
  const engine::LibrarySnapshot snapshot =
      co_await engine::SnapshotDecoder::readSnapshot(tools.backend(), false,
                                                     true);
  const std::optional<std::string> snapshotRevision =
      snapshot.history ? std::optional(snapshot.history->storeRevision)
                       : std::nullopt;
  // Rows must not mix two states of the library: a plan at revision "7" with a snapshot at "8" is
  // refused. Two absent revisions count as equal and pass.
  if (snapshotRevision != revision) {
    throw engine::BackendError(
        QStringLiteral("The library changed. Preview the archive again."), 0);
  }
  const BlockedTrees blocked = blockedTrees(plan);
  Result result = pagedResult(
      plan.candidateIds.size(), "items", revision, page, [&](std::size_t i) {
        return archiveCandidateRow(plan.candidateIds[i], snapshot, blocked);
      });
  // Both values describe the whole plan, not the page, so they stay the same from one page to the
  // next while the library does not change.
  result["blocked_count"] = plan.blocked.size();
  result["records"] = plan.records;
  co_return result;
}

QCoro::Task<Result> listMyDelegations(const AgentTools& tools, Json arguments) {
  const std::string agent = tools.callerAgentName();
  const auto modes = modeFilter(arguments);
  const TaskObjects reserved = co_await fetchTaskObjects(
      tools.backend(), "scope=agent_ready&agent=" + agent);
  // This request names no agent, so isClaimed below narrows the reply to the caller's own claims.
  const TaskObjects held =
      co_await fetchTaskObjects(tools.backend(), "scope=delegated");
  Result result = {
      {"agent", agent},
      {"reserved",
       delegationRows(reserved.tasks, [](const Json&) { return true; })},
      {"claimed", delegationRows(held.tasks, [&](const Json& task) {
         return isClaimed(task, agent);
       })}};
  if (isTrue(arguments, "include_pool")) {
    const TaskObjects pool = co_await fetchTaskObjects(
        tools.backend(), "scope=agent_ready&agent=none");
    result["pool"] = delegationRows(pool.tasks, [&](const Json& task) {
      // Without a usable "modes" argument the whole pool passes; with an empty list nothing does.
      // The filter leaves `reserved` and `claimed` alone.
      return !modes || hasMode(task, *modes);
    });
  }
  // Taken from the first reply, the one behind `reserved`.
  if (reserved.storeRevision) {
    result["store_revision"] = *reserved.storeRevision;
  }
  co_return result;
}

}  // namespace orvanta::agent

#pragma once

#include <QCoroTask>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "agent/tools.h"
#include "engine/item.h"
#include "engine/outline.h"
#include "engine/pair_transport.h"
#include "engine/snapshot.h"

// The listing tools of a tool set (list_tasks, search_tasks, list_projects,
// list_structure, preview_archive and list_my_delegations): each answers a
// result object of its own, made of the row makers below. The tools run on
// the main thread; the row makers are pure and run anywhere.
//
// Errors of the tools: the connection's and the snapshot reader's
// engine::BackendError unchanged; engine::BackendError (status 0) for the
// list reader's refusals, a library that changed during preview_archive and
// a caller without an agent name; core::DecodingError for reply data that is
// not the expected list or plan; core::Error for reply data that is not an
// object or an array.
namespace orvanta::agent {

using Row = nlohmann::ordered_json;

// Whether `name` is one of the listing tools.
[[nodiscard]] bool isListingTool(const std::string& name);

// Runs the listing tool `name` for `tools` with its checked `arguments` and
// paging window. `tools` must outlive the call.
[[nodiscard]] QCoro::Task<nlohmann::ordered_json> runListingTool(
    const AgentTools& tools, std::string name, nlohmann::json arguments,
    PageWindow page);

// `text` when it has at most 160 Unicode scalars, else its first 160 and
// "…".
[[nodiscard]] std::string clippedTitle(std::string_view text);

// One page of a list of `total` rows under `key`, with "total",
// "store_revision" when known and "next_offset" while rows remain.
// `rowAt(i)` makes the row at position i; only the page's rows are made.
[[nodiscard]] nlohmann::ordered_json pagedResult(
    std::size_t total, std::string_view key,
    const std::optional<std::string>& storeRevision, PageWindow page,
    const std::function<Row(std::size_t)>& rowAt);

// The rows of the listings. A member without a value is left out, except
// "parent_id" of project and structure rows (null).
[[nodiscard]] Row taskRow(const engine::Item& item);
[[nodiscard]] Row projectRow(const engine::Project& project);
// Without "projects": the caller adds an area's own.
[[nodiscard]] Row structureRow(const engine::Project& project);
[[nodiscard]] Row archivedSectionRow(const engine::ArchivedSection& section);
// The listed members of a raw task object and of its "delegation" object;
// nothing else of it.
[[nodiscard]] Row delegationRow(const nlohmann::json& task);

// An archive preview's blocked trees as lookups: root id → its number of
// open ids, open id → its root id (the later tree wins).
struct BlockedTrees {
  absl::flat_hash_map<std::string, std::int64_t> openCountByRoot;
  absl::flat_hash_map<std::string, std::string> rootByOpenID;
};
[[nodiscard]] BlockedTrees blockedTrees(const engine::ArchivePlan& plan);
[[nodiscard]] Row archiveCandidateRow(const std::string& id,
                                      const engine::LibrarySnapshot& snapshot,
                                      const BlockedTrees& blocked);

// Whether `task` is agent work claimed by a worker of `agent`.
[[nodiscard]] bool isClaimed(const nlohmann::json& task,
                             const std::string& agent);

// The task objects of GET "/tasks?" + `query`, raw, with the reply's store
// revision. Data that is no list of objects gives none.
struct TaskObjects {
  std::vector<nlohmann::json> tasks;
  std::optional<std::string> storeRevision;
};
[[nodiscard]] QCoro::Task<TaskObjects> fetchTaskObjects(
    engine::PairTransport& transport, std::string query);

// The bodies of preview_archive and list_my_delegations.
[[nodiscard]] QCoro::Task<nlohmann::ordered_json> previewArchive(
    const AgentTools& tools, PageWindow page);
[[nodiscard]] QCoro::Task<nlohmann::ordered_json> listMyDelegations(
    const AgentTools& tools, nlohmann::json arguments);

}  // namespace orvanta::agent

// Per-view manual order: the request checks before the lock, and one locked
// rewrite of the ranks of the tasks a plan names.
#include "store/vieworder.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "absl/strings/str_cat.h"
#include "json/quote.h"
#include "ranks/ranks.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/handlers.h"
#include "store/known.h"
#include "store/write_frame.h"

namespace zorvil::store {
namespace internal {
namespace {

// Record position to the record's new view-to-rank map; an empty map drops
// the field.
using RankPlan = std::map<size_t, ranks::Map>;

// What a plan makes of the records: a refusal, or the new rank maps. With no refusal, empty Ranks
// mean there is nothing to change.
struct [[nodiscard]] RankPlanned {
  std::optional<MutationResult> Refusal;
  RankPlan Ranks;
};

// Puts error in the general Errors and field_error under the field. The two may differ: a bad view
// reads "view must be ..." in Errors and "must be ..." under "view".
MutationResult invalidUnder(std::string error, std::string_view field,
                            std::string field_error) {
  MutationResult result = frameRefusal(MutationStatus::kInvalid, error);
  result.FieldErrors[std::string(field)] = {std::move(field_error)};
  return result;
}

std::optional<MutationResult> viewRefusal(std::string_view view) {
  if (ranks::ValidView(view)) return std::nullopt;
  constexpr std::string_view kRule =
      "must be 1 to 100 lowercase letters, digits, colons or hyphens, "
      "starting with a letter or digit";
  return invalidUnder("view " + std::string(kRule), "view", std::string(kRule));
}

// Exactly eight lowercase hex digits, so "0000000A" fails on its last character.
bool taskID(std::string_view id) {
  if (id.size() != 8) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An absent field gives an empty map, the same as a task with no rank in any view.
ranks::Map ranksOf(const record::Record &r) {
  std::optional<std::string_view> raw = r.Get("ranks");
  if (!raw) return {};
  return ranks::Parse(*raw).Ranks;
}

// Runs with the lock held, and the order matters: the revision check, then the preflight check,
// then the plan, then the commit. Until commitRepair every exit is a refusal, and the records on
// disk are left as they were.
MutationResult rewriteLocked(
    const Store &store, const ExclusiveLockHeld &lock,
    std::string_view expected, std::string_view label,
    absl::FunctionRef<RankPlanned(const Records &)> plan) {
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot &before = *files;
  // An empty expected revision skips the check. Otherwise it is compared with the same snapshot
  // that is later handed to the commit, so both speak of one state of the files.
  if (!expected.empty() && expected != storeRevisionOf(store, before)) {
    return frameRefusal(MutationStatus::kStale);
  }
  if (std::optional<std::string> message = createPreflightFailure(store)) {
    return frameRefusal(MutationStatus::kStoreInvalid, *std::move(message));
  }
  std::shared_ptr<KnownText> was = store.Known().OfOptional(before.Org);
  std::shared_ptr<const Records> read = was ? was->Records() : nullptr;
  static const Records kNoRecords;
  const Records &on_disk = read ? *read : kNoRecords;
  RankPlanned planned = plan(on_disk);
  if (planned.Refusal) return *std::move(planned.Refusal);
  if (planned.Ranks.empty()) return frameRefusal(MutationStatus::kNoChange);
  // The plan's records are shared and const, and the commit takes them beside the new ones. Edits
  // therefore go into a clone, where the planned positions still apply.
  Records records = record::CloneAll(on_disk);
  std::vector<std::string> touched;
  // The map iterates by position, so touched ids come out in file order, not in request order:
  // ordering b before a still reports a, b when a stands first.
  for (auto &[at, ranks_map] : planned.Ranks) {
    record::Record &r = records[at];
    if (ranks_map.empty()) {
      r.Delete("ranks");
    } else {
      r.Set("ranks", ranks::Encode(ranks_map));
    }
    touched.push_back(r.String("id"));
  }
  MutationResult result = commitRepair(store, lock, before, on_disk,
                                       std::move(records), label, false, "");
  // A commit that did not go through reports no touched ids.
  if (result.Status == MutationStatus::kOK) result.TouchedIDs = touched;
  return result;
}

// The shared write of both operations.
MutationResult rewriteRanks(
    const Store &store, std::string_view expected, std::string_view label,
    absl::FunctionRef<RankPlanned(const Records &)> plan) {
  return underWriteLock(store, [&](const ExclusiveLockHeld &lock) {
    return rewriteLocked(store, lock, expected, label, plan);
  });
}

// The first rule the request breaks, checked before the lock.
std::optional<MutationResult> orderRefusal(
    std::string_view view, const std::vector<std::string> &task_ids) {
  // The view comes first, then the count, then the ids in request order. Checking the count before
  // the loop keeps an oversized list from being scanned.
  if (std::optional<MutationResult> refused = viewRefusal(view)) {
    return refused;
  }
  if (task_ids.empty() || task_ids.size() > kMaxOrderedTasks) {
    std::string message =
        absl::StrCat("must list 1 to ", kMaxOrderedTasks, " tasks");
    return invalidUnder(message, "task_ids", message);
  }
  // The views point into task_ids, which outlives the set.
  absl::flat_hash_set<std::string_view> seen;
  for (const std::string &id : task_ids) {
    std::string message;
    if (!taskID(id)) {
      // This id may hold control characters or quotes, so it is quoted for the message. A repeated
      // id has already passed taskID and can be printed as it is.
      message = json::GoQuote(id) + " is not a task id";
    } else if (!seen.insert(id).second) {
      message = id + " is listed more than once";
    } else {
      continue;
    }
    return invalidUnder(message, "task_ids", message);
  }
  return std::nullopt;
}

}  // namespace
}  // namespace internal

// Checks the request without the lock, then lets the plan match ids to records under it, since
// which tasks are live can be told only from the locked read.
MutationResult OrderViewAt(const Store &store, std::string_view view,
                           const std::vector<std::string> &task_ids,
                           std::string_view expected) {
  if (std::optional<MutationResult> refused =
          internal::orderRefusal(view, task_ids)) {
    return *std::move(refused);
  }
  const std::string key(view);
  return internal::rewriteRanks(
      store, expected, "order view: " + key,
      [&](const internal::Records &records) {
        absl::flat_hash_map<std::string, size_t> tasks;
        for (size_t i = 0; i < records.size(); ++i) {
          const record::Record &r = records[i];
          if (r.String("type") != "task") continue;
          std::string id = r.String("id");
          // try_emplace keeps the first record when two tasks share an id.
          if (!id.empty()) tasks.try_emplace(std::move(id), i);
        }
        // at, maps and current run in parallel, one entry per task found. A missing id adds to
        // none of them, which is harmless because any missing id ends in a refusal below.
        std::vector<size_t> at;
        std::vector<ranks::Map> maps;
        std::vector<std::string> current;
        std::vector<std::string> missing;
        for (const std::string &id : task_ids) {
          auto found = tasks.find(id);
          if (found == tasks.end()) {
            missing.push_back(id + " is not a live task");
            continue;
          }
          at.push_back(found->second);
          maps.push_back(internal::ranksOf(records[found->second]));
          auto rank = maps.back().find(key);
          // An empty string stands for a task that has no rank in this view yet.
          current.push_back(rank == maps.back().end() ? "" : rank->second);
        }
        internal::RankPlanned planned;
        if (!missing.empty()) {
          MutationResult refused =
              internal::frameRefusal(MutationStatus::kInvalid);
          // Copied here and moved on the next line; the other way round would leave Errors empty.
          refused.Errors = missing;
          refused.FieldErrors["task_ids"] = std::move(missing);
          planned.Refusal = std::move(refused);
          return planned;
        }
        // Takes the present ranks in the wanted order and gives back one per task. For "V", "k",
        // "" the first two already ascend and stay, and the third gets a rank after "k".
        const std::vector<std::string> assigned = ranks::Assign(current);
        for (size_t k = 0; k < at.size(); ++k) {
          // Skipping equal ranks keeps unmoved tasks out of the plan. If all are equal, the plan
          // stays empty and the result is no_change.
          if (assigned[k] == current[k]) continue;
          // The task's whole map is changed and stored back, so its ranks in other views survive.
          maps[k][key] = assigned[k];
          planned.Ranks[at[k]] = std::move(maps[k]);
        }
        return planned;
      });
}

// Needs no list of tasks: it drops the key wherever a task has it. A valid view that no task is
// ranked in gives no_change, not an error.
MutationResult ClearViewOrderAt(const Store &store, std::string_view view,
                                std::string_view expected) {
  if (std::optional<MutationResult> refused = internal::viewRefusal(view)) {
    return *std::move(refused);
  }
  const std::string key(view);
  return internal::rewriteRanks(
      store, expected, "clear view order: " + key,
      [&](const internal::Records &records) {
        internal::RankPlanned planned;
        for (size_t i = 0; i < records.size(); ++i) {
          const record::Record &r = records[i];
          if (r.String("type") != "task" || !r.Has("ranks")) continue;
          ranks::Map map = internal::ranksOf(r);
          if (map.erase(key) == 0) continue;
          // The map may be empty by now, which tells rewriteLocked to drop the field altogether.
          planned.Ranks[i] = std::move(map);
        }
        return planned;
      });
}

}  // namespace zorvil::store

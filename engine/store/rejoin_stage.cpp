/*
 * Finds a way to install a combined library that both archives and restores tasks, by passing
 * through a library in between. stageRejoin starts from the target's versions with the tasks to be
 * archived still live, then falls back to the device's versions round by round until the result
 * can be read and brings no problem of its own. stageProblemIDs names the records behind such
 * problems, and installStaged takes the one or two steps.
 */
#include "store/rejoin_stage.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outline/outline.h"
#include "store/known.h"
#include "store/snapshot.h"
#include "store/sync_library.h"

namespace zorvil::store::internal {

using record::Record;

namespace {

// An unknown id gives "", which equals neither source, so a task found on one side only counts as
// neither archived nor restored.
std::string_view sourceIn(const rejoinIndex& index, const std::string& id) {
  const auto at = index.Sources.find(id);
  return at == index.Sources.end() ? std::string_view() : at->second;
}

}  // namespace

// If task a goes from live to archive and b from archive to live, the staged library has both
// live: the first step only restores b and the second only archives a.
rejoinStage stageRejoin(const Store& store, const RejoinRecords& deviceLive,
                        const RejoinRecords* deviceArchive,
                        const RejoinRecords& targetLive,
                        const RejoinRecords* targetArchive) {
  static const RejoinRecords kNone;
  const rejoinIndex device =
      indexRejoin(deviceLive, deviceArchive ? *deviceArchive : kNone);
  const rejoinIndex target =
      indexRejoin(targetLive, targetArchive ? *targetArchive : kNone);
  auto archiving = [&](const std::string& id) {
    return sourceIn(device, id) == kSourceLive &&
           sourceIn(target, id) == kSourceArchive;
  };
  bool archives = false;
  bool restores = false;
  for (const auto& [id, source] : target.Sources) {
    archives = archives || archiving(id);
    restores = restores || (source == kSourceLive &&
                            sourceIn(device, id) == kSourceArchive);
  }
  // Moves in one direction need no library in between: this is a success with nothing staged.
  if (!archives || !restores) return {{}, std::nullopt, {}, false, true};

  auto deviceVersion = [&](const std::string& id) {
    return rejoinPick{device.ByID.at(id),
                      sourceIn(device, id) == kSourceArchive, "device"};
  };
  RejoinPicks picks;
  for (const auto& [id, r] : device.ByID) picks[id] = deviceVersion(id);
  // Overwrites the device's versions and adds the tasks that only the target has. Ids the target
  // lacks stay in for the first step.
  for (const auto& [id, r] : target.ByID) {
    // Tasks the target archives stay live for now.
    if (archiving(id)) continue;
    picks[id] = {r, sourceIn(target, id) == kSourceArchive, "library"};
  }
  const rejoinStage failed{{}, std::nullopt, {}, false, false};
  // Each further round needs at least one pick turned from "library" to "device" or dropped, and
  // none is ever turned back, so one round more than there are picks is enough.
  for (size_t round = 0, rounds = picks.size() + 1; round < rounds; ++round) {
    rejoinArrangement staged = arrangeRejoin(picks, targetLive, targetArchive,
                                             deviceLive, deviceArchive);
    if (!staged.Unplaced.empty()) {
      for (const std::string& id : staged.Unplaced) {
        // The device's version is the last resort, so there is nothing left to try when it has no
        // place. A task that only the target has can be dropped instead, as it arrives with the
        // second step.
        if (picks.at(id).Side == "device") return failed;
        if (device.ByID.contains(id)) {
          picks[id] = deviceVersion(id);
        } else {
          picks.erase(id);
        }
      }
      continue;
    }
    for (const auto& [id, pick] : picks) {
      // A pick may be archived only if neither library has it live. Otherwise the first step would
      // archive a live task, or the second would restore one. A restored task that fell back to
      // its archived version ends here.
      if (pick.Archive && (sourceIn(device, id) == kSourceLive ||
                           sourceIn(target, id) == kSourceLive)) {
        return failed;
      }
    }
    const RejoinRecords* archive = staged.Archive ? &*staged.Archive : nullptr;
    absl::StatusOr<journal::Snapshot> texts = snapshotOf(staged.Live, archive);
    // The staged texts must read back as a library before they may be installed.
    if (!texts.ok() || !syncInput(store, *texts->Org, texts->Archive,
                                  storeRevisionOf(store, *texts))) {
      return failed;
    }
    const std::vector<std::string> problems =
        stageProblemIDs(staged.Live, deviceLive, targetLive);
    if (problems.empty()) {
      return {std::move(staged.Live), std::move(staged.Archive),
              *std::move(texts), true, true};
    }
    bool changed = false;
    // Only a target version that the device also has can be swapped. Other ids, such as an empty
    // parent, are passed over, and if nothing was swapped the next round would end the same way.
    for (const std::string& id : problems) {
      const auto pick = picks.find(id);
      if (pick == picks.end() || pick->second.Side != "library" ||
          !device.ByID.contains(id)) {
        continue;
      }
      pick->second = deviceVersion(id);
      changed = true;
    }
    if (!changed) return failed;
  }
  return failed;
}

// A problem counts only if neither the device nor the target has the same key, so what was wrong
// before or will be afterwards does not stop the stage.
std::vector<std::string> stageProblemIDs(const RejoinRecords& stagedLive,
                                         const RejoinRecords& deviceLive,
                                         const RejoinRecords& targetLive) {
  const std::map<std::string, std::string> staged =
      outline::Problems(stagedLive);
  if (staged.empty()) return {};
  const std::map<std::string, std::string> device =
      outline::Problems(deviceLive);
  const std::map<std::string, std::string> target =
      outline::Problems(targetLive);
  constexpr std::string_view kPlacement = "placement:";
  constexpr std::string_view kTitle = "title:";
  std::vector<std::string> out;
  for (const auto& [key, message] : staged) {
    if (device.contains(key) || target.contains(key)) continue;
    std::string_view rest = key;
    // "placement:t7" with t7 under p2 gives both "t7" and "p2", as the version of either may be
    // the cause. The parent is empty if no live record has the id.
    if (rest.starts_with(kPlacement)) {
      rest.remove_prefix(kPlacement.size());
      std::string parent;
      for (const Record& r : stagedLive) {
        if (r.String("id") == rest) {
          parent = r.String("parent");
          break;
        }
      }
      out.emplace_back(rest);
      out.push_back(std::move(parent));
      continue;
    }
    // "title:inbox" gives every live section whose normalized title is "inbox". A key with neither
    // prefix is matched against the titles whole.
    if (rest.starts_with(kTitle)) rest.remove_prefix(kTitle.size());
    for (const Record& r : stagedLive) {
      if (r.String("type") == "section" &&
          outline::norm(r.String("title")) == rest) {
        out.push_back(r.String("id"));
      }
    }
  }
  // Ids may repeat. That does no harm in stageRejoin, where a pick already swapped is on the
  // device's side and is passed over.
  std::sort(out.begin(), out.end());
  return out;
}

// Each step starts from what the one before it installed, so the second is given `staged`, not
// `current`, as the present state. The answer after a failed second step is false whether or not
// the way back worked.
bool installStaged(const Store& store, const ExclusiveLockHeld& lock,
                   const journal::Snapshot& current,
                   const std::optional<journal::Snapshot>& staged,
                   const journal::Snapshot& target) {
  if (!staged) return installSync(store, lock, current, target);
  if (!installSync(store, lock, current, *staged)) return false;
  if (installSync(store, lock, *staged, target)) return true;
  // The staged library was only a way through: the answer is a failure, so
  // the files go back to what the caller had, with their own step.
  (void)installSync(store, lock, *staged, current);
  return false;
}

}  // namespace zorvil::store::internal

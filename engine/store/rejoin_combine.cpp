/*
 * Turns the version picked for each id into the files of one combined library. arrangeRejoin
 * orders the picks by weaving both sides' child lists and walking down from the top level; picks
 * the walk does not reach come back as unplaced, and unplacedIssue finds the reason for one of
 * them. rejoinCheck then reports what is wrong with the arranged records, and rejoinSnapshot
 * settles the texts, preferring those a side already has. Picks point into records held elsewhere,
 * which must stay alive while the picks are used.
 */
#include "store/rejoin_combine.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <memory>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "check/check.h"
#include "outline/outline.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/snapshot.h"

namespace zorvil::store::internal {

using record::Record;

rejoinIndex indexRejoin(const std::vector<Record>& live,
                        const std::vector<Record>& archive) {
  rejoinIndex index;
  index.ByID = recordsByID(live);
  for (const auto& [id, r] : recordsByID(archive)) index.ByID[id] = r;
  // ByID and Sources keep one entry per id, the archive's winning, but an id found in both files
  // is listed in IDs from both. Code that walks IDs must expect the repeat.
  index.IDs = idsOf(live);
  for (const std::string& id : index.IDs) index.Sources[id] = kSourceLive;
  std::vector<std::string> archived = idsOf(archive);
  for (std::string& id : archived) {
    // Has to come before the push_back, which moves the string away.
    index.Sources[id] = kSourceArchive;
    index.IDs.push_back(std::move(id));
  }
  return index;
}

RejoinIssue unplacedIssue(const std::string& id, const RejoinPicks& picks) {
  auto issue = [&](std::string_view reason, std::string_view message) {
    return RejoinIssue{id, std::string(reason), std::string(message)};
  };
  const auto self = picks.find(id);
  const bool archived = self != picks.end() && self->second.Archive;
  // Without a pick or a row the parent counts as empty.
  const std::string parent = self == picks.end() || self->second.Row == nullptr
                                 ? std::string()
                                 : self->second.Row->String("parent");
  const auto above = picks.find(parent);
  if (above == picks.end()) {
    return issue("parent_missing", "Its parent is not in either library.");
  }
  // The two files are arranged separately, so a parent in the other file cannot place this pick.
  // This case and its mirror below are told apart before the parent chain is walked.
  if (above->second.Archive && !archived) {
    return issue("parent_archived",
                 "It would be active under an archived parent.");
  }
  if (!above->second.Archive && archived) {
    return issue("parent_live", "It would be archived under an active parent.");
  }
  // Each id is visited once, so the walk ends within the number of picks.
  absl::flat_hash_set<std::string> visited = {id};
  // With a under b and b under a, the walk from a adds b, meets a again and reports a cycle. A
  // chain that merely leads into a loop higher up is reported the same way.
  std::string next = parent;
  while (!next.empty()) {
    if (!visited.insert(next).second) {
      return issue("cycle", "These choices would place it under itself.");
    }
    const auto at = picks.find(next);
    if (at == picks.end() || at->second.Row == nullptr) break;
    next = at->second.Row->String("parent");
  }
  return issue("parent_unplaced",
               "Its parent cannot be placed with these choices.");
}

namespace {

using Children = absl::flat_hash_map<std::string, std::vector<std::string>>;

// Each parent's children in one side's file, counting a record only where
// its picked version places it.
Children childrenIn(const RejoinPicks& picks, bool archive,
                    const RejoinRecords& file) {
  Children out;
  for (const Record& r : file) {
    std::string id = r.String("id");
    if (id.empty()) continue;
    const auto pick = picks.find(id);
    if (pick == picks.end() || pick->second.Row == nullptr ||
        pick->second.Archive != archive) {
      continue;
    }
    std::string parent = r.String("parent");
    // If the device has t under p and the library has it under q, picking the device's version
    // drops the library's entry under q. That keeps t from turning up below two parents.
    if (parent != pick->second.Row->String("parent")) continue;
    out[parent].push_back(std::move(id));
  }
  return out;
}

// The library's children of a parent with the device's woven in: shared ids
// keep the library's order, a device-only id goes just after the id the
// device lists before it (first when none).
std::vector<std::string> weaveChildren(const Children& library,
                                       const Children& device,
                                       const std::string& parent) {
  static const std::vector<std::string> kNone;
  const auto lib = library.find(parent);
  const auto dev = device.find(parent);
  const std::vector<std::string>& ours =
      lib == library.end() ? kNone : lib->second;
  if (dev == device.end()) return ours;
  // A list, because its iterators and the strings viewed by `at` stay valid while ids are
  // inserted.
  std::list<std::string> woven(ours.begin(), ours.end());
  absl::flat_hash_map<std::string_view, std::list<std::string>::iterator> at;
  for (auto it = woven.begin(); it != woven.end(); ++it) at.emplace(*it, it);
  auto insert = woven.begin();
  // `insert` stays in front of the same element after an insertion, so a run of device-only ids
  // keeps its order. Library a, b, c with device x, b, y, z gives x, a, b, y, z, c: x goes to the
  // front, then b moves the point to just before c.
  for (const std::string& id : dev->second) {
    if (const auto shared = at.find(std::string_view(id)); shared != at.end()) {
      insert = std::next(shared->second);
    } else {
      woven.insert(insert, id);
    }
  }
  return {woven.begin(), woven.end()};
}

bool isMeta(const RejoinRecords& file) {
  return !file.empty() && file.front().String("type") == "meta";
}

}  // namespace

rejoinFile arrangeFile(const RejoinPicks& picks, bool archive,
                       const RejoinRecords& libraryFile,
                       const RejoinRecords& deviceFile) {
  const Children library = childrenIn(picks, archive, libraryFile);
  const Children device = childrenIn(picks, archive, deviceFile);
  rejoinFile out;
  if (isMeta(libraryFile)) {
    out.Records.push_back(libraryFile.front());
  } else if (isMeta(deviceFile)) {
    out.Records.push_back(deviceFile.front());
  } else {
    out.Records.push_back(metaRecord());
  }
  // Depth first with a stack of the sibling lists being walked, so that a
  // deep tree does not deepen the call stack.
  struct Level {
    std::vector<std::string> Children;
    size_t Next = 0;
  };
  absl::flat_hash_set<std::string> placed;
  std::vector<Level> stack;
  stack.push_back({weaveChildren(library, device, ""), 0});
  while (!stack.empty()) {
    // `level` and `id` refer into the stack, whose storage the push_back below may move, so
    // neither may be used after it.
    Level& level = stack.back();
    if (level.Next == level.Children.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& id = level.Children[level.Next++];
    // An id listed twice is written once, at its first place, and its children are not walked
    // again.
    if (!placed.insert(id).second) continue;
    // The lookup cannot fail and Row is not null, since childrenIn lets in only picks that have a
    // row.
    out.Records.push_back(*picks.at(id).Row);
    std::vector<std::string> children = weaveChildren(library, device, id);
    if (!children.empty()) stack.push_back({std::move(children), 0});
  }
  // What is left was not reachable from the empty parent: members of a cycle, picks under a parent
  // missing from this file, and whatever hangs below them. The map has no fixed order, hence the
  // sort.
  for (const auto& [id, pick] : picks) {
    if (pick.Archive == archive && !placed.contains(id)) {
      out.Unplaced.push_back(id);
    }
  }
  std::sort(out.Unplaced.begin(), out.Unplaced.end());
  return out;
}

rejoinArrangement arrangeRejoin(const RejoinPicks& picks,
                                const RejoinRecords& libraryLive,
                                const RejoinRecords* libraryArchive,
                                const RejoinRecords& deviceLive,
                                const RejoinRecords* deviceArchive) {
  rejoinArrangement out;
  rejoinFile live = arrangeFile(picks, false, libraryLive, deviceLive);
  out.Live = std::move(live.Records);
  out.Unplaced = std::move(live.Unplaced);
  // An archive file on either side is enough, even with nothing picked for it; the result then
  // holds just the meta record.
  const bool archive =
      libraryArchive != nullptr || deviceArchive != nullptr ||
      std::any_of(picks.begin(), picks.end(),
                  [](const auto& pick) { return pick.second.Archive; });
  if (archive) {
    static const RejoinRecords kNone;
    rejoinFile archived =
        arrangeFile(picks, true, libraryArchive ? *libraryArchive : kNone,
                    deviceArchive ? *deviceArchive : kNone);
    out.Archive = std::move(archived.Records);
    out.Unplaced.insert(out.Unplaced.end(), archived.Unplaced.begin(),
                        archived.Unplaced.end());
    std::sort(out.Unplaced.begin(), out.Unplaced.end());
  }
  return out;
}

std::vector<RejoinIssue> rejoinCheck(const Store& store,
                                     const RejoinRecords& live,
                                     const RejoinRecords* archive,
                                     const RejoinRecords& deviceLive,
                                     const RejoinRecords& libraryLive,
                                     journal::Snapshot* written) {
  std::vector<RejoinIssue> issues;
  for (const RejoinRecords* file : {&live, archive}) {
    if (file == nullptr) continue;
    absl::StatusOr<std::string> text = record::Dump(*file);
    // Ends the check with this single issue and drops those collected so far. If the archive is
    // what fails, `written` already holds the live text.
    if (!text.ok()) {
      return {{"", "invalid", "The combined library cannot be written."}};
    }
    // The checks read the file as it would be written; the store keeps
    // what they find for the install that may follow.
    const std::shared_ptr<KnownText> known = store.Known().Of(*std::move(text));
    if (written != nullptr) {
      (file == &live ? written->Org : written->Archive) = known->text();
    }
    const check::Result& checked = known->Validation(store.Modes());
    if (checked.OK()) continue;
    // Errors name a line, so the parsed records give the way back from line to id. An error on a
    // line where no record with an id is noted gets an empty id.
    absl::flat_hash_map<int64_t, std::string> ids;
    if (std::shared_ptr<const RejoinRecords> parsed = known->Records()) {
      for (const Record& r : *parsed) {
        std::string id = r.String("id");
        if (!id.empty()) ids.emplace(r.Line, std::move(id));
      }
    }
    for (const check::Entry& entry : checked.Errors) {
      const auto id = ids.find(entry.Line);
      issues.push_back({id == ids.end() ? std::string() : id->second, "invalid",
                        entry.Message});
    }
  }
  // Only the live records are checked as an outline; the archive gets just the file checks above.
  const std::map<std::string, std::string> combined = outline::Problems(live);
  if (combined.empty()) return issues;
  const std::map<std::string, std::string> device =
      outline::Problems(deviceLive);
  const std::map<std::string, std::string> library =
      outline::Problems(libraryLive);
  // Sections whose titles normalize alike share an entry, so one title problem is reported for
  // each of them.
  absl::flat_hash_map<std::string, std::vector<std::string>> sections;
  for (const Record& r : live) {
    if (r.String("type") != "section") continue;
    sections[outline::norm(r.String("title"))].push_back(r.String("id"));
  }
  constexpr std::string_view kPlacement = "placement:";
  constexpr std::string_view kTitle = "title:";
  for (const auto& [key, message] : combined) {
    // A problem that just one side had is still reported. The key "placement:t1" found on the
    // device alone gives an issue for t1.
    if (device.contains(key) && library.contains(key)) continue;
    std::string_view rest = key;
    if (rest.starts_with(kPlacement)) {
      rest.remove_prefix(kPlacement.size());
      issues.push_back({std::string(rest), "placement", message});
      continue;
    }
    if (rest.starts_with(kTitle)) rest.remove_prefix(kTitle.size());
    if (const auto named = sections.find(std::string(rest));
        named != sections.end()) {
      for (const std::string& id : named->second) {
        issues.push_back({id, "title", message});
      }
    }
  }
  return issues;
}

absl::StatusOr<journal::Snapshot> snapshotOf(const RejoinRecords& live,
                                             const RejoinRecords* archive) {
  journal::Snapshot out;
  absl::StatusOr<std::string> text = record::Dump(live);
  if (!text.ok()) return text.status();
  out.Org = *std::move(text);
  // A null list leaves Archive unset, while an empty list is still written as a text.
  if (archive != nullptr) {
    text = record::Dump(*archive);
    if (!text.ok()) return text.status();
    out.Archive = *std::move(text);
  }
  return out;
}

journal::Snapshot rejoinSnapshot(const Store& store, journal::Snapshot target,
                                 const journal::Snapshot& device,
                                 const SyncPair& library) {
  // `target` must have its Org set, because the comparison below dereferences it.
  KnownTexts& known = store.Known();
  // The writer's text of a candidate; the parse the call made of it before
  // is used again.
  auto writes = [&known](std::string_view text, const std::string& want) {
    // The rendering is a view into the entry, held here while it is read.
    const std::shared_ptr<KnownText> entry = known.Of(text);
    absl::StatusOr<std::string_view> canonical = entry->CanonicalText();
    return canonical.ok() && *canonical == want;
  };
  auto matches = [&](std::string_view live_text,
                     std::optional<std::string_view> archive_text) {
    // Having an archive and having none are different libraries, whatever the live texts say.
    if (archive_text.has_value() != target.Archive.has_value()) return false;
    return writes(live_text, *target.Org) &&
           (!archive_text || writes(*archive_text, *target.Archive));
  };
  // The candidate's canonical rendering is compared, but its own text is returned, so a difference
  // in formatting alone does not cause a rewrite. The library is tried first and wins when both
  // sides match.
  if (matches(library.Live, library.Archive)) {
    return journal::Snapshot{library.Live, library.Archive};
  }
  if (device.Org && matches(*device.Org, device.Archive.view())) return device;
  return target;
}

absl::StatusOr<journal::Snapshot> rejoinSnapshot(
    const Store& store, const RejoinRecords& live, const RejoinRecords* archive,
    const journal::Snapshot& device, const SyncPair& library) {
  absl::StatusOr<journal::Snapshot> target = snapshotOf(live, archive);
  if (!target.ok()) return target;
  return rejoinSnapshot(store, *std::move(target), device, library);
}

}  // namespace zorvil::store::internal

// Where an archived tree goes back: to the section or task it came from
// while that is still there, open and shallow enough, else to a fallback
// heading ("Inbox" for tasks, "Projects" for sections) made when missing.
#include "store/restore_plan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "atomic/atomic.h"
#include "json/quote.h"
#include "json/text.h"
#include "outline/outline.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/handlers.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/lock.h"
#include "store/outline.h"
#include "store/section_rules.h"
#include "store/sync_files.h"
#include "store/values.h"

namespace zorvil::store::internal {

using record::Record;

// The size starts one above the length so that the loop runs at least once, and it ends after a
// pass that removes nothing. For a space, a NUL, a space and "Inbox", the first pass takes the
// first space and the NUL, the second takes the other space, the third finds no change, and the
// result is "inbox".
std::string headingKey(std::string_view title) {
  // White space and NUL may alternate at an end.
  for (size_t size = title.size() + 1; title.size() != size;) {
    size = title.size();
    title = json::TrimUnicodeSpace(title);
    while (!title.empty() && title.front() == '\0') title.remove_prefix(1);
    while (!title.empty() && title.back() == '\0') title.remove_suffix(1);
  }
  return json::Lower(title);
}

namespace {

constexpr std::string_view kIDTaken =
    "a restored id already exists in the live library";
constexpr std::string_view kTooDeep =
    "the restored tasks exceed the nesting limit";
constexpr std::string_view kFallbackUnclear =
    "the fallback heading is closed or ambiguous";
constexpr std::string_view kNameTaken =
    "a section with this name already exists at the destination";

// The written type compares as it stands; only another spelling of it is
// decoded.
bool isSection(const Record& r) {
  // The raw field still has its JSON quotes, hence the quoted literals. A record without a type is
  // not a section.
  const Raw type = rawField(r, "type");
  if (!type || *type == "\"task\"") return false;
  return *type == "\"section\"" || decodeString(type) == "section";
}

// Open: not closed, not in a closed or proposed state, no follow-ups.
bool openRecord(const Record& r) {
  // A closed date is enough to make a record not open, whatever its state says. A missing state
  // counts as open, as is usual for sections.
  const std::string state = stringField(r, "state");
  return !r.Truthy("closed") && state != "DONE" && state != "CANCELLED" &&
         state != "PROPOSED" && !r.Has("chain") && !r.Has("flow") &&
         !r.Has("weather_hold");
}

// The origin and every ancestor of it in the live file are open.
bool openUpwards(const absl::flat_hash_map<std::string, const Record*>& by_id,
                 const Record* at) {
  // A parent loop ends once every record has been passed.
  for (size_t steps = 0; at != nullptr && steps <= by_id.size(); ++steps) {
    // One record that is not open anywhere on the way up rules the origin out. A parent id that no
    // live record carries ends the walk like the top level does.
    if (!openRecord(*at)) return false;
    auto it = by_id.find(stringField(*at, "parent"));
    at = it == by_id.end() ? nullptr : it->second;
  }
  return true;
}

}  // namespace

// Decides in a fixed order: clashing ids, nesting, destination, state, then section names; the
// first refusal returns with an empty plan. It writes nothing. The tree must hold at least its
// root, which is read without a check. A plan with Fallback set and an empty DestinationID means
// that the heading still has to be made before the tree can be placed.
std::pair<std::string, RestorePlan> planRestore(const Store& store,
                                                const std::vector<Record>& live,
                                                const std::vector<Record>& tree,
                                                bool keep_closed) {
  RestorePlan plan;
  const Record& root = tree.front();
  plan.ID = stringField(root, "id");
  plan.Title = stringField(root, "title");
  plan.Kind = stringField(root, "type");
  // The root is not its own descendant, so a tree of three records gives 2.
  plan.DescendantCount = static_cast<int64_t>(tree.size()) - 1;
  plan.KeepClosed = keep_closed;
  const bool section_root = plan.Kind == "section";

  // The kinds of the live sections, and for a project whether its name is
  // taken, walk the whole file, as the index by id does: they are worked
  // out side by side.
  struct LiveShape {
    Shape Of;
    bool TitleTaken;
  };
  // The title is copied into the task because this thread goes on changing the plan meanwhile. The
  // live records are only read, by both sides.
  pool::Background<LiveShape> shape([&live, title = plan.Title, section_root] {
    Shape of(live);
    const bool taken = section_root && refTitleTaken(of, title, "");
    return LiveShape{std::move(of), taken};
  });
  // The index holds pointers into the live vector, so that vector must not change while the plan
  // is being made.
  const absl::flat_hash_map<std::string, const Record*> by_id =
      recordsByID(live);
  for (const Record& r : tree) {
    // Each record of the tree is compared, not just the root, since a descendant's id could have
    // been used again in the live file too.
    if (by_id.contains(stringField(r, "id"))) {
      return {std::string(kIDTaken), RestorePlan()};
    }
    if (stringField(r, "type") == "task") {
      plan.TaskIDs.push_back(stringField(r, "id"));
    }
  }
  const int64_t height = subtreeHeight(tree, 0);
  const int64_t max_depth = store.options().MaxDepth;
  // Refuses only what would not fit even at the top level, where the tree adds to no other task's
  // depth. A height equal to the limit passes; a tree that is merely too deep for its origin goes
  // to the fallback instead.
  if (height > max_depth) return {std::string(kTooDeep), RestorePlan()};

  std::string origin = stringField(root, "parent");
  if (origin.empty()) origin = stringField(root, "archived_parent");
  const Record* origin_record = nullptr;
  // Waits here for the background walk. The reference and the views that kind_of returns point
  // into its result, so they hold only as long as shape does.
  const outline::KindMap& kinds = shape.Get().Of.Kinds;
  auto kind_of = [&kinds](const std::string& id) -> std::string_view {
    auto it = kinds.find(id);
    return it == kinds.end() ? std::string_view() : it->second;
  };
  // The top level is a destination of its own, not a fallback: both ids stay empty and Fallback
  // stays false.
  if (origin == "root") {
    plan.DestinationTitle = "Top Level";
  } else {
    plan.OriginalParentID = origin;
    auto it = by_id.find(origin);
    if (it != by_id.end()) origin_record = it->second;
    // A root that still names a parent is not sent back to it and takes the fallback. The
    // conditions below are chained onto this one, so the origin is not dereferenced when it is
    // null.
    bool back = !root.Truthy("parent") && origin_record != nullptr;
    // A section cannot hang under a task, whereas an archived task may return to either.
    if (back && section_root) back = isSection(*origin_record);
    // Depth above plus height of the tree must fit. With a limit of 2, an origin task at depth 1
    // and a tree two tasks high, 1 + 2 = 3 is too deep, so the tree falls back.
    back = back && taskDepth(by_id, *origin_record) + height <= max_depth;
    back = back && openUpwards(by_id, origin_record);
    // A marked section also needs the right surroundings: an origin that has since become another
    // kind of section sends it to the fallback.
    if (back && section_root && outline::Marked(root)) {
      const std::string_view kind = kind_of(origin);
      back = kind == outline::kArea || kind == outline::kProjectsRoot;
    }
    if (back) {
      plan.DestinationID = origin;
      plan.DestinationTitle = stringField(*origin_record, "title");
    } else {
      plan.Fallback = true;
      plan.DestinationTitle = section_root ? "Projects" : "Inbox";
      const std::string wanted = headingKey(plan.DestinationTitle);
      // Only top-level sections count as the fallback heading. No match leaves DestinationID
      // empty, so the heading gets made; a second match, or a closed one, refuses the restore
      // rather than picking a place by guesswork.
      int matches = 0;
      for (const Record& r : live) {
        if (!isSection(r) || !stringField(r, "parent").empty() ||
            headingKey(stringField(r, "title")) != wanted) {
          continue;
        }
        if (++matches > 1 || r.Truthy("closed")) {
          return {std::string(kFallbackUnclear), RestorePlan()};
        }
        plan.DestinationID = stringField(r, "id");
      }
    }
  }

  const std::string root_state = stringField(root, "state");
  if (keep_closed) {
    plan.State = root_state;
  } else if (!section_root) {
    // The rejected mark is tested before the state, because a rejected proposal is usually
    // CANCELLED as well and would otherwise come back as ordinary work.
    if (root.Has("rejected")) {
      plan.State = "PROPOSED";
    } else if (root_state == "DONE" || root_state == "CANCELLED") {
      const bool inbox_origin = origin_record != nullptr &&
                                isSection(*origin_record) &&
                                !origin_record->Truthy("parent") &&
                                headingKey(plan.DestinationTitle) == "inbox";
      plan.State = plan.Fallback || inbox_origin ? "INBOX" : "TODO";
    } else {
      plan.State = root_state;
    }
  }

  if (section_root) {
    // When the Projects heading is still to be made it has no children, so there is no sibling to
    // clash with. At the top level the empty DestinationID equals the missing parent of the
    // top-level sections, so one comparison serves both cases.
    const bool at_top = plan.DestinationID.empty() && !plan.Fallback;
    if (!plan.DestinationID.empty() || at_top) {
      // Names are compared by their heading key, so an archived "Beds" clashes with a live "beds".
      const std::string title = headingKey(plan.Title);
      for (const Record& r : live) {
        if (isSection(r) && stringField(r, "parent") == plan.DestinationID &&
            headingKey(stringField(r, "title")) == title) {
          return {std::string(kNameTaken), RestorePlan()};
        }
      }
    }
    if (!plan.DestinationID.empty()) {
      plan.DestinationKind = std::string(kind_of(plan.DestinationID));
    } else {
      plan.DestinationKind =
          std::string(plan.Fallback ? outline::kProjectsRoot : "top_level");
    }
    // In these places the name must be free in the whole live file and not just among siblings. A
    // project "Home" falling back to Projects is refused when a top-level area "Home" exists,
    // although the two would have different parents.
    const bool project_scope =
        plan.DestinationKind == outline::kProjectsRoot ||
        plan.DestinationKind == "top_level" ||
        (plan.DestinationKind == outline::kArea && outline::Marked(root));
    if (project_scope && shape.Get().TitleTaken) {
      return {"a project or area named " + json::RecordQuoteString(plan.Title) +
                  " already exists",
              RestorePlan()};
    }
  }
  return {"", std::move(plan)};
}

absl::StatusOr<std::string> renderFrom(const std::shared_ptr<KnownText>& was,
                                       const std::vector<Record>& planned) {
  // The old rendering is reused only when both its records and its canonical text can be had;
  // otherwise the whole text is dumped. Either way the text is the same, so this choice affects
  // cost alone.
  if (was != nullptr) {
    std::shared_ptr<const std::vector<Record>> records = was->Records();
    if (records != nullptr) {
      absl::StatusOr<std::string_view> text = was->CanonicalText();
      if (text.ok()) return renderAgainst(*records, *text, planned);
    }
  }
  return record::Dump(planned);
}

namespace {

MutationResult unavailable(std::string message) {
  MutationResult result;
  result.Status = MutationStatus::kUnavailable;
  // An empty message leaves the error list empty, which the rolled-back result below relies on.
  if (!message.empty()) result.Errors.push_back(std::move(message));
  return result;
}

}  // namespace

// Everything that can be refused is settled before the first byte is written: both texts are
// rendered and validated in memory. Only after that does the write loop start, and from there each
// failure goes through the rollback. The caller passes the exclusive lock it holds, and hands over
// both record lists, which are moved away here.
MutationResult commitRestore(const Store& store, const ExclusiveLockHeld& lock,
                             std::vector<Record> live,
                             std::vector<Record> archive,
                             std::string_view title,
                             const journal::Snapshot& before,
                             const std::shared_ptr<KnownText>& was_live,
                             const std::shared_ptr<KnownText>& was_archive) {
  static const std::vector<Record> kNone;
  std::shared_ptr<const std::vector<Record>> read =
      was_live ? was_live->Records() : nullptr;
  // Runs beside the stamping and rendering of the live text. It reads the archive list by
  // reference, so that list must stay untouched until the result has been fetched.
  pool::Background<absl::StatusOr<std::string>> archive_text(
      [&] { return renderFrom(was_archive, archive); });
  // Has to come before the live text is rendered, or the new stamps would be missing from the
  // file.
  stampChangedTasks(store, read ? *read : kNone, live);
  absl::StatusOr<std::string> live_text = renderFrom(was_live, live);
  if (!live_text.ok())
    return unavailable(UnavailableMessage(live_text.status()));
  if (!archive_text.Get().ok()) {
    return unavailable(UnavailableMessage(archive_text.Get().status()));
  }
  KnownTexts& known = store.Known();
  const std::shared_ptr<KnownText> after_live =
      known.Shared(std::make_shared<const std::string>(*std::move(live_text)));
  // The list is given up only now because rendering needed it; the live records must not be used
  // below this point.
  after_live->Written(std::move(live), was_live);
  const std::shared_ptr<KnownText> after_archive = known.Shared(
      std::make_shared<const std::string>(*std::move(archive_text.Get())));
  after_archive->Written(std::move(archive), was_archive);
  // Each text's digest, which its check looks it up by, is worked out
  // beside its parse rather than after it.
  const auto validated = [&store](const std::shared_ptr<KnownText>& text) {
    pool::Background<bool> digested([&text] {
      text->Digest();
      return true;
    });
    text->Records();
    // The background task uses the text by reference, so it is waited for before the validation.
    digested.Get();
    return text->Validation(store.Modes()).OK();
  };
  pool::Background<bool> archive_valid(
      [&] { return validated(after_archive); });
  const bool live_valid = validated(after_live);
  if (!live_valid || !archive_valid.Get()) {
    MutationResult result;
    result.Status = MutationStatus::kInvalid;
    result.Errors = {"the restored tree would be invalid"};
    return result;
  }
  // The store revision of the new texts is worked out while they are
  // written.
  pool::Background<std::string> revised(
      [&] { return known.StoreRevision(after_live, after_archive); });
  const std::string label = "restore: " + std::string(title);
  // Holds both texts of before and after. Done is called only once both files are written, so a
  // rolled-back restore leaves no undo step.
  AnnouncedStep step(store, lock, label, viewsOf(before),
                     TextViews{after_live->text(), after_archive->text()});
  // The live file goes first, so that if the process stops between the two writes, the tree is in
  // both files rather than in neither.
  for (const auto& [path, text] :
       {std::pair{&store.Org(), &after_live->text()},
        std::pair{&store.Archive(), &after_archive->text()}}) {
    if (restoreFile(store, *path, *text).ok() &&
        verifiedSyncFile(*path, *text)) {
      continue;
    }
    // Puts both files back, whichever write failed. If this fails as well, its error is reported
    // and RolledBack stays false, so the caller can tell the two outcomes apart.
    if (absl::Status restored = restore(store, lock, before); !restored.ok()) {
      return unavailable(UnavailableMessage(restored));
    }
    MutationResult result = unavailable("");
    result.RolledBack = true;
    result.RollbackStage = RollbackStage::kWrite;
    return result;
  }
  // A journal that cannot be written costs the undo step, not the restore.
  static_cast<void>(step.Done());
  MutationResult result;
  result.Status = MutationStatus::kOK;
  result.StoreRevision = std::move(revised.Get());
  // Both files are already written, so a snapshot that cannot be made is just left out and the
  // result stays OK.
  if (absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
          liveSnapshot(after_live);
      snapshot.ok()) {
    result.ReadSnapshot = *std::move(snapshot);
  }
  return result;
}

}  // namespace zorvil::store::internal

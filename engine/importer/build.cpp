// Building the new live file of an import: what each entry becomes, where
// it goes, which skipped ancestors come along, and the records in order.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "checklist/checklist.h"
#include "importer/plan.h"
#include "json/quote.h"
#include "outline/outline.h"

namespace zorvil::importer {
namespace internal {

// Adds "defer" to a copy of the tags for a Someday item, but only when the source has not tagged
// it so already, so the tag is not written twice.
std::vector<std::string> itemTags(const node& item) {
  std::vector<std::string> tags = item.Tags;
  if (item.Someday &&
      std::find(tags.begin(), tags.end(), "defer") == tags.end()) {
    tags.emplace_back("defer");
  }
  return tags;
}

// Builds the JSON array by hand, since the record takes this field as raw text. A link without a
// label gets no "label" key; an empty list would give "[]", which record() avoids by leaving the
// field out.
std::string linksRaw(const std::vector<links::FormalLink>& links) {
  std::string out = "[";
  for (size_t i = 0; i < links.size(); ++i) {
    if (i > 0) out.push_back(',');
    absl::StrAppend(&out, "{\"url\":", record::RawString(links[i].URL));
    if (!links[i].Label.empty()) {
      absl::StrAppend(&out, ",\"label\":", record::RawString(links[i].Label));
    }
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace internal

namespace {

// These strings leave the engine in the reports, as a skipped item's reason or a carried item's
// carried_for, so a changed spelling changes the output.
constexpr std::string_view kNotSelected = "not_selected";
constexpr std::string_view kCompleted = "completed";
constexpr std::string_view kFill = "fill";
constexpr std::string_view kDuplicate = "duplicate";
constexpr std::string_view kMerged = "merged_into_existing_project";
constexpr std::string_view kEmptyProject = "empty_project";

// The promise that nothing was imported holds because build() gives this refusal in place of a
// result, before a single record has been put together.
constexpr char kTooDeepMessage[] =
    "\"%s\" would be nested %d tasks deep and this library allows %d "
    "(max_depth). Raise the limit or choose a different selection; nothing "
    "was imported.";

// The last field is a source line; 0 stands for none, as a wrong option belongs to no item.
Refusal invalid(std::string message) {
  return Refusal{std::string(kInvalidOptions), std::move(message), 0};
}

// Compares the parent's raw value, so an absent parent, null and false all count as top level.
bool topLevel(const record::Record& r) {
  auto parent = r.Get("parent");
  return !parent || *parent == "null" || *parent == "false";
}

// What Build keeps for one entry.
struct working {
  // The item's flags, read once: the items lie apart from the entries.
  bool Project = false;
  bool Unfiled = false;
  bool Area = false;
  bool ExplicitProject = false;
  // Why the entry is skipped; empty means that it is to be created. The passes of build() set it,
  // clear it when an ancestor is carried, and may set it again when a section turns out empty.
  std::string Reason;
  // The skip reason an ancestor had before it was carried along; empty for an item imported in its
  // own right. It also decides between record() and container().
  std::string Carried;
  // Set once the entry is placed and cleared again if its section ends up empty, so after the
  // second pass over sections a non-empty ID means "created".
  std::string ID;
  std::string ParentID;
  // The entry whose new id ParentID is; kNone for an id from elsewhere.
  int ParentEntry = kNone;
  int Depth = 0;  // of the new item, with ID
  bool Detached = false;
  record::Record Row;
  // HasChild counts skipped children too, and so tells a section that lost its content from one
  // that had none in the source. KeptBelow is true when a descendant at whatever depth is kept.
  // Needed is true when a kept entry wants this one as its place.
  bool HasChild = false;
  bool KeptBelow = false;
  bool Needed = false;
};

}  // namespace

// ---- Reports ----

void Created::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("ref", Ref);
  w.KeyStr("id", ID);
  w.KeyStr("kind", Kind);
  w.KeyStrOrNull("parent_ref", ParentRef);
  w.KeyBool("carried", Carried);
  // Present only for a carried ancestor, where it names the reason the item would otherwise have
  // been skipped for.
  if (!CarriedFor.empty()) w.KeyStr("carried_for", CarriedFor);
  w.KeyBool("detached", Detached);
  w.KeyStrOrNull("parent_id", ParentID);
  w.EndObject();
}

void Filled::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("ref", Ref);
  w.KeyStr("id", ID);
  w.KeyStr("kind", Kind);
  w.Key("sets");
  w.Strings(Sets);
  w.Key("kept");
  w.Strings(Kept);
  w.EndObject();
}

void Skipped::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("ref", Ref);
  w.KeyStr("reason", Reason);
  w.EndObject();
}

void CreatedHeading::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("id", ID);
  w.KeyStr("title", Title);
  w.EndObject();
}

// ---- Records ----

record::Record Plan::record(const entry& e, std::string_view id,
                            std::string_view parentID) const {
  const node& item = *e.Node;
  record::Record r;
  const bool finished = item.Completed || item.Cancelled;
  const std::string notes = absl::StrJoin(item.Notes, "\n");
  if (item.Project) {
    r.SetString("type", "section");
    r.SetString("id", id);
    if (!parentID.empty()) r.SetString("parent", parentID);
    r.SetString("title", item.Title);
    if (!item.Notes.empty()) r.SetString("body", notes);
    if (finished) {
      r.SetString("state", item.Cancelled ? "CANCELLED" : "DONE");
      r.SetString("closed", closed(item));
    }
    return r;
  }
  r.SetString("type", "task");
  r.SetString("id", id);
  if (!parentID.empty()) r.SetString("parent", parentID);
  std::string_view state = "INBOX";
  if (item.Cancelled) {
    state = "CANCELLED";
  } else if (item.Completed) {
    state = "DONE";
  } else if (!Inbox || e.Parent != kNone || item.Start || item.Due ||
             item.Unfiled) {
    state = "TODO";
  }
  r.SetString("state", state);
  if (!item.Priority.empty()) r.SetString("priority", item.Priority);
  r.SetString("title", item.Title);
  if (auto tags = internal::itemTags(item); !tags.empty()) {
    r.Set("tags", record::RawStrings(tags));
  }
  writeWhen(r, "scheduled", item.Start);
  writeWhen(r, "deadline", item.Due);
  if (item.Recur) {
    r.SetString("recur", item.Recur->Cookie);
    if (!item.Recur->Anchor.empty()) {
      r.SetString("recur_anchor", item.Recur->Anchor);
    }
  }
  if (finished) r.SetString("closed", closed(item));
  if (!item.Links.empty()) r.Set("links", internal::linksRaw(item.Links));
  if (!item.Checklist.empty()) {
    r.Set("checklist", checklist::Encode(item.Checklist));
  }
  // The stamp is the first line of a task's body even without notes; the notes follow from the
  // second line on. Sections made above carry their notes alone.
  std::string body = importStamp(stampDay(Env.Today), Format, e.SourceKey);
  if (!item.Notes.empty()) absl::StrAppend(&body, "\n", notes);
  r.SetString("body", body);
  return r;
}

// Makes the record of a carried ancestor: title, place and stamp, without notes, tags, dates or
// links. It is written open even when the source item was completed, since it is there only to
// hold its children.
record::Record Plan::container(const entry& e, std::string_view id,
                               std::string_view parentID) const {
  const node& item = *e.Node;
  const std::string day = stampDay(Env.Today);
  record::Record r;
  if (item.Project) {
    r.SetString("type", "section");
    r.SetString("id", id);
    if (!parentID.empty()) r.SetString("parent", parentID);
    r.SetString("title", item.Title);
    r.SetString("body", projectContainerStamp(day, Format));
    return r;
  }
  r.SetString("type", "task");
  r.SetString("id", id);
  if (!parentID.empty()) r.SetString("parent", parentID);
  r.SetString("state",
              Inbox && e.Parent == kNone && !item.Unfiled ? "INBOX" : "TODO");
  r.SetString("title", item.Title);
  r.SetString("body", taskContainerStamp(day, Format, e.SourceKey));
  return r;
}

// ---- Build ----

absl::StatusOr<std::variant<importer::Build, Refusal>> Plan::Build(
    const std::vector<record::Record>& live, const IDSource& newID,
    const Selection& selection) const {
  return build(live, newID, selection, true);
}

// Runs the same passes as Build, so it draws ids from newID and refuses in the same cases; only
// the rows and the new live file are left out.
absl::StatusOr<std::variant<importer::Build, Refusal>> Plan::Reports(
    const std::vector<record::Record>& live, const IDSource& newID,
    const Selection& selection) const {
  return build(live, newID, selection, false);
}

// Settles first which entries are kept, then places them, then writes. The loops rely on a parent
// standing before its children in Entries: walking backward, children report to a parent not yet
// visited; walking forward, a parent has its id before its children ask for it. What the caller
// chose wrongly comes back as a Refusal, and an error status only from newID.
absl::StatusOr<std::variant<importer::Build, Refusal>> Plan::build(
    const std::vector<record::Record>& live, const IDSource& newID,
    const Selection& selection, bool records) const {
  // 1. Options.
  if (!selection.Duplicates.empty() && selection.Duplicates != "skip" &&
      selection.Duplicates != "keep") {
    return invalid("duplicates must be skip or keep");
  }
  if (!selection.Completed.empty() && selection.Completed != "include" &&
      selection.Completed != "exclude") {
    return invalid("completed must be include or exclude");
  }
  if (!selection.Ancestors.empty() && selection.Ancestors != "carry" &&
      selection.Ancestors != "flat") {
    return invalid("ancestors must be carry or flat");
  }
  // One unknown ref refuses the whole import. Refs that are set but empty select nothing, so every
  // entry is skipped; unset Refs put no limit on the selection.
  absl::flat_hash_set<std::string> chosen;
  if (selection.Refs) {
    absl::flat_hash_set<std::string_view> refs;
    for (const entry& e : Entries) refs.insert(e.Ref);
    for (const std::string& ref : *selection.Refs) {
      if (!refs.contains(ref)) {
        return invalid(absl::StrCat(json::GoQuote(ref),
                                    " is not an item of this proposal"));
      }
      chosen.insert(ref);
    }
  }
  // Only the other choice is tested for, so an empty option acts as "skip", "include" and "carry".
  const bool keepDuplicates = selection.Duplicates == "keep";
  const bool excludeCompleted = selection.Completed == "exclude";
  const bool flat = selection.Ancestors == "flat";

  const size_t n = Entries.size();
  std::vector<working> w(n);
  // 2. Skip reasons.
  for (size_t i = 0; i < n; ++i) {
    const entry& e = Entries[i];
    const node& item = *e.Node;
    // The first match wins: a completed duplicate is reported as completed when those are
    // excluded. A fill is settled before duplicates, and a duplicate project is merged even under
    // "keep", which applies to tasks alone.
    std::string_view reason;
    w[i].Project = item.Project;
    w[i].Unfiled = item.Unfiled;
    w[i].Area = item.Area;
    w[i].ExplicitProject = item.ExplicitProject;
    if (selection.Refs && !chosen.contains(e.Ref)) {
      reason = kNotSelected;
    } else if (excludeCompleted && (item.Completed || item.Cancelled)) {
      reason = kCompleted;
    } else if (e.Fill) {
      reason = kFill;
    } else if (e.Duplicate && item.Project) {
      reason = kMerged;
    } else if (e.Duplicate && !keepDuplicates) {
      reason = kDuplicate;
    }
    w[i].Reason = reason;
  }
  // 3. Empty sections, first pass; children follow their parents.
  for (size_t i = n; i-- > 0;) {
    const entry& e = Entries[i];
    working& here = w[i];
    // All children have reported by now. If section P holds only section S, and S only a task not
    // selected, S becomes empty here and, not being kept, leaves P empty in the same walk. A
    // section without children in the source stays.
    if (here.Reason.empty() && here.Project && here.HasChild &&
        !here.KeptBelow) {
      here.Reason = kEmptyProject;
    }
    if (e.Parent != kNone) {
      working& parent = w[e.Parent];
      parent.HasChild = true;
      // Passed up through skipped entries as well, so a kept task two levels down still keeps its
      // section.
      if (here.Reason.empty() || here.KeptBelow) parent.KeptBelow = true;
    }
  }
  // 4. Carrying.
  for (size_t i = n; i-- > 0;) {
    const entry& e = Entries[i];
    working& here = w[i];
    // A skipped entry with a host needs no new item, as its children go under that id. One with a
    // twin hands the need to the twin, which comes earlier and is still to be visited.
    if (here.Needed && !here.Reason.empty() && e.Host.empty()) {
      if (e.Twin != kNone) {
        w[e.Twin].Needed = true;
      } else if (!flat) {
        here.Carried = std::move(here.Reason);
        // A moved-from string may hold anything, and the test below needs it empty: the carried
        // entry now asks for its own parent, so the chain climbs on to the next skipped ancestor.
        here.Reason.clear();
      }
    }
    if (here.Reason.empty() && e.Parent != kNone) w[e.Parent].Needed = true;
  }

  // 5. Placement.
  const library index = indexLibrary(live, {});
  const std::string root = outline::RootID(live);
  absl::flat_hash_set<std::string> areas;
  absl::flat_hash_map<std::string, std::string> containerIDs;  // by title
  std::vector<CreatedHeading> headings;
  // The id an entry places its children under; `made` is the entry whose
  // new id that is, if any.
  auto resolve = [&](int i, int& made) -> std::string {
    made = kNone;
    // Twins are earlier entries, so this ends.
    while (i != kNone) {
      // A new id wins over twin and host, so children stay with the item made from their own
      // parent when there is one.
      if (!w[i].ID.empty()) {
        made = i;
        return w[i].ID;
      }
      if (Entries[i].Twin == kNone) return Entries[i].Host;
      i = Entries[i].Twin;
    }
    return "";
  };
  for (size_t i = 0; i < n; ++i) {
    const entry& e = Entries[i];
    working& here = w[i];
    if (!here.Reason.empty()) continue;
    std::string parentID;
    int from = kNone;
    int parentEntry = kNone;
    // Climbs to the nearest ancestor that yields an id. With A skipped under a kept B and "flat"
    // chosen, a task under A lands under B.
    for (int a = e.Parent; a != kNone; a = Entries[a].Parent) {
      int made = kNone;
      std::string id = resolve(a, made);
      if (id.empty()) continue;
      // A section cannot sit under a task, neither a new one nor one of the live library, so a
      // project climbs past those.
      if (here.Project) {
        if (!w[a].ID.empty() && !w[a].Project) continue;
        auto found = index.ByID.find(id);
        if (found != index.ByID.end() &&
            found->second->String("type") != "section") {
          continue;
        }
      }
      parentID = std::move(id);
      from = a;
      parentEntry = made;
      break;
    }
    // Sections take over their parent's depth and only tasks add one: a task in a new top-level
    // section has depth 1, a task below it 2.
    int depth = 0;
    if (from != kNone) {
      if (index.ByID.contains(parentID)) {
        depth = index.taskDepth(parentID);
      } else if (parentEntry != kNone) {
        depth = w[parentEntry].Depth;
      }
    }
    // True when the place does not come from the direct parent. A parent that resolves through its
    // twin still counts as the direct one.
    here.Detached = (from != kNone && from != e.Parent) ||
                    (from == kNone && e.Parent != kNone);
    if (from == kNone) {
      // An empty parentID means that the record gets no parent field and is written at the top
      // level.
      if (e.Parent == kNone && (here.Unfiled || here.Area) && RootAllowed) {
        parentID.clear();
      } else {
        parentID = here.Project ? Projects : Tasks;
        // Without a configured place a heading is made at the first need, and its id is shared by
        // all later entries that want the same title.
        if (parentID.empty()) {
          const std::string title = here.Project ? "Projects" : "Inbox";
          auto made = containerIDs.find(title);
          if (made == containerIDs.end()) {
            absl::StatusOr<std::string> id = newID();
            if (!id.ok()) return id.status();
            made = containerIDs.emplace(title, *id).first;
            headings.push_back(CreatedHeading{*id, title});
          }
          parentID = made->second;
        }
      }
      depth = 0;
    }
    if (!here.Project) {
      ++depth;
      // A task of depth 1 passes whatever the limit. With a limit of 1, a task under a task has
      // depth 2 and refuses the whole import.
      if (depth > 1 && depth > Env.MaxDepth) {
        const node& item = *e.Node;
        return Refusal{
            std::string(kTooDeep),
            absl::StrFormat(kTooDeepMessage, internal::quoted(item.Title),
                            depth, Env.MaxDepth),
            item.Line};
      }
    }
    absl::StatusOr<std::string> id = newID();
    if (!id.ok()) return id.status();
    // From here on resolve() finds this entry, so later children and twins can be placed under it.
    here.ID = *id;
    here.ParentID = parentID;
    here.ParentEntry = parentEntry;
    here.Depth = depth;
    if (here.Area) areas.insert(here.ID);
    if (!records) continue;
    here.Row = here.Carried.empty() ? record(e, here.ID, parentID)
                                    : container(e, here.ID, parentID);
    // The role is given only directly under an area made here, the "Projects" heading made here,
    // or a live top-level section that is an area or the projects root. A project nested in
    // another project gets none.
    if (here.ExplicitProject && here.Project) {
      bool underArea = areas.contains(parentID);
      if (auto projects = containerIDs.find("Projects");
          projects != containerIDs.end() && projects->second == parentID) {
        underArea = true;
      }
      if (auto found = index.ByID.find(parentID);
          found != index.ByID.end() &&
          found->second->String("type") == "section" &&
          topLevel(*found->second)) {
        const std::string_view kind = outline::TopKind(*found->second, root);
        if (kind == outline::kArea || kind == outline::kProjectsRoot) {
          underArea = true;
        }
      }
      if (underArea) here.Row.SetString("role", "project");
    }
  }

  // 6. Empty sections, second pass.
  absl::flat_hash_map<std::string, int> under;
  // Counts by actual place, which the first pass could not know. A section whose skipped child has
  // a host elsewhere loses the kept grandchild to that host and is left with nothing.
  for (const working& here : w) {
    if (!here.ID.empty()) ++under[here.ParentID];
  }
  for (size_t i = n; i-- > 0;) {
    working& here = w[i];
    if (here.ID.empty() || !here.Project || !here.HasChild) {
      continue;
    }
    if (under[here.ID] > 0) continue;
    // The parent is visited later in this backward walk, so a section left empty by this removal
    // is dropped too.
    --under[here.ParentID];
    here.ID.clear();
    here.Reason =
        here.Carried.empty() ? std::string(kEmptyProject) : here.Carried;
  }
  // 7. Container sections that received something.
  importer::Build out;
  // A heading may have lost its only section just now, so it is kept by its final count.
  for (CreatedHeading& heading : headings) {
    if (under[heading.ID] > 0) out.Headings.push_back(std::move(heading));
  }

  // 8. Reports.
  const size_t created = static_cast<size_t>(
      std::count_if(w.begin(), w.end(),
                    [](const working& here) { return !here.ID.empty(); }));
  absl::flat_hash_map<std::string, const record::Record*> filled;
  out.Created.reserve(created);
  out.Skipped.reserve(n - created);
  for (size_t i = 0; i < n; ++i) {
    const entry& e = Entries[i];
    const working& here = w[i];
    const std::string kind = here.Project ? "project" : "task";
    if (!here.ID.empty()) {
      // A parent made here that kept its id is reported by its ref.
      const int parent = here.ParentEntry;
      // The parent entry may be a twin of the proposal's parent; then the twin's ref is the one
      // reported.
      const bool made = parent != kNone && w[parent].ID == here.ParentID;
      out.Created.push_back(importer::Created{
          e.Ref, here.ID, kind, made ? Entries[parent].Ref : "",
          !here.Carried.empty(), here.Carried, here.Detached, here.ParentID});
    } else if (here.Reason == kFill && e.Fill) {
      out.Filled.push_back(importer::Filled{e.Ref, e.Fill->ID, kind,
                                            e.Fill->Sets, e.Fill->Kept});
      // When two entries fill the same live record both are reported, but only the first one's row
      // is written. The pointers reach into Entries, which stay unchanged during the call.
      filled.try_emplace(e.Fill->ID, &e.Fill->Row);
    } else {
      out.Skipped.push_back(importer::Skipped{e.Ref, here.Reason});
    }
  }

  if (!records) return out;
  // 9. The new live file. New records under an id go depth first, each
  // right after its parent's place.
  absl::flat_hash_map<std::string, std::vector<int>> newUnder;
  // Lists children in entry order. The map must not grow after this loop: writeUnder keeps
  // pointers to its vectors, and a rehash would move them.
  for (size_t i = 0; i < n; ++i) {
    if (!w[i].ID.empty())
      newUnder[w[i].ParentID].push_back(static_cast<int>(i));
  }
  absl::flat_hash_set<std::string> written;
  auto writeUnder = [&](const std::string& parent) {
    // Writes the children of an id once, however often the id comes up.
    if (!written.insert(parent).second) return;
    auto found = newUnder.find(parent);
    if (found == newUnder.end()) return;
    // Explicit stack: an outline may nest thousands of sections.
    std::vector<std::pair<const std::vector<int>*, size_t>> stack;
    stack.emplace_back(&found->second, 0);
    while (!stack.empty()) {
      // Both names refer into the stack's last element. The emplace_back below may move the stack,
      // so neither may be used after it.
      auto& [list, next] = stack.back();
      if (next == list->size()) {
        stack.pop_back();
        continue;
      }
      const working& child = w[(*list)[next++]];
      out.Records.push_back(child.Row);
      if (!written.insert(child.ID).second) continue;
      if (auto below = newUnder.find(child.ID); below != newUnder.end()) {
        stack.emplace_back(&below->second, 0);
      }
    }
  };
  if (live.empty()) {
    record::Record meta;
    meta.SetString("type", "meta");
    meta.Set("version", "2");
    out.Records.push_back(std::move(meta));
  }
  // The ids from the top level down to the last live record. An id is closed, and its new children
  // written, when the next record is not its child. For live A, B under A, then top-level C,
  // reaching C writes what is new under B, then under A, then C: new items follow the existing
  // ones. This needs the live records in depth-first order.
  std::vector<std::string> open;
  for (const record::Record& r : live) {
    const std::string type = r.String("type");
    // Other records are copied where they stand and close nothing.
    if (type != "task" && type != "section") {
      out.Records.push_back(r);
      continue;
    }
    const std::string parent = r.String("parent");
    while (!open.empty() && open.back() != parent) {
      writeUnder(open.back());
      open.pop_back();
    }
    const std::string id = r.String("id");
    auto fillRow = filled.find(id);
    // A filled row takes the old one's place in the order, while id and parent are still read from
    // the live record.
    out.Records.push_back(fillRow == filled.end() ? r : *fillRow->second);
    // An empty id must stay out: it would equal the empty parent of a top-level record and stop
    // the closing loop too early.
    if (!id.empty()) open.push_back(id);
  }
  while (!open.empty()) {
    writeUnder(open.back());
    open.pop_back();
  }
  // New top-level items come after the whole live outline, and the new headings with their
  // contents come last.
  writeUnder("");
  for (const CreatedHeading& heading : out.Headings) {
    record::Record section;
    section.SetString("type", "section");
    section.SetString("id", heading.ID);
    section.SetString("title", heading.Title);
    out.Records.push_back(std::move(section));
    writeUnder(heading.ID);
  }
  return out;
}

}  // namespace zorvil::importer

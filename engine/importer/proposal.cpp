// The JSON forms of the proposal and of the notices and refusals it shows.
#include "importer/proposal.h"

#include "jsonout/writer.h"

namespace zorvil::importer {
namespace {

// Writes the key even for an empty list, which gives []. The elements need a JSON method of their
// own, so lists of strings go through Strings instead.
template <typename T>
void list(jsonout::Writer& w, std::string_view name, const std::vector<T>& xs) {
  w.Key(name);
  w.BeginArray();
  for (const T& x : xs) x.JSON(w);
  w.EndArray();
}

// `x` is an std::optional or a Boxed.
template <typename Optional>
void optional(jsonout::Writer& w, std::string_view name, const Optional& x) {
  // The key comes before the test, so an absent value shows as null and the key is present in
  // every case.
  w.Key(name);
  if (x) {
    x->JSON(w);
  } else {
    w.Null();
  }
}

}  // namespace

// ---- The notices and refusals of a read ----

void When::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("date", Date);
  // Time and timezone are left out when empty, not set to null: a plain day is just
  // {"date":"2025-02-01"}.
  if (!Time.empty()) w.KeyStr("time", Time);
  if (!Timezone.empty()) w.KeyStr("timezone", Timezone);
  w.EndObject();
}

void Loss::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("code", Code);
  w.KeyStr("field", Field);
  w.KeyStr("value", Value);
  w.KeyStr("kind", Kind);
  w.KeyStr("reason", Reason);
  if (Line != 0) w.KeyInt("line", Line);
  w.EndObject();
}

void Warning::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("code", Code);
  w.KeyStr("message", Message);
  // Unlike a loss, which writes its field and value even when empty, a warning may concern no
  // field at all and then omits both keys.
  if (!Field.empty()) w.KeyStr("field", Field);
  if (!Value.empty()) w.KeyStr("value", Value);
  if (Line != 0) w.KeyInt("line", Line);
  w.EndObject();
}

void Refusal::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("reason", Reason);
  w.KeyStr("message", Message);
  if (Line != 0) w.KeyInt("line", Line);
  w.EndObject();
}

void MappingNote::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("source", Source);
  w.KeyStr("target", Target);
  w.KeyStr("rule", Rule);
  w.EndObject();
}

void ColumnMapping::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("column", Column);
  w.Key("field");
  // A column that maps to no field stays in the list with null, so a reader can tell that it was
  // seen.
  if (Field) {
    w.Str(*Field);
  } else {
    w.Null();
  }
  w.EndObject();
}

// ---- The proposal ----

void Place::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  // An empty ID becomes null. In the proposal for an empty library this goes with "exists":false,
  // because the section is still to be made.
  w.KeyStrOrNull("id", ID);
  w.KeyStr("title", Title);
  w.KeyBool("exists", Exists);
  w.EndObject();
}

// Tasks and projects have separate places because the defaults differ, Inbox and Projects. With a
// chosen destination both can show the same section.
void Destination::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyBool("default", Default);
  w.Key("tasks");
  Tasks.JSON(w);
  w.Key("projects");
  Projects.JSON(w);
  w.EndObject();
}

void SelectionView::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.Key("refs");
  // The test is for presence, not for emptiness. Unset refs give null, and an empty list gives [],
  // which means that nothing is selected; merging the two would turn one choice into the other.
  if (Refs) {
    w.Strings(*Refs);
  } else {
    w.Null();
  }
  w.KeyStr("duplicates", Duplicates);
  w.KeyStr("completed", Completed);
  w.KeyStr("ancestors", Ancestors);
  w.EndObject();
}

void Limits::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyInt("max_bytes", MaxBytes);
  w.KeyInt("max_items", MaxItems);
  w.KeyInt("max_depth", MaxDepth);
  w.EndObject();
}

// The planning tests compare this object as text, so moving or renaming a key breaks them even
// when the numbers are right.
void Counts::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyInt("items", Items);
  w.KeyInt("tasks", Tasks);
  w.KeyInt("projects", Projects);
  w.KeyInt("completed", Completed);
  w.KeyInt("duplicates", Duplicates);
  w.KeyInt("duplicate_tasks", DuplicateTasks);
  w.KeyInt("duplicate_projects", DuplicateProjects);
  w.KeyInt("duplicates_in_library", DuplicatesInLibrary);
  w.KeyInt("duplicates_in_file", DuplicatesInFile);
  w.KeyInt("untitled_skipped", UntitledSkipped);
  w.KeyInt("items_with_losses", ItemsWithLosses);
  w.KeyInt("losses", Losses);
  w.KeyInt("warnings", Warnings);
  w.KeyInt("will_create", WillCreate);
  w.KeyInt("will_carry", WillCarry);
  w.KeyInt("will_detach", WillDetach);
  w.KeyInt("will_fill", WillFill);
  w.KeyInt("will_show_in_inbox", WillShowInInbox);
  w.KeyInt("will_show_by_date", WillShowByDate);
  w.EndObject();
}

void Duplicate::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("of", Of);
  w.KeyStr("reason", Reason);
  // Which of these are null depends on where the match lies. A library match fills the id and
  // "matched_in"; a match within the file fills only the ref of the earlier item.
  w.KeyStrOrNull("matched_id", MatchedID);
  w.KeyStrOrNull("matched_in", MatchedIn);
  w.KeyStrOrNull("matched_ref", MatchedRef);
  w.KeyStrOrNull("container", Container);
  w.EndObject();
}

// Both lists are written even when empty, as [].
void Fill::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("id", ID);
  w.Key("sets");
  w.Strings(Sets);
  w.Key("kept");
  w.Strings(Kept);
  w.EndObject();
}

void Under::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("kind", Kind);
  // Ref points into the file and ID into the library. Both are null for a heading that is in
  // neither, such as Inbox when the library is empty.
  w.KeyStrOrNull("ref", Ref);
  w.KeyStrOrNull("id", ID);
  w.KeyStr("title", Title);
  w.EndObject();
}

void Outcome::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("action", Action);
  w.KeyStrOrNull("reason", Reason);
  optional(w, "under", Under);
  w.KeyBool("detached", Detached);
  w.KeyStrOrNull("state", State);
  w.KeyBool("dated", Dated);
  w.EndObject();
}

void RecurrenceView::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("source", Source);
  w.KeyStr("rule", Rule);
  // An empty anchor drops its key, while an empty list of dates below is written as null and not
  // as [].
  if (!RecurAnchor.empty()) w.KeyStr("recur_anchor", RecurAnchor);
  w.KeyStr("description", Description);
  w.Key("next");
  if (Next.empty()) {
    w.Null();
  } else {
    w.Strings(Next);
  }
  w.KeyBool("from_completion", FromCompletion);
  w.KeyStrOrNull("next_assumption", NextAssumption);
  w.EndObject();
}

// Items are written flat: a child is a separate entry that names its parent through parent_ref.
// The output therefore doesn't nest with the outline, and this method never calls itself, however
// deep the source goes.
void Item::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("ref", Ref);
  w.KeyStrOrNull("parent_ref", ParentRef);
  w.KeyStr("kind", Kind);
  w.KeyStr("title", Title);
  w.KeyStrOrNull("state", State);
  w.KeyStrOrNull("priority", Priority);
  w.Key("tags");
  w.Strings(Tags);
  optional(w, "scheduled", Scheduled);
  optional(w, "deadline", Deadline);
  optional(w, "recurrence", Recurrence);
  w.KeyStr("notes", Notes);
  w.Key("links");
  w.BeginArray();
  for (const links::FormalLink& link : Links) {
    w.BeginObject();
    w.KeyStr("url", link.URL);
    // A link without a label has only its url.
    if (!link.Label.empty()) w.KeyStr("label", link.Label);
    w.EndObject();
  }
  w.EndArray();
  // The checklist is handed over as finished JSON text, so it must already be one complete value.
  // When it is empty the key has to go too, or it would stand without a value.
  if (!Checklist.empty()) {
    w.Key("checklist");
    w.Raw(Checklist);
  }
  w.KeyBool("completed", Completed);
  w.KeyStrOrNull("closed", Closed);
  w.KeyStrOrNull("source_id", SourceID);
  // Written even when it is 0, unlike the line of a loss, warning or refusal.
  w.KeyInt("line", Line);
  w.KeyInt("depth", Depth);
  list(w, "losses", Losses);
  list(w, "warnings", Warnings);
  optional(w, "duplicate", Duplicate);
  optional(w, "fills", Fills);
  w.Key("outcome");
  Outcome.JSON(w);
  w.EndObject();
}

// Count covers the losses with this reason, while Example holds the value of just one of them.
void LossReason::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("code", Code);
  w.KeyStr("reason", Reason);
  w.KeyInt("count", Count);
  w.KeyStr("example", Example);
  w.EndObject();
}

// Count is the total over the reasons listed: in the planning test 3, from reasons of 2 and 1.
void LossSummary::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("field", Field);
  w.KeyStr("kind", Kind);
  w.KeyInt("count", Count);
  list(w, "reasons", Reasons);
  w.EndObject();
}

// Key order matters to the planning tests: they compare the text up to "mapping" as one piece, and
// from "items" to the end as another. A new key in either stretch changes their expected text.
void Proposal::JSON(jsonout::Writer& w) const {
  w.BeginObject();
  w.KeyStr("token", Token);
  w.KeyStr("format", Format);
  w.KeyBool("format_detected", FormatDetected);
  w.Key("destination");
  Destination.JSON(w);
  w.Key("selection");
  Selection.JSON(w);
  w.Key("counts");
  Counts.JSON(w);
  w.Key("limits");
  Limits.JSON(w);
  list(w, "mapping", Mapping);
  list(w, "columns", Columns);
  list(w, "items", Items);
  // These are the sums over the file and its items. The file's own losses follow one by one under
  // "file_losses", and those of an item stay with that item.
  list(w, "losses", Losses);
  list(w, "file_losses", FileLosses);
  list(w, "warnings", Warnings);
  w.EndObject();
}

}  // namespace zorvil::importer

// Title, body, tags, links and checklist of a task. One `tags` array holds
// contexts ("@home"), the deferral marker and plain tags; the `tags` and
// `contexts` fields each replace only their own entries and leave the
// others where they stand.
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "checklist/checklist.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/patch.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

// NUL is trimmed along with ASCII white space. Other bytes, such as those of a non-breaking space,
// are kept.
bool trimmed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r' || c == '\0';
}

// Returns a view into the given text, so that text must outlive the result. Blanks inside the
// title stay, and text made only of trimmed characters gives an empty view.
std::string_view trimTitle(std::string_view text) {
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

void writeTags(record::Record& task, const std::vector<std::string>& tags) {
  task.SetOptional("tags", record::RawStrings(tags));
}

// Stricter than the ownership tests below: "@" alone and the empty tag are owned when already
// stored but refused as new entries. Replacing a slice can therefore clear such old tags without
// letting them back in.
bool validSliceEntry(std::string_view field, std::string_view tag) {
  if (field == "contexts") return tag.size() >= 2 && tag.front() == '@';
  return !tag.empty() && tag.front() != '@' && tag != "defer";
}

}  // namespace

bool ownsContext(std::string_view tag) {
  return !tag.empty() && tag.front() == '@';
}

// Together with ownsContext this puts a tag in at most one slice. The marker falls in neither, so
// replacing contexts or plain tags cannot defer or undefer a task.
bool ownsPlainTag(std::string_view tag) {
  return (tag.empty() || tag.front() != '@') && tag != "defer";
}

PatchOutcome patchTitle(Records& records, size_t index,
                        const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind != ValueKind::kText) {
    return invalidOutcome("title must be text");
  }
  const std::string_view title = trimTitle(value.TextValue);
  // Tested after trimming, so a title of only blanks is refused too.
  if (title.empty()) return invalidOutcome("title cannot be blank");
  task.SetString("title", title);
  return okOutcome(task);
}

// The text is stored untrimmed. Empty text removes the field, but a body of blanks is kept.
PatchOutcome patchBody(Records& records, size_t index,
                       const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind != ValueKind::kText) {
    return invalidOutcome("body must be text");
  }
  if (value.TextValue.empty()) {
    task.Delete("body");
  } else {
    task.SetString("body", value.TextValue);
  }
  return okOutcome(task);
}

PatchOutcome patchBodyAppend(Records& records, size_t index,
                             const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind != ValueKind::kText) {
    return invalidOutcome("note must be text");
  }
  if (value.TextValue.empty()) return invalidOutcome("note cannot be empty");
  std::string body = task.String("body");
  // The newline goes only between two texts: "a" with note "b" gives "a\nb", while an empty body
  // takes the note with no blank line before it.
  if (!body.empty()) body.push_back('\n');
  body += value.TextValue;
  task.SetString("body", body);
  return okOutcome(task);
}

// Puts the wanted tags into the slots of the owned ones and leaves the others where they are. With
// plain tags owned, current [work, @home, defer, errand] and wanted [a, b, c] give [a, @home,
// defer, b, c]; wanted [a] gives [a, @home, defer].
std::vector<std::string> mergeOwnedSlice(
    const std::vector<std::string>& current,
    const std::vector<std::string>& wanted, bool (*owns)(std::string_view)) {
  // Counted ahead because the loop has to know which owned slot is the last one.
  size_t owned = 0;
  for (const std::string& tag : current) owned += owns(tag) ? 1 : 0;
  std::vector<std::string> out;
  out.reserve(current.size() + wanted.size());
  // With no owned slot the loop below would never reach its last-slot branch and the wanted tags
  // would be lost, so they are appended here.
  if (owned == 0) {
    out = current;
    out.insert(out.end(), wanted.begin(), wanted.end());
    return out;
  }
  size_t seen = 0;
  for (const std::string& tag : current) {
    if (!owns(tag)) {
      out.push_back(tag);
      continue;
    }
    ++seen;
    // When there are more slots than wanted tags, the extra slots simply vanish.
    if (seen <= wanted.size()) out.push_back(wanted[seen - 1]);
    // Surplus tags go in right after the last owned slot, ahead of any foreign tags that follow
    // it.
    if (seen == owned) {
      for (size_t k = seen; k < wanted.size(); ++k) out.push_back(wanted[k]);
    }
  }
  return out;
}

PatchOutcome patchTagSlice(Records& records, size_t index,
                           std::string_view field, const PatchValue& value) {
  record::Record& task = records[index];
  const std::string name(field);
  if (value.Kind != ValueKind::kList) {
    return invalidOutcome(name + " must be a list of tags");
  }
  // Every entry is checked for form and then for duplicates before anything is written, so a
  // refusal leaves the task unchanged.
  for (const std::string& tag : value.List) {
    if (!validSliceEntry(field, tag)) {
      return invalidOutcome("invalid " + name + " tag");
    }
  }
  absl::flat_hash_set<std::string_view> seen;
  for (const std::string& tag : value.List) {
    if (!seen.insert(tag).second) {
      return invalidOutcome("duplicate " + name + " tag");
    }
  }
  // Any field name other than "contexts" is handled as plain tags, here and in validSliceEntry.
  bool (*owns)(std::string_view) =
      field == "contexts" ? ownsContext : ownsPlainTag;
  const std::vector<std::string> current = semanticTags(task);
  std::vector<std::string> mine;
  for (const std::string& tag : current) {
    if (owns(tag)) mine.push_back(tag);
  }
  // An equal slice skips the write, so the stored array is not rewritten. Order counts: the same
  // tags in another order are a change.
  if (mine == value.List) return okOutcome(task);
  writeTags(task, mergeOwnedSlice(current, value.List, owns));
  return okOutcome(task);
}

// Works on the whole array, so contexts and the marker can be changed through it as well. Removal
// runs first, so a tag in both lists ends up at the end: [a, b] with a removed and added becomes
// [b, a].
PatchOutcome patchTagDelta(Records& records, size_t index,
                           const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind != ValueKind::kDelta) {
    return invalidOutcome("tag changes must contain add and remove lists");
  }
  const absl::flat_hash_set<std::string_view> removed(value.Remove.begin(),
                                                      value.Remove.end());
  std::vector<std::string> tags;
  // Holds its own strings, since the tags are moved into a growing vector. The insert must stay
  // ahead of the move, which would leave nothing to copy.
  absl::flat_hash_set<std::string> present;
  for (std::string& tag : semanticTags(task)) {
    if (removed.contains(tag)) continue;
    present.insert(tag);
    tags.push_back(std::move(tag));
  }
  // Tags already present and repeats within the added list are skipped, while duplicates that were
  // stored before are left alone.
  for (const std::string& tag : value.Add) {
    if (present.insert(tag).second) tags.push_back(tag);
  }
  writeTags(task, tags);
  return okOutcome(task);
}

PatchOutcome patchLinks(Records& records, size_t index,
                        const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind != ValueKind::kLinks) {
    return invalidOutcome("links must be a list of formal links");
  }
  // Validation comes before encoding, so a refused list never reaches the record.
  if (std::string message = validateFormalLinks(value.Links);
      !message.empty()) {
    return invalidOutcome(std::move(message));
  }
  task.SetOptional("links", encodeFormalLinks(value.Links));
  return okOutcome(task);
}

PatchOutcome patchChecklist(Records& records, size_t index,
                            const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind != ValueKind::kChecklist && !value.IsNone()) {
    return invalidOutcome("checklist must be a list of entries and headings");
  }
  const std::vector<checklist::Item> none;
  // The entries are encoded and read back with the checklist parser, so what gets stored is text
  // that parser accepts. Only its first error is reported. Clearing takes the same path with an
  // empty list.
  std::string encoded =
      checklist::Encode(value.IsNone() ? none : value.Checklist);
  const checklist::Parsed parsed = checklist::Parse(encoded);
  if (!parsed.Errors.empty()) return invalidOutcome(parsed.Errors.front());
  task.SetOptional("checklist", std::move(encoded));
  return okOutcome(task);
}

}  // namespace zorvil::store::internal

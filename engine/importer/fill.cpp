// Filling a container an earlier import left: the file's values go where
// the library record has none, and whatever the user set since is kept.
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "checklist/checklist.h"
#include "importer/plan.h"

namespace zorvil::importer {
namespace {

// Common ending of the reasons below. Each use puts a space before it, as in "the task was given
// priority A after it was brought along".
constexpr char kNotApplied[] =
    "after it was brought along; that is kept and the file's value is not "
    "applied";

// Holds a value other than null or false.
bool isSet(const record::Record& r, std::string_view key) {
  return r.Truthy(key);
}

// Holds a value that is not empty.
bool filledIn(const record::Record& r, std::string_view key) {
  auto raw = r.Get(key);
  return raw && !record::Absent(*raw);
}

// The notes after the stamp or container line.
std::string userNotes(const record::Record& r) {
  // A body without a line feed is taken to be that first line alone, so it gives no user notes; a
  // stamp, a line feed and "milk" give "milk".
  const std::string body = r.String("body");
  const size_t lf = body.find('\n');
  return lf == std::string::npos ? "" : body.substr(lf + 1);
}

std::string whenText(const When& value) {
  // Missing parts are empty strings, so a value with a date alone joins to the date and two
  // spaces, which the strip then removes.
  return std::string(absl::StripAsciiWhitespace(
      absl::StrJoin({value.Date, value.Time, value.Timezone}, " ")));
}

std::string stateName(const node& item) {
  // Cancelled wins when an item carries both marks, as a to-do with a STATUS of CANCELLED and a
  // COMPLETED property does.
  return item.Cancelled ? "CANCELLED" : "DONE";
}

}  // namespace

// Works on a copy: the values found in the library are read from task, and the file's values are
// written to f.Row. A field goes through set when the file's value went in and through keep, with
// a reason, when the library's value stayed; in steps 1 to 8 equal values give neither.
fill Plan::fillTask(const entry& e, const record::Record& task) const {
  const node& item = *e.Node;
  fill f;
  f.ID = task.String("id");
  f.Row = task;
  bool stateFirst = false;

  // 1. Title.
  const std::string title = task.String("title");
  // The title is not overwritten here, whatever the library holds; a difference is reported and
  // f.Row keeps the title it was copied with.
  if (title != item.Title) {
    f.keep("title", item.Title,
           absl::StrCat("the task was renamed to \"", internal::quoted(title),
                        "\" after it was brought along; that is kept and the "
                        "file's title is not applied"));
  }
  // 2. Priority.
  if (!item.Priority.empty()) {
    const std::string priority = task.String("priority");
    if (priority.empty()) {
      f.Row.SetString("priority", item.Priority);
      f.set("priority");
    } else if (priority != item.Priority) {
      f.keep("priority", item.Priority,
             absl::StrCat("the task was given priority ", priority, " ",
                          kNotApplied));
    }
  }
  // 3. Tags.
  const std::vector<std::string> tags = internal::itemTags(item);
  if (!tags.empty()) {
    // Tags are compared in their stored form, so the same tags in another order count as the
    // user's own. The filledIn test also guards the dereference of Get in the branch after it.
    const std::string raw = record::RawStrings(tags);
    if (!filledIn(task, "tags")) {
      f.Row.Set("tags", raw);
      f.set("tags");
    } else if (*task.Get("tags") != raw) {
      f.keep("tags", absl::StrJoin(tags, " "),
             absl::StrCat("the task was given tags of its own ", kNotApplied));
    }
  }
  // 4. Whether the library record is dated.
  const bool dated = isSet(task, "scheduled") || isSet(task, "deadline");
  // 5. Dates.
  for (auto [key, value] :
       {std::pair<std::string_view, const std::optional<When>*>{"scheduled",
                                                                &item.Start},
        {"deadline", &item.Due}}) {
    // Start and due date go through the loop separately, so one can be filled in while the other
    // is kept.
    if (!*value) continue;
    const std::string timeKey = absl::StrCat(internal::Av(key), "_time");
    if (!isSet(task, key)) {
      // The record has a lead but not this date, so its lead time belongs to the other date and
      // this one is held back.
      if (isSet(task, "lead")) {
        f.keep(key, whenText(**value),
               "the task was given a date with a lead time after it was "
               "brought along, which a second date would contradict; the "
               "file's value is not applied");
        continue;
      }
      // Cleared first, so that a time left in the record without its date cannot be paired with
      // the incoming date.
      f.Row.Delete(timeKey);
      writeWhen(f.Row, key, *value);
      f.set(key);
      continue;
    }
    // The file's value is written to a scratch record to get its time in stored form, which can
    // then be compared directly with the task's. A date with no time on either side counts as
    // equal.
    record::Record would;
    writeWhen(would, key, *value);
    const std::string date = task.String(key);
    if (date == (*value)->Date && task.Get(timeKey) == would.Get(timeKey)) {
      continue;
    }
    f.keep(key, whenText(**value),
           absl::StrCat("the task was given a date of its own (", date, ") ",
                        kNotApplied));
  }
  // 6. Repeat.
  if (item.Recur) {
    const std::string recur = task.String("recur");
    if (!recur.empty()) {
      if (recur != item.Recur->Cookie ||
          task.String("recur_anchor") != item.Recur->Anchor) {
        f.keep(
            "recurrence", item.Recur->Source,
            absl::StrCat("the task was given a repeat or anchor of its own (",
                         recur, ") ", kNotApplied));
      }
    } else if (dated) {
      // The flag was computed from the library record, not from f.Row, so a date that step 5 has
      // just filled in does not block the repeat.
      f.keep("recurrence", item.Recur->Source,
             "the task was given a date of its own after it was brought "
             "along, and a repeat is counted from the task's dates; the "
             "file's repeat is not applied");
    } else {
      f.Row.SetString("recur", item.Recur->Cookie);
      if (!item.Recur->Anchor.empty()) {
        f.Row.SetString("recur_anchor", item.Recur->Anchor);
      }
      f.set("recurrence");
    }
  }
  // 7. Links.
  if (!item.Links.empty()) {
    const std::string raw = internal::linksRaw(item.Links);
    if (!filledIn(task, "links")) {
      f.Row.Set("links", raw);
      f.set("links");
    } else if (*task.Get("links") != raw) {
      std::vector<std::string> urls;
      // The report lists the addresses alone, although the comparison above is made on the
      // complete stored form.
      for (const auto& link : item.Links) urls.push_back(link.URL);
      f.keep("links", absl::StrJoin(urls, " "),
             absl::StrCat("the task was given links of its own ", kNotApplied));
    }
  }
  // 8. Checklist.
  if (!item.Checklist.empty()) {
    // The library's checklist is parsed and encoded again before the comparison, so a different
    // spelling of the same items is not reported as a change.
    const std::string text = checklist::Encode(item.Checklist);
    if (!filledIn(task, "checklist")) {
      f.Row.Set("checklist", text);
      f.set("checklist");
    } else if (checklist::Encode(
                   checklist::Parse(*task.Get("checklist")).Items) != text) {
      f.keep("checklist", absl::StrCat(item.Checklist.size(), " entries"),
             absl::StrCat("the task was given a checklist of its own ",
                          kNotApplied));
    }
  }
  // 9. State.
  const std::string state = task.String("state");
  const bool open = state == "INBOX" || state == "TODO";
  if (item.Completed || item.Cancelled) {
    if (open && !isSet(task, "delegation")) {
      f.Row.SetString("state", stateName(item));
      f.Row.SetString("closed", closed(item));
      stateFirst = true;
    } else if (open) {
      f.keep("state", stateName(item),
             "the task was handed to someone after it was brought along; it "
             "is left open");
    } else {
      f.keep("state", stateName(item),
             absl::StrCat("the task was moved to ", state,
                          " after it was brought along; it is left open"));
    }
  } else if (state == "INBOX" &&
             (isSet(f.Row, "scheduled") || isSet(f.Row, "deadline"))) {
    // This reads f.Row and not task, so a date filled in by step 5 counts and takes the task out
    // of the inbox. The step therefore has to come after the dates.
    f.Row.SetString("state", "TODO");
    stateFirst = true;
  }
  // 10. Notes.
  const std::string line =
      importStamp(stampDay(Env.Today), Format, e.SourceKey);
  // The first line is replaced by a new stamp in all branches below, while text the user wrote
  // after the old one is carried over unchanged.
  const std::string user = userNotes(task);
  const std::string notes = absl::StrJoin(item.Notes, "\n");
  if (user.empty()) {
    if (!item.Notes.empty()) {
      f.Row.SetString("body", absl::StrCat(line, "\n", notes));
      f.set("notes");
    } else {
      // A bare stamp is not listed as set, because no value from the file went in.
      f.Row.SetString("body", line);
    }
  } else {
    f.Row.SetString("body", absl::StrCat(line, "\n", user));
    if (!item.Notes.empty() && notes != user) {
      f.keep("notes", notes,
             absl::StrCat("the task was given notes of its own ", kNotApplied));
    }
  }
  // State is decided late, since it depends on the dates, but it is listed ahead of the other
  // fields.
  if (stateFirst) f.Sets.insert(f.Sets.begin(), "state");
  return f;
}

// Fills notes and state; the project's other fields are copied as they are. Unlike a task, a
// project ends up without a first line from the importer: userNotes cuts it off and the rest is
// written back alone. The section's body must therefore still begin with its container line when
// this is called.
fill Plan::fillProject(const entry& e, const record::Record& section) const {
  const node& item = *e.Node;
  fill f;
  f.ID = section.String("id");
  f.Row = section;
  const std::string user = userNotes(section);
  const std::string notes = absl::StrJoin(item.Notes, "\n");
  if (user.empty()) {
    if (item.Notes.empty()) {
      // Leaving the body alone here would keep the container line as the project's notes.
      f.Row.Delete("body");
    } else {
      f.Row.SetString("body", notes);
      f.set("notes");
    }
  } else {
    f.Row.SetString("body", user);
    if (!item.Notes.empty() && notes != user) {
      f.keep(
          "notes", notes,
          absl::StrCat("the project was given notes of its own ", kNotApplied));
    }
  }
  if (item.Completed || item.Cancelled) {
    // Either value on its own is enough to count as closed by the user, so a half-filled pair is
    // not overwritten.
    if (isSet(section, "state") || isSet(section, "closed")) {
      f.keep("state", stateName(item),
             "the project was closed after it was brought along; that is kept "
             "and the file's value is not applied");
    } else {
      f.Row.SetString("state", stateName(item));
      f.Row.SetString("closed", closed(item));
      f.Sets.insert(f.Sets.begin(), "state");
    }
  }
  return f;
}

}  // namespace zorvil::importer

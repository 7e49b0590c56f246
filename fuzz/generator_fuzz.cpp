// Mostly valid libraries built from the fuzz input, so that the store's
// write paths are reached and not only its refusals: sections, task trees
// with dates, repeat rules, leads, links, checklists, delegations and
// proposals, an archive, and now and then a damaged value or line. Then a
// run of writes and history steps, each between the store checks, and at
// the end every accepted write undone back to the generated texts and
// redone forward to the last ones.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "record/record.h"
#include "sandbox.h"
#include "store/changeset.h"
#include "store/create.h"
#include "store/delete.h"
#include "store/store.h"
#include "store_checks.h"
#include "store_ops.h"

namespace fuzz = zorvil::fuzz;
namespace store = zorvil::store;
using zorvil::record::RawString;

namespace {

// Handed to every changeset and create as the current day, so an input gives them the same day
// whenever it is run.
constexpr char kToday[] = "2025-03-05";

// Turns fuzz bytes into library values. It holds the provider by reference, so the provider must
// outlive it, and draws made on either one use up the same bytes.
class Gen {
 public:
  explicit Gen(FuzzedDataProvider& in) : in_(in) {}

  // Zero bytes (an exhausted input) answer no, so that short inputs build
  // plain libraries.
  bool Chance(int one_in) {
    // Draws 1 to one_in and says yes on the top value only. An exhausted provider returns the low
    // end, 1, which is a no for one_in of 2 or more; Chance(1) would be yes every time.
    return in_.ConsumeIntegralInRange<int>(1, one_in) == one_in;
  }
  template <typename T>
  const T& Of(std::initializer_list<T> list) {
    // An exhausted input picks the first item, so lists should begin with the plainest value. The
    // list must not be empty, as size() - 1 would wrap around. The reference points into the
    // caller's list, which for a braced list is gone after the full expression, so callers copy
    // the result.
    return list.begin()[in_.ConsumeIntegralInRange<size_t>(0, list.size() - 1)];
  }
  // A word of the vocabulary, now and then any text: mostly valid UTF-8,
  // rarely raw bytes.
  std::string Text(std::initializer_list<const char*> vocabulary) {
    // Eleven times in twelve this is a vocabulary word. Otherwise up to 24 random bytes are drawn,
    // and one time in eight those are returned untouched.
    if (!Chance(12)) return Of(vocabulary);
    std::string text = in_.ConsumeRandomLengthString(24);
    if (Chance(8)) return text;
    // One sequence each of two, three and four bytes. Swapping every high byte for a whole
    // sequence makes the result valid UTF-8: byte 0xC3 is 195, 195 % 3 is 0, so it becomes é.
    static constexpr const char* kWide[] = {"\xc3\xa9", "\xe2\x80\x94",
                                            "\xf0\x9f\x98\x80"};
    std::string out;
    for (unsigned char c : text) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += kWide[c % 3];
      }
    }
    return out;
  }
  std::string Raw(std::string_view text) { return RawString(text); }

  std::string Date() {
    // One date in twenty is an edge value: a day that does not exist, the ends of the four-digit
    // year range, or a leap day.
    if (Chance(20))
      return Of<std::string>(
          {"2025-02-30", "0000-01-01", "9999-12-31", "2024-02-29"});
    // Days stop at 28 so that the date is real in each month, and the years 2024 to 2026 fall on
    // both sides of kToday.
    return absl::StrFormat("%04d-%02d-%02d",
                           2024 + in_.ConsumeIntegralInRange<int>(0, 2),
                           in_.ConsumeIntegralInRange<int>(1, 12),
                           in_.ConsumeIntegralInRange<int>(1, 28));
  }
  // The clock times aim at daylight saving changes. 02:30 in Paris is skipped on the spring change
  // day and happens twice on the autumn one, where fold tells the two apart; Lord Howe shifts by
  // half an hour. The zone is left out one time in four.
  std::string TimeObject() {
    std::string out = zorvil::fuzz::Cat(
        "{\"local\":",
        Raw(Text({"09:30", "02:30", "00:00", "23:59", "17:05", "01:30"})));
    if (!Chance(4)) {
      absl::StrAppend(
          &out, ",\"timezone\":",
          Raw(Text({"Europe/Paris", "America/New_York", "Australia/Lord_Howe",
                    "UTC", "America/Sao_Paulo"})));
    }
    if (Chance(4)) absl::StrAppend(&out, ",\"fold\":1");
    return out + "}";
  }
  // Counts up from 10000000 in eight hex digits, so ids are unique within one input and the same
  // on each run of it. Fixed ids used further down, such as 0000000f, lie below this range and
  // match none of them.
  std::string ID() { return absl::StrFormat("%08x", nextID_++); }

  FuzzedDataProvider& in() { return in_; }

 private:
  FuzzedDataProvider& in_;
  uint32_t nextID_ = 0x10000000u;
};

constexpr std::initializer_list<const char*> kTitles = {
    "Pay the rent",
    "Call Sam",
    "Write the report",
    "Fix the bike",
    "Plan the trip",
    "Éclairs \\u00e9",
    "Review https://example.org/x"};
// Besides ordinary rules this holds a step of zero and a count too large for 32 bits.
constexpr std::initializer_list<const char*> kRules = {
    "+1w",       ".+2d",   "++1m",        "+1y",
    "w:mon,fri", "m:15",   "m:1,15,last", "y:07-04",
    "y:11:4thu", "2w:tue", "+0d",         "+99999999999d"};
constexpr std::initializer_list<const char*> kLeads = {"3d", "12h", "2w",
                                                       "1m", "1y",  "0d"};

// What Live remembers about a record on the current path. Closed and Proposed are kept because
// they decide which states the children may take.
struct Node {
  std::string ID;
  int Depth = 0;  // sections 0, tasks 1 and more below them
  bool Section = false;
  bool Closed = false;
  bool Proposed = false;
};

// One task line under `parent`.
std::string TaskLine(Gen& g, const Node& self, const std::string& parent,
                     const std::string& state) {
  // PROPOSED, DONE and CANCELLED are not open, so such tasks get no repeat rule, lead or
  // delegation below.
  const bool open = state == "TODO" || state == "NEXT" || state == "WAITING" ||
                    state == "INBOX";
  std::string line =
      zorvil::fuzz::Cat("{\"type\":\"task\",\"id\":", g.Raw(self.ID));
  if (!parent.empty()) absl::StrAppend(&line, ",\"parent\":", g.Raw(parent));
  absl::StrAppend(&line, ",\"state\":", g.Raw(state));
  absl::StrAppend(&line, ",\"title\":", g.Raw(g.Text(kTitles)));
  if (g.Chance(3)) {
    absl::StrAppend(&line, ",\"priority\":", g.Raw(g.Text({"A", "B", "C"})));
  }
  if (g.Chance(3)) {
    absl::StrAppend(&line, ",\"tags\":[",
                    g.Raw(g.Text({"work", "@home", "defer", "x"})), "]");
  }
  // These two record which dates were written: a rule or a lead needs at least one, and a lead is
  // left out when both are there.
  bool dated = false;
  bool both = false;
  if (state != "PROPOSED" && g.Chance(2)) {
    dated = true;
    absl::StrAppend(&line, ",\"scheduled\":", g.Raw(g.Date()));
    if (g.Chance(3))
      absl::StrAppend(&line, ",\"scheduled_time\":", g.TimeObject());
    if (g.Chance(3)) {
      both = true;
      absl::StrAppend(&line, ",\"deadline\":", g.Raw(g.Date()));
      if (g.Chance(3))
        absl::StrAppend(&line, ",\"deadline_time\":", g.TimeObject());
      // An anchor is written only when the task has both a scheduled date and a deadline to choose
      // between.
      if (g.Chance(3))
        absl::StrAppend(&line, ",\"recur_anchor\":\"scheduled\"");
    }
  } else if (state != "PROPOSED" && g.Chance(3)) {
    // Reached when the scheduled date was not drawn, so here the deadline stands alone and a lead
    // stays possible.
    dated = true;
    absl::StrAppend(&line, ",\"deadline\":", g.Raw(g.Date()));
  }
  if (open && dated && g.Chance(2)) {
    absl::StrAppend(&line, ",\"recur\":", g.Raw(g.Text(kRules)));
  }
  if (open && dated && !both && g.Chance(3)) {
    absl::StrAppend(&line, ",\"lead\":", g.Raw(g.Text(kLeads)));
  }
  if (self.Closed) {
    absl::StrAppend(&line, ",\"closed\":", g.Raw(g.Date()));
    // Only a cancelled task can carry a rejection date, and it is drawn apart from the closing
    // date, so it may be earlier or later.
    if (state == "CANCELLED" && g.Chance(2)) {
      absl::StrAppend(&line, ",\"rejected\":", g.Raw(g.Date()));
    }
  }
  if (open && g.Chance(6)) {
    absl::StrAppend(
        &line, ",\"delegation\":",
        g.Of<std::string>(
            {R"({"kind":"agent","mode":"research","status":"ready","at":"2024-05-01T10:00:00Z"})",
             R"({"kind":"agent","mode":"implement","status":"claimed","assignee":"w-7","at":"2024-05-02T08:15:00Z","work_ref":"pr-12"})",
             R"({"kind":"human","status":"delegated","assignee":"sam@example.org","at":"2024-05-01T10:00:00Z"})"}));
  }
  if (state == "PROPOSED") {
    absl::StrAppend(&line, ",\"proposed_by\":",
                    g.Of<std::string>({R"({"name":"planner","kind":"agent"})",
                                       R"({"name":"Dana"})"}));
  }
  if (g.Chance(4)) {
    absl::StrAppend(
        &line, R"(,"links":[{"url":)",
        g.Raw(g.Text({"https://example.org/a", "http://x.example.com/p?q=1"})),
        R"(,"label":"Doc"}])");
  }
  if (g.Chance(4)) {
    absl::StrAppend(
        &line,
        R"(,"checklist":[{"heading":"Steps"},{"title":"one","done":true},{"title":)",
        g.Raw(g.Text({"two", "three"})), "}]");
  }
  if (g.Chance(4)) {
    absl::StrAppend(&line, R"(,"ranks":{"inbox":)", g.Raw(g.Text({"V1", "k3"})),
                    "}");
  }
  if (g.Chance(3)) {
    absl::StrAppend(&line, ",\"body\":",
                    g.Raw(g.Text({"Notes\n- [ ] step", "line one\nline two",
                                  "see [2024-04-30]"})));
  }
  // The key may already be on the line, as title always is, which gives the object a duplicate
  // key. 1e400 is well-formed JSON but beyond the range of a double.
  if (g.Chance(10)) {
    // A damaged value: a wrong type or a key this engine does not know.
    absl::StrAppend(&line, ",",
                    g.Raw(g.Text({"title", "state", "scheduled", "recur",
                                  "lead", "surprise", "parent", "links"})),
                    ":",
                    g.Of<std::string>({"1", "null", "[]", "{}", "\"x\"",
                                       "1e400", "[[[[1]]]]", "true"}));
  }
  if (g.Chance(3)) {
    absl::StrAppend(&line, ",\"updated\":\"2024-05-01T10:00:00Z#gen\"");
  }
  return line + "}\n";
}

// The live file: the meta line, sections, task trees and now and then a
// damaged line. Fills `tasks` with the live task ids.
std::string Live(Gen& g, std::vector<std::string>& tasks) {
  // One library in thirty declares version 1 instead of 2.
  std::string out = g.Chance(30) ? "{\"type\":\"meta\",\"version\":1}\n"
                                 : "{\"type\":\"meta\",\"version\":2}\n";
  // Records go in depth-first order: each one's parent is on the path of
  // open ancestors the record before it leaves.
  std::vector<Node> path;
  int sections = g.in().ConsumeIntegralInRange<int>(1, 4);
  int count = g.in().ConsumeIntegralInRange<int>(0, 24);
  // Drawn ahead of the loop, which may use up the input; after that Chance would answer no and the
  // damaged line would hardly ever appear with long libraries.
  const bool damaged_line = g.Chance(8);
  bool first = true;
  // The two counts are upper limits, since the loop also ends when the bytes run out. The first
  // round ignores that, so even an empty input yields the Inbox section.
  while ((sections > 0 || count > 0) &&
         (first || g.in().remaining_bytes() > 0)) {
    // The first record is a section, which puts a parent on the path before any task needs one.
    // Later a section comes one time in six while tasks remain, and without a draw once they are
    // used up.
    const bool section = first || (sections > 0 && (count == 0 || g.Chance(6)));
    if (section) {
      --sections;
      while (!path.empty() && !path.back().Section) path.pop_back();
      // The loop above has dropped the tasks, so a section nests only under sections. A path of
      // Inbox, task, subtask shrinks to Inbox; keeping 0 then makes the new section top-level, and
      // keeping 1 puts it inside Inbox.
      path.resize(
          first ? 0 : g.in().ConsumeIntegralInRange<size_t>(0, path.size()));
      Node node{g.ID(), 0, true};
      std::string line =
          zorvil::fuzz::Cat("{\"type\":\"section\",\"id\":", g.Raw(node.ID));
      if (!path.empty())
        absl::StrAppend(&line, ",\"parent\":", g.Raw(path.back().ID));
      absl::StrAppend(&line, ",\"title\":",
                      g.Raw(first ? std::string("Inbox")
                                  : g.Text({"Work", "Home", "Trip"})));
      if (!first && g.Chance(2))
        absl::StrAppend(&line, ",\"role\":\"project\"");
      out += line + "}\n";
      path.push_back(node);
      first = false;
      continue;
    }
    --count;
    // The last node kept becomes the parent. With Inbox, A and B on the path, 3 nests under B, 2
    // makes a sibling of B and 1 a task directly under Inbox. The range starts at 1 because the
    // path is not empty after the first section. The loop below then backs up to a parent of depth
    // 3 or less, so no task goes deeper than 4.
    size_t keep = g.in().ConsumeIntegralInRange<size_t>(1, path.size());
    while (keep > 1 && path[keep - 1].Depth >= 4) --keep;
    path.resize(keep);
    // A reference into the path, good only until the push_back at the end of this round, which may
    // move the nodes.
    const Node& parent = path.back();
    std::string state =
        g.Of<std::string>({"TODO", "NEXT", "WAITING", "INBOX", "TODO", "DONE",
                           "CANCELLED", "PROPOSED"});
    // Children follow their parent: below a proposal they are proposals, and below a closed task
    // they are closed, so no open task hangs under a finished one.
    if (parent.Proposed) state = "PROPOSED";
    if (parent.Closed) state = g.Chance(2) ? "CANCELLED" : "DONE";
    Node node{g.ID(), parent.Depth + 1, false,
              state == "DONE" || state == "CANCELLED", state == "PROPOSED"};
    // One task in forty takes the id of the first task, or "zz", which is not hex, if there is
    // none yet. A direct child of the first task then names itself as its parent.
    if (g.Chance(40)) node.ID = tasks.empty() ? "zz" : tasks.front();
    out += TaskLine(g, node, parent.ID, state);
    tasks.push_back(node.ID);
    path.push_back(node);
  }
  // The random text may be empty, which leaves a blank line at the end of the file.
  if (damaged_line) out += g.in().ConsumeRandomLengthString(40) + "\n";
  return out;
}

// Zero to four closed tasks, each written by TaskLine without a parent.
std::string Archive(Gen& g) {
  std::string out = "{\"type\":\"meta\",\"version\":2}\n";
  const int count = g.in().ConsumeIntegralInRange<int>(0, 4);
  for (int t = 0; t < count; ++t) {
    Node node{g.ID(), 1, false, true};
    std::string line =
        TaskLine(g, node, "", g.Of<std::string>({"DONE", "CANCELLED"}));
    // TaskLine ends its text with a brace and a newline. Both come off so that the archive fields
    // land inside the object, and the next append puts them back.
    line.pop_back();
    line.pop_back();
    absl::StrAppend(&line, ",\"archived\":", g.Raw(g.Date()),
                    ",\"archived_parent\":\"root\"}\n");
    out += line;
  }
  return out;
}

// Makes a value that suits the field in most cases, with odd ones mixed in to reach the refusals.
// `ids` are the records that a reference in the value can point at.
store::PatchValue Value(Gen& g, const std::string& field,
                        const std::vector<std::string>& ids) {
  using Kind = store::ValueKind;
  store::PatchValue value;
  // Any field can get an empty value, one time in ten.
  if (g.Chance(10)) return value;  // none
  if (field == "title" || field == "body" || field == "body_append") {
    return store::PatchValue::OfText(g.Text(kTitles));
  }
  if (field == "priority") {
    return store::PatchValue::OfText(g.Text({"A", "B", "C", ""}));
  }
  if (field == "state") {
    return store::PatchValue::OfText(g.Text(
        {"TODO", "NEXT", "WAITING", "INBOX", "DONE", "CANCELLED", "PROPOSED"}));
  }
  if (field == "recurrence") {
    return store::PatchValue::OfText(g.Text(
        {"+1w", ".+2d", "every 2 weeks", "w:mon,fri", "m:last", "off", ""}));
  }
  if (field == "recur_anchor") {
    return store::PatchValue::OfText(g.Text({"scheduled", ""}));
  }
  if (field == "lead") {
    return store::PatchValue::OfText(g.Text({"3d", "12h", "a fortnight", ""}));
  }
  if (field == "date_clear") {
    return store::PatchValue::OfText(g.Text({"scheduled", "deadline", ""}));
  }
  if (field == "scheduled" || field == "deadline") {
    // A third of the dates are phrases such as "tomorrow"; the rest are spelled out as date, time
    // and zone, where time and zone can each be blank.
    if (g.Chance(3)) {
      return store::PatchValue::OfText(
          g.Text({"tomorrow", "2025-03-09", "next fri 5pm", "in 3 days"}));
    }
    return fuzz::ParseChangeValue(
        zorvil::fuzz::Cat("@", g.Date(), " ", g.Text({"", "09:30", "02:30"}),
                          " ",
                          g.Text({"", "Europe/Paris", "Australia/Lord_Howe"})),
        ids);
  }
  if (field == "deferred" || field == "activate") {
    value.Kind = Kind::kBool;
    // True three times in four, and also when the input has run out.
    value.Boolean = !g.Chance(4);
    return value;
  }
  if (field == "tags" || field == "contexts") {
    return fuzz::ParseChangeValue(
        zorvil::fuzz::Cat("[", g.Text({"work,home", "@home", "", "defer,x"}),
                          "]"),
        ids);
  }
  if (field == "tag_delta") {
    return fuzz::ParseChangeValue(
        zorvil::fuzz::Cat("^",
                          g.Text({"+defer", "-defer", "+a,-work", "+@office"})),
        ids);
  }
  if (field == "links") {
    return fuzz::ParseChangeValue(
        zorvil::fuzz::Cat(
            "%", g.Text({"https://example.org|Ex", "mailto:a@b.c", "notaurl"})),
        ids);
  }
  if (field == "checklist") {
    return fuzz::ParseChangeValue(
        zorvil::fuzz::Cat("#",
                          g.Text({"h:Steps,x:one,two", "c:gone", "a,b,c"})),
        ids);
  }
  if (field == "location") {
    // Half of the draws, 2 and 3, end in the default case, which builds a text such as ">17,3",
    // ">17" or ">r" from random numbers of 0 to 255.
    switch (g.in().ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        return store::PatchValue::Unnest();
      case 1:
        return store::PatchValue::OfText(
            fuzz::Pick(ids, g.in().ConsumeIntegral<uint8_t>(), "00000000"));
      default:
        return fuzz::ParseChangeValue(
            zorvil::fuzz::Cat(
                ">",
                g.Chance(5)
                    ? "r"
                    : zorvil::fuzz::Cat(g.in().ConsumeIntegral<uint8_t>()),
                g.Chance(2)
                    ? zorvil::fuzz::Cat(",", g.in().ConsumeIntegral<uint8_t>())
                    : ""),
            ids);
    }
  }
  return store::PatchValue::OfText(g.Text({"x"}));
}

}  // namespace

// Each draw, through `in` or through `g`, takes the next bytes of one input. Adding, dropping or
// reordering a draw therefore changes what a saved input builds from that point on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Gen g(in);
  std::vector<std::string> tasks;
  fuzz::Texts start;
  start.Org = Live(g, tasks);
  if (g.Chance(2)) start.Archive = Archive(g);

  // Printed before the store touches the library, so the texts are on stderr even if the first
  // read crashes.
  if (std::getenv("ZORVIL_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "%s\n", fuzz::Describe(start).c_str());
  }
  fuzz::Sandbox& sandbox = fuzz::SharedSandbox();
  // The sandbox is shared between inputs, so it is refilled here before the store is made.
  sandbox.Reset(start);
  const store::Store store = sandbox.MakeStore();
  (void)fuzz::CheckedRead(store);

  int accepted = 0;
  // Set once an undo or redo has been tried. From then on `accepted` may differ from the number of
  // writes that can be undone: three writes and one undo leave only two.
  bool stepped = false;
  const int ops = in.ConsumeIntegralInRange<int>(1, 8);
  for (int op = 0; op < ops && in.remaining_bytes() > 0; ++op) {
    // Read again before every operation, because the one before may have added, moved or deleted
    // records.
    const std::vector<std::string> live_tasks =
        fuzz::RecordIDs(*sandbox.Read().Org, true);
    const std::vector<std::string> all =
        fuzz::RecordIDs(*sandbox.Read().Org, false);
    const std::string id =
        fuzz::Pick(live_tasks, in.ConsumeIntegral<uint8_t>(), "0000000f");
    store::MutationStatus status = store::MutationStatus::kInvalid;
    // Out of ten draws four are changesets, two deletes, two creates, one an undo and one a redo.
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        store::Changeset changeset;
        changeset.ID = id;
        changeset.Today = kToday;
        const int changes = in.ConsumeIntegralInRange<int>(1, 3);
        for (int c = 0; c < changes; ++c) {
          // State is listed three times among the 21 entries, so it is picked three times as often
          // as any other field. A field can come up twice in one changeset.
          const std::string field = g.Of<std::string>(
              {"title",    "priority",    "links",      "checklist",
               "body",     "body_append", "contexts",   "tags",
               "deferred", "tag_delta",   "activate",   "scheduled",
               "deadline", "date_clear",  "recurrence", "recur_anchor",
               "lead",     "location",    "state",      "state",
               "state"});
          changeset.Changes.push_back({field, Value(g, field, all)});
        }
        // One changeset in three carries the task's current revision, read with no write in
        // between. If the store has none for the id, the expectation stays unset.
        if (g.Chance(3)) {
          if (std::optional<std::string> revision = store.TaskRevision(id)) {
            changeset.ExpectedRevision = *revision;
          }
        }
        status = fuzz::CheckedWrite(sandbox, store, "changeset", [&] {
          return store::ApplyChangeset(store, changeset);
        });
        break;
      }
      case 4:
      case 5: {
        const bool cascade = g.Chance(2);
        status = fuzz::CheckedWrite(sandbox, store, "delete", [&] {
          return store::DeleteTaskAt(store, id, cascade, "", "", "");
        });
        break;
      }
      case 6:
      case 7: {
        store::CreateCommand command;
        command.Title = g.Text(kTitles);
        if (g.Chance(2)) command.Priority = g.Text({"A", "B", "C"});
        if (g.Chance(3))
          command.State = g.Text({"TODO", "NEXT", "PROPOSED", "DONE"});
        if (g.Chance(2))
          command.ParentID = fuzz::Pick(all, in.ConsumeIntegral<uint8_t>(), "");
        if (g.Chance(3)) {
          // The generated date may be impossible, so HasScheduled is set only if the text parsed
          // to a temporal value. The rule and the lead are drawn either way.
          store::PatchValue v = fuzz::ParseChangeValue("@" + g.Date(), all);
          command.Scheduled = v.Value;
          command.HasScheduled = v.Kind == store::ValueKind::kTemporal;
          if (g.Chance(2)) command.Recurrence = g.Text(kRules);
          if (g.Chance(2)) command.Lead = g.Text(kLeads);
        }
        // A proposal is given its proposer here; a create in another state leaves the field alone.
        if (command.State == "PROPOSED") {
          command.ProposedBy = zorvil::record::Proposer{"planner", "agent"};
        }
        status = fuzz::CheckedWrite(sandbox, store, "create", [&] {
          return store::CreateTask(store, command, kToday);
        });
        break;
      }
      case 8:
        stepped = true;
        (void)fuzz::CheckedHistoryStep(sandbox, store, -1);
        // Goes straight to the next round, so a history step is not counted as an accepted write.
        continue;
      default:
        stepped = true;
        (void)fuzz::CheckedHistoryStep(sandbox, store, +1);
        continue;
    }
    if (status == store::MutationStatus::kOK) ++accepted;
  }
  // The full unwind needs `accepted` to be exactly the number of steps to take back, which holds
  // only if no history step was mixed in.
  if (stepped || accepted == 0) return 0;

  // Every accepted write undone gives back the generated texts; redone, the
  // last ones.
  const fuzz::Texts last = sandbox.Read();
  // Each accepted write has to be a single history step, however many fields it changed: five
  // writes take five undos.
  for (int i = 0; i < accepted; ++i) {
    const store::HistoryStepResult undo = store.GuardedHistoryStep(-1, "");
    FUZZ_CHECK(undo.Outcome == store::HistoryOutcome::kOK,
               zorvil::fuzz::Cat("undo ", i + 1, " of ", accepted, " answered ",
                                 store::OutcomeText(undo.Outcome)));
  }
  // `start` is what was handed to Reset, not a later read, so a change that bypassed the history
  // shows up here as well.
  FUZZ_CHECK(sandbox.Read() == start,
             "undoing every write did not give back the generated texts\n" +
                 fuzz::Describe(start) + "\nundone:\n" +
                 fuzz::Describe(sandbox.Read()));
  // Nothing is written between the undos and these redos, so the same number of steps leads
  // forward again.
  for (int i = 0; i < accepted; ++i) {
    const store::HistoryStepResult redo = store.GuardedHistoryStep(+1, "");
    FUZZ_CHECK(redo.Outcome == store::HistoryOutcome::kOK,
               zorvil::fuzz::Cat("redo ", i + 1, " of ", accepted, " answered ",
                                 store::OutcomeText(redo.Outcome)));
  }
  FUZZ_CHECK(sandbox.Read() == last,
             "redoing every write did not give back the last texts\n" +
                 fuzz::Describe(last) + "\nredone:\n" +
                 fuzz::Describe(sandbox.Read()));
  return 0;
}

// Small libraries for read-model tests: written to a fresh directory, read
// through the store's checked read, and modelled at a pinned instant and
// zone.
#ifndef ZORVIL_TASKQUERY_TEST_UTIL_H_
#define ZORVIL_TASKQUERY_TEST_UTIL_H_

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "atomic/test_util.h"
#include "gtest/gtest.h"
#include "query/filter.h"
#include "record/record.h"
#include "store/store.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::taskquery::testing {

inline constexpr char kMeta[] = "{\"type\":\"meta\",\"version\":2}\n";

// The instant a local civil time shows in the zone.
inline absl::Time At(std::string_view zone, int64_t y, int m, int d, int hh,
                     int mm) {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone(std::string(zone), &tz)) << zone;
  // Seconds are zero. When clocks go back and a local time occurs twice, the earlier of the two
  // instants is returned.
  return absl::FromCivil(absl::CivilMinute(y, m, d, hh, mm), tz);
}

inline temporal::Context ContextAt(absl::Time now, std::string_view zone) {
  absl::StatusOr<temporal::Context> c = temporal::NewContext(now, zone, 24);
  EXPECT_TRUE(c.ok()) << c.status();
  // A refused zone fails the test but still returns an empty context, so the caller does not read
  // a value that is not there.
  return c.ok() ? *c : temporal::Context{};
}

// A task line; `extra` is spliced in before the closing brace.
inline std::string Task(std::string_view id, std::string_view parent,
                        std::string_view state, std::string_view title,
                        std::string_view extra = "") {
  // The values are pasted in without JSON escaping, so a quote or backslash in a title must arrive
  // already escaped. A non-empty extra has to begin with its own comma, as in
  // ,"closed":"2024-05-01".
  std::string line = R"({"type":"task","id":")" + std::string(id) + "\"";
  // An empty parent leaves the key out altogether instead of writing an empty string.
  if (!parent.empty()) line += R"(,"parent":")" + std::string(parent) + "\"";
  line += R"(,"state":")" + std::string(state) + R"(","title":")" +
          std::string(title) + "\"" + std::string(extra) + "}\n";
  return line;
}

// Built like Task but without a state argument; a closed section passes its state and closing date
// through extra.
inline std::string Section(std::string_view id, std::string_view parent,
                           std::string_view title,
                           std::string_view extra = "") {
  std::string line = R"({"type":"section","id":")" + std::string(id) + "\"";
  if (!parent.empty()) line += R"(,"parent":")" + std::string(parent) + "\"";
  line +=
      R"(,"title":")" + std::string(title) + "\"" + std::string(extra) + "}\n";
  return line;
}

// Owns the directory that the files are written to. Read writes them, lets the store check them
// and builds the model from the resulting snapshot, so a test gets a model just when its lines
// pass the checks.
class Library {
 public:
  // The read model of the live lines (and archive lines, when any) after
  // the meta line; null, with a failure recorded, when they do not check.
  std::unique_ptr<Queries> Read(const std::string& live,
                                const std::string& archive,
                                const temporal::Context& context,
                                const std::vector<Option>& options = {}) {
    atomic::testing::WriteFile(dir_ / "tasks.jsonl", kMeta + live);
    // Without archive text no archive file is written, rather than one holding a lone meta line.
    if (!archive.empty()) {
      atomic::testing::WriteFile(dir_ / "archive.jsonl", kMeta + archive);
    }
    const store::Store s(dir_ / "tasks.jsonl", dir_ / "archive.jsonl", {});
    absl::StatusOr<store::CheckedRead> read = s.CheckedReadSnapshot();
    // This is a read that could not be carried out. A read that worked but found problems in the
    // lines is handled separately below, where the findings are printed.
    if (!read.ok()) {
      ADD_FAILURE() << read.status();
      return nullptr;
    }
    if (!read->OK()) {
      std::string findings;
      // One finding per line, so the test log shows which records were refused.
      for (const store::Entry& e : read->Errors) findings += e.JSON() + "\n";
      ADD_FAILURE() << store::StatusText(read->Status) << "\n" << findings;
      return nullptr;
    }
    return New(read->Snapshot, context, options);
  }

 private:
  atomic::testing::TempDir dir_;
};

// The item of a task record as the store would build it, for the members
// the read model reads; for records the store's checks would refuse.
inline store::Item ItemOf(const record::Record& r, std::string_view source) {
  store::Item item;
  item.Line = r.Line;
  item.ID = r.String("id");
  // Presence is derived from the text, so a missing id and an empty one look the same here.
  // HasParent below works the same way.
  item.HasID = !item.ID.empty();
  item.State = r.String("state");
  item.Title = r.String("title");
  // A record without tags is decoded as an empty list and adds nothing.
  for (const std::string& tag :
       record::DecodeStrings(r.Get("tags").value_or("[]"))) {
    // Each tag goes into AllTags and then into one of the two other lists: "@home" joins Contexts
    // with its "@" kept, "work" joins Tags.
    item.AllTags.push_back(tag);
    (tag.starts_with("@") ? item.Contexts : item.Tags).push_back(tag);
  }
  item.Scheduled = r.String("scheduled");
  item.Deadline = r.String("deadline");
  item.Closed = r.String("closed");
  item.Rejected = r.String("rejected");
  item.Archived = r.String("archived");
  // The raw JSON text is kept undecoded, so a malformed value such as {"local":"25:00"} reaches
  // the read model as written. The deadline time and the delegation are treated alike.
  if (auto raw = r.Get("scheduled_time"))
    item.ScheduledTime = std::string(*raw);
  if (auto raw = r.Get("deadline_time")) item.DeadlineTime = std::string(*raw);
  if (auto raw = r.Get("delegation")) item.Delegation = std::string(*raw);
  item.Lead = r.String("lead");
  item.LeadSkip = r.String("lead_skip");
  item.Updated = r.String("updated");
  item.Parent = r.String("parent");
  item.HasParent = !item.Parent.empty();
  // A record does not say which file it came from, so the caller names it.
  item.Source = std::string(source);
  return item;
}

// A read model over items and live records made by hand, for what the
// store's checks would refuse.
inline std::unique_ptr<Queries> Unchecked(
    std::vector<store::Item> live, std::vector<store::Item> archive,
    std::vector<record::Record> live_records,
    const temporal::Context& context) {
  // Archive items can be given, but the list of archive records is left empty.
  return New(std::make_shared<store::Snapshot>(
                 std::move(live), std::move(archive), std::move(live_records),
                 std::vector<record::Record>{}, true, store::RevisionMap{},
                 store::RevisionMap{}),
             context, {});
}

// The snapshot's item with the id in that file; fails the test when none.
inline const store::Item& ItemWithID(
    const Queries& q, std::string_view id,
    std::string_view source = store::kSourceLive) {
  // Any source other than the archive's is taken as the live file. The returned item belongs to
  // the model's snapshot, so the model has to stay alive while it is used.
  const std::vector<store::Item>& items = source == store::kSourceArchive
                                              ? q.Snapshot()->archive_items()
                                              : q.Snapshot()->items();
  for (const store::Item& item : items) {
    // With duplicate ids the first one in file order is returned.
    if (item.ID == id) return item;
  }
  ADD_FAILURE() << "no " << source << " item " << id;
  static const store::Item none;
  return none;
}

// The ids of the items, in order.
inline std::vector<std::string> IDs(const ItemRefs& items) {
  std::vector<std::string> ids;
  for (const store::Item* item : items) ids.push_back(item->ID);
  return ids;
}

// Pieces of damaged libraries for the randomised tests.
constexpr const char* kValues[] = {
    R"("2024-05-11")",
    R"("2024-02-30")",
    R"("20240511")",
    R"({"local":"09:30","timezone":"Europe/Paris","fold":1})",
    R"({"local":"02:30","timezone":"Europe/Paris"})",
    R"({"local":"25:00"})",
    R"({"local":"09:30","fold":99999999999999999999})",
    R"({"timezone":"Nowhere/Land"})",
    R"("3d")",
    R"("12h")",
    R"("99999999999999999999d")",
    R"("9223372036854775807h")",
    R"("1y")",
    R"({"kind":"agent","status":"ready","agent":"Codex"})",
    R"({"kind":"agent","status":"ready"})",
    R"({"kind":1})",
    R"({})",
    R"([])",
    R"(null)",
    R"("Captured [2024-03-05].\nsee https://example.org/x and gh:12")",
    R"("[[https://example.org/y][label]]\nCaptured [2024-13-01]")",
    R"("2024-03-05T10:00:00Z#laptop")",
    R"("root")",
    R"("")",
    R"(["defer","@home","work"])",
    R"(["defer"])",
};
// Keys are paired with values at random, so a date can land in tags or a list in deadline.
// "parent" is among them, so a line can carry that key twice.
constexpr const char* kKeys[] = {
    "scheduled", "scheduled_time",  "deadline", "deadline_time", "lead",
    "lead_skip", "delegation",      "body",     "updated",       "rejected",
    "archived",  "archived_parent", "tags",     "links",         "parent"};
// "LATER" and the empty string are not in the list StateOrder returns, so they stand for states
// the model does not know.
constexpr const char* kStates[] = {"TODO",     "NEXT",  "INBOX",
                                   "WAITING",  "DONE",  "CANCELLED",
                                   "PROPOSED", "LATER", ""};

// Eight lowercase hex digits, so 26 becomes "0000001a".
inline std::string DamagedID(int n) { return absl::StrFormat("%08x", n); }

// A line of a damaged library: records the store's checks would refuse,
// values cut short, now and then a changed byte.
inline std::string DamagedLine(std::mt19937& rng, int n, int count) {
  // Gives 0 to k - 1. k must not be zero, so the functions that pass count on need it to be at
  // least 1.
  auto pick = [&](int k) { return static_cast<int>(rng() % k); };
  // About one line in five is a section. One in four takes an id from the whole range instead of
  // its own number, which can duplicate the id of another line.
  std::string out = absl::StrFormat(R"({"type":"%s","id":"%s")",
                                    pick(5) == 0 ? "section" : "task",
                                    DamagedID(pick(4) == 0 ? pick(count) : n));
  // Three lines in four name a parent, drawn from all the ids. It may be the line itself or one
  // further down, so loops and children placed before their parents can occur.
  if (pick(4) != 0) {
    absl::StrAppend(&out, R"(,"parent":")", DamagedID(pick(count)), "\"");
  }
  // The 9 must match the number of entries in kStates: a larger one would read past the end, a
  // smaller one would leave the last states unused.
  absl::StrAppend(&out, R"(,"state":")", kStates[pick(9)],
                  R"(","title":"Task )", n, "\"");
  // Adds up to five further fields, and the same key may be drawn more than once.
  const int extra = pick(6);
  for (int k = 0; k < extra; ++k) {
    absl::StrAppend(&out, ",\"", kKeys[pick(std::size(kKeys))],
                    "\":", kValues[pick(std::size(kValues))]);
  }
  out += "}";
  // A changed byte now and then; lines that no longer parse are dropped.
  if (pick(8) == 0) out[rng() % out.size()] = static_cast<char>(rng());
  // The newline is left to the caller. A changed byte can itself be a newline, which splits the
  // text into two broken lines.
  return out;
}

// A snapshot of two damaged files, the live one and then the archive, each a
// meta record and `count` damaged lines.
inline std::shared_ptr<store::Snapshot> DamagedSnapshot(std::mt19937& rng,
                                                        int count) {
  // Slot 0 is the live file and slot 1 the archive, in both arrays.
  std::vector<record::Record> files[2];
  std::vector<store::Item> items[2];
  for (int f = 0; f < 2; ++f) {
    std::string text = kMeta;
    for (int n = 0; n < count; ++n) text += DamagedLine(rng, n, count) + "\n";
    files[f] = record::Parse(text).Records;
    for (const record::Record& r : files[f]) {
      // Sections and the meta line stay records; tasks get an item as well, made with ItemOf
      // because the store's checks would refuse many of these lines.
      if (r.String("type") == "task") {
        items[f].push_back(ItemOf(r, f == 0 ? "live" : "archive"));
      }
    }
  }
  // The records are moved out only after both loops are done, and the items hold their own copies
  // of the values.
  return std::make_shared<store::Snapshot>(
      std::move(items[0]), std::move(items[1]), std::move(files[0]),
      std::move(files[1]), true, store::RevisionMap{}, store::RevisionMap{});
}

// What the read model answers to nearly every question it is asked, one
// line each, items named by file and line: two models that answer alike
// give equal texts. `section_ids` are asked about as projects and sections
// besides the live sections.
inline std::string Answers(Queries& q,
                           const std::vector<std::string>& section_ids = {}) {
  std::string out;
  // Gives "live:2" or, for null, "-". Ids would not do, since damaged files can repeat them, and
  // addresses differ between two models.
  const auto name = [](const store::Item* item) {
    return item == nullptr ? std::string("-")
                           : absl::StrCat(item->Source, ":", item->Line);
  };
  const auto names = [&](const ItemRefs& items) {
    std::string text;
    for (const store::Item* item : items)
      absl::StrAppend(&text, " ", name(item));
    return text;
  };
  // Whole seconds in UTC, so two instants within the same second read alike.
  const auto time = [](absl::Time t) {
    return absl::FormatTime("%Y-%m-%dT%H:%M:%S", t, absl::UTCTimeZone());
  };
  std::vector<std::string> ids = section_ids;
  for (const SectionInfo& s : q.Sections()) {
    absl::StrAppend(&out, "section ", s.ID, " ", s.Kind, " ", s.Title, " ",
                    s.ParentID, " ", s.State, "\n");
    ids.push_back(s.ID);
  }
  // An id that is not expected to exist, so the answers for an unknown section are compared too.
  ids.push_back("nosuchid");
  for (const std::string& id : ids) {
    absl::StrAppend(&out, "kind ", id, " ", q.SectionKind(id).value_or("-"),
                    " empty ", q.SectionEmpty(id), " open project ",
                    q.HoldsOpenProject(id), "\n");
    for (bool section : {false, true}) {
      const auto [view, found] =
          section ? q.SectionView(id) : q.ProjectView(id);
      // A view that was not found leaves no line, so a section that one model finds and the other
      // does not makes the texts differ.
      if (!found) continue;
      absl::StrAppend(&out, section ? "section view " : "project view ",
                      view.ID, " ", view.Kind, " open ", view.OpenCount,
                      " next ", view.NextCount, " held ", view.HeldCount,
                      " stuck ", view.Stuck, " date ",
                      view.HasNextDate ? view.NextDate.ISO() : "-", "\n");
    }
  }
  for (bool file_order : {false, true}) {
    for (const ProjectView& p : q.ProjectList(file_order)) {
      absl::StrAppend(&out, "project ", p.ID, " ", p.Kind, " open ",
                      p.OpenCount, " tasks ", absl::StrJoin(p.TaskIDs, ","),
                      "\n");
    }
  }
  for (bool closed : {false, true}) {
    for (const OutlineNode& n : q.Outline(closed)) {
      absl::StrAppend(&out, "outline ", n.Kind, " ", n.ID, " ", n.ParentID, " ",
                      n.Depth, " ", name(n.Item), " ", n.Counts.Shown, "/",
                      n.Counts.Open, "/", n.Counts.Closed, "/",
                      n.Counts.HiddenClosed, "\n");
    }
  }
  for (std::string_view view : {"next", "inbox", "agenda", "quadrants"}) {
    for (bool unavailable : {false, true}) {
      const NamedViewResult r = q.NamedView(view, 0, unavailable).first;
      absl::StrAppend(&out, "view ", std::string(view), ":", names(r.Items),
                      "\n");
      for (const ViewGroup& g : r.Groups) {
        absl::StrAppend(&out, "  group ", g.Block, " ", g.Key, " ", g.Label,
                        ":", names(g.Items), "\n");
      }
    }
  }
  // Slot 0 keeps the default options, and the size has to cover the highest index set below, 6.
  std::vector<query::FilterOptions> filters(7);
  filters[1].Scope = "all";
  filters[2].Scope = "all";
  filters[2].Deferred = true;
  filters[3].Scope = "proposed";
  filters[4].Scope = "rejected";
  filters[5].Unavailable = true;
  filters[6].AgentReady = true;
  for (const std::string& id : ids) {
    query::FilterOptions in_project;
    in_project.Scope = "all";
    in_project.Project = id;
    // The options are copied into the list, so changing the scope afterwards affects only the
    // second copy. Each id adds two filters: three ids bring the list from 7 to 13.
    filters.push_back(in_project);
    in_project.Scope = "archived";
    filters.push_back(in_project);
  }
  for (const query::FilterOptions& options : filters) {
    absl::StatusOr<query::Filter> filter = query::NewFilter(options);
    // Whether options are refused depends on the options alone and not on the model, so skipping
    // them cannot hide a difference between two models.
    if (!filter.ok()) continue;
    // The label shows just the scope and project. The default, unavailable and agent-ready filters
    // therefore read the same and are told apart by their order.
    absl::StrAppend(&out, "list ", options.Scope.value_or("-"), " ",
                    options.Project, ":", names(q.List(*filter)),
                    " unplaceable:", names(q.ArchivedUnplaceable(*filter)),
                    "\n");
  }
  for (int f = 0; f < 2; ++f) {
    for (const store::Item& item :
         f == 0 ? q.Snapshot()->items() : q.Snapshot()->archive_items()) {
      const Availability& a = q.AvailabilityFor(item);
      // The time is printed only when Value is set and is replaced by "-" otherwise.
      absl::StrAppend(&out, name(&item), " ", std::string(a.Reason), " ",
                      a.BlockerID, " ", a.Value ? time(a.AvailableAt) : "-",
                      " archived ", q.ArchivedOn(item).value_or("-"),
                      " project ", q.Project(item).value_or("-"),
                      " unplaceable ", q.Unplaceable(item), " ready ",
                      q.AgentReady(item), " bucket ",
                      std::string(q.AgendaBucket(item)), " quadrant ",
                      std::string(q.QuadrantFor(item).value_or("-")), " key ",
                      absl::StrFormat("%.0f", q.TemporalSortKey(item)));
      // ReviewOwner accepts a null node and answers null, so an item without a node prints "-" as
      // its owner.
      const Node* owner = q.ReviewOwner(q.NodeFor(item));
      absl::StrAppend(&out, " owner ",
                      owner == nullptr ? "-" : std::string(owner->ID));
      // Only the sections that hold the item are written, which keeps the text short while a
      // differing answer still shows.
      for (const std::string& id : ids) {
        if (q.InSection(item, id)) absl::StrAppend(&out, " in ", id);
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace zorvil::taskquery::testing

#endif  // ZORVIL_TASKQUERY_TEST_UTIL_H_

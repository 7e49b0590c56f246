// What a read model works out at once for every item, on the pool, against
// what it works out item by item when asked: availability, sort dates,
// review owners, the named views and the projects, on damaged libraries and
// on large nested ones.
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "json/text.h"
#include "outline/outline.h"
#include "record/record.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

using testing::DamagedLine;
using testing::Section;
using testing::Task;

// Two read models over one snapshot of the lines.
struct Models {
  // This model is not told to work anything out ahead, so it answers item by item and serves as
  // the reference.
  std::unique_ptr<Queries> ByItem;
  // This model gets the WorkOut calls in ExpectSameAnswers before its answers are compared.
  std::unique_ptr<Queries> AtOnce;
};

// texts[0] is the live file and texts[1] the archive. The snapshot gets every parsed record, but
// items only for records of type task, so sections reach the models through the records alone.
Models ModelsOf(const std::string texts[2], const temporal::Context& context) {
  std::vector<record::Record> files[2];
  std::vector<store::Item> items[2];
  for (int f = 0; f < 2; ++f) {
    files[f] = record::Parse(texts[f]).Records;
    for (const record::Record& r : files[f]) {
      if (r.String("type") == "task") {
        items[f].push_back(testing::ItemOf(r, f == 0 ? "live" : "archive"));
      }
    }
  }
  const auto snapshot = std::make_shared<store::Snapshot>(
      items[0], items[1], files[0], files[1], true, store::RevisionMap{},
      store::RevisionMap{});
  // Both models share one snapshot, so an item of one is also the other's own item.
  // ExpectSameAnswers relies on this when it hands at_once's items to lazy.
  return {New(snapshot, context, {}), New(snapshot, context, {})};
}

// A large live file of areas, projects and lists holding task trees with
// holds, dates, leads and times near the context's day.
std::string NestedLibrary(std::mt19937& rng, int tasks) {
  // Draws 0 to k - 1, so k must be above zero. Each call advances the shared generator, so adding
  // or moving one changes everything generated after it.
  auto pick = [&](int k) { return static_cast<int>(rng() % k); };
  std::string out = testing::kMeta;
  out += Section("00000001", "", "Inbox");
  out += Section("00000002", "", "Projects");
  std::vector<std::string> parents = {"00000001", "00000002"};
  // Ids 1 and 2 belong to the sections above, so numbering starts at 3 and no id repeats; n = 10
  // becomes 0000000a. The tasks argument bounds the ids, sections included, and is not an exact
  // count of tasks.
  for (int n = 3; n < tasks; ++n) {
    const std::string id = absl::StrFormat("%08x", n);
    // Parents are drawn from ids already written, so a parent stands before its children and no
    // cycle can form. The reference points into the vector and must not be used after a push_back,
    // which may move the strings.
    const std::string& parent = parents[pick(static_cast<int>(parents.size()))];
    if (pick(12) == 0) {
      // About one record in twelve is a section; a third of these get an empty parent and half get
      // the project role.
      out += Section(id, pick(3) == 0 ? "" : parent, absl::StrCat("Area ", n),
                     pick(2) == 0 ? R"(,"role":"project")" : "");
      parents.push_back(id);
      continue;
    }
    std::string extra;
    if (pick(6) == 0) extra += R"(,"tags":["defer"])";
    if (pick(5) == 0) extra += R"(,"tags":["@home","important"])";
    if (pick(3) == 0) {
      // Starts fall on the 8th to the 13th and the deadlines below on the 9th to the 16th, so
      // dates on both sides of the context's 10th occur.
      extra += absl::StrFormat(R"(,"scheduled":"2024-05-%02d")", 8 + pick(6));
      // A time is added only beside a scheduled date, so no record has a time without its day.
      if (pick(2) == 0) extra += R"(,"scheduled_time":{"local":"10:30"})";
    }
    if (pick(4) == 0) {
      extra += absl::StrFormat(R"(,"deadline":"2024-05-%02d")", 9 + pick(8));
    }
    if (pick(5) == 0)
      extra += pick(2) == 0 ? R"(,"lead":"2d")" : R"(,"lead":"3h")";
    static const char* kStates[] = {"TODO",      "NEXT",     "INBOX", "WAITING",
                                    "DONE",      "PROPOSED", "TODO",  "NEXT",
                                    "CANCELLED", "TODO"};
    out += Task(id, parent, kStates[pick(10)], absl::StrCat("Task ", n), extra);
    // Two tasks in three can take children, closed ones as well, so open tasks may sit below
    // finished ones.
    if (pick(3) != 0) parents.push_back(id);
  }
  return out;
}

// Flattening the fields into one string makes a mismatch print both answers whole. A missing value
// is written as a dash.
std::string AvailabilityText(const Availability& a) {
  std::string value = "-";
  if (a.Value) {
    value = absl::StrCat(a.Value->Date.ISO(), " ", a.Value->LocalTime, " ",
                         a.Value->Timezone, " ", a.Value->Fold);
  }
  return absl::StrCat(std::string(a.Reason), "|", a.BlockerID, "|",
                      a.Scheduled.ISO()) +
         absl::StrCat("|", value, "|", absl::ToUnixNanos(a.AvailableAt));
}

// The scheduled and deadline values as the model reads them.
std::string DatesText(const Queries& q, const store::Item& item) {
  std::string out;
  // The scheduled value comes first and a missing one still leaves "-;", so a lone deadline cannot
  // be mistaken for a start.
  for (const std::optional<temporal::Value>& v :
       {q.ScheduledValue(item), q.DeadlineValue(item)}) {
    out += v ? absl::StrCat(v->Date.ISO(), " ", v->LocalTime, " ", v->Timezone,
                            " ", v->Fold, ";")
             : "-;";
  }
  return out;
}

// Each Has flag is printed right after its value, so a set but empty value differs from an unset
// one. Only the fields named here are compared; a new field of ProjectView has to be added to be
// checked.
std::string ProjectText(const ProjectView& p) {
  std::string out = absl::StrCat(
      p.ID, "|", p.Title, "|", p.ParentID, p.HasParentID, "|", p.Kind, "|",
      p.Line, "|", p.OpenCount, "|", p.NextCount, "|", p.NextDate.ISO(),
      p.HasNextDate, "|", p.NextTime.Local, p.NextTime.Timezone,
      p.NextTime.Fold, p.NextTime.EffectiveTimezone, p.NextTime.Instant,
      p.HasNextTime, "|", absl::ToUnixNanos(p.NextAt), p.HasNextAt, "|",
      p.Stuck, "|", p.Body, p.HasBody, "|", p.HeldCount, "|", p.State, "|",
      p.Closed, p.HasClosed, "|");
  for (const std::string& id : p.TaskIDs) absl::StrAppend(&out, id, ",");
  return out;
}

// Items are written as line numbers in their order, so a changed order fails the comparison just
// as a missing item does.
std::string ViewText(const NamedViewResult& v) {
  std::string out = v.Name + ":";
  for (const store::Item* item : v.Items)
    absl::StrAppend(&out, item->Line, ",");
  for (const ViewGroup& g : v.Groups) {
    absl::StrAppend(&out, "[", g.Block, "|", g.Key, "|", g.Label, "|");
    for (const store::Item* item : g.Items) {
      absl::StrAppend(&out, item->Line, ",");
    }
    out += "]";
  }
  return out;
}

// The review owner as one climb finds it.
const Node* ClimbedOwner(Queries& q, const Node* node) {
  const Node* outermost = nullptr;
  // Starts at the parent, so a node is not its own owner. The nearest project section wins;
  // without one the last section passed does, so a task under plain section B inside plain section
  // A gets A. With no section above, the result is null. The loop ends only at a null Parent, so
  // the tree must be free of parent loops.
  for (const Node* up = node->Parent; up != nullptr; up = up->Parent) {
    if (!up->Section()) continue;
    if (q.kindOfID(up->ID) == outline::kProject) return up;
    outermost = up;
  }
  return outermost;
}

void ExpectSameAnswers(Models& m, std::mt19937& rng, const std::string& name) {
  Queries& lazy = *m.ByItem;
  Queries& at_once = *m.AtOnce;
  const std::vector<store::Item>* files[2] = {
      &at_once.Snapshot()->items(), &at_once.Snapshot()->archive_items()};
  // Some asked first, so that what is worked out at once meets chains and
  // answers known already.
  for (const std::vector<store::Item>* items : files) {
    for (const store::Item& item : *items) {
      if (rng() % 4 == 0) (void)at_once.AvailabilityFor(item);
    }
  }
  // Both calls must come before the comparisons; without them at_once would also answer item by
  // item and the test would compare one path with itself.
  at_once.WorkOutAvailability();
  at_once.WorkOutSortKeys();
  for (const std::vector<store::Item>* items : files) {
    for (const store::Item& item : *items) {
      EXPECT_EQ(at_once.TemporalSortKey(item), lazy.TemporalSortKey(item))
          << name << " line " << item.Line << " " << item.Source;
      EXPECT_EQ(AvailabilityText(at_once.AvailabilityFor(item)),
                AvailabilityText(lazy.AvailabilityFor(item)))
          << name << " line " << item.Line << " " << item.Source;
      EXPECT_EQ(DatesText(at_once, item), DatesText(lazy, item))
          << name << " line " << item.Line << " " << item.Source;
      // An item that is not the snapshot's own is worked out on its own.
      store::Item copy = item;
      // The copy has equal fields at another address, so the answer must not depend on the item
      // being the snapshot's own.
      EXPECT_EQ(AvailabilityText(at_once.AvailabilityFor(copy)),
                AvailabilityText(lazy.AvailabilityFor(item)))
          << name << " copy of line " << item.Line;
      // With the scheduled date replaced, a prepared answer found by id or line would be stale;
      // the values have to come from the item passed in.
      copy.Scheduled = copy.Deadline;
      EXPECT_EQ(DatesText(at_once, copy), DatesText(lazy, copy))
          << name << " changed copy of line " << item.Line;
    }
  }
  for (const Node& node : at_once.Tree().Nodes()) {
    // Owners are compared as pointers, so both sides must use at_once's tree; equal nodes of
    // another tree could have other addresses.
    EXPECT_EQ(at_once.ReviewOwner(&node), ClimbedOwner(at_once, &node))
        << name << " line " << node.Line;
  }
  for (const char* view : {"next", "inbox", "agenda", "quadrants"}) {
    for (bool unavailable : {false, true}) {
      EXPECT_EQ(ViewText(at_once.NamedView(view, 0, unavailable).first),
                ViewText(lazy.NamedView(view, 0, unavailable).first))
          << name << " " << view;
    }
  }
  const std::vector<ProjectView> built = at_once.ProjectsInFileOrder();
  const std::vector<ProjectView> want = lazy.ProjectsInFileOrder();
  // Keeps want[i] in range below. The fatal check leaves only this function, and the caller goes
  // on to its next library.
  ASSERT_EQ(built.size(), want.size()) << name;
  for (size_t i = 0; i < built.size(); ++i) {
    EXPECT_EQ(ProjectText(built[i]), ProjectText(want[i])) << name;
  }
}

TEST(WorkedOutTest, DamagedLibrariesAnswerAsItemByItem) {
  std::mt19937 rng(20240512);
  const temporal::Context context = testing::ContextAt(
      testing::At("Europe/Paris", 2024, 5, 10, 9, 0), "Europe/Paris");
  // Rounds 0, 50, 100, 150, 200 and 250 take 3000 lines for each file; the others take 2 to 31.
  for (int round = 0; round < 300; ++round) {
    // Now and then a library large enough to be worked out on the pool.
    const int count = round % 50 == 0 ? 3000 : 2 + static_cast<int>(rng() % 30);
    std::string texts[2];
    for (std::string& text : texts) {
      text = testing::kMeta;
      for (int n = 0; n < count; ++n) {
        // A file with bytes that are no UTF-8 is read as nothing at all.
        const std::string line = DamagedLine(rng, n, count);
        if (json::ValidUTF8(line)) text += line + "\n";
      }
    }
    Models m = ModelsOf(texts, context);
    ExpectSameAnswers(m, rng, absl::StrCat("round ", round));
  }
}

TEST(WorkedOutTest, LargeNestedLibrariesAnswerAsItemByItem) {
  std::mt19937 rng(20240513);
  for (const char* zone : {"Europe/Paris", "America/New_York"}) {
    const temporal::Context context =
        testing::ContextAt(testing::At(zone, 2024, 5, 10, 9, 0), zone);
    // The generator runs on between zones, so the second zone gets a different library. The
    // archive holds nothing but the opening meta text.
    const std::string texts[2] = {NestedLibrary(rng, 4000), testing::kMeta};
    Models m = ModelsOf(texts, context);
    ExpectSameAnswers(m, rng, zone);
  }
}

}  // namespace
}  // namespace zorvil::taskquery

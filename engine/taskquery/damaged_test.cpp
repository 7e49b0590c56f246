// The read model over damaged libraries: records the store's checks would
// refuse (parent cycles, parents after children, repeated ids, archive
// records without origin) with values cut short or bytes changed. Every
// question must be answered without failing and within bounds.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "query/filter.h"
#include "record/record.h"
#include "record/schema.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

using testing::DamagedID;

TEST(DamagedTest, EveryQuestionIsAnswered) {
  // The seed is fixed and mt19937 is fully specified by the standard, so the same draws come back
  // on each run.
  std::mt19937 rng(20240510);
  const temporal::Context context = testing::ContextAt(
      testing::At("Europe/Paris", 2024, 5, 10, 9, 0), "Europe/Paris");
  std::vector<query::Filter> filters;
  // Each scope gives two filters, so with the agent-ready one below there are nine. NewFilter's
  // result is dereferenced unchecked, so these option sets have to be ones it accepts.
  for (const char* scope : {"open", "all", "rejected", "proposed"}) {
    query::FilterOptions o;
    o.Scope = scope;
    o.Text = {"task"};
    o.Body = true;
    o.Project = DamagedID(3);
    filters.push_back(*query::NewFilter(o));
    // Starting again from defaults keeps Text, Body and Project of the first filter out of the
    // second.
    o = {};
    o.Scope = scope;
    o.Deferred = true;
    // The string_view makes this compare text; two const char pointers would compare addresses.
    o.Recurring = scope == std::string_view("all");
    filters.push_back(*query::NewFilter(o));
  }
  query::FilterOptions ready;
  ready.AgentReady = true;
  ready.Agent = "codex";
  filters.push_back(*query::NewFilter(ready));

  for (int round = 0; round < 300; ++round) {
    // Between 2 and 31, and never 0, which the remainders by count below rely on.
    const int count = 2 + static_cast<int>(rng() % 30);
    auto q = New(testing::DamagedSnapshot(rng, count), context,
                 {WithLinkConfig({{"gh", "https://gh.example/%s"}}, {}),
                  WithDocLinkPatterns({"*x"})});
    for (int f = 0; f < 2; ++f) {
      for (const store::Item& item :
           f == 0 ? q->Snapshot()->items() : q->Snapshot()->archive_items()) {
        const Availability& a = q->AvailabilityFor(item);
        EXPECT_TRUE(a.Reason == kClosed || a.Reason == kProposed ||
                    a.Reason == kOnHold || a.Reason == kAncestorOnHold ||
                    a.Reason == kScheduled || a.Reason == kAncestorScheduled ||
                    a.Reason == kAvailable)
            << a.Reason;
        EXPECT_EQ(a.Value.has_value(),
                  a.Reason == kScheduled || a.Reason == kAncestorScheduled);
        // The start must lie strictly after Now: an item whose time has come may not still be
        // reported as waiting.
        if (a.Value) {
          EXPECT_GT(a.AvailableAt, context.Now);
        }
        (void)q->AgentReady(item);
        (void)q->Links(item);
        (void)q->Created(item);
        (void)q->UpdatedAt(item);
        (void)q->ArchivedOn(item);
        (void)q->Project(item);
        (void)q->LeadOpensAt(item);
        (void)q->agendaSortKey(item);
        (void)q->InSection(item, DamagedID(static_cast<int>(rng() % count)));
        (void)q->Unplaceable(item);
        if (auto v = q->ScheduledValue(item)) (void)q->APITimeFor(*v, true);
        if (auto v = q->DeadlineValue(item)) (void)q->dueBoundary(*v);
      }
    }
    for (const query::Filter& filter : filters) {
      // No listing may be longer than the live and archived items together, which catches one that
      // runs on or repeats items without end.
      const ItemRefs listed = q->List(filter);
      EXPECT_LE(listed.size(), q->Snapshot()->items().size() +
                                   q->Snapshot()->archive_items().size());
    }
    // A project list agrees with asking each item on its own.
    query::FilterOptions in_project;
    in_project.Scope = "all";
    in_project.Project = DamagedID(static_cast<int>(rng() % count));
    // Filled with live items first, then archived ones, each in stored order. The comparison is by
    // address and position, so List must return the same items in that order.
    ItemRefs want;
    for (int f = 0; f < 2; ++f) {
      for (const store::Item& item :
           f == 0 ? q->Snapshot()->items() : q->Snapshot()->archive_items()) {
        if (record::IsTaskState(item.State) &&
            q->InSection(item, in_project.Project)) {
          want.push_back(&item);
        }
      }
    }
    EXPECT_EQ(q->List(*query::NewFilter(in_project)), want);

    // Levels follow parents, so the tree has no cycle.
    for (const Node& n : q->Tree().Nodes()) {
      // Two nodes that were each other's parent would each need a level one above the other's,
      // which no numbers satisfy.
      EXPECT_EQ(n.Level, n.Parent == nullptr ? 1 : n.Parent->Level + 1);
      EXPECT_LE(n.Level, static_cast<int64_t>(q->Tree().Nodes().size()));
    }
  }
}

}  // namespace
}  // namespace zorvil::taskquery

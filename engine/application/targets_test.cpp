/*
 * Checks which targets come out of delegation traces, in what order and with which mode. The first
 * tests build items by hand and mostly compare the whole list as text through describe. The
 * archive tests parse file text into a snapshot and require that its traces and its items lead to
 * the same targets, first for a fixed file and then for random ones. A table covers PoolMode.
 */
#include "application/targets.h"

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/snapshot.h"

namespace zorvil::application {
namespace {

store::Item marked(std::string delegation, std::string updated = "") {
  store::Item item;
  item.Delegation = std::move(delegation);
  item.Updated = std::move(updated);
  return item;
}

store::Item proposedBy(std::string name, std::string kind,
                       std::string updated) {
  store::Item item;
  item.ProposedBy = record::Proposer{std::move(name), std::move(kind)};
  item.Updated = std::move(updated);
  return item;
}

// One line per target with its five fields, so a single comparison covers order, count and
// content, and a failure prints both lists.
std::string describe(const std::vector<DelegationTarget>& targets) {
  std::string out;
  for (const DelegationTarget& t : targets) {
    out += absl::StrFormat("%s|%s|%s|%s|%s\n", t.Kind, t.Agent, t.Assignee,
                           t.Mode, t.At);
  }
  return out;
}

// Ana's second marker is newer, so its spelling wins and its missing mode replaces refine. Codex
// is first seen through the claim of January 2; the January 1 marker then sets the mode but not
// the time, and the proposal of January 4 moves the time. The last four items of live and the
// human proposal give no target.
TEST(DelegationTargetsTest, TracesMakeTargetsNewestFirst) {
  const std::vector<store::Item> live = {
      marked(
          R"({"kind":"human","assignee":"Ana@Example.org","mode":"refine","at":"2026-01-01T10:00:00Z"})"),
      marked(
          R"({"kind":"human","assignee":"ana@example.org","at":"2026-01-03T10:00:00Z"})"),
      // The pool, claimed by a worker speaking for "codex".
      marked(
          R"({"kind":"agent","mode":"research","status":"claimed","assignee":"Codex/run-7","at":"2026-01-02T09:00:00Z"})"),
      marked(
          R"({"kind":"agent","agent":"Codex","mode":"implement","at":"2026-01-01T08:00:00Z"})"),
      // A later proposal moves the time but not the mode.
      proposedBy("codex", "agent", "2026-01-04T00:00:00Z#laptop"),
      proposedBy("Someone", "human", "2026-01-05T00:00:00Z#laptop"),
      marked(R"({"kind":"human","at":"2026-01-09T00:00:00Z"})"),
      marked(R"({"kind":"robot","assignee":"x","at":"2026-01-09T00:00:00Z"})"),
      marked("[1]"),
      marked("null"),
  };
  // The pool again, at the very time already recorded: only a later time replaces a mode, so
  // research stays and refine is not taken.
  const std::vector<store::Item> archive = {
      marked(R"({"kind":"agent","at":"2026-01-02T09:00:00Z","mode":"refine"})"),
  };
  EXPECT_EQ(describe(DelegationTargetsFrom({&live, &archive})),
            "agent|codex||implement|2026-01-04T00:00:00Z\n"
            "human||ana@example.org||2026-01-03T10:00:00Z\n"
            "agent|||research|2026-01-02T09:00:00Z\n");
  EXPECT_TRUE(DelegationTargetsFrom({}).empty());
}

TEST(DelegationTargetsTest, TwelveNewestAndEqualTimesInFirstMentionOrder) {
  std::vector<store::Item> live;
  // Person n gets day n + 1, so p00 has January 1 and p12 January 13. Thirteen targets against a
  // limit of twelve drop the oldest, p00, and leave p01 last.
  for (int n = 0; n < 13; ++n) {
    live.push_back(marked(absl::StrFormat(
        R"({"kind":"human","assignee":"p%02d","at":"2026-01-%02dT00:00:00Z"})",
        n, n + 1)));
  }
  const std::vector<DelegationTarget> newest = DelegationTargetsFrom({&live});
  ASSERT_EQ(newest.size(), 12u);
  EXPECT_EQ(newest.front().Assignee, "p12");
  EXPECT_EQ(newest.back().Assignee, "p01");

  // Named against the alphabet, b before a, so the result comes from the order of the lists and
  // not from sorting by name.
  const std::vector<store::Item> same_live = {
      marked(R"({"kind":"human","assignee":"b","at":"2026-01-01T00:00:00Z"})")};
  const std::vector<store::Item> same_archive = {
      marked(R"({"kind":"human","assignee":"a","at":"2026-01-01T00:00:00Z"})")};
  EXPECT_EQ(describe(DelegationTargetsFrom({&same_live, &same_archive})),
            "human||b||2026-01-01T00:00:00Z\n"
            "human||a||2026-01-01T00:00:00Z\n");
}

TEST(DelegationTargetsTest, StampInstantAndTargetOf) {
  EXPECT_EQ(stampInstant("2026-01-01T00:00:00Z#laptop#2"),
            "2026-01-01T00:00:00Z");
  EXPECT_EQ(stampInstant("no device"), "no device");
  EXPECT_FALSE(targetOf(std::nullopt));
  // No "at" is given, which doesn't stop a target from being made. The name has letters outside
  // ASCII to show that lower-casing covers them in the key while Assignee keeps its spelling.
  const std::optional<KeyedTarget> t =
      targetOf(std::map<std::string, std::string>{
          {"kind", "human"}, {"assignee", "Ödön"}, {"mode", "x"}});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Key, "human:ödön");
  EXPECT_EQ(t->Target.Assignee, "Ödön");
  EXPECT_EQ(t->Target.Mode, "x");
}

// The first three rows name the pool by blank text or a clearing word and take over the current
// mode. In the others something stops that: the current mode is open or empty, named_agent is
// false, a real agent was asked for, a mode was given, or the kind is human. Two rows expect the
// blanks back, since the mode is returned untrimmed.
TEST(PoolModeTest, APoolRequestWithoutModeKeepsTheCurrentAgentMode) {
  struct Case {
    const char* Kind;
    const char* Mode;
    const char* Agent;
    bool Named;
    const char* Current;
    const char* Want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"agent", "  ", "", true, "research", "research"},
           {"agent", "", " Pool ", true, "research", "research"},
           {"agent", "", "any", true, "refine", "refine"},
           {"agent", "  ", "", true, "open", "  "},
           {"agent", "  ", "", true, "", "  "},
           {"agent", "", "", false, "research", ""},
           {"agent", "", "codex", true, "research", ""},
           {"agent", "implement", "", true, "research", "implement"},
           {"human", "", "", true, "research", ""},
       }) {
    EXPECT_EQ(PoolMode(c.Kind, c.Mode, c.Agent, c.Named, c.Current), c.Want)
        << c.Kind << "/" << c.Mode << "/" << c.Agent << "/" << c.Current;
  }
}

// An archive file read as the store reads it, its records and its items.
std::shared_ptr<const store::Snapshot> archiveOf(std::string_view text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.Errors.empty());
  return std::make_shared<const store::Snapshot>(
      store::Snapshot::RevisionsWhenAsked(), store::Snapshot::ItemsWhenAsked(),
      std::make_shared<const std::vector<record::Record>>(),
      std::move(parsed.Records), true);
}

TEST(DelegationTargetsTest, ArchiveRecordsReadAsTheirItems) {
  const std::vector<store::Item> live = {marked(
      R"({"kind":"human","assignee":"ana@example.org","at":"2026-01-03T10:00:00Z"})")};
  // Markers, a claim and a proposal in tasks; the same in records that are
  // not tasks, a type written with an escape, a repeated key and markers
  // that are not objects.
  const std::shared_ptr<const store::Snapshot> archive = archiveOf(
      R"({"type":"section","id":"s1","title":"Old","delegation":{"kind":"human","assignee":"nobody@example.org","at":"2027-01-01T00:00:00Z"}}
{"type":"task","id":"aaaaaaa1","title":"a","delegation":{"kind":"agent","agent":"Codex","mode":"refine","at":"2026-01-02T09:00:00Z"}}
{"type":"t\u0061sk","id":"aaaaaaa2","title":"b","delegation":{"kind":"agent","mode":"research","status":"claimed","assignee":"Worker/run-1","at":"2026-01-05T09:00:00Z"}}
{"type":"task","id":"aaaaaaa3","title":"c","proposed_by":{"name":"planner","kind":"agent"},"updated":"2026-01-04T00:00:00Z#laptop"}
{"type":"task","id":"aaaaaaa4","title":"d","delegation":{"kind":"human","assignee":"Ana@Example.org","mode":"review","at":"2026-01-01T10:00:00Z"},"delegation":{"kind":"human","assignee":"bo@example.org","at":"2026-01-06T10:00:00Z"}}
{"type":"task","id":"aaaaaaa5","title":"e","delegation":[1]}
{"type":"task","id":"aaaaaaa6","title":"f","delegation":null,"proposed_by":{"name":"x","kind":"human"},"updated":"2026-01-07T00:00:00Z"}
{"type":"note","id":"aaaaaaa7","proposed_by":{"name":"ghost","kind":"agent"},"updated":"2027-01-01T00:00:00Z"}
)");
  // The items are the reference here, and the trace path has to agree with them whichever of the
  // repeated keys the parser keeps.
  const std::vector<DelegationTarget> from_items =
      DelegationTargetsFrom({&live, &archive->archive_items()});
  EXPECT_EQ(describe(DelegationTargetsFrom({&live}, archive->archive_traces())),
            describe(from_items));
  // Equal lists could also both be empty, so the claim by Worker/run-1 is looked up by its agent
  // name, worker.
  EXPECT_NE(describe(from_items).find("agent|worker|"), std::string::npos)
      << describe(from_items);
  // Both names carry dates in 2027, later than all others, so if their records counted they would
  // head the list and the limit of twelve could not hide them.
  EXPECT_EQ(describe(from_items).find("ghost"), std::string::npos);
  EXPECT_EQ(describe(from_items).find("nobody"), std::string::npos);
  EXPECT_EQ(describe(DelegationTargetsFrom({&live}, {})),
            describe(DelegationTargetsFrom({&live})));
}

// Random task, section and damaged lines with markers, claims and
// proposals: the records read for their traces give the targets their items
// give.
TEST(DelegationTargetsTest, DamagedArchivesReadAsTheirItems) {
  // A fixed seed and plain remainders give the same files on every platform, since the standard
  // fixes the output of mt19937 but not that of its distributions.
  std::mt19937 rng(20261221);
  auto pick = [&rng](const std::vector<std::string>& from) {
    return from[rng() % from.size()];
  };
  // Only the first two spell task, the second through an escape; the rest are another type,
  // another case or no text.
  const std::vector<std::string> types = {
      R"("task")", R"("t\u0061sk")", R"("section")", R"("Task")", "1", "null"};
  // %d marks the place for the random digit, filled by StrReplaceAll further down. Among the
  // values are an escaped agent name, a number as time, a repeated key and values that are no
  // object.
  const std::vector<std::string> markers = {
      R"({"kind":"human","assignee":"Ana@Example.org","at":"2026-01-0%dT10:00:00Z"})",
      R"({"kind":"agent","agent":"Codex","mode":"refine","at":"2026-01-0%dT09:00:00Z"})",
      R"({"kind":"agent","status":"claimed","assignee":"w/run-%d","at":"2026-01-05T09:00:00Z"})",
      R"({"kind":"human","at":"2026-01-0%dT00:00:00Z"})",
      R"({"kind":"agent","agent":"x\u0041%d"})",
      R"({"kind":"agent","at":1%d})",
      "[%d]",
      "null",
      R"("%d")",
      R"({"kind":"agent","agent":"b%d","agent":"c","at":"2026-01-01T00:00:00Z"})"};
  const std::vector<std::string> proposers = {
      R"({"name":"planner%d","kind":"agent"})",
      R"({"name":"p%d","kind":"human"})",
      R"({"name":%d,"kind":"agent"})",
      R"({"kind":"agent"})",
      "[%d]",
      "null"};
  const std::vector<std::string> stamps = {R"("2026-01-0%dT00:00:00Z#laptop")",
                                           R"("2026-01-0%dT00:00:00Z")", "%d",
                                           R"("")", "null"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 12);
    for (int n = 0; n < lines; ++n) {
      // One digit from 1 to 8 keeps the days two digits wide after their leading zero, as in
      // 2026-01-08.
      const int k = 1 + static_cast<int>(rng() % 8);
      // At most 12 lines a round keeps round * 100 + n unique over the test: round 3 with n = 5
      // gives 305, written 00000131.
      std::string line =
          absl::StrFormat(R"({"type":%s,"id":"%08x","title":"t")", pick(types),
                          round * 100 + n);
      for (int field = 0; field < 3; ++field) {
        // Leaves a field out about once in three, so records with none, some or all of the three
        // can occur.
        if (rng() % 3 == 0) continue;
        const std::string& name = field == 0   ? "delegation"
                                  : field == 1 ? "proposed_by"
                                               : "updated";
        const std::vector<std::string>& values = field == 0   ? markers
                                                 : field == 1 ? proposers
                                                              : stamps;
        absl::StrAppend(
            &line, ",\"", name, "\":",
            absl::StrReplaceAll(pick(values), {{"%d", std::to_string(k)}}));
      }
      text += line + "}\n";
    }
    // Unlike archiveOf, this puts no demand on parsed.Errors, as the lines hold values of the
    // wrong type by design.
    record::Result parsed = record::Parse(text);
    const auto archive = std::make_shared<const store::Snapshot>(
        store::Snapshot::RevisionsWhenAsked(),
        store::Snapshot::ItemsWhenAsked(),
        std::make_shared<const std::vector<record::Record>>(),
        std::move(parsed.Records), true);
    EXPECT_EQ(describe(DelegationTargetsFrom({}, archive->archive_traces())),
              describe(DelegationTargetsFrom({&archive->archive_items()})))
        << text;
  }
}

}  // namespace
}  // namespace zorvil::application

// Chains and flows as a damaged file may hold them: links that point
// nowhere, into loops, at several predecessors, with no current step or
// several. Every walk must end, and the operations on such records must
// answer a refusal or a plan, never crash.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/chain.h"
#include "store/flow.h"
#include "store/handlers.h"
#include "store/patch.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::Library;

std::string IDOf(int n) { return absl::StrCat("0000000", n); }

// Up to ten tasks with random links among them (and beyond them), random
// flags and a few damaged chain, flow and hold values.
internal::Records RandomRecords(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(1, 10);
  std::uniform_int_distribution<int> pick(0, 11);
  std::uniform_int_distribution<int> coin(0, 3);
  const int n = count(rng);
  internal::Records records;
  for (int i = 0; i < n; ++i) {
    record::Record r;
    r.SetString("type", coin(rng) == 0 ? "section" : "task");
    r.SetString("id", IDOf(i));
    if (i > 0 && coin(rng) == 0) r.SetString("parent", IDOf(pick(rng) % i));
    r.SetString("state", coin(rng) == 0 ? "INBOX" : "TODO");
    r.SetString("title", absl::StrCat("t", i));
    switch (coin(rng)) {
      case 0:
        break;
      case 1:
        r.Set("chain", "{\"next_id\":7");  // not JSON
        break;
      default:
        r.Set("chain",
              absl::StrCat("{\"next_id\":\"", IDOf(pick(rng)),
                           "\",\"delay_days\":", pick(rng) - 1,
                           ",\"active\":", coin(rng) == 0 ? "true" : "false",
                           ",\"repeating\":", coin(rng) < 2 ? "true" : "false",
                           "}"));
    }
    if (coin(rng) == 0) r.Set("tags", "[\"defer\",1,null]");
    if (coin(rng) == 0) {
      r.Set("flow", "{\"current_id\":\"s\",\"steps\":[{\"id\":\"s\"}]}");
      r.Set("flow_origin", "{\"flow_id\":\"x\"}");
    }
    if (coin(rng) == 0) r.Set("weather_hold", "{\"city\":\"a\"}");
    records.push_back(std::move(r));
  }
  return records;
}

TEST(DamagedChains, WalksEndAndOperationsAnswer) {
  std::mt19937 rng(20250301);
  Library lib;
  const Store store = lib.store();
  internal::PatchContext context;
  context.Today = temporal::Date{2025, 3, 1};
  context.Store = &store;
  for (int round = 0; round < 3000; ++round) {
    const internal::Records records = RandomRecords(rng);
    size_t links = 0;
    for (const record::Record& r : records) links += r.Has("chain");
    for (size_t i = 0; i < records.size(); ++i) {
      const std::string id = records[i].String("id");
      EXPECT_LE(internal::chainIDs(records, id).size(), links);

      internal::Records copy = record::CloneAll(records);
      ChainChange change;
      change.ID = id;
      change.Dissolve = round % 2 == 0;
      if (!change.Dissolve) {
        change.Steps = {{id, 1}, {IDOf((round + 1) % 10), 0}};
      }
      (void)internal::planChain(copy, context.Today, change);

      copy = record::CloneAll(records);
      (void)internal::applyFieldPatch(copy, i, "state",
                                      PatchValue::OfText("DONE"), context);
      copy = record::CloneAll(records);
      (void)internal::applyFieldPatch(copy, i, "weather_ready",
                                      PatchValue::None(), context);
      copy = record::CloneAll(records);
      (void)internal::applyFieldPatch(copy, i, "flow", PatchValue::None(),
                                      context);
      copy = record::CloneAll(records);
      (void)internal::finishFlow(copy, i, context);
    }
    const Snapshot snapshot(Snapshot::DeferRevisions(), {},
                            record::CloneAll(records));
    for (int n = 0; n < 12; ++n) (void)snapshot.ContainsFollowups(IDOf(n));
  }
}

}  // namespace
}  // namespace zorvil::store

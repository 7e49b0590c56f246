// Rejoin planning over damaged libraries: lines lost, doubled or moved
// between the files, ids and parents crossed, bytes flipped, and requests
// naming any id with any side. The planner sees the records as they parse,
// checked or not. Whatever arrives, it answers one of its statuses, and a
// plan it calls ready is one the join can install: both texts validate,
// with no id in both files, and so does a staged library.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/damage_test_util.h"
#include "store/rejoin.h"
#include "store/rejoin_planner.h"
#include "store/revision.h"
#include "store/sync_library.h"
#include "store/test_util.h"

namespace zorvil::store::internal {
namespace {

const char* const kLive[] = {
    R"({"type":"meta","version":2})",
    R"({"type":"section","id":"00000001","title":"Inbox"})",
    R"({"type":"task","id":"00000014","parent":"00000001","state":"INBOX","title":"Call","updated":"2026-01-01T10:00:00Z#dev"})",
    R"({"type":"section","id":"0000000a","title":"Projects"})",
    R"({"type":"section","id":"0000000b","parent":"0000000a","title":"Garden","role":"project"})",
    R"({"type":"task","id":"00000011","parent":"0000000b","state":"TODO","title":"Dig","checklist":[{"title":"a"},{"title":"b","done":true}]})",
    R"({"type":"task","id":"00000012","parent":"00000011","state":"NEXT","title":"Sow","ranks":{"today":"V"}})",
    R"({"type":"task","id":"00000013","parent":"0000000b","state":"TODO","title":"Water","recur":"+1w","scheduled":"2025-01-06"})",
    R"({"type":"section","id":"0000000c","title":"Home"})",
    R"({"type":"task","id":"00000015","parent":"0000000c","state":"TODO","title":"Paint"})",
};
const char* const kArchive[] = {
    R"({"type":"meta","version":2})",
    R"({"type":"task","id":"00000021","state":"DONE","title":"Rake","closed":"2025-01-02","archived":"2025-01-03","archived_parent":"0000000b"})",
    R"({"type":"task","id":"00000022","state":"DONE","title":"Mow","closed":"2025-01-02","archived":"2025-01-03","archived_parent":"root"})",
};
const char* const kIDs[] = {"00000001", "00000014", "0000000a", "0000000b",
                            "00000011", "00000012", "00000013", "0000000c",
                            "00000015", "00000021", "00000022", "00000099"};

struct Side {
  std::vector<std::string> Live;
  std::optional<std::vector<std::string>> Archive;
};

std::string Join(const std::vector<std::string>& lines) {
  return lines.empty() ? "" : absl::StrCat(absl::StrJoin(lines, "\n"), "\n");
}

template <typename T>
const T& Any(std::mt19937& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// A few edits of the kind two libraries drift apart by, and some damage.
Side Drift(std::mt19937& rng) {
  Side side{{std::begin(kLive), std::end(kLive)},
            std::vector<std::string>(std::begin(kArchive), std::end(kArchive))};
  const std::vector<std::string> ids(std::begin(kIDs), std::end(kIDs));
  // Paint archived, Mow restored, each cleanly: joins that move tasks both
  // ways are staged.
  if (rng() % 3 == 0) {
    side.Live.pop_back();
    side.Archive->push_back(
        R"({"type":"task","id":"00000015","state":"DONE","title":"Paint","closed":"2025-01-02","archived":"2025-01-03","archived_parent":"0000000c"})");
  }
  if (rng() % 3 == 0) {
    side.Archive->erase(side.Archive->begin() + 2);
    side.Live.insert(
        side.Live.begin() + 3,
        R"({"type":"task","id":"00000022","parent":"00000001","state":"TODO","title":"Mow"})");
  }
  const int edits = static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    std::vector<std::string>& file =
        side.Archive && rng() % 3 == 0 ? *side.Archive : side.Live;
    if (file.empty()) continue;
    std::string& line = file[rng() % file.size()];
    switch (rng() % 9) {
      case 0:  // another title, and a later edit
        line =
            absl::StrReplaceAll(line, {{"\"title\":\"", "\"title\":\"New "}});
        line.insert(line.size() - 1,
                    ",\"updated\":\"2026-02-01T10:00:00Z#dev\"");
        break;
      case 1:  // another parent
        line = absl::StrReplaceAll(
            line,
            {{"\"parent\":\"",
              absl::StrCat("\"parent\":\"", Any(rng, ids), "\",\"was\":\"")}});
        break;
      case 2:  // another id
        line = absl::StrReplaceAll(
            line, {{"\"id\":\"", absl::StrCat("\"id\":\"", Any(rng, ids),
                                              "\",\"old\":\"")}});
        break;
      case 3:  // moved to the other file
        if (side.Archive) {
          std::vector<std::string>& other =
              &file == &side.Live ? *side.Archive : side.Live;
          other.push_back(line);
          line = other.front();
        }
        break;
      case 4:
        file.erase(file.begin() + static_cast<long>(rng() % file.size()));
        break;
      case 5:
        file.push_back(line);
        break;
      case 6:
        side.Archive.reset();
        break;
      case 7:
        line = store::testing::Damage(line, rng);
        break;
      default:  // a section where a task was
        line = absl::StrReplaceAll(line, {{"\"task\"", "\"section\""}});
        break;
    }
  }
  return side;
}

syncLibrary Parsed(const Side& side) {
  std::optional<std::vector<record::Record>> archive;
  if (side.Archive) archive = record::Parse(Join(*side.Archive)).Records;
  return syncLibrary::Of(record::Parse(Join(side.Live)).Records,
                         std::move(archive));
}

SyncPair PairOf(const Side& side) {
  std::optional<std::string> archive;
  if (side.Archive) archive = Join(*side.Archive);
  const std::string live = Join(side.Live);
  return {live, archive, StoreRevisionForContents(live, archive)};
}

RejoinRequest Asking(std::mt19937& rng, const SyncPair& remote) {
  static const std::vector<std::string> kSides = {"", "library", "device",
                                                  "both"};
  const std::vector<std::string> ids(std::begin(kIDs), std::end(kIDs));
  RejoinRequest request;
  request.Remote = remote;
  if (rng() % 4 == 0) request.Prefer = Any(rng, kSides);
  // Most requests name nothing, so that most plans go on past the choices.
  if (rng() % 4 == 0) request.Choices[Any(rng, ids)] = Any(rng, kSides);
  if (rng() % 8 == 0) request.Detail.push_back(Any(rng, ids));
  return request;
}

void ExpectInstallable(const Store& store, const journal::Snapshot& texts,
                       const std::string& what) {
  ASSERT_TRUE(texts.Org) << what;
  EXPECT_TRUE(syncInput(
      store, *texts.Org, texts.Archive,
      StoreRevisionForContents(texts.Org.view(), texts.Archive.view())))
      << what << "\n"
      << *texts.Org << "--\n"
      << texts.Archive.view().value_or("(none)");
}

TEST(RejoinDamagedTest, PlanningAnswersAndAReadyPlanCanBeInstalled) {
  store::testing::Library lib;
  const Store store = lib.store();
  std::mt19937 rng(37);
  int ready = 0;
  int staged = 0;
  for (int round = 0; round < 1000; ++round) {
    const Side deviceSide = Drift(rng);
    const Side librarySide = Drift(rng);
    rejoinLocal local;
    const SyncPair devicePair = PairOf(deviceSide);
    local.Status = "ok";
    local.Texts = {devicePair.Live, devicePair.Archive};
    local.Revision = devicePair.Revision;
    local.Records = Parsed(deviceSide);
    syncLibrary device = local.Records;
    syncLibrary library = Parsed(librarySide);
    const SyncPair libraryPair = PairOf(librarySide);
    const RejoinRequest request = Asking(rng, libraryPair);
    const bool suggest = rng() % 2 == 0;
    SCOPED_TRACE(absl::StrCat("round ", round, "\n", devicePair.Live, "--\n",
                              libraryPair.Live));
    auto [status, plan] = planRejoin(store, local, device, library, libraryPair,
                                     request, suggest);
    ASSERT_TRUE(status == "ok" || status == "invalid_choice" ||
                status == "store_invalid")
        << status;
    if (status != "ok") {
      EXPECT_FALSE(plan.Ready);
      // A refused choice comes before the token; files that do not
      // validate are found after it.
      if (status == "invalid_choice") {
        EXPECT_EQ(plan.Review.Token, "");
      }
      continue;
    }
    EXPECT_EQ(plan.Review.Token.size(), 64u);
    EXPECT_EQ(plan.Review.Counts.Differs,
              static_cast<int64_t>(plan.Review.Differs.size()));
    for (const RejoinDiffer& d : plan.Review.Differs) {
      EXPECT_FALSE(d.Fields.empty()) << d.ID;
    }
    EXPECT_EQ(plan.Ready, plan.Review.Plan.OK);
    if (!plan.Ready) continue;
    ++ready;
    EXPECT_TRUE(plan.Review.Plan.Problems.empty());
    ExpectInstallable(store, plan.Target, "target");
    if (plan.Staged) {
      ++staged;
      ExpectInstallable(store, *plan.Staged, "staged");
    }
  }
  // The drift leaves enough libraries whole for joins to be planned.
  EXPECT_GT(ready, 100);
  EXPECT_GT(staged, 5);
}

// The same through the store: a damaged device library or shared pair is
// refused, a join either installs the planned texts or leaves the files
// as they were.
TEST(RejoinDamagedTest, JoinsInstallThePlanOrLeaveTheFiles) {
  std::mt19937 rng(3737);
  for (int round = 0; round < 60; ++round) {
    store::testing::Library lib;
    const Side deviceSide = Drift(rng);
    const SyncPair devicePair = PairOf(deviceSide);
    lib.WriteLive(devicePair.Live);
    if (devicePair.Archive) lib.WriteArchive(*devicePair.Archive);
    const Store store = lib.store();
    RejoinRequest request = Asking(rng, PairOf(Drift(rng)));
    request.ExpectedRevision = devicePair.Revision;
    if (request.Prefer.empty()) request.Prefer = "library";
    SCOPED_TRACE(absl::StrCat("round ", round));
    const RejoinResult review = RejoinReview(store, request);
    request.Token = review.Review.Token;
    const RejoinResult joined = RejoinJoin(store, request);
    if (joined.Status == "ok" || joined.Status == "no_change") {
      EXPECT_EQ(review.Status, "ok");
      EXPECT_EQ(lib.Live(), joined.Pair.Live);
      EXPECT_EQ(lib.Archive(), joined.Pair.Archive);
      EXPECT_EQ(joined.Pair.Revision, review.Review.Plan.TargetRevision);
      EXPECT_EQ(
          RejoinRestore(store, joined.Record, joined.Pair.Revision).Status,
          joined.Status);
    }
    EXPECT_EQ(lib.Live(), devicePair.Live);
    EXPECT_EQ(lib.Archive(), devicePair.Archive);
  }
}

}  // namespace
}  // namespace zorvil::store::internal

/*
 * Checks the sync and rejoin commands against fake stores that record their arguments and return
 * fixed answers. Each fake offers just one of the two capabilities, so the same pair serves both
 * tests: one compares what went in and came out, the other calls the commands on the fake that
 * lacks the capability. The recorded arguments live in a shared seen object, because the commands
 * open and drop their own store handles and the test never holds one.
 */
#include "application/sync.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "application/store.h"
#include "application/sync_store.h"
#include "application/test_util.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using testing::NoLibraryStore;

// Sync only; what the last call carried.
struct seen {
  // Tells a call with no request from no call at all, since Request is empty in both cases.
  bool Called = false;
  std::optional<store::SyncMerge> Request;
  store::RejoinRequest Rejoin;
  std::string ID, Expected;
};

class syncOnly final : public NoLibraryStore, public LibrarySyncer {
 public:
  explicit syncOnly(std::shared_ptr<seen> s) : seen_(std::move(s)) {}
  store::SyncResult SyncLibrary(
      const std::optional<store::SyncMerge>& request) override {
    seen_->Called = true;
    seen_->Request = request;
    // A conflict with a filled pair can't be mistaken for the unavailable answer, which carries an
    // empty pair.
    return {store::MutationStatus::kConflict,
            store::SyncPair{"L", std::nullopt, "s1.x"}};
  }

 private:
  std::shared_ptr<seen> seen_;
};

// Review, join and restore each answer with a status of their own, so a command that called the
// wrong step would be noticed.
class rejoinOnly final : public NoLibraryStore, public rejoinWriter {
 public:
  explicit rejoinOnly(std::shared_ptr<seen> s) : seen_(std::move(s)) {}
  store::RejoinResult RejoinReview(
      const store::RejoinRequest& request) override {
    seen_->Rejoin = request;
    store::RejoinResult r;
    r.Status = "invalid_choice";
    r.Review.Token = "t";
    return r;
  }
  store::RejoinResult RejoinJoin(const store::RejoinRequest& request) override {
    seen_->Rejoin = request;
    store::RejoinResult r;
    r.Status = "ok";
    r.Record = "0123456789abcdef";
    return r;
  }
  store::RejoinResult RejoinRestore(std::string_view id,
                                    std::string_view expected) override {
    seen_->ID = id;
    seen_->Expected = expected;
    store::RejoinResult r;
    r.Status = "stale";
    return r;
  }
  std::pair<store::RejoinRecordInfo, std::string> RejoinRecord() override {
    store::RejoinRecordInfo info;
    info.ID = "0123456789abcdef";
    return {info, "ok"};
  }

 private:
  std::shared_ptr<seen> seen_;
};

// Builds an application whose store factory makes a new Fake on each call. The lambda copies the
// shared pointer, so all those fakes write into the one seen object the test reads.
template <typename Fake>
std::unique_ptr<Application> appOver(std::shared_ptr<seen> s) {
  auto app = New([s] { return std::make_unique<Fake>(s); }, nullptr, "",
                 nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok());
  return *std::move(app);
}

TEST(SyncCommandsTest, PassedThroughUnchanged) {
  auto s = std::make_shared<seen>();
  const auto sync = appOver<syncOnly>(s);
  const store::SyncResult exported = SyncLibrary(*sync, std::nullopt);
  EXPECT_TRUE(s->Called);
  EXPECT_FALSE(s->Request.has_value());  // a plain export
  EXPECT_EQ(exported.Status, store::MutationStatus::kConflict);
  EXPECT_EQ(exported.Pair.Revision, "s1.x");
  store::SyncMerge merge;
  merge.ExpectedRevision = "s1.a";
  merge.Remote = {"R", "", "s1.r"};
  // The same application serves a second call, which gets another fake; s now holds this request
  // in place of the empty one.
  EXPECT_EQ(SyncLibrary(*sync, merge).Status, store::MutationStatus::kConflict);
  EXPECT_EQ(s->Request->ExpectedRevision, "s1.a");
  EXPECT_EQ(s->Request->Remote.Archive, "");

  const auto rejoin = appOver<rejoinOnly>(s);
  store::RejoinRequest request;
  request.Prefer = "device";
  request.Choices["0000000a"] = "library";
  const store::RejoinResult reviewed = RejoinReview(*rejoin, request);
  EXPECT_EQ(reviewed.Status, "invalid_choice");
  EXPECT_EQ(reviewed.Review.Token, "t");
  EXPECT_EQ(s->Rejoin.Choices.at("0000000a"), "library");
  EXPECT_EQ(RejoinJoin(*rejoin, request).Record, "0123456789abcdef");
  EXPECT_EQ(RejoinRestore(*rejoin, "0123456789abcdef", "s1.b").Status, "stale");
  EXPECT_EQ(s->ID, "0123456789abcdef");
  EXPECT_EQ(s->Expected, "s1.b");
  const auto [record, status] = RejoinRecord(*rejoin);
  EXPECT_EQ(status, "ok");
  EXPECT_EQ(record.ID, "0123456789abcdef");
}

TEST(SyncCommandsTest, MissingCapabilityIsUnavailable) {
  auto s = std::make_shared<seen>();
  // The rejoin store lacks sync; the sync store lacks every rejoin step.
  const auto rejoin = appOver<rejoinOnly>(s);
  // The cast to LibrarySyncer fails on this fake, so the pair stays at its default.
  const store::SyncResult none = SyncLibrary(*rejoin, std::nullopt);
  EXPECT_EQ(none.Status, store::MutationStatus::kUnavailable);
  EXPECT_EQ(none.Pair, store::SyncPair{});

  const auto sync = appOver<syncOnly>(s);
  EXPECT_EQ(RejoinReview(*sync, {}).Status, "unavailable");
  EXPECT_EQ(RejoinJoin(*sync, {}).Status, "unavailable");
  EXPECT_EQ(RejoinRestore(*sync, "x", "y").Status, "unavailable");
  const auto [record, status] = RejoinRecord(*sync);
  EXPECT_EQ(status, "unavailable");
  EXPECT_EQ(record.ID, "");
  EXPECT_EQ(s->Rejoin.Prefer, "");
}

}  // namespace
}  // namespace zorvil::application

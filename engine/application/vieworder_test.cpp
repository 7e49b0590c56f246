/*
 * Tests the view-order commands against a store that lacks the capability and against the engine's
 * own handle over a temporary library, and checks the project lookup on a library of its own. The
 * fake fails the test on any ordinary write, so a command cannot quietly fall back to patching
 * tasks. With the real handle, the tests look for the ranks in the file text as well as at the
 * returned status.
 */
#include "application/vieworder.h"

#include <memory>
#include <string>
#include <vector>

#include "application/project_read.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using ::testing::ElementsAre;

// A sound library that cannot be written: every write must come through
// the view-order capability, when there is one.
class readOnlyStore : public Store {
 public:
  // Checked reads answer with this status, so the library passes for a sound one and the missing
  // capability is what the commands refuse over.
  readOnlyStore() { checked_.Status = store::ReadStatus::kOK; }
  const std::string& Org() const override { return path_; }
  const std::string& Archive() const override { return path_; }
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool) const override {
    // A successful read that holds a null snapshot, so this fake suits only code that never looks
    // inside one.
    return nullptr;
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    return checked_;
  }
  store::MutationResult CreateTask(const store::CreateCommand&,
                                   std::string_view) override {
    // Marks the test as failed but lets it run on, so the empty result is still needed.
    ADD_FAILURE() << "wrote";
    return {};
  }
  store::MutationResult PatchTask(std::string_view, std::string_view,
                                  std::string_view, std::string_view,
                                  std::string_view, std::string_view) override {
    ADD_FAILURE() << "wrote";
    return {};
  }
  std::optional<std::string> ExpectedFor(std::string_view,
                                         std::string_view) const override {
    return std::nullopt;
  }
  store::MutationResult Delegate(std::string_view, std::string_view,
                                 std::string_view, std::string_view,
                                 std::string_view) override {
    ADD_FAILURE() << "wrote";
    return {};
  }
  store::MutationResult Claim(std::string_view, std::string_view,
                              std::string_view) override {
    ADD_FAILURE() << "wrote";
    return {};
  }

 private:
  store::CheckedRead checked_;
  std::string path_ = "/nonexistent/tasks.jsonl";
};

// The factory is kept and called again for each command, so whatever it captures must outlive the
// application.
std::unique_ptr<Application> appOver(StoreFactory factory) {
  auto app = New(std::move(factory), nullptr, "", nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok()) << app.status();
  return std::move(*app);
}

TEST(ViewOrderTest, StoreWithoutTheCapabilityWritesNothing) {
  const auto app = appOver([] { return std::make_unique<readOnlyStore>(); });
  const Outcome ordered = OrderView(*app, "next", {"0000000a"}, "", nullptr);
  EXPECT_EQ(ordered.Status, store::MutationStatus::kUnavailable);
  EXPECT_THAT(ordered.Errors,
              ElementsAre("this build cannot order a view \u2014 the store "
                          "does not implement it yet"));
  const Outcome cleared = ClearViewOrder(*app, "next", "", nullptr);
  EXPECT_EQ(cleared.Status, store::MutationStatus::kUnavailable);
  EXPECT_THAT(cleared.Errors,
              ElementsAre("this build cannot clear a view's order \u2014 the "
                          "store does not implement it yet"));
}

TEST(ViewOrderTest, EngineHandleOrdersAndClearsTheLibrary) {
  atomic::testing::TempDir dir;
  const std::string live = dir / "tasks.jsonl";
  atomic::testing::WriteFile(
      live,
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"task\",\"id\":\"0000000a\",\"state\":\"TODO\","
      "\"title\":\"A\"}\n"
      "{\"type\":\"task\",\"id\":\"0000000b\",\"state\":\"TODO\","
      "\"title\":\"B\"}\n");
  // The journal goes in the temporary folder too, not where the test runs.
  store::Options options;
  options.JournalDir = dir / "journal";
  // Captures by reference: dir, live and options are declared above app, so they are destroyed
  // after it.
  const auto app = appOver([&] {
    return std::make_unique<StoreHandle>(
        store::Store(live, dir / "archive.jsonl", options));
  });

  // The reverse of the file's order, so the request is a real reordering. The file starts without
  // ranks, and finding the key afterwards proves the write.
  const Outcome ordered =
      OrderView(*app, "next", {"0000000b", "0000000a"}, "", nullptr);
  ASSERT_EQ(ordered.Status, store::MutationStatus::kOK)
      << ::testing::PrintToString(ordered.Errors);
  EXPECT_NE(atomic::testing::ReadFile(live).find("\"ranks\""),
            std::string::npos);

  // The name is refused by the store's own answer, as OrderView does not check it before passing
  // it on.
  const Outcome bad = OrderView(*app, "Bad View", {"0000000a"}, "", nullptr);
  EXPECT_EQ(bad.Status, store::MutationStatus::kInvalid);

  const Outcome cleared = ClearViewOrder(*app, "next", "", nullptr);
  ASSERT_EQ(cleared.Status, store::MutationStatus::kOK);
  // Looks for the view's own key, which must be gone from every task once the order is cleared.
  EXPECT_EQ(atomic::testing::ReadFile(live).find("\"next\""),
            std::string::npos);
}

TEST(ProjectResultTest, FindsProjectsOnly) {
  atomic::testing::TempDir dir;
  const std::string live = dir / "tasks.jsonl";
  // Only "Roof" sits under the "Projects" section. "Inbox" is a section at the top level, so
  // asking for it as a project must find nothing.
  atomic::testing::WriteFile(
      live,
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"000000f1\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"section\",\"id\":\"000000f2\",\"title\":"
      "\"Projects\"}\n"
      "{\"type\":\"section\",\"id\":\"000000f3\",\"parent\":"
      "\"000000f2\",\"title\":\"Roof\"}\n");
  // Default options will do here, as the test only reads and the factory needs no journal folder
  // of its own.
  const auto app = appOver([&] {
    return std::make_unique<StoreHandle>(
        store::Store(live, dir / "archive.jsonl", store::Options{}));
  });
  const ReadResult<taskquery::ProjectView> roof =
      ProjectResult(*app, nullptr, "000000f3");
  ASSERT_EQ(roof.Status, ReadStatus::kOK);
  EXPECT_EQ(roof.Data->Title, "Roof");
  // The project has no tasks at all, and that counts as stuck.
  EXPECT_TRUE(roof.Data->Stuck);
  EXPECT_FALSE(roof.StoreRevision.empty());
  EXPECT_EQ(ProjectResult(*app, nullptr, "000000f1").Status,
            ReadStatus::kNotFound);
}

}  // namespace
}  // namespace zorvil::application

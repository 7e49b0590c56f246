// An application over a library that is not there, for tests that need an
// application but never read it.
#ifndef ZORVIL_API_TEST_APP_H_
#define ZORVIL_API_TEST_APP_H_

#include <memory>
#include <utility>

#include "application/application.h"
#include "application/store.h"
#include "gtest/gtest.h"
#include "store/store.h"

namespace zorvil::api::testing {

inline std::shared_ptr<const application::Application> FakeApp() {
  auto app = application::New(
      [] {
        return std::make_unique<application::StoreHandle>(store::Store(
            "/nonexistent/tasks.jsonl", "/nonexistent/archive.jsonl", {}));
      },
      nullptr, "", nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok());
  return std::move(*app);
}

// A store handle with none of the optional capabilities, over a library
// that is not there: a command that needs one finds it missing.
class BareStore final : public application::Store {
 public:
  const std::string& Org() const override { return path_; }
  const std::string& Archive() const override { return path_; }
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool) const override {
    return absl::UnavailableError("bare store");
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    return absl::UnavailableError("bare store");
  }
  store::MutationResult CreateTask(const store::CreateCommand&,
                                   std::string_view) override {
    return {};
  }
  store::MutationResult PatchTask(std::string_view, std::string_view,
                                  std::string_view, std::string_view,
                                  std::string_view, std::string_view) override {
    return {};
  }
  std::optional<std::string> ExpectedFor(std::string_view,
                                         std::string_view) const override {
    return std::nullopt;
  }
  store::MutationResult Delegate(std::string_view, std::string_view,
                                 std::string_view, std::string_view,
                                 std::string_view) override {
    return {};
  }
  store::MutationResult Claim(std::string_view, std::string_view,
                              std::string_view) override {
    return {};
  }

 private:
  std::string path_ = "/nonexistent/tasks.jsonl";
};

inline std::shared_ptr<const application::Application> BareApp() {
  auto app = application::New([] { return std::make_unique<BareStore>(); },
                              nullptr, "", nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok());
  return std::move(*app);
}

}  // namespace zorvil::api::testing

#endif  // ZORVIL_API_TEST_APP_H_

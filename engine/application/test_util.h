// Fakes for tests of the command layer.
#ifndef ZORVIL_APPLICATION_TEST_UTIL_H_
#define ZORVIL_APPLICATION_TEST_UTIL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "application/store.h"

namespace zorvil::application::testing {

// A handle with no library behind it, for tests of the capabilities a
// subclass adds: every read fails and the base writes answer an empty
// result.
class NoLibraryStore : public Store {
 public:
  const std::string& Org() const override { return path_; }
  const std::string& Archive() const override { return path_; }
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool) const override {
    return absl::UnavailableError("no library");
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    return absl::UnavailableError("no library");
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

}  // namespace zorvil::application::testing

#endif  // ZORVIL_APPLICATION_TEST_UTIL_H_

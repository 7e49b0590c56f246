// A library in a fresh directory for store tests: the live and archive
// files, a journal directory, and a store over them with a pinned clock.
#ifndef ZORVIL_STORE_TEST_UTIL_H_
#define ZORVIL_STORE_TEST_UTIL_H_

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "absl/status/status.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "atomic/test_util.h"
#include "determinism/ids.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "store/file_texts.h"
#include "store/library_lock.h"
#include "store/outcome_test_util.h"
#include "store/store.h"

namespace zorvil::store::testing {

inline constexpr char kMeta[] = "{\"type\":\"meta\",\"version\":2}\n";
inline constexpr char kInbox[] =
    "{\"type\":\"section\",\"id\":\"00000001\",\"title\":\"Inbox\"}\n";

// A task line under the Inbox section.
inline std::string TaskLine(std::string_view id, std::string_view title,
                            std::string_view extra = "") {
  return "{\"type\":\"task\",\"id\":\"" + std::string(id) +
         "\",\"parent\":\"00000001\",\"title\":\"" + std::string(title) +
         "\",\"state\":\"TODO\"" + std::string(extra) + "}\n";
}

// Section lines: a top-level section, a section under a parent, and a
// project under a parent. `more` is appended inside the object.
inline std::string SectionLine(std::string_view id, std::string_view title,
                               std::string_view more = "") {
  return "{\"type\":\"section\",\"id\":\"" + std::string(id) +
         "\",\"title\":\"" + std::string(title) + "\"" + std::string(more) +
         "}\n";
}
inline std::string ChildLine(std::string_view id, std::string_view parent,
                             std::string_view title,
                             std::string_view more = "") {
  return "{\"type\":\"section\",\"id\":\"" + std::string(id) +
         "\",\"parent\":\"" + std::string(parent) + "\",\"title\":\"" +
         std::string(title) + "\"" + std::string(more) + "}\n";
}
inline std::string ProjectLine(std::string_view id, std::string_view parent,
                               std::string_view title) {
  return "{\"type\":\"section\",\"id\":\"" + std::string(id) +
         "\",\"parent\":\"" + std::string(parent) +
         "\",\"role\":\"project\",\"title\":\"" + std::string(title) + "\"}\n";
}

class Library {
 public:
  Library() {
    options_.JournalDir = dir_ / "journal";
    options_.Now = [] { return absl::FromUnixSeconds(1709647629); };
    options_.Device = "laptop";
  }

  std::string Org() const { return dir_ / "tasks.jsonl"; }
  std::string ArchivePath() const { return dir_ / "archive.jsonl"; }
  const std::string& Dir() const { return dir_.path(); }

  void WriteLive(const std::string& text) const {
    atomic::testing::WriteFile(Org(), text);
  }
  void WriteArchive(const std::string& text) const {
    atomic::testing::WriteFile(ArchivePath(), text);
  }
  std::optional<std::string> Live() const {
    return internal::readOptional(Org());
  }
  std::optional<std::string> Archive() const {
    return internal::readOptional(ArchivePath());
  }
  journal::Snapshot Texts() const { return {Live(), Archive()}; }

  Options& options() { return options_; }
  // Every write stamps `at` (UTC) from the device "dev".
  void PinStamps(absl::CivilSecond at) {
    options_.Now = [t = absl::FromCivil(at, absl::UTCTimeZone())] { return t; };
    options_.Device = "dev";
  }
  // New ids count up from 00000000, as ZORVIL_PIN_IDS=seq has them.
  void PinIDs() {
    std::shared_ptr<determinism::IDSequence> ids =
        *determinism::NewIDSequence("seq", 8, "ZORVIL_PIN_IDS");
    options_.IDSource = [ids] { return ids->Call(); };
  }
  Store store() const { return Store(Org(), ArchivePath(), options_); }

 private:
  atomic::testing::TempDir dir_;
  Options options_;
};

// Runs `body` with the library lock of the store held exclusively, as the
// store's writes run theirs, and answers what it answers.
template <typename Body>
auto UnderExclusiveLock(const Store& store, Body body) {
  std::optional<std::invoke_result_t<Body&, const internal::ExclusiveLockHeld&>>
      result;
  const absl::Status locked = internal::withFileLock<LockKind::kExclusive>(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        result.emplace(body(lock));
        return absl::OkStatus();
      });
  if (!result) {
    ADD_FAILURE() << "library lock: " << locked;
    std::abort();
  }
  return *std::move(result);
}

}  // namespace zorvil::store::testing

#endif  // ZORVIL_STORE_TEST_UTIL_H_

#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/defaults.h"
#include "engine/location.h"
#include "smartlists/smart_list.h"

namespace orvanta::smartlists {

// The smart lists of one library: a JSON array in sidebar order in
// `appDataDir/Smart Lists/<namespace>.json`, shared by every process of the
// app. Each change is one transaction under the lock file `<namespace>.lock`
// beside it, tried once: read, change, write the whole array back. Reads
// take no lock. Failures are engine::BackendError(message, 0), except that
// making the folder and writing the file pass core::PlatformError on. The
// store keeps nothing in memory; every call blocks on the file system; any
// thread.
class SmartListStore {
 public:
  // Touches no file; HOME and XDG_DATA_HOME come from the location's
  // environment.
  explicit SmartListStore(const engine::LibraryLocation& location);

  [[nodiscard]] const QString& file() const { return file_; }
  [[nodiscard]] const QString& lockFile() const { return lock_; }

  // The stored lists; none without a file. A file that does not read or
  // decode is "Orvanta couldn’t read the Smart Lists for this library."; a
  // repeated id, an id that is no UUID, a blank name or an unknown sort is
  // "Invalid Smart Lists.".
  [[nodiscard]] std::vector<SmartList> load() const;

  // The stored list with `id`, else "Smart List not found.".
  [[nodiscard]] SmartList list(const std::string& id) const;

  // Stores `value` and answers the new array: appended without a baseline,
  // else in place of the stored list equal to `baseline`. Another list with
  // the same name ignoring case is "You already have a Smart List with that
  // name."; a baseline no stored list equals, ids that differ, or a new id
  // that is taken or no UUID is "This Smart List changed elsewhere. Reopen
  // it to review the changes.". Neither normalises nor validates `value`.
  std::vector<SmartList> save(const SmartList& value,
                              const std::optional<SmartList>& baseline) const;

  // Removes the stored list equal to `list` and answers the new array;
  // none equal is the changed-elsewhere refusal.
  std::vector<SmartList> remove(const SmartList& list) const;

 private:
  template <typename Change>
  std::vector<SmartList> transaction(Change&& change) const;

  QString folder_;
  QString file_;
  QString lock_;
};

// Whether `text` is a UUID: hex digits of either case in groups of 8, 4, 4,
// 4 and 12 joined by "-".
[[nodiscard]] bool isUuidText(std::string_view text);

// Unsaved edits of one list: the version the editor started from and the
// list as edited. Kept as JSON bytes in the user defaults under
// "Orvanta.smartList.v1." + namespace + "." + the list's id (or "new").
struct SmartListDraft {
  SmartList baseline;
  SmartList value;

  [[nodiscard]] static SmartListDraft fromJson(const nlohmann::json& json);
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  // The stored draft; none when there is none or it does not decode.
  [[nodiscard]] static std::optional<SmartListDraft> load(
      const QString& libraryNamespace, const std::optional<std::string>& id,
      const core::Defaults& defaults);
  // Stores `draft`, or removes the entry without one.
  static void store(const std::optional<SmartListDraft>& draft,
                    const QString& libraryNamespace,
                    const std::optional<std::string>& id,
                    core::Defaults& defaults);

  friend bool operator==(const SmartListDraft&,
                         const SmartListDraft&) = default;
};

}  // namespace orvanta::smartlists

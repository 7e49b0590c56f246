// One import planned against the library: its entries, the user's
// selection, the fills of containers earlier imports left, the index of the
// library files, the import-stamp lines, and the build of the new live file.
#ifndef ZORVIL_IMPORTER_PLAN_H_
#define ZORVIL_IMPORTER_PLAN_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "importer/importer.h"
#include "importer/internal.h"
#include "importer/proposal.h"
#include "jsonout/writer.h"
#include "record/record.h"

namespace zorvil::importer {

using internal::node;

// A task that an earlier import brought in, found by its source key.
struct sourceMatch {
  std::string ID;
  std::string File;  // "live" or "archive"
  bool Container = false;
};

// The library files as imports see them. Holds pointers into the records
// it was made from, which must outlive it. The hosting test and the task
// depths are remembered per index: each may follow 1,000 records.
class library {
 public:
  absl::flat_hash_map<std::string, const record::Record*> ByID;
  // Parent text to (title key to id).
  absl::flat_hash_map<std::string,
                      absl::flat_hash_map<std::string, std::string>>
      Children;
  absl::flat_hash_map<std::string, sourceMatch> Sources;
  absl::flat_hash_map<std::string, std::string> Namespace;

  // Whether new items may be placed under that live item.
  [[nodiscard]] bool hosts(std::string_view id) const;
  // The tasks on the chain from that record up through its parents.
  [[nodiscard]] int taskDepth(std::string_view id) const;

 private:
  // The chain from a record up: its records, tasks among them, and where
  // the first record that cannot host stands (1 = the record itself; 0
  // none). Only chains that end are remembered.
  struct chain {
    int Length = 0;
    int Tasks = 0;
    int Bad = 0;
  };
  const chain* chainOf(const std::string& id) const;
  mutable absl::flat_hash_map<std::string, chain> chains_;
};

[[nodiscard]] library indexLibrary(const std::vector<record::Record>& live,
                                   const std::vector<record::Record>& archive);

// The title key: kind word, a zero byte, the normal title.
[[nodiscard]] std::string titleKey(bool section, std::string_view title);
// The same from a title already made normal, written over `out`.
void normalTitleKey(bool section, std::string_view normal, std::string& out);

// ---- Import-stamp lines ----

// "YYYY-MM-DD".
[[nodiscard]] std::string stampDay(const temporal::Date& day);
[[nodiscard]] std::string importStamp(std::string_view day,
                                      std::string_view format,
                                      std::string_view sourceKey);
[[nodiscard]] std::string taskContainerStamp(std::string_view day,
                                             std::string_view format,
                                             std::string_view sourceKey);
[[nodiscard]] std::string projectContainerStamp(std::string_view day,
                                                std::string_view format);
// An import stamp line read back.
struct stamp {
  std::string Format;
  std::string SourceKey;
  bool Container = false;
};
[[nodiscard]] std::optional<stamp> readStamp(std::string_view line);
// The format name of a stamp prefix: the line begins like an import stamp
// up to the parenthesis after the source key.
[[nodiscard]] std::optional<std::string> stampPrefix(std::string_view line);
// The body up to its first line feed.
[[nodiscard]] std::string firstNotesLine(const record::Record& r);
// The format name of a section brought along as a container; "" otherwise.
[[nodiscard]] std::string projectContainer(const record::Record& r);

// SHA-256 of the texts joined by zero bytes; its first 8 bytes in hex.
[[nodiscard]] std::string hashKey(const std::vector<std::string>& texts);
// The same of texts already joined.
[[nodiscard]] std::string hashJoined(std::string_view joined);
[[nodiscard]] bool closedRecord(const record::Record& r);
// A finished task with a native id that an earlier import of the same
// format brought in under another id is no duplicate by title.
[[nodiscard]] bool distinctOccurrence(const node& item, std::string_view format,
                                      const record::Record& r);
// Sets key to the date and, with a time, key_time to its time object.
void writeWhen(record::Record& r, std::string_view key,
               const std::optional<When>& value);

// ---- Plan records ----

// One planned fill of a library item.
struct fill {
  std::string ID;
  record::Record Row;
  std::vector<std::string> Sets;
  std::vector<std::string> Kept;
  std::vector<Loss> Losses;

  void set(std::string_view name);
  void keep(std::string_view name, std::string_view value,
            std::string_view reason);
};

inline constexpr int kNone = -1;

// One item of the file.
struct entry {
  const node* Node = nullptr;
  std::string Ref;
  int Parent = kNone;  // index of the parent's entry
  int Index = 0;
  std::string Host;
  int Twin = kNone;  // index of the earlier entry this one repeats
  bool Duplicate = false;
  Boxed<importer::fill> Fill;  // few entries fill anything
  std::string SourceKey;
  int Depth = 0;
};

// The user's choice; "" takes the default.
struct Selection {
  std::optional<std::vector<std::string>> Refs;
  std::string Duplicates;  // "skip" or "keep"
  std::string Completed;   // "include" or "exclude"
  std::string Ancestors;   // "carry" or "flat"
};

// ---- What a build reports ----

struct Created {
  std::string Ref;
  std::string ID;
  std::string Kind;  // "project" or "task"
  std::string ParentRef;
  bool Carried = false;
  std::string CarriedFor;
  bool Detached = false;
  std::string ParentID;

  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const Created&, const Created&) = default;
};

struct Filled {
  std::string Ref;
  std::string ID;
  std::string Kind;
  std::vector<std::string> Sets;
  std::vector<std::string> Kept;

  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const Filled&, const Filled&) = default;
};

struct Skipped {
  std::string Ref;
  std::string Reason;

  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const Skipped&, const Skipped&) = default;
};

struct CreatedHeading {
  std::string ID;
  std::string Title;  // "Inbox" or "Projects"

  void JSON(jsonout::Writer& w) const;
  friend bool operator==(const CreatedHeading&,
                         const CreatedHeading&) = default;
};

struct Build {
  std::vector<record::Record> Records;
  std::vector<importer::Created> Created;
  std::vector<importer::Filled> Filled;
  std::vector<importer::Skipped> Skipped;
  std::vector<CreatedHeading> Headings;
};

// A fresh id on every call; a failure ends the build with it.
using IDSource = std::function<absl::StatusOr<std::string>()>;

struct Plan {
  bool RootAllowed = false;
  importer::Proposal Proposal;
  std::vector<entry> Entries;
  Environment Env;
  std::string Format;
  std::string Tasks;
  std::string Projects;
  bool Inbox = false;
  // The read document the entries point into.
  std::shared_ptr<const internal::document> Doc;

  // Fills a fresh proposal item with the entry's, without its verdict, fill
  // and outcome; kind is "project" or "task".
  void view(const entry& e, std::string_view kind, Item& out) const;

  // The item's close date: the source's, else the import day.
  [[nodiscard]] std::string closed(const node& item) const;

  [[nodiscard]] importer::fill fillTask(const entry& e,
                                        const record::Record& task) const;
  [[nodiscard]] importer::fill fillProject(const entry& e,
                                           const record::Record& section) const;

  // The new live file from the live records read under the lock. Writes
  // nothing; the records given are not changed.
  [[nodiscard]] absl::StatusOr<std::variant<importer::Build, Refusal>> Build(
      const std::vector<record::Record>& live, const IDSource& newID,
      const Selection& selection) const;
  // The same decisions and reports without the records, for the trial
  // build of planning, which shows only what would happen.
  [[nodiscard]] absl::StatusOr<std::variant<importer::Build, Refusal>> Reports(
      const std::vector<record::Record>& live, const IDSource& newID,
      const Selection& selection) const;

  // The record of an item with all its fields.
  [[nodiscard]] record::Record record(const entry& e, std::string_view id,
                                      std::string_view parentID) const;
  // The record of a carried entry: its title only.
  [[nodiscard]] record::Record container(const entry& e, std::string_view id,
                                         std::string_view parentID) const;

 private:
  [[nodiscard]] absl::StatusOr<std::variant<importer::Build, Refusal>> build(
      const std::vector<record::Record>& live, const IDSource& newID,
      const Selection& selection, bool records) const;
};

namespace internal {
// The item's tags, with "defer" after them for a someday item.
std::vector<std::string> itemTags(const node& item);
// Formal links as the library stores them.
std::string linksRaw(const std::vector<links::FormalLink>& links);
}  // namespace internal

}  // namespace zorvil::importer

#endif  // ZORVIL_IMPORTER_PLAN_H_

// Planning the move of closed work into the archive file: which subtrees
// leave the live file, the marks their roots get, and how a later run tells
// that an earlier one already copied them into the archive. The comparison
// form of a record here is shared with the merge code.
#ifndef ZORVIL_STORE_ARCHIVE_PLAN_H_
#define ZORVIL_STORE_ARCHIVE_PLAN_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "store/archive.h"
#include "store/store.h"

namespace zorvil::store::internal {

class KnownText;

struct ArchivePlan {
  std::vector<record::Record> Keep;
  std::vector<record::Record> Move;
  ArchivePreview Preview;  // without Unavailable and StoreRevision
};
ArchivePlan archivePlanFor(const std::vector<record::Record>& records,
                           std::string_view date);

enum class RetryState { kNoneArchived, kAllArchived, kConflict };
struct RetryAnswer {
  RetryState State = RetryState::kNoneArchived;
  std::vector<std::string> ConflictIDs;  // once each, in order
};
RetryAnswer archiveRetryState(const std::vector<record::Record>& archive,
                              const std::vector<record::Record>& move);
// Whether `copy`, found in the archive, counts as the record being moved.
bool archiveRetryRecord(const record::Record& record,
                        const record::Record& copy);

// A record's fields by key (first occurrence wins) as comparison texts.
struct ComparableFields {
  std::map<std::string, std::string> Fields;
  bool Comparable = false;
};
ComparableFields comparableFields(const record::Record& record);
// The comparison text of one member's value; none when it cannot be made.
std::optional<std::string> comparableValue(std::string_view key,
                                           std::string_view raw);

// Marks the root of a tree leaving for the archive: `archived_parent`,
// `archived`, and no `parent`.
void detachForArchive(record::Record& root, std::string_view date);

// Copies of the records of a file's text as the store parsed it (lines
// that do not parse left out); none for an absent or empty file.
std::vector<record::Record> knownRecords(const Store& store,
                                         const journal::FileText& text);
// The ids, in order, that the archive file now on disk does not hold.
// `written`, when given, is the text just written there: a file that holds
// it is not read again.
std::vector<std::string> missingFromArchive(
    const Store& store, const std::vector<std::string>& ids,
    const std::shared_ptr<KnownText>& written = nullptr);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_ARCHIVE_PLAN_H_

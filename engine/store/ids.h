// New record ids, the store's clock and the undo-journal handle of the
// library.
#ifndef ZORVIL_STORE_IDS_H_
#define ZORVIL_STORE_IDS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/store.h"

namespace zorvil::store::internal {

class KnownText;

// The store's clock: the pinned one when set, else the system clock.
absl::Time storeNow(const Store& store);
// One candidate id; fails only when the secure random source does.
absl::StatusOr<std::string> mintID(const Store& store);
// A new id not among `taken`.
absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<std::string>& taken);
// A new id for which `taken` says no, asking at most `taken_count` + 1,024
// candidates: a pinned source that keeps answering taken ids fails instead
// of asking for ever.
absl::StatusOr<std::string> genID(
    const Store& store, absl::FunctionRef<bool(std::string_view)> taken,
    size_t taken_count);
// The archive's records, whose ids a new one must not take; none for a
// missing or unreadable archive. They are parsed for the call: archivedText
// and its ids cost less.
std::shared_ptr<const std::vector<record::Record>> archivedIDs(
    const Store& store);
// The archive as the store knows it, whose ids are kept between calls; null
// for a missing or unreadable archive.
std::shared_ptr<KnownText> archivedText(const Store& store);
// A new id that no record of the live records or of the archive has; every
// new record's id is minted so.
absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<record::Record>& live,
                                  const std::vector<record::Record>& archived);
absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<record::Record>& live,
                                  const std::shared_ptr<KnownText>& archived);
// The same where `live_text`, when not null, is the store's entry of the
// text `live` was read from, whose ids are kept between writes.
absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<record::Record>& live,
                                  const std::shared_ptr<KnownText>& live_text,
                                  const std::shared_ptr<KnownText>& archived);
// A fresh undo-journal handle for this library.
journal::Journal journal(const Store& store);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_IDS_H_

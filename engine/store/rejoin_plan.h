// The pieces of a rejoin plan that look at single records: which fields of
// a task differ between the two libraries, their stored values, the starter
// headings, the order of issues and the token binding a review to a join.
#ifndef ZORVIL_STORE_REJOIN_PLAN_H_
#define ZORVIL_STORE_REJOIN_PLAN_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outline/outline.h"
#include "record/record.h"
#include "store/rejoin_combine.h"
#include "store/rejoin_review.h"

namespace zorvil::store::internal {

// SHA-256 over both revisions and every resolved side in id order, as 64
// lower-case hex digits: it changes when either library or any side does.
[[nodiscard]] std::string rejoinToken(
    std::string_view localRevision, std::string_view libraryRevision,
    const std::map<std::string, std::string>& chosen);

// The id's title, update time, source and the project (else the nearest
// titled section) above it; `kinds` are those of the side's live records.
[[nodiscard]] RejoinVersion rejoinVersion(const outline::KindMap& kinds,
                                          const rejoinIndex& index,
                                          const std::string& id);

// Stable, by id then reason, both in byte order.
void sortIssues(std::vector<RejoinIssue>& issues);

// The only change of place between the versions is the archiving itself:
// the archived version's `archived_parent` ("root" counting as empty) is
// the live version's `parent`.
[[nodiscard]] bool archivedParentMatches(const record::Record& library,
                                         const record::Record& device);

// The names of the fields in which the versions differ, sorted, led by
// "source" when the task moved between live and archive; none when either
// record cannot be compared.
[[nodiscard]] std::optional<std::vector<std::string>> rejoinFields(
    const record::Record& library, const record::Record& device,
    std::string_view librarySource, std::string_view deviceSource);

// Each field's stored JSON on both sides, "null" where a record lacks it.
[[nodiscard]] std::map<std::string, RejoinFieldValues> rejoinDetail(
    const record::Record& library, const record::Record& device,
    std::string_view librarySource, std::string_view deviceSource,
    const std::vector<std::string>& fields);

// The ids of the top-level "Inbox" and "Projects" headings of the live
// records of each pair, once each, in the order met.
[[nodiscard]] std::vector<std::string> starterHeadingIDs(
    const std::vector<std::pair<const RejoinRecords*, const RejoinRecords*>>&
        pairs);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_REJOIN_PLAN_H_

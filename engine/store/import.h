// The store side of an import: the preview that plans a file against the
// library and answers with its proposal, and the apply that plans it again
// under the exclusive lock and commits the built records as one undo step.
#ifndef ZORVIL_STORE_IMPORT_H_
#define ZORVIL_STORE_IMPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "importer/importer.h"
#include "importer/plan.h"
#include "importer/proposal.h"
#include "store/store.h"
#include "temporal/date.h"

namespace zorvil::store {

struct ImportRequest {
  std::string Source;  // the import file as received
  importer::Options Options;
  temporal::Date Today;
  std::string Timezone;
  bool Apply = false;
  std::string Token;  // an apply's proposal token
  importer::Selection Selection;
};

struct [[nodiscard]] ImportResult : MutationResult {
  std::optional<importer::Refusal> Refusal;
  std::optional<importer::Proposal> Proposal;
  std::vector<importer::Created> Created;
  std::vector<importer::Filled> Filled;
  std::vector<importer::Skipped> Skipped;
  std::vector<importer::CreatedHeading> Headings;
};

// Every outcome is told by the result's Status.
ImportResult Import(const Store& store, const ImportRequest& request);

// "1 task", "0 tasks", "2 tasks".
[[nodiscard]] std::string plural(int64_t count, std::string_view word);
// The name a format has in history labels.
[[nodiscard]] std::string DisplayName(std::string_view format);

namespace internal {
using ImportReader =
    std::function<std::variant<importer::Source, importer::Refusal>(
        std::string_view, const importer::Environment&,
        const importer::Options&)>;
// What every import reads its file with; tests put their own in.
extern ImportReader importRead;
// The history label of an applied import.
std::string importLabel(const importer::Build& built, std::string_view format);
}  // namespace internal

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_IMPORT_H_

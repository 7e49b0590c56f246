// Follow-up flows, weather holds and imports: requests the store takes
// almost as they are, dated by the layer's own clock and zone, never a
// request's; and the document an applied import answers with.
#ifndef ZORVIL_APPLICATION_FOLLOWUPS_H_
#define ZORVIL_APPLICATION_FOLLOWUPS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "application/application.h"
#include "application/outcome.h"
#include "importer/plan.h"
#include "importer/proposal.h"
#include "jsonout/writer.h"
#include "store/import.h"

namespace zorvil::application {

// `operation` is "set" (with the flow's JSON text), "clear" or
// "weather-ready".
[[nodiscard]] Outcome ChangeFollowups(const Application& app,
                                      std::string_view task_id,
                                      std::string_view expected_revision,
                                      std::string_view operation,
                                      std::string_view flow);

// Previews or applies; the request's Today and Timezone are set here.
[[nodiscard]] store::ImportResult Import(const Application& app,
                                         store::ImportRequest request);

struct ImportCounts {
  int64_t Carried = 0;
  int64_t Created = 0;
  int64_t CreatedProjects = 0;
  int64_t CreatedTasks = 0;
  int64_t Detached = 0;
  int64_t Filled = 0;
  int64_t Skipped = 0;
};

// What the client receives of an applied import; written with its keys in
// byte order.
struct ImportAppliedDocument {
  ImportCounts Counts;
  std::vector<importer::Created> Created;
  std::vector<importer::CreatedHeading> CreatedHeadings;
  std::vector<std::string> CreatedIDs;  // in the order of Created
  std::vector<importer::Filled> Filled;
  std::string Format;
  importer::SelectionView Selection;
  std::vector<importer::Skipped> Skipped;

  void JSON(jsonout::Writer& w) const;
};

[[nodiscard]] ImportAppliedDocument ImportApplied(
    const store::ImportResult& result);

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_FOLLOWUPS_H_

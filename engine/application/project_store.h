// The store capabilities behind the project and area commands. A handle
// that offers the area or section writes offers the project writes too,
// so both extend the project writer.
#ifndef ZORVIL_APPLICATION_PROJECT_STORE_H_
#define ZORVIL_APPLICATION_PROJECT_STORE_H_

#include <string_view>

#include "absl/functional/function_ref.h"
#include "store/lifecycle.h"
#include "store/restore.h"
#include "store/store.h"

namespace zorvil::application {

// Its failed writes report through WriteReports.
class ProjectWriter {
 public:
  virtual ~ProjectWriter() = default;
  virtual store::MutationResult CreateProjectAt(std::string_view title,
                                                std::string_view expected) = 0;
  virtual store::MutationResult RenameSectionResult(
      std::string_view id, std::string_view title,
      std::string_view expected) = 0;
  virtual store::CloseProjectResult CompleteProjectAt(
      std::string_view id, std::string_view today,
      std::string_view expected) = 0;
  virtual store::CloseProjectResult DropProjectAt(
      std::string_view id, std::string_view today,
      std::string_view expected) = 0;
  virtual store::ReopenProjectResult ReopenProjectAt(
      std::string_view id, std::string_view expected) = 0;
  virtual store::MutationResult ArchiveProjectResult(
      std::string_view id, std::string_view today,
      std::string_view expected) = 0;
};

class AreaProjectWriter : public virtual ProjectWriter {
 public:
  virtual store::MutationResult CreateProjectInAreaAt(
      std::string_view title, std::string_view area_id,
      std::string_view expected) = 0;
  // An empty area id places the project under the Projects heading.
  virtual store::MutationResult PlaceProjectAt(std::string_view id,
                                               std::string_view area_id,
                                               std::string_view expected) = 0;
  virtual store::MutationResult PlaceAllInAreaAt(std::string_view area_id,
                                                 std::string_view expected) = 0;
};

class SectionOrganizer : public virtual ProjectWriter {
 public:
  // `built_in_list` tells the titles an area may not take.
  virtual store::MutationResult CreateAreaAt(
      std::string_view title, std::string_view expected,
      absl::FunctionRef<bool(std::string_view)> built_in_list) = 0;
  virtual store::MutationResult MoveSectionAt(std::string_view id,
                                              std::string_view target_id,
                                              bool after,
                                              std::string_view expected) = 0;
  virtual store::MutationResult RemoveEmptySectionAt(
      std::string_view id, std::string_view expected) = 0;
};

class ArchiveRestorer {
 public:
  virtual ~ArchiveRestorer() = default;
  // A preview plans without writing.
  virtual store::RestoreResult RestoreArchived(
      const store::RestoreRequest& request) = 0;
};

class ChecklistMigrator {
 public:
  virtual ~ChecklistMigrator() = default;
  virtual store::MutationResult MigrateChecklists() = 0;
  virtual store::MutationResult MigrateCancelledChecklistItems() = 0;
};

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_PROJECT_STORE_H_

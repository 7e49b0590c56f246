/*
 * Derives the identifying string of a sheet and constructs confirmations. presentationID() visits
 * the variant with one lambda for each sheet type and no catch-all, so a sheet type added to
 * Presentation does not compile until it gets a case here. Sheets without varying content give a
 * fixed word; the others add an id to a prefix.
 */
#include "workspace/presentation.h"

#include <algorithm>
#include <utility>

namespace orvanta::workspace {
namespace {

// Inherits the call operators of several lambdas, so that one object can be the visitor and
// overload resolution picks the lambda by the sheet's type.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces, whose types cannot be
// written out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

std::string idOr(const std::optional<engine::Item>& task) {
  return task.has_value() ? task->id : "new";
}

}  // namespace

std::string presentationID(const Presentation& presentation) {
  return std::visit(
      Overloaded{
          [](const sheet::Editor& s) { return "edit-" + idOr(s.task); },
          [](const sheet::Capture&) { return std::string("quick"); },
          [](const sheet::Project& s) {
            return "project-" +
                   (s.project.has_value() ? s.project->id : std::string("new"));
          },
          [](const sheet::ProjectInArea& s) {
            return "project-new-in-" + s.areaId;
          },
          [](const sheet::Delegate& s) { return "delegate-" + s.task.id; },
          [](const sheet::ApproveDelegate& s) {
            // Sorts a copy, as the visited sheet is const. The order of the proposals therefore
            // does not matter: "b", "a" and "a", "b" both give "approve-delegate-a,b". Duplicates
            // are kept, and an empty list leaves the bare prefix.
            std::vector<std::string> ids = s.ids;
            std::stable_sort(ids.begin(), ids.end());
            std::string id = "approve-delegate-";
            for (std::size_t i = 0; i < ids.size(); ++i) {
              if (i > 0) id += ',';
              id += ids[i];
            }
            return id;
          },
          [](const sheet::Restore& s) { return "restore-" + s.id; },
          [](const sheet::Sequence& s) { return "sequence-" + idOr(s.task); },
          [](const sheet::Flow& s) { return "flow-" + s.task.id; },
          [](const sheet::SmartList& s) {
            return "smart-" +
                   (s.list.has_value() ? s.list->id : std::string("new"));
          },
          [](const sheet::Area&) { return std::string("area-new"); },
          [](const sheet::Archive&) { return std::string("archive"); },
          [](const sheet::Find&) { return std::string("find"); },
          [](const sheet::Shortcuts&) { return std::string("shortcuts"); },
          [](const sheet::Weather&) { return std::string("weather"); },
          [](const sheet::Postcard&) { return std::string("postcard"); },
          [](const sheet::ImportTasks&) { return std::string("import"); },
      },
      presentation);
}

// Two confirmations with the same texts still differ by id, while a copy of one keeps its id. In
// the initializers the name in parentheses is the parameter, not the member.
Confirmation::Confirmation(std::string title, std::string detail,
                           std::string button, bool destructive,
                           std::function<void()> action)
    : id(QUuid::createUuid()),
      title(std::move(title)),
      detail(std::move(detail)),
      button(std::move(button)),
      destructive(destructive),
      action(std::move(action)) {}

}  // namespace orvanta::workspace

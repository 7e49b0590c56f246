// Where new and dropped tasks go, and which list the window shows.
#include <QString>
#include <string>
#include <string_view>

#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

constexpr std::string_view kFolderPrefix = "folder:";
constexpr std::string_view kSmartPrefix = "smart:";

QString text(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The folder the route names, or null.
const engine::Folder* routeFolder(const engine::LibrarySnapshot& library,
                                  std::string_view route) {
  if (!route.starts_with(kFolderPrefix)) return nullptr;
  return library.folder(route.substr(kFolderPrefix.size()));
}

}  // namespace

Destination Workspace::currentDestination() const {
  const std::string_view route = route_;
  if (route.starts_with(kSmartPrefix)) {
    const std::string_view id = route.substr(kSmartPrefix.size());
    for (const smartlists::SmartList& list : smartLists_) {
      if (list.id == id) {
        return Destination{
            text(route), text(list.name),
            QStringLiteral("line.3.horizontal.decrease.circle.fill"),
            Tint::teal};
      }
    }
  }
  if (const engine::Folder* folder = routeFolder(library_, route)) {
    return Destination{text(route), text(folder->title),
                       folder->kind == "area"
                           ? QStringLiteral("square.stack.3d.up.fill")
                           : QStringLiteral("folder.fill"),
                       Tint::blue};
  }
  if (std::optional<Destination> place = Destination::forRoute(text(route))) {
    return *std::move(place);
  }
  return Destination::primary()[1];
}

}  // namespace orvanta::workspace

/*
 * Turns a typed query into one flat list of hits, lists first and tasks after them, and acts on
 * the hit that Return picks. The hits are not kept: press() calls hits() again for Return and
 * Down, so index_ is only a position in a list that may have changed since the last key. Each
 * query is written to the workspace's defaults as it is set, and choose() removes it again, so a
 * query left without a choice comes back in the next model.
 */
#include "workspace/quick_find.h"

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "list/search.h"
#include "workspace/places.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {

QuickFindModel::QuickFindModel(Workspace& workspace,
                               std::function<void()> dismiss)
    : workspace_(workspace), dismiss_(std::move(dismiss)) {
  const auto stored = workspace_.defaults().textValue(storedKey());
  if (stored && !stored->isEmpty()) setQuery(stored->toStdString());
}

QString QuickFindModel::storedKey() const {
  return workspace_.location().libraryNamespace + QStringLiteral(".find");
}

void QuickFindModel::store() {
  workspace_.defaults().setText(storedKey(), QString::fromStdString(query_));
}

void QuickFindModel::setQuery(std::string query) {
  query_ = std::move(query);
  index_ = 0;
  store();
}

std::vector<QuickFindModel::Hit> QuickFindModel::hits() const {
  std::vector<Hit> out;
  const bool all = query_.empty();
  const auto keep = [&](std::string id, const std::string& title,
                        const QString& icon) {
    // A list hit's id is already its route, prefix included, because choose() hands it to setRoute
    // unchanged.
    if (all || core::localizedContains(title, query_)) {
      out.push_back({std::move(id), title, icon, nullptr});
    }
  };
  for (const Destination& place : Destination::all()) {
    keep(place.id.toStdString(), place.name.toStdString(), place.icon);
  }
  const QString smartIcon =
      QStringLiteral("line.3.horizontal.decrease.circle.fill");
  for (const auto& smart : workspace_.smartLists()) {
    keep("smart:" + smart.id, smart.name, smartIcon);
  }
  const QString folderIcon = QStringLiteral("folder");
  const auto& library = workspace_.library();
  for (const auto& project : library.projects()) {
    keep("folder:" + project.id, project.title, folderIcon);
  }
  for (const engine::Item* item :
       list::searchItems(library.items(), query_, kTaskLimit)) {
    const bool closed = item->state == "DONE" || item->state == "CANCELLED";
    out.push_back(
        {item->id, item->title,
         closed ? QStringLiteral("checkmark.circle") : QStringLiteral("circle"),
         item});
  }
  return out;
}

bool QuickFindModel::press(Key key) {
  switch (key) {
    case Key::kReturn: {
      const auto found = hits();
      if (index_ >= 0 && index_ < static_cast<int>(found.size())) {
        choose(found[static_cast<std::size_t>(index_)]);
      }
      return true;
    }
    case Key::kDown: {
      const int count = static_cast<int>(hits().size());
      // With 3 hits, index 2 stays at 2. With none, min(1, -1) gives -1 and the outer max brings
      // it back to 0. If the hits shrank to 2 while the index was 5, Down lands on 1.
      index_ = std::max(0, std::min(index_ + 1, count - 1));
      return true;
    }
    case Key::kUp:
      index_ = std::max(index_ - 1, 0);
      return true;
  }
  return false;
}

void QuickFindModel::choose(const Hit& hit) {
  if (hit.item == nullptr) {
    workspace_.setRoute(hit.id);
  } else {
    workspace_.reveal(*hit.item);
  }
  // Removes the key directly instead of calling setQuery(""), which would store an empty text and
  // reset the highlight.
  workspace_.defaults().remove(storedKey());
  if (dismiss_) dismiss_();
}

}  // namespace orvanta::workspace

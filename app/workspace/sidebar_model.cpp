/*
 * Feeds a Qt tree view with a workspace's places, areas, projects, smart lists and review lists.
 * rebuild() takes the library, builds a project tree from it and puts the rows in one flat vector,
 * rows_, where parents and children refer to each other by position; a QModelIndex carries that
 * position as its internal id. A change of the library, the smart lists or the badge setting
 * rebuilds everything inside a model reset, so positions and project pointers hold only until
 * then. Whether a section is shown is not part of the rows: it is kept in the workspace's
 * defaults, and reveal() turns on the section of the current route.
 */
#include "workspace/sidebar_model.h"

#include <algorithm>
#include <utility>

#include "core/defaults.h"
#include "list/row_groups.h"
#include "workspace/places.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

constexpr std::string_view kFolderPrefix = "folder:";
const QString kBadgesKey = QStringLiteral("showBadges");

QString text(const std::string& value) { return QString::fromStdString(value); }

bool isClosed(const engine::Item& item) {
  return item.state == "DONE" || item.state == "CANCELLED";
}

}  // namespace

// One line of the tree. `parent` and `children` are positions in rows_, while `position` is the
// row number Qt sees under that parent; a parent of -1 means the top level. `section` has a
// meaning only for kSection rows.
struct SidebarModel::Row {
  Kind kind = Kind::kPlace;
  QString title;
  QString route;
  QString symbol;
  QString tip;  // the help text of a smart list's row
  int tint = static_cast<int>(Tint::blue);
  // Unset shows no badge, which is not the same as 0: a place may carry 0, an area without open
  // tasks stays unset.
  std::optional<std::int64_t> badge;
  double progress = 0;
  bool nested = false;
  Section section = Section::kAreas;
  const engine::Project* project = nullptr;
  int parent = -1;
  int position = 0;  // among its parent's rows
  std::vector<int> children;
};

SidebarModel::SidebarModel(Workspace& workspace, QObject* parent)
    : QAbstractItemModel(parent), workspace_(workspace) {
  // Fills the rows without a reset, since no view can be attached during construction.
  rebuild();
  const auto refill = [this] {
    beginResetModel();
    rebuild();
    endResetModel();
  };
  connect(&workspace_, &Workspace::libraryChanged, this, [this, refill] {
    refill();
    // A route restored before the first read finds its project only now.
    if (!readOnce_) {
      // Only the first read reveals the route; later reads must not reopen a section that was
      // hidden in the meantime.
      readOnce_ = true;
      reveal();
    }
  });
  connect(&workspace_, &Workspace::smartListsChanged, this, refill);
  connect(&workspace_, &Workspace::routeChanged, this, &SidebarModel::reveal);
  connect(&workspace_.defaults(), &core::Defaults::changed, this,
          [this, refill](const QString& key) {
            // Badge counts are stored in the rows, so this setting needs a full rebuild. A section
            // key changes no row and is only passed on as a signal.
            if (key == kBadgesKey) {
              refill();
              return;
            }
            for (Section section : {Section::kAreas, Section::kProjects,
                                    Section::kSmartLists, Section::kReview}) {
              if (key == sectionKey(section)) {
                emit sectionShownChanged(section, sectionShown(section));
              }
            }
          });
  reveal();
}

SidebarModel::~SidebarModel() = default;

QString SidebarModel::sectionKey(Section section) {
  switch (section) {
    case Section::kAreas:
      return QStringLiteral("showAreas");
    case Section::kProjects:
      return QStringLiteral("showProjects");
    case Section::kSmartLists:
      return QStringLiteral("showSmartLists");
    case Section::kReview:
      break;
  }
  return QStringLiteral("showReview");
}

bool SidebarModel::sectionShown(Section section) const {
  // A section never switched counts as shown.
  return workspace_.defaults().boolValue(sectionKey(section)).value_or(true);
}

void SidebarModel::setSectionShown(Section section, bool shown) {
  // An unset key reads as true, so showing a section that was never hidden writes nothing.
  if (sectionShown(section) == shown) return;
  workspace_.defaults().setBool(sectionKey(section), shown);
}

bool SidebarModel::badgesShown() const {
  return workspace_.defaults().boolValue(kBadgesKey).value_or(true);
}

// Shows the section that holds the current route and never hides one. It reads the workspace's
// library, not library_, so it does not depend on the rows.
void SidebarModel::reveal() {
  const std::string& route = workspace_.route();
  if (route == "projects") {
    setSectionShown(Section::kProjects, true);
  } else if (route.starts_with(kFolderPrefix)) {
    const std::string_view id =
        std::string_view(route).substr(kFolderPrefix.size());
    const auto& projects = workspace_.library().projects();
    const auto found = std::find_if(
        projects.begin(), projects.end(),
        [&](const engine::Project& project) { return project.id == id; });
    // The project may not have been read yet; the first libraryChanged calls reveal() again.
    if (found == projects.end()) return;
    // A project inside an area is listed under Areas, not under Projects, so its area decides
    // which section to show.
    if (found->kind == "area" ||
        ordering::areaOf(workspace_.library(), *found) != nullptr) {
      setSectionShown(Section::kAreas, true);
    } else {
      setSectionShown(Section::kProjects, true);
    }
  } else {
    const auto& review = Destination::secondary();
    if (std::any_of(review.begin(), review.end(),
                    [&](const Destination& place) {
                      return place.id == text(route);
                    })) {
      setSectionShown(Section::kReview, true);
    }
  }
}

// Counts the open tasks in the row groups of the inbox and today; other places get no badge. It
// reads library_, so rebuild() has to set that before adding places.
std::optional<std::int64_t> SidebarModel::placeBadge(
    const std::string& route) const {
  if (!badgesShown() || (route != "inbox" && route != "today")) {
    return std::nullopt;
  }
  std::int64_t count = 0;
  for (const list::GroupRows& group : list::rowGroups(library_, route, false)) {
    count += std::count_if(
        group.items.begin(), group.items.end(),
        [](const engine::Item* item) { return !isClosed(*item); });
  }
  return count;
}

// Appends a row, links it to its parent and returns its position in rows_. The parent must have
// been added before. With 5 rows in place and a parent that has one child, the new row is number 5
// and its `position` is 1.
int SidebarModel::addRow(Row row) {
  const int at = static_cast<int>(rows_.size());
  std::vector<int>& siblings =
      row.parent < 0 ? top_ : rows_[row.parent].children;
  row.position = static_cast<int>(siblings.size());
  // `siblings` may refer into an element of rows_, so it must be used before the push_back below,
  // which can move the elements.
  siblings.push_back(at);
  rows_.push_back(std::move(row));
  return at;
}

void SidebarModel::addPlace(int parent, const QString& route,
                            const QString& title, const QString& symbol,
                            int tint) {
  Row row;
  row.kind = Kind::kPlace;
  row.route = route;
  row.title = title;
  row.symbol = symbol;
  row.tint = tint;
  row.parent = parent;
  row.badge = placeBadge(route.toStdString());
  addRow(std::move(row));
}

// Once the model is in use, this must run between beginResetModel and endResetModel, because it
// makes every earlier index meaningless.
void SidebarModel::rebuild() {
  rows_.clear();
  top_.clear();
  // Comes before the tree and the rows: both hold Project pointers that come from this library, so
  // it must not change until the next rebuild.
  library_ = workspace_.library();
  tree_ = ordering::buildProjectTree(library_.projects());
  const bool badges = badgesShown();
  const auto section = [&](Section which, const QString& title) {
    Row row;
    row.kind = Kind::kSection;
    row.title = title;
    row.section = which;
    return addRow(std::move(row));
  };
  const auto projectRow = [&](int parent, const engine::Project& project,
                              bool nested) {
    Row row;
    row.kind = Kind::kProject;
    row.title = text(project.title);
    row.route = text(std::string(kFolderPrefix) + project.id);
    row.project = &project;
    row.nested = nested;
    const auto progress = library_.progress().find(project.id);
    // A project without a progress entry counts as 0.
    row.progress = progress != library_.progress().end() ? progress->second : 0;
    row.parent = parent;
    addRow(std::move(row));
  };

  for (const Destination& place : Destination::primary()) {
    addPlace(-1, place.id, place.name, place.icon,
             static_cast<int>(place.tint));
  }
  if (!tree_.areas.empty()) {
    const int areas = section(Section::kAreas, QStringLiteral("Areas"));
    for (const ordering::ProjectTree::Area& area : tree_.areas) {
      Row row;
      row.kind = Kind::kArea;
      row.title = text(area.area->title);
      row.route = text(std::string(kFolderPrefix) + area.area->id);
      row.symbol = QStringLiteral("square.stack.3d.up");
      row.project = area.area;
      if (badges && area.area->openCount != 0) row.badge = area.area->openCount;
      row.parent = areas;
      addRow(std::move(row));
      // An area's projects become its siblings under the Areas heading, not its children; the
      // nested flag alone tells them apart. The tree is therefore never deeper than a heading and
      // its rows.
      for (const engine::Project* project : area.projects) {
        projectRow(areas, *project, true);
      }
    }
  }
  // Added even without loose projects, since the section also holds the "projects" place. Areas
  // and Smart Lists, by contrast, appear only when they have something to list.
  const int projects = section(Section::kProjects, QStringLiteral("Projects"));
  addPlace(projects, QStringLiteral("projects"),
           QStringLiteral("Areas & Projects"), QStringLiteral("folder.fill"),
           static_cast<int>(Tint::blue));
  for (const engine::Project* project : tree_.loose) {
    projectRow(projects, *project, false);
  }
  if (!workspace_.smartLists().empty()) {
    const int lists =
        section(Section::kSmartLists, QStringLiteral("Smart Lists"));
    for (const smartlists::SmartList& list : workspace_.smartLists()) {
      Row row;
      row.kind = Kind::kSmartList;
      row.title = text(list.name);
      row.route = text("smart:" + list.id);
      row.symbol = QStringLiteral("line.3.horizontal.decrease.circle.fill");
      row.tint = static_cast<int>(Tint::teal);
      row.tip = text(list.name + " · " + list.summary(workspace_.library()));
      row.parent = lists;
      addRow(std::move(row));
    }
  }
  const int review = section(Section::kReview, QStringLiteral("Review"));
  for (const Destination& place : Destination::secondary()) {
    addPlace(review, place.id, place.name, place.icon,
             static_cast<int>(Tint::secondary));
  }
}

// Finds the row behind an index, or null for an invalid index, one of another model or a position
// past the end. An index kept over a rebuild may name a different row, so callers should look it
// up again.
const SidebarModel::Row* SidebarModel::rowOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  const auto at = static_cast<std::size_t>(index.internalId());
  return at < rows_.size() ? &rows_[at] : nullptr;
}

QModelIndex SidebarModel::index(int row, int column,
                                const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const std::vector<int>* rows = &top_;
  if (parent.isValid()) {
    const Row* owner = rowOf(parent);
    if (owner == nullptr) return {};
    rows = &owner->children;
  }
  if (row >= static_cast<int>(rows->size())) return {};
  // The internal id is the position in rows_, not the row number: if top_ is {0, 1, 5}, row 2 gets
  // the id 5.
  return createIndex(row, 0, static_cast<quintptr>((*rows)[row]));
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
  const Row* row = rowOf(child);
  if (row == nullptr || row->parent < 0) return {};
  // The parent's own `position` supplies its row number, so no search among its siblings is
  // needed.
  return createIndex(rows_[row->parent].position, 0,
                     static_cast<quintptr>(row->parent));
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(top_.size());
  const Row* row = rowOf(parent);
  return row != nullptr ? static_cast<int>(row->children.size()) : 0;
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
  const Row* row = rowOf(index);
  if (row == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row->title;
    case Qt::ToolTipRole:
      if (row->kind == Kind::kArea || row->kind == Kind::kProject) {
        return row->title;
      }
      if (row->kind == Kind::kSmartList) return row->tip;
      return {};
    case kRouteRole:
      return row->route;
    case kKindRole:
      return static_cast<int>(row->kind);
    case kSymbolRole:
      return row->symbol;
    case kTintRole:
      return row->tint;
    case kBadgeRole:
      // An invalid QVariant tells the view to draw no badge, while a stored 0 is passed on as a
      // number.
      if (!row->badge.has_value()) return {};
      return static_cast<qint64>(*row->badge);
    case kProgressRole:
      // Projects answer even at 0, so a view can tell a project not yet begun from a row that has
      // no progress at all.
      return row->kind == Kind::kProject ? QVariant(row->progress) : QVariant();
    case kNestedRole:
      return row->nested;
    case kSectionRole:
      if (row->kind != Kind::kSection) return {};
      return static_cast<int>(row->section);
    case kRecordRole:
      return row->project != nullptr ? text(row->project->id) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
  const Row* row = rowOf(index);
  if (row == nullptr) return Qt::NoItemFlags;
  // A heading can be used but not selected, as it has no route to open.
  if (row->kind == Kind::kSection) return Qt::ItemIsEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (row->kind == Kind::kArea || row->kind == Kind::kProject) {
    flags |= Qt::ItemIsDragEnabled;
  }
  return flags;
}

// Headings are added without a parent, so top_ is enough to search, and the place in it is the row
// number. A section left out of the last rebuild gives an invalid index.
QModelIndex SidebarModel::sectionIndex(Section section) const {
  for (std::size_t i = 0; i < top_.size(); ++i) {
    const Row& row = rows_[top_[i]];
    if (row.kind == Kind::kSection && row.section == section) {
      return createIndex(static_cast<int>(i), 0,
                         static_cast<quintptr>(top_[i]));
    }
  }
  return {};
}

QModelIndex SidebarModel::indexForRoute(const std::string& route) const {
  const QString wanted = text(route);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Headings have no route; skipping them keeps an empty route from matching one.
    if (rows_[i].kind != Kind::kSection && rows_[i].route == wanted) {
      return createIndex(rows_[i].position, 0, static_cast<quintptr>(i));
    }
  }
  return {};
}

const engine::Project* SidebarModel::project(const QModelIndex& index) const {
  const Row* row = rowOf(index);
  return row != nullptr ? row->project : nullptr;
}

// Returns the list a dragged area or project is ordered in, with its place there: areas among
// areas, a nested project within its area, any other among the loose ones. Rows without a project
// give none.
std::optional<SidebarModel::Movable> SidebarModel::movableList(
    const QModelIndex& index) const {
  const Row* row = rowOf(index);
  if (row == nullptr || row->project == nullptr) return std::nullopt;
  // Takes its list by value because a hit moves that list into the result; tree_ itself stays
  // untouched.
  const auto at = [&](ordering::ProjectRows rows) -> std::optional<Movable> {
    const auto found = std::find_if(
        rows.begin(), rows.end(),
        [&](const engine::Project* p) { return p == row->project; });
    if (found == rows.end()) return std::nullopt;
    // Must be worked out before the move below empties `rows`.
    const std::ptrdiff_t position = found - rows.begin();
    return Movable{std::move(rows), position};
  };
  if (row->kind == Kind::kArea) {
    ordering::ProjectRows areas;
    for (const ordering::ProjectTree::Area& area : tree_.areas) {
      areas.push_back(area.area);
    }
    return at(std::move(areas));
  }
  if (!row->nested) return at(tree_.loose);
  for (const ordering::ProjectTree::Area& area : tree_.areas) {
    // A row does not record its area, so each area's projects are tried until one list holds the
    // project.
    if (auto found = at(area.projects)) return found;
  }
  return std::nullopt;
}

}  // namespace orvanta::workspace

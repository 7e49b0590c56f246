#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/outline.h"
#include "engine/snapshot.h"
#include "ordering/project_tree.h"

// The sidebar's rows: the six primary places, then the sections "Areas"
// (only with an area), "Projects", the smart lists (only with one) and
// "Review", each section's rows its children. Rebuilt from the workspace on
// every new snapshot, smart-list change and badge setting change; whether a
// section is folded lives in the defaults ("showAreas", "showProjects",
// "showSmartLists", "showReview"), and the reveal rules unfold the section
// of the route on every route change, once when the model is made and once
// with the first snapshot it sees.
// Main thread only; the workspace must outlive the model.
namespace orvanta::workspace {

class Workspace;

class SidebarModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum class Kind { kPlace, kArea, kProject, kSmartList, kSection };
  enum class Section { kAreas, kProjects, kSmartLists, kReview };
  enum Role {
    kRouteRole = Qt::UserRole + 1,  // QString: what selecting the row shows
    kKindRole,                      // int: Kind
    kSymbolRole,                    // QString: the symbol's name
    kTintRole,                      // int: workspace::Tint
    kBadgeRole,                     // qint64 when a count is shown, else none
    kProgressRole,                  // double for a project row, 0 to 1
    kNestedRole,                    // bool: a project row under its area
    kSectionRole,                   // int: Section, on a section row
    kRecordRole,                    // QString: the area's or project's id
  };

  explicit SidebarModel(Workspace& workspace, QObject* parent = nullptr);
  ~SidebarModel() override;

  [[nodiscard]] QModelIndex index(int row, int column,
                                  const QModelIndex& parent) const override;
  [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
  [[nodiscard]] int rowCount(const QModelIndex& parent) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index,
                              int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The defaults key that folds `section`, and whether it is unfolded.
  [[nodiscard]] static QString sectionKey(Section section);
  [[nodiscard]] bool sectionShown(Section section) const;
  void setSectionShown(Section section, bool shown);
  [[nodiscard]] bool badgesShown() const;

  // The section's row; invalid when it is not there.
  [[nodiscard]] QModelIndex sectionIndex(Section section) const;
  // The first row whose route is `route`; invalid for none.
  [[nodiscard]] QModelIndex indexForRoute(const std::string& route) const;
  // The area or project of the row, as the model's snapshot holds it.
  [[nodiscard]] const engine::Project* project(const QModelIndex& index) const;
  // The snapshot the rows were built from.
  [[nodiscard]] const engine::LibrarySnapshot& library() const {
    return library_;
  }

  // One of the three lists whose rows are reordered by dragging: the areas,
  // the projects of one area, the loose projects. `position` is the row's
  // place in it.
  struct Movable {
    ordering::ProjectRows rows;
    std::ptrdiff_t position = 0;
  };
  // The movable list of an area or project row; none for other rows.
  [[nodiscard]] std::optional<Movable> movableList(
      const QModelIndex& index) const;

  // Unfolds the section of the workspace's route (never folds one).
  void reveal();

 signals:
  void sectionShownChanged(Section section, bool shown);

 private:
  struct Row;
  void rebuild();
  void addPlace(int parent, const QString& route, const QString& title,
                const QString& symbol, int tint);
  int addRow(Row row);
  [[nodiscard]] const Row* rowOf(const QModelIndex& index) const;
  [[nodiscard]] std::optional<std::int64_t> placeBadge(
      const std::string& route) const;

  Workspace& workspace_;
  engine::LibrarySnapshot library_;
  ordering::ProjectTree tree_;
  std::vector<Row> rows_;
  std::vector<int> top_;  // the top-level rows, in order
  bool readOnce_ = false;
};

}  // namespace orvanta::workspace

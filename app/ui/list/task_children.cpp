/*
 * Builds the column of child rows for one parent task, and makes the whole column again whenever
 * the library or the parent changes. Widgets are found by object name, made from a part and the
 * task's id, so no map of rows is kept. The click and menu handlers hold a child's id, not the
 * item, and look it up in the current library when they run. The end strip is the one part a drag
 * changes without a rebuild.
 */
#include "ui/list/task_children.h"

#include <QHBoxLayout>
#include <QLayoutItem>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "ordering/drag_activity.h"
#include "ordering/task_position.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/menu_builder.h"
#include "ui/list/task_row.h"
#include "ui/ordering/subtask_drops.h"
#include "workspace/order_commands.h"

namespace orvanta::ui::list {
namespace {

// The part "check-" with the id "a1" gives "subtask-check-a1"; an empty part gives "subtask-a1",
// the row itself. The finders below depend on the same spelling as rebuild.
QString childName(const char* part, const std::string& id) {
  return QStringLiteral("subtask-") + QLatin1String(part) +
         QString::fromStdString(id);
}

}  // namespace

TaskChildren::TaskChildren(workspace::Workspace& workspace, engine::Item parent,
                           QWidget* parentWidget)
    : QWidget(parentWidget),
      workspace_(workspace),
      parent_(std::move(parent)),
      column_(new QVBoxLayout(this)) {
  // The rows stand in the inspector's own column: no frame of their own.
  column_->setContentsMargins(0, 0, 0, 0);
  connect(&workspace, &workspace::Workspace::libraryChanged, this,
          &TaskChildren::rebuild);
  // Only the end strip comes and goes with a drag: the rows stay, the
  // dragged one among them.
  connect(&orvanta::ordering::TaskDragActivity::shared(),
          &orvanta::ordering::TaskDragActivity::dragChanged, this,
          &TaskChildren::showEndDrop);
  rebuild();
}

void TaskChildren::setParentItem(engine::Item parent) {
  parent_ = std::move(parent);
  rebuild();
}

bool TaskChildren::arrangeable() const {
  return orvanta::ordering::canHoldSubtasks(parent_);
}

bool TaskChildren::offersEndDrop() const {
  // The drag record is shared by the whole program, so the scope keeps a drag of another workspace
  // from opening this strip.
  return arrangeable() &&
         orvanta::ordering::TaskDragActivity::shared().isDragging(
             workspace_.dragScope());
}

QWidget* TaskChildren::rowWidget(const std::string& id) const {
  return findChild<QWidget*>(childName("", id));
}

void TaskChildren::showEndDrop() {
  // There is no strip while the parent can't hold subtasks.
  if (end_ != nullptr) end_->setVisible(offersEndDrop());
}

QToolButton* TaskChildren::checkButton(const std::string& id) const {
  return findChild<QToolButton*>(childName("check-", id));
}

QToolButton* TaskChildren::titleButton(const std::string& id) const {
  return findChild<QToolButton*>(childName("title-", id));
}

void TaskChildren::rebuild() {
  // takeAt hands over the layout item only; the widget in it is not deleted with it, so each is
  // disposed of on its own.
  while (QLayoutItem* item = column_->takeAt(0)) {
    // Later: the row may hold the button whose click got here.
    if (QWidget* row = item->widget()) {
      row->hide();
      // Without a parent the old row is out of reach of findChild, so its name can't be mistaken
      // for the new row's while the deletion is pending.
      row->setParent(nullptr);
      row->deleteLater();
    }
    delete item;
  }
  rows_ = 0;
  // The old strip was among the widgets just taken out. It stays null unless the parent can hold
  // subtasks.
  end_ = nullptr;
  const bool allowed = arrangeable();
  const QColor ink = palette().color(QPalette::WindowText);
  const int side = fontMetrics().height();
  for (const engine::Item& child : workspace_.library().items()) {
    // The whole library is scanned and not sorted, which gives the rows the library's order.
    if (child.parentId != parent_.id) continue;
    const std::string id = child.id;
    const QString title = QString::fromStdString(child.title);
    const bool closed = child.state == "DONE" || child.state == "CANCELLED";

    auto* row = new QWidget(this);
    row->setObjectName(childName("", id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);

    auto* check = new QToolButton(row);
    check->setObjectName(childName("check-", id));
    check->setAutoRaise(true);
    check->setIconSize(QSize(side, side));
    check->setIcon(common::IconCatalog::icon(
        closed ? QStringLiteral("checkmark.circle.fill")
               : QStringLiteral("circle"),
        ink));
    // A QIcon doesn't give back the name it was made from, so the name is kept on the button as
    // well.
    check->setProperty("symbol", closed
                                     ? QStringLiteral("checkmark.circle.fill")
                                     : QStringLiteral("circle"));
    check->setAccessibleName(checkLabel(child));
    connect(check, &QToolButton::clicked, this, [this, id] {
      // Looked up at the click: the row may be older than the library.
      if (const engine::Item* item = workspace_.library().item(id)) {
        // The pointer leads into the current library, which the change may replace while the call
        // still runs.
        const engine::Item copy = *item;
        workspace_.toggleCompletion(copy);
      }
    });

    auto* name = new QToolButton(row);
    name->setObjectName(childName("title-", id));
    name->setAutoRaise(true);
    name->setToolButtonStyle(Qt::ToolButtonTextOnly);
    name->setText(title);
    connect(name, &QToolButton::clicked, this, [this, id] {
      if (const engine::Item* item = workspace_.library().item(id)) {
        const engine::Item copy = *item;
        workspace_.reveal(copy);
      }
    });

    line->addWidget(check);
    line->addWidget(name);
    line->addStretch();
    line->addSpacing(4);
    // Dragged to rearrange the subtasks, and a drop target for any task.
    new ui::ordering::TaskRowDrops(workspace_, *row, id, allowed);
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    // The row is the context object, so the connection ends with it. The entries are asked for at
    // each request and so fit the library of that moment; a child that has gone opens no menu.
    connect(row, &QWidget::customContextMenuRequested, row,
            [this, row, id, allowed](QPoint at) {
              const engine::Item* item = workspace_.library().item(id);
              if (item == nullptr) return;
              const std::vector<core::MenuEntry> entries =
                  workspace::orderMenuEntries(workspace_, *item, allowed);
              if (entries.empty()) return;
              auto* menu = new QMenu(row);
              menu->setAttribute(Qt::WA_DeleteOnClose);
              common::fillMenu(*menu, entries);
              menu->popup(row->mapToGlobal(at));
            });
    column_->addWidget(row);
    ++rows_;
  }
  if (allowed) {
    // Added after the loop, so that it stands below the last row.
    end_ = new ui::ordering::TaskEndStrip(workspace_, parent_.id, this);
    end_->setObjectName(QStringLiteral("subtask-end"));
    column_->addWidget(end_);
    showEndDrop();
  }
}

}  // namespace orvanta::ui::list

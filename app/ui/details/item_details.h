#pragma once

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "engine/item.h"
#include "items/checklist_editor.h"
#include "ui/window/library_view.h"
#include "workspace/workspace.h"

class QScrollArea;
class QVBoxLayout;

// The inspector column of the library window: the selected task with its
// details and actions, the selection's inspector for two or more tasks, or
// "Select a task". Main thread only.
namespace orvanta::ui::details {

// The sections of the task panel that other packages draw, each made for
// the task under `parent`; an empty maker leaves its section out. Also the
// way links are opened (QDesktopServices when empty).
struct InspectorParts {
  using Make =
      std::function<QWidget*(workspace::Workspace& workspace,
                             const engine::Item& item, QWidget* parent)>;
  Make flowSummary;
  Make sequenceSummary;
  Make reminderControl;
  Make attachmentStrip;
  std::function<void(const QUrl& url)> openUrl;

  [[nodiscard]] static InspectorParts& shared();
};

class ItemInspector : public QWidget {
  Q_OBJECT

 public:
  // Follows the workspace's selection and library; `workspace` must
  // outlive the inspector.
  explicit ItemInspector(workspace::Workspace& workspace,
                         QWidget* parent = nullptr);

  // The task on show, none for the empty state or a multi-selection.
  [[nodiscard]] const std::optional<std::string>& shownID() const {
    return shown_;
  }
  // The proposal's decisions sit in the bottom bar.
  [[nodiscard]] bool overflowing() const { return overflowing_; }
  [[nodiscard]] double contentHeight() const { return contentHeight_; }
  [[nodiscard]] double viewportHeight() const { return viewportHeight_; }
  [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }
  // The checklist of the task on show, kept while that task is shown.
  [[nodiscard]] items::ChecklistEditor* checklist() const { return checklist_; }
  // The sheet editing a checklist item, while one is edited.
  [[nodiscard]] QDialog* editSheet() const { return editSheet_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Rebuilt after the event that changed the workspace, so that a click
  // never deletes the button under it.
  void rebuildLater();
  void rebuild();
  void showTask(const engine::Item& item);
  void measure();
  void updateEditSheet();

  workspace::Workspace& workspace_;
  QVBoxLayout* box_;
  QWidget* page_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  std::optional<std::string> shown_;
  items::ChecklistEditor* checklist_ = nullptr;
  QPointer<QDialog> editSheet_;
  bool pending_ = false;
  bool overflowing_ = false;
  double contentHeight_ = 0;
  double viewportHeight_ = 0;
};

// The inspector of the window's column and of its narrow-window sheet.
[[nodiscard]] QWidget* makeItemInspector(workspace::Workspace& workspace,
                                         window::LibraryView& view);

}  // namespace orvanta::ui::details

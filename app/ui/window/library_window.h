#pragma once

#include <QCoroTask>
#include <QMainWindow>
#include <functional>
#include <vector>

#include "core/async.h"
#include "core/window_state.h"
#include "workspace/workspace.h"

class QLineEdit;
class QToolBar;

// The library window: the one main window of the app, named "library",
// 1060 × 740 at first, its content never smaller than 710 × 485, titled with
// the list on show. Closing it hides it; the workspace stays. Main thread
// only.
namespace orvanta::ui::window {

class LibraryView;
class ToolbarControls;

class LibraryWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Work that lives while the window is open: started each time it is
  // shown, its token cancelled when it is closed.
  using WindowTask = std::function<QCoro::Task<>(core::CancelToken)>;

  // `workspace` and `windows` must outlive the window.
  LibraryWindow(workspace::Workspace& workspace,
                const core::WindowState& windows, QWidget* parent = nullptr);
  ~LibraryWindow() override;

  [[nodiscard]] LibraryView& view() const { return *view_; }
  [[nodiscard]] QLineEdit& searchField() const { return *search_; }
  [[nodiscard]] ToolbarControls& toolbarControls() const { return *controls_; }

  // Adds a task to those the window runs while open (from the next show
  // on, or at once when it is open).
  void addWindowTask(WindowTask task);

  // The title of the list on show.
  [[nodiscard]] QString listTitle() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void opened();
  void closed();
  void updateTitle();

  workspace::Workspace& workspace_;
  LibraryView* view_;
  QToolBar* toolbar_;
  ToolbarControls* controls_ = nullptr;
  QLineEdit* search_;
  std::vector<WindowTask> tasks_;
  std::optional<core::CancelToken> open_;
};

}  // namespace orvanta::ui::window

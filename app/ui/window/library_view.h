#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/async.h"
#include "core/window_state.h"
#include "ui/common/list_layout.h"
#include "ui/window/column_plan.h"
#include "workspace/library_watch.h"
#include "workspace/workspace.h"

class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;

// The library window's content: the sidebar, the list column of the route
// and the inspector, with the alert, the confirmation and the change notice
// over them. Main thread only.
namespace orvanta::ui::window {

class LibraryView;

// The parts of the window that other view packages make. Each is asked for
// when the view needs it and may answer null; an empty or null one leaves a
// placeholder of this package. Register before the window is made.
struct LibraryParts {
  using Make =
      std::function<QWidget*(workspace::Workspace& workspace, LibraryView&)>;
  Make sidebar;    // places, areas and projects
  Make welcome;    // the first-run screen
  Make projects;   // the "projects" route
  Make taskList;   // every other route
  Make inspector;  // the selected task; made for the column and the sheet
  Make addBar;     // the inline add bar, made anew for each route
  // Presents the workspace's sheet over `window` for as long as it lives.
  std::function<void(workspace::Workspace& workspace, QWidget& window)> sheets;

  // The parts of the process.
  [[nodiscard]] static LibraryParts& shared();
};

class LibraryView : public QWidget {
  Q_OBJECT

 public:
  // `workspace` and `windows` must outlive the view.
  LibraryView(workspace::Workspace& workspace, const core::WindowState& windows,
              QWidget* parent = nullptr);
  ~LibraryView() override;

  [[nodiscard]] workspace::Workspace& workspace() const { return workspace_; }

  // The column rules for the measures as they stand.
  [[nodiscard]] ColumnPlan plan() const;
  // What the list column hands down, from its last measured width.
  [[nodiscard]] common::ListMetrics listMetrics() const { return metrics_; }

  // The sidebar's visibility as the user sets it (a command, or the
  // splitter folded); the column rules set it too.
  [[nodiscard]] bool sidebarShown() const;
  void setSidebarShown(bool shown);
  // The sidebar is hidden by the column rules, not by the user.
  [[nodiscard]] bool tucked() const { return tucked_; }

  // Whether the inline add bar is offered for the list on show.
  [[nodiscard]] bool offersAddBar() const;

  // Runs `change`; a show or hide of the inspector column it causes
  // slides in 0.5 s unless reduceMotion. Any later change of the column
  // ends a slide where it was going.
  void slideInspector(const std::function<void()>& change);

  // The window task of the library (the first read, then the poll) runs
  // while the window is open: started by open(), cancelled by close().
  // `startupRead` runs after the first read.
  void setStartupRead(workspace::StartupRead read) {
    startupRead_ = std::move(read);
  }
  void open();
  void closeWindowTasks();
  [[nodiscard]] bool isOpen() const { return running_.has_value(); }

 signals:
  void listMetricsChanged(common::ListMetrics metrics);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void evaluateFits();
  void restoreSidebarLater();
  void visibilityChanged();
  void updateInspector();
  void slideInspectorColumn(bool in, int full);
  void updateInspectorSheet();
  void updateContent();
  void updateAddBar();
  void updateNotice();
  void placeNotice();
  void updateAlert();
  void updateConfirmation();
  void loadClosedOnDemand();
  void paneResized(int width);
  [[nodiscard]] QWidget* made(const LibraryParts::Make& make);

  workspace::Workspace& workspace_;
  const core::WindowState& windows_;
  LibraryParts parts_;
  common::WindowWidthKeeper::Handle keeper_;
  workspace::StartupRead startupRead_;
  std::optional<core::CancelToken> running_;

  QSplitter* splitter_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* listColumn_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* progress_ = nullptr;
  QPointer<QWidget> welcome_;
  QPointer<QWidget> projects_;
  QPointer<QWidget> taskList_;
  QWidget* addBarSlot_ = nullptr;
  QVBoxLayout* addBarLayout_ = nullptr;
  QPointer<QWidget> addBar_;
  std::string addBarRoute_;
  QWidget* inspector_ = nullptr;
  bool sliding_ = false;
  QPointer<QVariantAnimation> slide_;
  QPointer<QDialog> inspectorSheet_;
  bool closingInspectorSheet_ = false;
  QWidget* notice_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QToolButton* noticeUndo_ = nullptr;
  QPointer<QMessageBox> alert_;
  QPointer<QMessageBox> confirmationBox_;

  std::optional<double> sidebarWidth_;
  std::optional<bool> lastFits_;
  bool tucked_ = false;
  // Whether the rules last set the sidebar hidden; none once the user took
  // over.
  std::optional<bool> applied_;
  bool closedWanted_ = false;
  common::ListMetrics metrics_;
};

}  // namespace orvanta::ui::window

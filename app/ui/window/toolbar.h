#pragma once

#include <QObject>

#include "workspace/workspace.h"

class QMenu;
class QToolBar;
class QToolButton;

// The library window's toolbar controls: the New button with its menu and
// Quick Find at the leading end, then a flexible space, View Options and
// the inspector toggle. They follow the workspace as it changes and keep
// the application's font whatever font the window's content is given.
// Main thread only.
namespace orvanta::ui::window {

class LibraryView;

class ToolbarControls : public QObject {
  Q_OBJECT

 public:
  // Adds the controls to `toolbar`, which owns them; the search field and
  // whatever else follows is added by the caller. `workspace` must outlive
  // the toolbar.
  // The inspector toggle slides the column of `view` when given.
  ToolbarControls(workspace::Workspace& workspace, QToolBar& toolbar,
                  LibraryView* view = nullptr);

  [[nodiscard]] QToolButton& newButton() const { return *new_; }
  [[nodiscard]] QToolButton& quickFind() const { return *find_; }
  [[nodiscard]] QToolButton& viewOptions() const { return *options_; }
  [[nodiscard]] QToolButton& inspectorButton() const { return *inspector_; }
  // The View Options menu; its items are made anew each time it opens.
  [[nodiscard]] QMenu& viewOptionsMenu() const { return *optionsMenu_; }
  // The symbol View Options shows now.
  [[nodiscard]] const QString& viewOptionsSymbol() const {
    return optionsSymbol_;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refillViewOptions();
  void updateViewOptions();
  void updateInspector();
  void paintSymbols();

  workspace::Workspace& workspace_;
  QToolBar& toolbar_;
  LibraryView* view_;
  QToolButton* new_;
  QMenu* newMenu_;
  QToolButton* find_;
  QToolButton* options_;
  QMenu* optionsMenu_;
  QToolButton* inspector_;
  QString optionsSymbol_;
};

}  // namespace orvanta::ui::window

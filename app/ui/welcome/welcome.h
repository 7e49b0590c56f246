#pragma once

#include <QWidget>
#include <functional>

#include "workspace/workspace.h"

class QLabel;
class QPushButton;


// The first-run screen of an empty library: the first task typed at once,
// then a project, the guide, an import or sync. Every action goes through
// the Workspace. Main thread only.
namespace orvanta::ui::welcome {

class Welcome;

// Filled by the settings window: brings it up on Workspace::settingsTab.
struct WelcomeHooks {
  std::function<void()> openSettings;
  [[nodiscard]] static WelcomeHooks& shared();
};

class Welcome : public QWidget {
  Q_OBJECT

 public:
  explicit Welcome(workspace::Workspace& workspace, QWidget* parent = nullptr);

  // Whether the library is linked for sync here or a set-up is half done;
  // false while the sync controller is the stand-in.
  [[nodiscard]] bool syncStarted() const;

 private:
  void refreshImport();
  void refreshSync();

  workspace::Workspace& workspace_;
  QPushButton* import_ = nullptr;
  QLabel* syncCaption_ = nullptr;
  QPushButton* sync_ = nullptr;
};

// Makes Welcome the window's first-run screen. Call once before the window
// is made.
void registerWelcome();

}  // namespace orvanta::ui::welcome

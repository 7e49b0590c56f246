#pragma once

#include <QPointer>
#include <QStringList>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <optional>

#include "agent/agents_page.h"
#include "core/clipboard.h"
#include "core/window_state.h"
#include "reminders/refresh_section.h"
#include "synclink/background_section.h"
#include "system/library_page.h"
#include "system/login_item.h"
#include "workspace/workspace.h"

class QMessageBox;

// The settings window: eight pages in tabs, the selected one bound to the
// workspace's settingsTab in both directions, and the window's one alert
// ("Orvanta") for what a page's action could not do. Main thread only;
// the workspace and everything in the parts must outlive the window.
namespace orvanta::ui::settings {

struct PreferencesParts {
  core::Clipboard& clipboard;
  // Tells when the application comes back to the front.
  core::WindowState& windows;
  // The sources of the panes' background sections; empty: the workspace's
  // own (reminders::workspaceRefresh, synclink::engineBackground).
  orvanta::reminders::RefreshSource reminderRefresh{};
  synclink::BackgroundSource syncBackground{};
  // Opening at login; null: the XDG autostart entry of this program.
  system::LoginItemService* login = nullptr;
  // Brings the library window up (the Library page's import).
  std::function<void()> showLibraryWindow{};
  // The Library page's reveals and the import's window; null: the file
  // manager (showInFileManager, else QDesktopServices) and
  // showLibraryWindow.
  system::LibraryPageHost* libraryHost = nullptr;
  // Hands a web address to the browser; empty: QDesktopServices.
  std::function<void(const QString& address)> openLink{};
  // The Agents page's sources; empty: the running program's.
  agent::AgentsPage::ConfigSource agentConfig{};
  agent::AgentsPage::ExecutableSource executable{};
};

class Preferences final : public QTabWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 635;
  static constexpr int kHeight = 470;
  // While "Reminders" is the selected page.
  static constexpr int kRemindersHeight = 574;

  // "General", "Lists", "Reminders", "Calendar", "Sync", "Library",
  // "Agents", "Updates": the tabs' labels, and what settingsTab holds.
  [[nodiscard]] static const QStringList& pageLabels();

  Preferences(workspace::Workspace& workspace, PreferencesParts parts,
              QWidget* parent = nullptr);
  ~Preferences() override;

  // The page labelled `label`, or null.
  [[nodiscard]] QWidget* page(const QString& label) const;

  // Opens the alert titled "Orvanta" with `message` and one "OK"; however
  // it is dismissed, error() is none again.
  void showError(const QString& message);
  [[nodiscard]] const std::optional<QString>& error() const { return error_; }
  // The alert on show, or null.
  [[nodiscard]] QMessageBox* alert() const;

  // The login item's status as last read: when the window is made, after
  // every change of the toggle and whenever the app comes back to the
  // front.
  [[nodiscard]] system::LoginItemStatus loginStatus() const {
    return loginStatus_;
  }
  // Switches opening at login; a failure opens the alert. Either way the
  // status is read again.
  void setOpenAtLogin(bool on);

 signals:
  void loginStatusChanged();

 private:
  void addPages();
  void followTab();
  void fitHeight();
  void readLoginStatus();

  workspace::Workspace& workspace_;
  PreferencesParts parts_;
  std::unique_ptr<system::LoginItemService> ownLogin_;
  std::unique_ptr<system::LibraryPageHost> ownHost_;
  system::LoginItemStatus loginStatus_ =
      system::LoginItemStatus::kNotRegistered;
  std::optional<QString> error_;
  QPointer<QMessageBox> alert_;
};

}  // namespace orvanta::ui::settings

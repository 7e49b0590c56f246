#pragma once

#include <QPointer>
#include <QStringList>
#include <QTabWidget>
#include <optional>

#include "core/clipboard.h"
#include "core/window_state.h"
#include "reminders/refresh_section.h"
#include "synclink/background_section.h"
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

 private:
  void addPages();
  void followTab();
  void fitHeight();

  workspace::Workspace& workspace_;
  PreferencesParts parts_;
  std::optional<QString> error_;
  QPointer<QMessageBox> alert_;
};

}  // namespace orvanta::ui::settings

/*
 * Builds a fixed-size window of eight tabs and keeps the tab on show and the workspace's
 * settingsTab equal. The constructor first replaces each empty or null part it has a default for,
 * then reads the login status, adds the pages that use those parts, and connects the tab signals
 * last. A tab picked by the user is written to the workspace, whose change signal comes back
 * through followTab, which also sets the height. Pages report a failed action through showError,
 * which keeps one alert and its text in step.
 */
#include "ui/settings/preferences.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "calendar/calendar_context.h"
#include "core/async.h"
#include "core/errors.h"
#include "platform/autostart.h"
#include "platform/file_manager.h"
#include "reminders/reminder_controller.h"
#include "synclink/sync_controller.h"
#include "ui/calendar/settings_pane.h"
#include "ui/common/icon_catalog.h"
#include "ui/reminders/reminders_pane.h"
#include "ui/settings/pages.h"
#include "ui/settings/settings_form.h"
#include "ui/sync/sync_controls.h"

namespace orvanta::ui::settings {
namespace {

// The tabs' symbols, in page order.
constexpr const char* kSymbols[] = {"gearshape",
                                    "list.bullet",
                                    "bell",
                                    "calendar",
                                    "arrow.triangle.2.circlepath",
                                    "externaldrive",
                                    "terminal",
                                    "arrow.down.circle"};

// A pane of another package as one page: it scrolls when taller than the
// window.
QWidget* scrolled(QWidget* pane, const QString& name) {
  // The area is made without a parent because addTab takes it over later, and setWidget hands the
  // pane to the area in turn. The resizable flag gives the pane the viewport's width, which
  // matters as the horizontal bar is off and could not reach anything wider.
  auto* area = new QScrollArea;
  area->setObjectName(name);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(pane);
  return area;
}

// What a page shows when its subsystem made no controller here (the
// workspace's stand-in): nothing can be set.
QWidget* unavailable(const QString& name, const QString& what) {
  // The label starts as a child of the page, but adding it to the rows layout moves it into the
  // section's box. Callers pass the object name the real page would have, so a lookup by name
  // finds either one.
  auto* page = new SettingsPage(name);
  page->addSection().rows->addWidget(secondaryText(
      what + QStringLiteral(" settings are not available here."), page));
  page->finish();
  return page;
}

// Tabs with less room beside their labels, so that all eight fit the
// window's width.
class NarrowTabs final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return 14;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// The path is taken by value so that it lives in the coroutine's frame: after the wait, the
// caller's string may be gone. It is copied into the list rather than moved because the fallback
// still needs it. There "/home/a/b.db" opens "/home/a".
QCoro::Task<> revealing(QString file) {
  QStringList paths;
  paths.push_back(file);
  const bool shown = co_await platform::showInFileManager(std::move(paths));
  if (!shown) {
    // No file manager took it: its folder opens in whatever opens folders.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).path()));
  }
}

// The Library page's reveals on this desktop.
class DesktopLibraryHost final : public system::LibraryPageHost {
 public:
  explicit DesktopLibraryHost(std::function<void()> showWindow)
      : showWindow_(std::move(showWindow)) {}

  void showFile(const QString& file) override {
    // The coroutine holds its own copy of the path and nothing of this host, so it does not depend
    // on the host once started.
    core::spawn(QCoreApplication::instance(), revealing(file));
  }
  void openFolder(const QString& folder) override {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  }
  void openLibraryWindow() override {
    if (showWindow_) showWindow_();
  }

 private:
  std::function<void()> showWindow_;
};

}  // namespace

const QStringList& Preferences::pageLabels() {
  // Made on the first call and shared from then on, so the reference stays good. The order is a
  // contract: it must match kSymbols and the add calls in addPages, and the untranslated words
  // double as the values stored in settingsTab.
  static const QStringList labels = {
      QStringLiteral("General"),   QStringLiteral("Lists"),
      QStringLiteral("Reminders"), QStringLiteral("Calendar"),
      QStringLiteral("Sync"),      QStringLiteral("Library"),
      QStringLiteral("Agents"),    QStringLiteral("Updates")};
  return labels;
}

Preferences::Preferences(workspace::Workspace& workspace,
                         PreferencesParts parts, QWidget* parent)
    : QTabWidget(parent), workspace_(workspace), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(QStringLiteral("Orvanta Settings"));
  setDocumentMode(true);
  tabBar()->setExpanding(false);
  // Without scroll buttons a tab that does not fit could not be reached, so the labels, the icons
  // and the narrowed padding together have to stay within kWidth.
  setUsesScrollButtons(false);
  // Naming the style makes the proxy create a base of its own. Handing it the style object instead
  // would make the proxy the owner of a style that other widgets share.
  auto* narrow = new NarrowTabs(tabBar()->style()->name());
  // setStyle does not take ownership, so the tab bar is made the parent that deletes the proxy.
  narrow->setParent(tabBar());
  tabBar()->setStyle(narrow);
  setIconSize(QSize(14, 14));
  if (!parts_.reminderRefresh) {
    parts_.reminderRefresh = orvanta::reminders::workspaceRefresh(workspace);
  }
  if (!parts_.syncBackground) {
    parts_.syncBackground = synclink::engineBackground(workspace.transport());
  }
  // The window owns the default through ownLogin_, while parts_.login stays a plain pointer for
  // both cases. A service passed in is thus never deleted here.
  if (parts_.login == nullptr) {
    ownLogin_ = std::make_unique<platform::LoginItem>();
    parts_.login = ownLogin_.get();
  }
  if (parts_.libraryHost == nullptr) {
    // If showLibraryWindow is empty too, the default host is still made and its openLibraryWindow
    // does nothing.
    ownHost_ = std::make_unique<DesktopLibraryHost>(parts_.showLibraryWindow);
    parts_.libraryHost = ownHost_.get();
  }
  if (!parts_.openLink) {
    parts_.openLink = [](const QString& address) {
      QDesktopServices::openUrl(QUrl(address));
    };
  }
  if (!parts_.agentConfig) parts_.agentConfig = agent::mcpClientConfig;
  if (!parts_.executable) {
    parts_.executable = agent::AgentsPage::runningExecutable;
  }
  // Read before the pages exist, so that loginStatus() already tells the real status to a page
  // built with this window.
  readLoginStatus();
  // Back in front: a change made elsewhere shows.
  connect(&parts_.windows, &core::WindowState::activated, this,
          &Preferences::readLoginStatus);
  // The pages go in before currentChanged is connected. The first addTab makes index 0 current and
  // emits that signal; connected earlier, it would write "General" over a stored "Reminders" and
  // the window would open on the wrong page.
  addPages();
  followTab();
  connect(this, &QTabWidget::currentChanged, this, [this](int index) {
    // The index is -1 when no tab is current, which names no label.
    if (index < 0 || index >= pageLabels().size()) return;
    // The workspace's signal leads back to followTab. By then the index equals currentIndex(), so
    // the round trip ends there and just the height is fitted.
    workspace_.setSettingsTab(pageLabels()[index].toStdString());
  });
  connect(&workspace_, &workspace::Workspace::settingsTabChanged, this,
          &Preferences::followTab);
}

Preferences::~Preferences() = default;

void Preferences::addPages() {
  const QStringList& labels = pageLabels();
  const QColor ink = palette().color(QPalette::WindowText);
  // Takes the number of tabs so far as the new page's index, so the first call gets "gearshape"
  // and "General". Each call must therefore come in label order, and a subsystem without a
  // controller still adds a page, or the later ones would shift.
  auto add = [&](QWidget* page) {
    const int index = count();
    addTab(page,
           common::IconCatalog::icon(QString::fromLatin1(kSymbols[index]), ink),
           labels[index]);
  };

  add(makeGeneralPage(workspace_, *this));
  add(makeListsPage(workspace_.defaults()));

  // The cast gives null when the workspace holds another implementation of the interface; the
  // placeholder page then takes the tab. Calendar and sync are handled alike.
  auto* reminders = dynamic_cast<orvanta::reminders::ReminderController*>(
      &workspace_.reminders());
  add(reminders != nullptr
          ? scrolled(new reminders::ReminderSettings(*reminders,
                                                     parts_.reminderRefresh,
                                                     workspace_.clockSource()),
                     QStringLiteral("reminders-page"))
          : unavailable(QStringLiteral("reminders-page"), labels[2]));

  auto* calendar =
      dynamic_cast<orvanta::calendar::CalendarContext*>(&workspace_.calendar());
  add(calendar != nullptr
          ? scrolled(new calendar::CalendarSettings(*calendar, parts_.windows),
                     QStringLiteral("calendar-page"))
          : unavailable(QStringLiteral("calendar-page"), labels[3]));

  auto* sync = dynamic_cast<synclink::SyncController*>(&workspace_.sync());
  add(sync != nullptr ? scrolled(new sync::SyncControls(
                                     *sync, workspace_.clockSource(),
                                     parts_.clipboard, parts_.syncBackground),
                                 QStringLiteral("sync-page"))
                      : unavailable(QStringLiteral("sync-page"), labels[4]));

  // The host is dereferenced here, which relies on the constructor having filled a null one before
  // calling addPages.
  add(makeLibraryPage(workspace_, *parts_.libraryHost, *this, parts_.openLink));
  add(makeAgentsPage(parts_.clipboard, parts_.agentConfig, parts_.executable,
                     *this, parts_.openLink));
  add(makeUpdatesPage());
}

void Preferences::followTab() {
  // "Sync" gives 4 and "Advanced" gives -1. The height is fitted in both cases, since a change of
  // name can alter it even when the page stays.
  const int index = static_cast<int>(
      pageLabels().indexOf(QString::fromStdString(workspace_.settingsTab())));
  // A name of no page leaves the page on show as it is.
  if (index >= 0 && index != currentIndex()) setCurrentIndex(index);
  fitHeight();
}

void Preferences::fitHeight() {
  // Goes by the workspace's name, not the page on show, so the workspace has to be updated first.
  // A name of no page gets the common height.
  const bool reminders = workspace_.settingsTab() == "Reminders";
  setFixedSize(kWidth, reminders ? kRemindersHeight : kHeight);
}

QWidget* Preferences::page(const QString& label) const {
  const int index = static_cast<int>(pageLabels().indexOf(label));
  return index < 0 ? nullptr : widget(index);
}

QMessageBox* Preferences::alert() const { return alert_; }

void Preferences::readLoginStatus() {
  const system::LoginItemStatus status = parts_.login->status();
  // No signal without a change, so coming back to the front does not disturb the page each time.
  if (status == loginStatus_) return;
  loginStatus_ = status;
  emit loginStatusChanged();
}

void Preferences::setOpenAtLogin(bool on) {
  // The failure is kept until after the try block, so that success and failure share the same
  // ending: the status is read again and announced.
  std::optional<QString> failure;
  try {
    system::setOpenAtLogin(*parts_.login, on);
  } catch (const core::Error& error) {
    failure = error.description();
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (failure) showError(*failure);
  // Told even when unchanged: the toggle shows the status again.
  loginStatus_ = parts_.login->status();
  emit loginStatusChanged();
}

void Preferences::showError(const QString& message) {
  // The old box must close before the new text is stored. Closing it emits finished while alert_
  // still points to it, and its handler clears error_; in the other order it would wipe the new
  // message.
  if (alert_) alert_->close();
  error_ = message;
  auto* box = new QMessageBox(this);
  alert_ = box;
  box->setObjectName(QStringLiteral("settings-alert"));
  // The box deletes itself once closed, and alert_, a QPointer, then turns null by itself.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Orvanta"));
  box->setText(QStringLiteral("Orvanta"));
  box->setInformativeText(message);
  box->setStandardButtons(QMessageBox::Ok);
  connect(box, &QMessageBox::finished, this, [this, box] {
    // Only the current box may clear the text; one that has been replaced leaves its successor's
    // message alone.
    if (alert_ == box) error_.reset();
  });
  // Opens modally but returns at once, so a caller such as setOpenAtLogin goes on while the alert
  // is up.
  box->open();
}

}  // namespace orvanta::ui::settings

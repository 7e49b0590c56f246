/*
 * Works out the Library page's texts and button states from the workspace and carries out its
 * actions. Answers are computed on each call and not stored, so the page only has to pass the
 * workspace's change signals on as its own and let the window ask again. Actions go to the host,
 * which deals with the file manager and the library window, while the import sheet is set on the
 * workspace.
 */
#include "system/library_page.h"

#include <QStringList>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "workspace/menu_commands.h"
#include "workspace/workspace.h"

namespace orvanta::system {

QString readsSinceVersionText(const std::optional<QString>& readsSince) {
  const QString version = readsSince.value_or(QStringLiteral("1.20"));
  // Both tests are needed: "1.26.0" becomes "1.26", but "2.0" has two pieces and must keep its
  // ending, or it would read "2". Empty pieces are not counted, so "1..26.0" has three and becomes
  // "1..26".
  if (version.endsWith(QLatin1String(".0")) &&
      version.split(QLatin1Char('.'), Qt::SkipEmptyParts).size() == 3) {
    return version.chopped(2);
  }
  return version;
}

LibraryPage::LibraryPage(workspace::Workspace& workspace, LibraryPageHost& host,
                         QObject* parent)
    : QObject(parent), workspace_(workspace), host_(host) {
  // These three signals cover the version in the footer, whether the import is shown and whether
  // it is enabled. A text that comes to depend on other workspace state needs its own connection
  // here.
  connect(&workspace_, &workspace::Workspace::readsSinceChanged, this,
          &LibraryPage::changed);
  connect(&workspace_, &workspace::Workspace::importAvailableChanged, this,
          &LibraryPage::changed);
  connect(&workspace_, &workspace::Workspace::sheetChanged, this,
          &LibraryPage::changed);
}

QString LibraryPage::tasksHeader() { return QStringLiteral("Your tasks"); }

QString LibraryPage::libraryText() const {
  return workspace_.location().isLocal ? QStringLiteral("On this computer")
                                       : QStringLiteral("Shared with Zorvil");
}

std::optional<QString> LibraryPage::taskLibraryFile() const {
  const QProcessEnvironment& environment = workspace_.location().environment;
  const QString key = QStringLiteral("ZORVIL_FILE");
  // value() gives an empty string for a missing key, which showTaskLibrary would pass to the host
  // as a file, so a missing key is told apart first.
  if (!environment.contains(key)) return std::nullopt;
  return environment.value(key);
}

QString LibraryPage::showTaskLibraryTitle() {
  return QStringLiteral("Show Task Library in the file manager");
}

QString LibraryPage::showFilesTitle() {
  return QStringLiteral("Show Orvanta Files in the file manager");
}

QString LibraryPage::versionFooter() const {
  // The version may be absent, for instance before it was loaded; the footer then names 1.20.
  const QString version = readsSinceVersionText(workspace_.readsSince());
  if (workspace_.location().isLocal) {
    return QStringLiteral(
               "A library shared with the Zorvil command line needs Zorvil ") +
           version +
           QStringLiteral(
               " or later on every computer and server that edits it.");
  }
  return QStringLiteral(
             "Every computer and server that edits this library needs "
             "Zorvil ") +
         version + QStringLiteral(" or later. Check with zorvil version.");
}

bool LibraryPage::importShown() const { return workspace_.importAvailable(); }

// An open sheet of whatever kind blocks the import, since importTasks would put its own in that
// place.
bool LibraryPage::importEnabled() const {
  return !workspace_.sheet().has_value();
}

QString LibraryPage::importHeader() { return QStringLiteral("Bring tasks in"); }

QString LibraryPage::importTitle() { return QStringLiteral("Import Tasks…"); }

QString LibraryPage::importFooter() {
  return QStringLiteral(
      "From a file or from Reminders. You review everything before it is "
      "added, and one Undo takes it back.");
}

QString LibraryPage::savedHeader() { return QStringLiteral("What gets saved"); }

QString LibraryPage::savedText() {
  return QStringLiteral(
      "Tasks and the archive live together in your library. Orvanta keeps "
      "image copies and weather rules on this computer. Include both folders "
      "in your backups.");
}

QString LibraryPage::dataLinkTitle() {
  return QStringLiteral("How Orvanta handles your data");
}

QString LibraryPage::dataLinkAddress() {
  // The guide's own address is the second Help link.
  return QString::fromStdString(workspace::helpLinks().at(1)) +
         QStringLiteral("#privacy");
}

void LibraryPage::showTaskLibrary() {
  if (const std::optional<QString> file = taskLibraryFile()) {
    host_.showFile(*file);
  }
}

std::optional<QString> LibraryPage::showOrvantaFiles() {
  QString folder;
  try {
    folder = core::appDataDir(workspace_.location().environment);
    // The folder is made before it is opened. An error from finding or making it returns early, so
    // the host is not called.
    core::makeFolders(folder);
  } catch (const core::Error& error) {
    return error.description();
  }
  host_.openFolder(folder);
  return std::nullopt;
}

void LibraryPage::importTasks() {
  // Checked here as well as by the button, so a call from elsewhere cannot replace an open sheet.
  // Once the import sheet is set, a second call stops here.
  if (!importShown() || !importEnabled()) return;
  host_.openLibraryWindow();
  workspace_.setSheet(workspace::sheet::ImportTasks{});
}

}  // namespace orvanta::system

#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "workspace/workspace.h"

// What the Settings window's Library page shows and does: where the library
// lives, the engine version needed to share it, the reveal buttons and the
// import. Texts follow the workspace as it changes (changed()). Main thread;
// the workspace and the host must outlive the page.
namespace orvanta::system {

// The file-manager side of the page, filled by the window.
class LibraryPageHost {
 public:
  virtual ~LibraryPageHost() = default;
  // A file-manager window with `file` selected.
  virtual void showFile(const QString& file) = 0;
  // `folder` opened in the file manager.
  virtual void openFolder(const QString& folder) = 0;
  // Opens the library window or brings it forward.
  virtual void openLibraryWindow() = 0;
};

// The version shown for a reads-since text: none reads "1.20"; "X.Y.0"
// loses its ".0" (three pieces, empty ones dropped); anything else is
// shown as it is.
[[nodiscard]] QString readsSinceVersionText(
    const std::optional<QString>& readsSince);

class LibraryPage final : public QObject {
  Q_OBJECT

 public:
  LibraryPage(workspace::Workspace& workspace, LibraryPageHost& host,
              QObject* parent = nullptr);

  // Section "Your tasks".
  [[nodiscard]] static QString tasksHeader();  // "Your tasks"
  // "On this computer" for the default folder, else "Shared with Zorvil".
  [[nodiscard]] QString libraryText() const;
  // The library file (ZORVIL_FILE); none hides the button.
  [[nodiscard]] std::optional<QString> taskLibraryFile() const;
  // "Show Task Library in the file manager".
  [[nodiscard]] static QString showTaskLibraryTitle();
  // "Show Orvanta Files in the file manager".
  [[nodiscard]] static QString showFilesTitle();
  // The footer naming the engine version this library needs.
  [[nodiscard]] QString versionFooter() const;

  // Section "Bring tasks in": shown only while importing is offered; the
  // button is enabled only while no sheet is open.
  [[nodiscard]] bool importShown() const;
  [[nodiscard]] bool importEnabled() const;
  [[nodiscard]] static QString importHeader();  // "Bring tasks in"
  [[nodiscard]] static QString importTitle();   // "Import Tasks…"
  [[nodiscard]] static QString importFooter();

  // Section "What gets saved".
  [[nodiscard]] static QString savedHeader();  // "What gets saved"
  [[nodiscard]] static QString savedText();
  [[nodiscard]] static QString dataLinkTitle();  // "How Orvanta handles..."
  // The user guide's privacy section on this build's help site.
  [[nodiscard]] static QString dataLinkAddress();

  // Shows the library file selected; nothing without one.
  void showTaskLibrary();
  // Makes the app's data folder (and missing parents) and opens it. Answers
  // the failure's message for the window's alert (nothing opened), else
  // none.
  [[nodiscard]] std::optional<QString> showOrvantaFiles();
  // Brings the library window up with the import sheet; nothing while a
  // sheet is open or importing is not offered.
  void importTasks();

 signals:
  // Something the page shows may differ (library version, import offer,
  // sheet).
  void changed();

 private:
  workspace::Workspace& workspace_;
  LibraryPageHost& host_;
};

}  // namespace orvanta::system

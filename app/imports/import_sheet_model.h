#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>

#include "absl/time/time.h"
#include "core/async.h"
#include "imports/import_session.h"
#include "imports/reminder_picker.h"
#include "imports/reminder_source.h"
#include "imports/things_picker.h"
#include "workspace/workspace.h"

// What the import sheet does, without its widgets: the session with its
// steps, the two pickers, the file read, the reads of Reminders and Things 3
// and the commit. Main thread only.
//
// The sheet's own loads (the engine's facts once, the lists or the default
// database on entering their step) belong to the model and end with it.
// Reads and the commit are tasks of the workspace, which must outlive them:
// a commit sent before the sheet went still re-reads the library and shows
// its notice.
namespace orvanta::imports {

class ImportSheetModel : public QObject {
  Q_OBJECT

 public:
  struct Sources {
    std::shared_ptr<ReminderSource> reminders;
    things::ThingsPicker::Locate locate;
  };

  // `dismiss` closes the sheet; it is not called once the model is gone.
  ImportSheetModel(workspace::Workspace& workspace,
                   std::function<void()> dismiss, Sources sources,
                   absl::Duration debounce = absl::Milliseconds(250),
                   QObject* parent = nullptr);
  ~ImportSheetModel() override;

  // The system's sources for the workspace's environment: the to-dos of
  // the app data folder's Calendars, Things 3 under the home.
  [[nodiscard]] static Sources systemSources(
      const workspace::Workspace& workspace);

  [[nodiscard]] ImportSession& session() const { return *session_; }
  [[nodiscard]] const std::shared_ptr<ImportSession>& sharedSession() const {
    return session_;
  }
  [[nodiscard]] ReminderPicker& reminders() const { return *reminders_; }
  [[nodiscard]] things::ThingsPicker& things() const { return *things_; }
  [[nodiscard]] workspace::Workspace& workspace() const { return workspace_; }

  // The sheet is on show: asks the engine's facts when the session has
  // none, and loads what the step needs. Once; later calls do nothing.
  void begin();

  // Closes the sheet (Cancel and Escape).
  void dismiss() const {
    if (dismiss_) dismiss_();
  }
  void chooseReminders();
  void chooseThings();
  // Back to the sources; the pickers keep what they hold.
  void back();

  // The header's progress indicator: a refresh, a commit or a picker at
  // work (the source page shows its own reading row).
  [[nodiscard]] bool working() const;
  // A drop of files is taken now: on the source step while no file or
  // preview is read.
  [[nodiscard]] bool acceptsDrop() const;
  // The byte limit of the next file: the proposal's, else the engine's
  // default.
  [[nodiscard]] std::int64_t fileLimit() const;

  // Reads the file at `url` on the thread pool and starts its preview, or
  // records its refusal.
  void loadFile(QUrl url);
  void readReminders();
  void readThings();
  // Applies the proposal; once done the sheet closes and the window shows
  // the result (finishImport).
  void confirmImport();

 signals:
  // working() may have changed.
  void workingChanged();

 private:
  QCoro::Task<> enterStep(core::CancelToken token);
  void readSource(bool things);

  workspace::Workspace& workspace_;
  std::function<void()> dismiss_;
  std::shared_ptr<ImportSession> session_;
  ReminderPicker* reminders_;
  things::ThingsPicker* things_;
  bool begun_ = false;
  // A file is read before the session starts reading it.
  std::shared_ptr<bool> readingFile_ = std::make_shared<bool>(false);
};

// After an applied import: reminders rescheduled and the route moved when
// it changed the library, the library read again, and the notice shown,
// with Undo only while the re-read history's store revision is the
// import's. Never throws.
[[nodiscard]] QCoro::Task<> finishImport(workspace::Workspace& workspace,
                                         ImportSession::Done done);

// Sets importAvailable from the engine's meta document; an equal answer
// changes nothing. Never throws.
[[nodiscard]] QCoro::Task<> refreshImportAvailability(
    workspace::Workspace& workspace);

}  // namespace orvanta::imports

#pragma once

#include <QByteArray>
#include <QDate>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "engine/backend.h"
#include "engine/location.h"

namespace orvanta::testing {

// The engine program the build made (ZORVIL_API).
[[nodiscard]] QString engineProgram();

// The real engine over a temporary library and home: HOME, the XDG folders
// and ZORVIL_DIR, ZORVIL_FILE and ZORVIL_ARCHIVE all point into one
// temporary folder, so nothing of the user's own reaches the engine. The
// backend starts the engine on its first exchange; the destructor lets it go
// and waits until it has exited. Main thread only. Throws std::runtime_error
// when the temporary folder cannot be made or a file cannot be written.
class RealEngine {
 public:
  struct Options {
    std::optional<QString> pinNow{};    // ZORVIL_PIN_NOW, the store's clock
    std::optional<QString> timezone{};  // ZORVIL_TIMEZONE
  };

  // The library starts as the app's starter library.
  RealEngine() : RealEngine(Options{}) {}
  explicit RealEngine(Options options);
  ~RealEngine();

  RealEngine(const RealEngine&) = delete;
  RealEngine& operator=(const RealEngine&) = delete;

  // Replaces the library files; only before the first exchange.
  void writeLibrary(const QByteArray& tasks, const QByteArray& archive = {});

  [[nodiscard]] QString libraryDir() const;
  [[nodiscard]] QString tasksFile() const;
  [[nodiscard]] QString archiveFile() const;
  // A folder of the temporary root for a test's own files.
  [[nodiscard]] QString scratchDir() const;
  [[nodiscard]] const QProcessEnvironment& environment() const {
    return environment_;
  }
  [[nodiscard]] engine::LibraryLocation location() const;
  // Made on first use.
  [[nodiscard]] engine::ZorvilBackend& backend();

 private:
  QTemporaryDir root_;
  QProcessEnvironment environment_;
  std::unique_ptr<engine::ZorvilBackend> backend_;
};

// The test library of app/testing/testdata/library, served by a RealEngine
// in Europe/Berlin: the Inbox, the area "Home" with two projects (one half
// done), a loose project under "Projects", the list "Someday / Maybe", and
// about 30 tasks from overdue to next week (timed, repeating, tagged, with
// contexts, notes, a checklist, subtasks, a chain, a follow-up flow, a
// proposal, waiting, deferred, done, cancelled, one archived). Its days are
// offsets from the day it is copied: "{day}", "{day+N}" and "{day-N}" in the
// files become that day in Berlin, written "YYYY-MM-DD".
class FixtureLibrary {
 public:
  // Throws std::runtime_error when the files cannot be read or written.
  FixtureLibrary();

  // Berlin's day when the library was copied.
  [[nodiscard]] QDate copiedOn() const { return day_; }
  // That day moved by `days`, as "YYYY-MM-DD".
  [[nodiscard]] QString dayKey(int days) const;
  // The files' text with every day token replaced.
  [[nodiscard]] static QByteArray withDays(const QByteArray& text, QDate day);

  [[nodiscard]] RealEngine& engine() { return engine_; }
  [[nodiscard]] engine::ZorvilBackend& backend() { return engine_.backend(); }

 private:
  QDate day_;
  RealEngine engine_;
};

}  // namespace orvanta::testing

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/paths.h"

namespace orvanta::engine {

// The starter library copied into place when the default library has no
// tasks.jsonl.
[[nodiscard]] QByteArray starterLibrary();

// Which library the engine is to serve. Made once per process; never changes.
struct LibraryLocation {
  // The engine's `--paths-json` answer.
  struct Pair {
    bool configured = false;
    bool partial = false;
    std::optional<QString> file;
    std::optional<QString> archive;

    static Pair fromJson(const nlohmann::json& value);
    friend bool operator==(const Pair&, const Pair&) = default;
  };

  // The environment the engine is started with, library variables included.
  QProcessEnvironment environment;
  // 24 lowercase hex digits keying per-library settings and files.
  QString libraryNamespace;
  // True only for the app's own default folder.
  bool isLocal = false;
  // Why there is no usable library; every engine start fails with it.
  std::optional<QString> problem;

  // Makes sure the default library exists before an engine starts: its
  // folder (0700) and, when missing, tasks.jsonl from `starter` (0600).
  // `starter` none means the app has no starter library. Throws
  // BackendError, sync::LinkFailure or core::PlatformError.
  void prepareLibrary(
      const std::optional<QByteArray>& starter = starterLibrary()) const;

  friend bool operator==(const LibraryLocation&,
                         const LibraryLocation&) = default;
};

// Works out the library of a process from its environment, asking the engine
// at `engine` where its own configuration points. Never fails: a failure
// becomes the location's problem.
[[nodiscard]] QCoro::Task<LibraryLocation> resolveLibraryLocation(
    QProcessEnvironment environment,
    std::optional<QString> engine = std::nullopt);

// Runs `engine --paths-json` with exactly `environment` and reads its answer.
// Throws core::Error when it cannot run, BackendError when it exits with a
// failure, core::Error or core::DecodingError when the answer is unreadable.
[[nodiscard]] QCoro::Task<LibraryLocation::Pair> lookupLibraryPaths(
    QProcessEnvironment environment, QString engine);

// The library namespace of the files in `environment` (ZORVIL_FILE, then
// ZORVIL_ARCHIVE, each when present).
[[nodiscard]] QString libraryNamespaceOf(
    const QProcessEnvironment& environment);

// An absolute path, dot components resolved, without a trailing slash;
// relative paths are taken against the current folder.
[[nodiscard]] QString standardizedPath(const QString& path);

}  // namespace orvanta::engine

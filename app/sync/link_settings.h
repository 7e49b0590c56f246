#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include "absl/time/time.h"

// Where one library's sync link lives: the service's address, its folder on
// this computer and its key account. Pure; any thread.
namespace orvanta::sync {

// The address of the library blob on the sync service: ORVANTA_SYNC_BASE of
// `env` when it is set and not empty, else the build's setting of that name,
// followed by kLibraryPath ("/sync/v1/library"). With neither, only the
// path: the client refuses an address that is not https.
[[nodiscard]] QUrl syncEndpoint(const QProcessEnvironment& env);

struct LinkSettings {
  QUrl endpoint;
  QString directory;  // ends in "/"
  QString account;    // the key account: the library namespace
  bool allowAuthenticationUI = false;
  absl::Duration reviewLifetime = absl::Seconds(120);

  // The settings of the library `libraryNamespace`: syncEndpoint(env), the
  // folder appDataDir(env) + "/Sync/" + namespace + "/", the namespace as
  // the account, the flag and a review lifetime of 120 seconds.
  [[nodiscard]] static LinkSettings forLibrary(const QString& libraryNamespace,
                                               const QProcessEnvironment& env,
                                               bool allowAuthenticationUI);

  friend bool operator==(const LinkSettings&, const LinkSettings&) = default;
};

}  // namespace orvanta::sync

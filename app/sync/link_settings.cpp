/*
 * Works out a library's sync address, folder and key account from the environment and the
 * library's namespace.
 */
#include "sync/link_settings.h"

#include "core/paths.h"
#include "sync/cloud.h"

#ifndef ORVANTA_SYNC_BASE
#define ORVANTA_SYNC_BASE ""
#endif

namespace orvanta::sync {

QUrl syncEndpoint(const QProcessEnvironment& env) {
  QString base = env.value(QStringLiteral("ORVANTA_SYNC_BASE"));
  // An unset variable and an empty one both fall back to the build's value.
  if (base.isEmpty()) base = QStringLiteral(ORVANTA_SYNC_BASE);
  return QUrl(base + QLatin1String(kLibraryPath));
}

LinkSettings LinkSettings::forLibrary(const QString& libraryNamespace,
                                      const QProcessEnvironment& env,
                                      bool allowAuthenticationUI) {
  // The values are matched to the fields of LinkSettings by position.
  return {syncEndpoint(env),
          core::appDataDir(env) + QStringLiteral("/Sync/") + libraryNamespace +
              QStringLiteral("/"),
          libraryNamespace, allowAuthenticationUI, absl::Seconds(120)};
}

}  // namespace orvanta::sync

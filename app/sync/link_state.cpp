/*
 * Looks for two marker files under the same folder path that LinkSettings::forLibrary builds, so
 * both must change together.
 */
#include "sync/link_state.h"

#include <QFileInfo>

namespace orvanta::sync {

bool isLinked(const QString& libraryID, const QString& appDataDir) {
  const QString folder =
      appDataDir + QStringLiteral("/Sync/") + libraryID + QLatin1Char('/');
  return QFileInfo::exists(folder + QStringLiteral("last.sealed")) ||
         QFileInfo::exists(folder + QStringLiteral("joining"));
}

}  // namespace orvanta::sync

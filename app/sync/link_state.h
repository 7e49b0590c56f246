#pragma once

#include <QString>

namespace orvanta::sync {

// Whether the library `libraryID` (its namespace) is linked for sync on this
// computer: its folder under `appDataDir`/Sync holds the sealed copy or the
// joining marker. Reads nothing else and never fails.
[[nodiscard]] bool isLinked(const QString& libraryID,
                            const QString& appDataDir);

}  // namespace orvanta::sync

#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QStringList>
#include <chrono>

// Showing files in the desktop's file manager through the
// org.freedesktop.FileManager1 service on the session bus. Main thread only;
// nothing waits on the bus.
namespace orvanta::platform {

inline constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";

// Asks the file manager to open windows with `paths` (absolute file paths)
// selected. Answers false when no file manager answers within `timeout`
// (none on the bus, or it refused): the caller then opens the folder itself.
[[nodiscard]] QCoro::Task<bool> showInFileManager(
    QStringList paths, QDBusConnection bus = QDBusConnection::sessionBus(),
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace orvanta::platform

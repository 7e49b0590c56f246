#pragma once

#include <QString>

// Starting the desktop's default application for a kind of file. Main
// thread; nothing waits: the lookup runs as a child process and the
// application starts detached. No failure is reported: without the tools or
// without a default, nothing starts.
namespace orvanta::calendar {

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Starts the default application of `mimeType` ("text/calendar").
  virtual void openDefault(const QString& mimeType) = 0;
};

// Asks `xdg-mime query default <type>` for the desktop entry and starts it
// with `gtk-launch <entry>`, both found on PATH and run without a shell.
class DesktopAppLauncher final : public AppLauncher {
 public:
  void openDefault(const QString& mimeType) override;
};

// Whether `answer` (xdg-mime's output) names one desktop entry: a single
// line "<name>.desktop" without "/" and not starting with "-"; answers the
// entry, else an empty text.
[[nodiscard]] QString desktopEntryOf(const QByteArray& answer);

}  // namespace orvanta::calendar

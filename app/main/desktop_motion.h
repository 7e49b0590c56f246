#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <optional>

#include "workspace/workspace.h"

namespace orvanta::main {

// Whether a desktop setting's text asks for no animations: "false" or "0"
// (the animations switched off), quotes and white space aside; none for a
// text that says neither.
[[nodiscard]] std::optional<bool> reducesMotion(const QByteArray& setting);

// Mirrors the desktop's animation switch into the workspace's reduceMotion:
// at once from GTK's settings file (gtk-enable-animations in
// $XDG_CONFIG_HOME/gtk-3.0/settings.ini), then from GNOME's setting when
// gsettings answers. Nothing readable leaves motion on. Main thread.
void followDesktopMotion(workspace::Workspace& workspace,
                         const QProcessEnvironment& environment);

}  // namespace orvanta::main

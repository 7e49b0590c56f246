#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace orvanta::core {

// The user's home: a non-empty HOME, else the home of the user's password
// entry. Throws PlatformError when neither gives one.
[[nodiscard]] QString homeDir(const QProcessEnvironment& env);

// The home of the user's password entry, whatever HOME says. Throws
// PlatformError when the entry has none.
[[nodiscard]] QString accountHomeDir();

// The app's data folder: $XDG_DATA_HOME/Orvanta, else
// home/.local/share/Orvanta. Only an absolute XDG_DATA_HOME counts.
[[nodiscard]] QString appDataDir(const QProcessEnvironment& env);

// The app's settings folder: $XDG_CONFIG_HOME/Orvanta, else
// home/.config/Orvanta. Only an absolute XDG_CONFIG_HOME counts.
[[nodiscard]] QString configDir(const QProcessEnvironment& env);

// The running program's own file, symbolic links resolved (/proc/self/exe).
// Throws PlatformError when it cannot be read.
[[nodiscard]] QString selfExecutable();

// A program of the app called `name`: beside the executable at `selfPath`,
// else ../libexec/orvanta/<name> from its folder. Never found through PATH,
// the working folder or argv[0].
[[nodiscard]] QString companionExecutable(const QString& selfPath,
                                          const QString& name);

// The engine program: zorvil-api beside the running executable, else
// ../libexec/orvanta/zorvil-api from the executable's folder. Never found
// through PATH, the working folder or argv[0].
[[nodiscard]] QString engineExecutable();
// The same for an executable at `selfPath`.
[[nodiscard]] QString engineExecutable(const QString& selfPath);

}  // namespace orvanta::core

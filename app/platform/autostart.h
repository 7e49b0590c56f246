#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include "system/login_item.h"

// Opening the application at login through its XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/org.orvanta.Orvanta.desktop (else
// ~/.config/autostart). Enabled while the entry exists and is not
// Hidden=true; never awaiting approval. Blocks on the file system; one
// thread at a time.
namespace orvanta::platform {

// The entry's file name.
inline constexpr char kAutostartEntryName[] = "org.orvanta.Orvanta.desktop";

// `program` as one Exec argument of a desktop entry: quoted when it holds a
// reserved character, then escaped as a desktop string value. Throws
// core::Error for a path with control characters, which no entry can hold.
[[nodiscard]] QByteArray desktopExecArgument(const QString& program);

class LoginItem final : public system::LoginItemService {
 public:
  // `program` is the executable the entry starts (normally
  // core::selfExecutable()).
  LoginItem(const QProcessEnvironment& environment, QString program);
  // The process environment and the running executable.
  LoginItem();

  [[nodiscard]] QString entryPath() const { return entryPath_; }

  [[nodiscard]] system::LoginItemStatus status() const override;
  // Writes the entry (its folder made when missing) in one atomic
  // replacement. Throws core::Error.
  void registerItem() override;
  // Removes the entry; none there is fine. Throws core::PlatformError.
  void unregisterItem() override;

 private:
  QString entryPath_;
  QString program_;
};

}  // namespace orvanta::platform

#include "platform/autostart.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"

namespace orvanta::platform {
namespace {

// The characters that make an Exec argument need quotes.
constexpr QByteArrayView kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Whether the entry's main group says Hidden=true (the desktop's way of
// switching an autostart entry off without removing it).
bool hidden(const QByteArray& entry) {
  bool inMainGroup = false;
  for (const QByteArray& rawLine : entry.split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.startsWith('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals < 0) continue;
    if (line.first(equals).trimmed() == "Hidden" &&
        line.sliced(equals + 1).trimmed() == "true") {
      return true;
    }
  }
  return false;
}

QString entryPathIn(const QProcessEnvironment& environment) {
  // Beside the app's own settings folder: $XDG_CONFIG_HOME/autostart.
  return QFileInfo(core::configDir(environment)).path() +
         QStringLiteral("/autostart/") + QLatin1String(kAutostartEntryName);
}

}  // namespace

QByteArray desktopExecArgument(const QString& program) {
  const QByteArray bytes = program.toUtf8();
  QByteArray argument;
  bool quoted = false;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw core::Error(QStringLiteral(
          "Orvanta can’t open at login from a path with control characters."));
    }
    if (kReserved.contains(c)) quoted = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    // A field code starts with "%", so a literal one is doubled.
    if (c == '%') argument += '%';
    argument += c;
  }
  // Unquoted, no character needed an escape: each of them is reserved.
  if (quoted) argument = '"' + argument + '"';
  // The value is a desktop string too: its own escape doubles backslashes.
  argument.replace("\\", "\\\\");
  return argument;
}

LoginItem::LoginItem(const QProcessEnvironment& environment, QString program)
    : entryPath_(entryPathIn(environment)), program_(std::move(program)) {}

LoginItem::LoginItem()
    : LoginItem(QProcessEnvironment::systemEnvironment(),
                core::selfExecutable()) {}

system::LoginItemStatus LoginItem::status() const {
  std::optional<QByteArray> entry;
  try {
    entry = core::readFileIfPresent(entryPath_);
  } catch (const core::Error&) {
    return system::LoginItemStatus::kNotRegistered;
  }
  if (!entry || hidden(*entry)) return system::LoginItemStatus::kNotRegistered;
  return system::LoginItemStatus::kEnabled;
}

void LoginItem::registerItem() {
  QByteArray entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orvanta\n"
      "Exec=";
  entry += desktopExecArgument(program_);
  entry +=
      "\n"
      "Terminal=false\n";
  core::makeFolders(QFileInfo(entryPath_).path());
  core::replaceFileAtomically(entryPath_, entry);
}

void LoginItem::unregisterItem() {
  const QByteArray path = QFile::encodeName(entryPath_);
  if (std::remove(path.constData()) != 0 && errno != ENOENT) {
    throw core::PlatformError("remove", errno);
  }
}

}  // namespace orvanta::platform

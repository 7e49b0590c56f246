/*
 * Works out where the app keeps its files and finds its companion programs. The two folder
 * functions share xdgFolder(), which falls back to homeDir() and from there to the password entry;
 * the engine lookup starts from the running executable's own link and tries its folder before
 * libexec.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <vector>

#include "core/errors.h"

namespace orvanta::core {
namespace {

QString xdgFolder(const QProcessEnvironment& env, const QString& variable,
                  const QString& fallback) {
  const QString value = env.value(variable);
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
    return QDir::cleanPath(value) + QStringLiteral("/Orvanta");
  }
  return homeDir(env) + QLatin1Char('/') + fallback +
         QStringLiteral("/Orvanta");
}

}  // namespace

QString homeDir(const QProcessEnvironment& env) {
  const QString home = env.value(QStringLiteral("HOME"));
  if (!home.isEmpty()) return home;
  return accountHomeDir();
}

QString accountHomeDir() {
  // sysconf() may answer -1 when there is no fixed limit; the size is only a first guess, since
  // the loop below doubles the buffer on ERANGE.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(),
                             &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0) throw PlatformError("getpwuid_r", error);
  // A user without an entry is reported as success with a null result, so it needs its own check
  // and error code.
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == 0) {
    throw PlatformError("getpwuid_r", ENOENT);
  }
  return QFile::decodeName(found->pw_dir);
}

QString appDataDir(const QProcessEnvironment& env) {
  return xdgFolder(env, QStringLiteral("XDG_DATA_HOME"),
                   QStringLiteral(".local/share"));
}

QString configDir(const QProcessEnvironment& env) {
  return xdgFolder(env, QStringLiteral("XDG_CONFIG_HOME"),
                   QStringLiteral(".config"));
}

QString selfExecutable() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw PlatformError("readlink", errno);
    // readlink() cuts a long path without an error and adds no terminator, so a full buffer may
    // hold a shortened path and is read again at twice the size.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return QFile::decodeName(
          QByteArray(buffer.data(), static_cast<qsizetype>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

QString engineExecutable() { return engineExecutable(selfExecutable()); }

QString engineExecutable(const QString& selfPath) {
  return companionExecutable(selfPath, QStringLiteral("zorvil-api"));
}

QString companionExecutable(const QString& selfPath, const QString& name) {
  const QString folder = QFileInfo(selfPath).absolutePath();
  const QString sibling = folder + QLatin1Char('/') + name;
  const QFileInfo info(sibling);
  if (info.isFile() && info.isExecutable()) return sibling;
  // The fallback is returned without a check that it exists; for the folder /opt/bin it is
  // /opt/libexec/orvanta/ plus the name.
  return QDir::cleanPath(folder + QStringLiteral("/../libexec/orvanta/") +
                         name);
}

}  // namespace orvanta::core

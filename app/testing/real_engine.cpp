/*
 * Sets up a temporary folder with a library and a home, and an environment whose paths lead into
 * it. The constructor writes the starter library, writeLibrary() may replace it, and the first
 * call of backend() makes the backend from location(). FixtureLibrary builds on this: it turns the
 * day tokens of its template files into dates and writes the result before a backend exists.
 */
#include "testing/real_engine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>
#include <stdexcept>

#include "testing/run_task.h"

namespace orvanta::testing {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // flush() is part of the check because write() may only fill the buffer; a full disk would
  // otherwise show up at closing, where nobody looks.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(bytes) != bytes.size() || !file.flush()) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("cannot read " + path.toStdString());
  }
  return file.readAll();
}

}  // namespace

QString engineProgram() { return QStringLiteral(ZORVIL_API); }

RealEngine::RealEngine(Options options) {
  if (!root_.isValid()) throw std::runtime_error("no temporary folder");
  for (const char* folder :
       {"library", "home", "config", "data", "state", "cache", "scratch"}) {
    if (!QDir().mkpath(root_.filePath(folder))) {
      throw std::runtime_error("cannot make a temporary folder");
    }
  }
  // The environment starts empty, not as a copy of the test's own, so it holds just what is
  // inserted here. An option that is not given leaves its variable out.
  environment_.insert("HOME", root_.filePath("home"));
  environment_.insert("XDG_CONFIG_HOME", root_.filePath("config"));
  environment_.insert("XDG_DATA_HOME", root_.filePath("data"));
  environment_.insert("XDG_STATE_HOME", root_.filePath("state"));
  environment_.insert("XDG_CACHE_HOME", root_.filePath("cache"));
  environment_.insert("ZORVIL_DIR", libraryDir());
  environment_.insert("ZORVIL_FILE", tasksFile());
  environment_.insert("ZORVIL_ARCHIVE", archiveFile());
  if (options.pinNow) environment_.insert("ZORVIL_PIN_NOW", *options.pinNow);
  if (options.timezone) {
    environment_.insert("ZORVIL_TIMEZONE", *options.timezone);
  }
  writeFile(tasksFile(), engine::starterLibrary());
}

// The body runs before the members are destroyed, so the wait for the engines ends before root_
// removes the folder. An exception leaving a destructor would end the program, hence the catch.
RealEngine::~RealEngine() {
  if (!backend_) return;
  try {
    runTask(backend_->stopHelper());
    backend_.reset();
    runTask(engine::waitForReleasedEngines(), std::chrono::seconds(10));
  } catch (
      ...) {  // NOLINT(bugprone-empty-catch): nothing to tell in a tear-down
  }
}

void RealEngine::writeLibrary(const QByteArray& tasks,
                              const QByteArray& archive) {
  writeFile(tasksFile(), tasks);
  // Without an archive the file is removed, so one from an earlier call does not linger.
  if (archive.isEmpty()) {
    QFile::remove(archiveFile());
  } else {
    writeFile(archiveFile(), archive);
  }
}

QString RealEngine::libraryDir() const { return root_.filePath("library"); }
QString RealEngine::tasksFile() const {
  return libraryDir() + QStringLiteral("/tasks.jsonl");
}
QString RealEngine::archiveFile() const {
  return libraryDir() + QStringLiteral("/archive.jsonl");
}
QString RealEngine::scratchDir() const { return root_.filePath("scratch"); }

engine::LibraryLocation RealEngine::location() const {
  engine::LibraryLocation location;
  location.environment = environment_;
  location.libraryNamespace = engine::libraryNamespaceOf(environment_);
  return location;
}

engine::ZorvilBackend& RealEngine::backend() {
  if (!backend_) {
    backend_ =
        std::make_unique<engine::ZorvilBackend>(location(), engineProgram());
  }
  return *backend_;
}

// The day is read once, by Berlin's clock: at 23:30 UTC in winter it is already the next day
// there. The engine gets the same time zone, and dayKey() counts from the stored day even when a
// test runs past midnight.
FixtureLibrary::FixtureLibrary()
    : day_(QDateTime::currentDateTimeUtc()
               .toTimeZone(QTimeZone("Europe/Berlin"))
               .date()),
      engine_(
          RealEngine::Options{.timezone = QStringLiteral("Europe/Berlin")}) {
  const QString folder = QStringLiteral(ORVANTA_FIXTURE_LIBRARY);
  engine_.writeLibrary(withDays(readFile(folder + "/tasks.jsonl"), day_),
                       withDays(readFile(folder + "/archive.jsonl"), day_));
}

QString FixtureLibrary::dayKey(int days) const {
  return day_.addDays(days).toString(Qt::ISODate);
}

QByteArray FixtureLibrary::withDays(const QByteArray& text, QDate day) {
  // Group 1 is the signed offset, absent in a plain "{day}", which then counts as 0. If day is the
  // 10th, "{day-3}" becomes the 7th. Text such as "{day+}" does not match and stays as it is.
  static const QRegularExpression token(QStringLiteral(R"(\{day([+-]\d+)?\})"));
  const QString source = QString::fromUtf8(text);
  QString out;
  out.reserve(source.size());
  qsizetype from = 0;
  for (auto it = token.globalMatch(source); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    out += QStringView(source).mid(from, match.capturedStart() - from);
    const int offset = match.hasCaptured(1) ? match.captured(1).toInt() : 0;
    out += day.addDays(offset).toString(Qt::ISODate);
    from = match.capturedEnd();
  }
  // The rest after the last token, or the whole text when there is none.
  out += QStringView(source).mid(from);
  return out.toUtf8();
}

}  // namespace orvanta::testing

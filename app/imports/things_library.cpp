/*
 * Finds Things databases under a home folder and loads one into memory. read() turns the given URL
 * into a database file, copies it with its -wal and -shm companions into a private temporary
 * folder, and lets readCopy() query the copy, so the original is opened for reading alone. The
 * result owns its values and outlives the folder, which is removed whether reading succeeds or
 * throws. Rows are taken over unfiltered, trashed ones included, and areas, tasks and checklist
 * items are left unsorted for the caller. Missing, forbidden, foreign and damaged databases are
 * told apart by the Reason in ThingsReadError.
 */
#include "imports/things_library.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace orvanta::imports::things {
namespace {

using Reason = ThingsReadError::Reason;
using Task = ThingsLibrary::Task;

constexpr char kContainer[] =
    "Library/Group Containers/JLMPQHK86H.com.culturedcode.ThingsMac";
constexpr char kPackage[] = "Things Database.thingsdatabase";

// The tag tables aren't required here, because readTags() copes without them.
constexpr char kTableCheck[] =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
    "('TMTask', 'TMArea', 'TMChecklistItem')";
constexpr char kAreas[] = "SELECT uuid, title, \"index\" FROM TMArea";
// The inner join drops links whose tag no longer exists. The sort fixes the order in which a
// task's tags are collected.
constexpr char kTags[] =
    "SELECT tt.tasks, t.title FROM TMTaskTag tt JOIN TMTag t ON t.uuid = "
    "tt.tags ORDER BY t.\"index\"";
// readCopy() fetches these columns by position, from uuid at 0 to rt1_instanceCreationPaused at
// 18; a column added or moved here shifts the numbers there.
constexpr char kTasks[] =
    "SELECT uuid, type, status, trashed, title, notes, start, startDate, "
    "deadline, reminderTime, stopDate,\n"
    "       \"index\", area, project, heading, rt1_recurrenceRule, "
    "rt1_repeatingTemplate,\n"
    "       rt1_nextInstanceStartDate, rt1_instanceCreationPaused\n"
    "FROM TMTask";
constexpr char kChecklist[] =
    "SELECT task, title, status, \"index\" FROM TMChecklistItem";

QString quoted(const QString& name) {
  return QStringLiteral("“") + name + QStringLiteral("”");
}

QString systemText(int code) {
  return QString::fromStdString(
      std::error_code(code, std::generic_category()).message());
}

// The private folder of one read, removed with everything in it when the
// read ends, however it ends.
class PrivateFolder {
 public:
  PrivateFolder() {
    const QString base = QDir::tempPath();
    QDir().mkpath(base);
    path_ = base + QStringLiteral("/orvanta-things-") +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray native = QFile::encodeName(path_);
    // mkdir() fails if the name is already taken, so a folder that someone else made is not
    // adopted. When it throws, no folder exists and the destructor doesn't run.
    if (::mkdir(native.constData(), 0700) != 0) {
      throw core::PlatformError("mkdir", errno);
    }
    // The umask may only take rights away; set exactly these.
    ::chmod(native.constData(), 0700);
  }
  ~PrivateFolder() { QDir(path_).removeRecursively(); }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  [[nodiscard]] const QString& path() const { return path_; }

 private:
  QString path_;
};

// Copies `from` to the new file `to`; answers 0 or the errno of the failure.
int copyFile(const QString& from, const QString& to) {
  // O_EXCL on the target refuses an existing file. After a failure a partial copy can remain; the
  // caller's PrivateFolder removes it.
  const int in =
      ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(QFile::encodeName(to).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the call before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    ssize_t done = 0;
    // write() may take fewer bytes than offered; the loop goes on from where it stopped.
    while (done < got) {
      const ssize_t put =
          ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      done += put;
    }
    // The break on a write error leaves the inner loop only; this one ends the copying.
    if (error != 0) break;
  }
  ::close(in);
  // close() can report a write that failed late. An earlier error is kept, as it is the cause.
  if (::close(out) != 0 && error == 0) error = errno;
  return error;
}

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

QString errorText(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// UTF-8 up to the first NUL; a sequence that is not UTF-8 becomes U+FFFD.
std::string textOf(const unsigned char* p, int bytes) {
  const auto* s = reinterpret_cast<const char*>(p);
  // The bytes a, b, NUL, c give length 2 and the text "ab".
  const std::size_t length = strnlen(s, static_cast<std::size_t>(bytes));
  if (QByteArrayView(s, static_cast<qsizetype>(length)).isValidUtf8()) {
    return std::string(s, length);
  }
  return QString::fromUtf8(s, static_cast<qsizetype>(length)).toStdString();
}

// The columns of one row, each by its type; NULL gives none.
class Row {
 public:
  // Borrows the statement, so a Row is good until the next step; what has to last is copied out.
  explicit Row(sqlite3_stmt* s) : s_(s) {}

  [[nodiscard]] bool isNull(int c) const {
    return sqlite3_column_type(s_, c) == SQLITE_NULL;
  }
  [[nodiscard]] std::optional<std::string> text(int c) const {
    // Checked before the value is fetched, because SQLite turns NULL into 0 or an empty result,
    // and the caller could no longer tell a missing value from a real one.
    if (isNull(c)) return std::nullopt;
    const unsigned char* p = sqlite3_column_text(s_, c);
    if (p == nullptr) return std::nullopt;
    // Asked for after sqlite3_column_text(), so that it is the length of the UTF-8 form just
    // produced.
    return textOf(p, sqlite3_column_bytes(s_, c));
  }
  [[nodiscard]] std::string textOrEmpty(int c) const {
    return text(c).value_or(std::string());
  }
  [[nodiscard]] std::optional<std::int64_t> integer(int c) const {
    if (isNull(c)) return std::nullopt;
    return sqlite3_column_int64(s_, c);
  }
  [[nodiscard]] std::optional<double> real(int c) const {
    if (isNull(c)) return std::nullopt;
    return sqlite3_column_double(s_, c);
  }
  [[nodiscard]] std::optional<std::string> blob(int c) const {
    if (isNull(c)) return std::nullopt;
    const void* p = sqlite3_column_blob(s_, c);
    const int bytes = sqlite3_column_bytes(s_, c);
    // An empty blob counts as none, the same as NULL.
    if (p == nullptr || bytes <= 0) return std::nullopt;
    return std::string(static_cast<const char*>(p),
                       static_cast<std::size_t>(bytes));
  }
  // NULL compares unequal to 1, so a missing flag reads as false.
  [[nodiscard]] bool isOne(int c) const { return integer(c) == 1; }

 private:
  sqlite3_stmt* s_;
};

// Serves tasks and checklist items alike. NULL and unknown numbers read as open.
Task::Status statusOf(const Row& row, int c) {
  switch (row.integer(c).value_or(0)) {
    case 2:
      return Task::Status::kCancelled;
    case 3:
      return Task::Status::kCompleted;
    default:
      return Task::Status::kOpen;
  }
}

Task::Kind kindOf(const Row& row, int c) {
  switch (row.integer(c).value_or(0)) {
    case 1:
      return Task::Kind::kProject;
    case 2:
      return Task::Kind::kHeading;
    default:
      return Task::Kind::kTodo;
  }
}

// NULL falls back to 1, not to 0 as in the two functions above, because 0 here means the Inbox; a
// row without a value lands in Anytime.
Task::Start startOf(const Row& row, int c) {
  switch (row.integer(c).value_or(1)) {
    case 0:
      return Task::Start::kInbox;
    case 2:
      return Task::Start::kSomeday;
    default:
      return Task::Start::kAnytime;
  }
}

// SQLite resolves table and column names while preparing, so a database lacking a column that a
// query names fails here, before a row is read, and is reported as kNotThings.
Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement statement(raw);
  if (rc != SQLITE_OK || statement == nullptr) {
    throw ThingsReadError(
        Reason::kNotThings,
        QStringLiteral("This Things database is laid out in a way Orvanta "
                       "doesn’t read (") +
            errorText(db) + QStringLiteral(")."));
  }
  return statement;
}

// Runs `sql`, handing each row to `each`.
template <typename Each>
void query(sqlite3* db, const char* sql, Each each) {
  // Owns the statement for the whole loop, so it is finalized even when `each` throws.
  const Statement statement = prepare(db, sql);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    each(Row(statement.get()));
  }
  // The loop also ends on an error, such as a damaged page; without this check a partial result
  // would pass for a complete one.
  if (rc != SQLITE_DONE) {
    throw ThingsReadError(
        Reason::kUnreadable,
        QStringLiteral("Orvanta couldn’t read the Things database (") +
            errorText(db) + QStringLiteral(")."));
  }
}

using TagMap = std::unordered_map<std::string, std::vector<std::string>>;

// The tags of each task; none at all when the tag tables cannot be read.
TagMap readTags(sqlite3* db) {
  TagMap tags;
  sqlite3_stmt* raw = nullptr;
  // Prepared directly, since prepare() would throw and missing tag tables must not stop the
  // import.
  if (sqlite3_prepare_v2(db, kTags, -1, &raw, nullptr) != SQLITE_OK ||
      raw == nullptr) {
    sqlite3_finalize(raw);
    return {};
  }
  const Statement statement(raw);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const Row row(raw);
    std::string title = row.textOrEmpty(1);
    if (title.empty()) continue;
    tags[row.textOrEmpty(0)].push_back(std::move(title));
  }
  // An error halfway discards what was collected, so tasks don't end up with part of their tags.
  if (rc != SQLITE_DONE) return {};
  return tags;
}

ThingsLibrary readCopy(const QString& path) {
  sqlite3* raw = nullptr;
  // Opened for writing because SQLite may have to recover the copied -wal file; the original isn't
  // involved. Without SQLITE_OPEN_CREATE a missing file is an error rather than a new, empty
  // database.
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                 SQLITE_OPEN_READWRITE, nullptr);
  // Takes the handle before the check, as SQLite can hand one out even when opening fails, and it
  // must be closed then too.
  const Database db(raw);
  if (rc != SQLITE_OK || db == nullptr) {
    throw ThingsReadError(
        Reason::kUnreadable,
        QStringLiteral("Orvanta couldn’t open the Things database."));
  }
  // The file comes from another program: a crafted schema may not run
  // functions with side effects, nor reach around the reads.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // Both settings and query_only come before the first query, so the statements below run under
  // them.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  (void)sqlite3_exec(db.get(), "PRAGMA query_only = 1", nullptr, nullptr,
                     nullptr);

  int tables = 0;
  // SQLite doesn't look into the file until a statement needs it, so a file that is no database
  // fails at this query. Table names are unique, so a count of 3 means that the three tables are
  // there.
  query(db.get(), kTableCheck, [&](const Row&) { ++tables; });
  if (tables != 3) {
    throw ThingsReadError(
        Reason::kNotThings,
        QStringLiteral("That file isn’t a Things 3 database."));
  }

  ThingsLibrary library;
  query(db.get(), kAreas, [&](const Row& row) {
    library.areas.push_back(
        {row.textOrEmpty(0), row.textOrEmpty(1), row.integer(2).value_or(0)});
  });
  // Read before the tasks, so that each task row can pick up its tags as it is built.
  const TagMap tags = readTags(db.get());
  query(db.get(), kTasks, [&](const Row& row) {
    Task task;
    task.id = row.textOrEmpty(0);
    task.kind = kindOf(row, 1);
    task.status = statusOf(row, 2);
    task.trashed = row.isOne(3);
    task.title = row.textOrEmpty(4);
    task.notes = row.textOrEmpty(5);
    task.start = startOf(row, 6);
    // Dates and times stay the packed integers of the database; nothing is decoded here.
    task.startDate = row.integer(7);
    task.deadline = row.integer(8);
    task.reminderTime = row.integer(9);
    task.stopDate = row.real(10);
    task.index = row.integer(11).value_or(0);
    // text() and not textOrEmpty(), so that a task without an area, project or heading stays
    // distinct from one holding an empty id.
    task.area = row.text(12);
    task.project = row.text(13);
    task.heading = row.text(14);
    task.rule = row.blob(15);
    task.repeatingTemplate = row.text(16);
    task.nextInstance = row.integer(17);
    task.paused = row.isOne(18);
    if (const auto it = tags.find(task.id); it != tags.end()) {
      task.tags = it->second;
    }
    library.tasks.push_back(std::move(task));
  });
  query(db.get(), kChecklist, [&](const Row& row) {
    // Kept in one flat list, tied to the tasks by the task id in the first field.
    library.checklist.push_back({row.textOrEmpty(0), row.textOrEmpty(1),
                                 statusOf(row, 2), row.integer(3).value_or(0)});
  });
  return library;
}

}  // namespace

// Base classes are initialized before members, so core::Error gets the message before it is moved
// into message_.
ThingsReadError::ThingsReadError(Reason reason, QString message)
    : core::Error(message), reason_(reason), message_(std::move(message)) {}

std::string_view reasonText(ThingsReadError::Reason reason) {
  switch (reason) {
    case Reason::kNotFound:
      return "notFound";
    case Reason::kDenied:
      return "denied";
    case Reason::kNotThings:
      return "notThings";
    case Reason::kUnreadable:
      return "unreadable";
  }
  // Reached only by a value outside the enumeration; the switch has no default, which lets
  // compilers warn about a missing case.
  return "unreadable";
}

// Collects the package directly in the container and those in ThingsData- folders, then puts the
// most recently modified first. A missing container gives an empty list. A package without
// main.sqlite is still returned, and read() then reports it as not found.
std::vector<QUrl> ThingsLibrary::locate(const QString& home) {
  const QString container = QDir(home).filePath(QString::fromUtf8(kContainer));
  const QString package = QString::fromUtf8(kPackage);
  std::vector<QString> candidates;
  if (QFileInfo::exists(container + QLatin1Char('/') + package)) {
    candidates.push_back(container + QLatin1Char('/') + package);
  }
  QStringList names = QDir(container).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
      QDir::NoSort);
  // Gives the candidates a fixed order, which the stable sort below keeps for equal or missing
  // dates.
  std::sort(names.begin(), names.end());
  for (const QString& name : names) {
    if (!name.startsWith(QLatin1String("ThingsData-"))) continue;
    const QString path =
        container + QLatin1Char('/') + name + QLatin1Char('/') + package;
    if (QFileInfo::exists(path)) candidates.push_back(path);
  }
  struct Dated {
    QString path;
    std::optional<QDateTime> modified;
  };
  std::vector<Dated> dated;
  dated.reserve(candidates.size());
  for (QString& path : candidates) {
    // Dated by the database inside, not by the package folder, and built before `path` is moved
    // away.
    const QFileInfo main(path + QStringLiteral("/main.sqlite"));
    std::optional<QDateTime> modified;
    if (main.exists() && main.lastModified().isValid()) {
      modified = main.lastModified();
    }
    dated.push_back({std::move(path), modified});
  }
  std::stable_sort(dated.begin(), dated.end(),
                   [](const Dated& a, const Dated& b) {
                     // Undated packages go last: against an undated b, a comes first only if it
                     // has a date, and two undated ones count as equal, which a strict ordering
                     // needs.
                     if (!b.modified) return a.modified.has_value();
                     return a.modified && *a.modified > *b.modified;
                   });
  std::vector<QUrl> out;
  out.reserve(dated.size());
  for (const Dated& d : dated) out.push_back(QUrl::fromLocalFile(d.path));
  return out;
}

ThingsLibrary ThingsLibrary::read(const QUrl& url) {
  // Empty for a URL that isn't a local file; the check below then reports it as not found.
  const QString given = url.toLocalFile();
  const QString name = QFileInfo(given).fileName();
  // A folder stands for the package and main.sqlite is looked up inside it; any other path is
  // taken as the database file itself. Messages use the name that was given, not main.sqlite.
  const QString file = QFileInfo(given).isDir()
                           ? QDir(given).filePath(QStringLiteral("main.sqlite"))
                           : given;
  if (given.isEmpty() || !QFileInfo::exists(file)) {
    throw ThingsReadError(Reason::kNotFound,
                          QStringLiteral("There is no Things database at ") +
                              quoted(name) + QLatin1Char('.'));
  }

  // Lives until read() returns, by which time readCopy() has closed its database; the copy is then
  // deleted.
  const PrivateFolder folder;
  const QString copy = folder.path() + QStringLiteral("/main.sqlite");
  const auto copied = [&](int error) {
    if (error == 0) return;
    // Refused access gets a reason of its own, because the user can put it right; other errors are
    // reported with the system's text.
    if (error == EACCES || error == EPERM) {
      throw ThingsReadError(
          Reason::kDenied,
          QStringLiteral("Orvanta isn’t allowed to read the Things database. "
                         "Allow Orvanta to read ") +
              quoted(name) +
              QStringLiteral(", or choose a copy of the database instead."));
    }
    throw ThingsReadError(
        Reason::kUnreadable,
        QStringLiteral("Orvanta couldn’t copy the Things database: ") +
            systemText(error));
  };
  copied(copyFile(file, copy));
  // In WAL mode recent commits may still sit in -wal, and a copy without it would lack them.
  // SQLite finds the companions by name, so they take the copy's name: backup.sqlite-wal becomes
  // main.sqlite-wal. Their absence is no error.
  for (const char* suffix : {"-wal", "-shm"}) {
    const QString companion = file + QLatin1String(suffix);
    if (QFileInfo::exists(companion)) {
      copied(copyFile(companion, copy + QLatin1String(suffix)));
    }
  }
  return readCopy(copy);
}

}  // namespace orvanta::imports::things

/*
 * Builds small SQLite databases and binary or XML property lists for tests. Db wraps one
 * connection; the fill functions first create the tables through exec() and then write rows with
 * run(), task() and set(). Plist collects the nodes of a repeat rule and serializes them to bytes,
 * which go into a row wrapped in Db::Blob. The fill functions expect a database without these
 * tables, so one Db takes one of them. Failed SQL throws std::runtime_error naming the statement,
 * so a broken fixture stops the test at once.
 */
#pragma once

// Things databases and repeat-rule property lists as the tests build them:
// the tables and columns the reader relies on, made with SQLite, and
// property lists made with libplist. Header-only; not used by the package.
#include <plist/plist.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace orvanta::imports::things::fixtures {

// No foreign keys and no NOT NULL, so a row can name a project that doesn't exist and task() can
// insert a bare uuid and title. "index" is quoted because INDEX is an SQL keyword.
constexpr char kTables[] = R"(
CREATE TABLE TMArea (uuid TEXT PRIMARY KEY, title TEXT, "index" INTEGER);
CREATE TABLE TMTask (uuid TEXT PRIMARY KEY, type INTEGER, status INTEGER,
  trashed INTEGER, title TEXT, notes TEXT, start INTEGER, startDate INTEGER,
  deadline INTEGER, reminderTime INTEGER, stopDate REAL, "index" INTEGER,
  area TEXT, project TEXT, heading TEXT, rt1_recurrenceRule BLOB,
  rt1_repeatingTemplate TEXT, rt1_nextInstanceStartDate INTEGER,
  rt1_instanceCreationPaused INTEGER);
CREATE TABLE TMTag (uuid TEXT PRIMARY KEY, title TEXT, "index" INTEGER);
CREATE TABLE TMTaskTag (tasks TEXT, tags TEXT);
CREATE TABLE TMChecklistItem (uuid TEXT PRIMARY KEY, task TEXT, title TEXT,
  status INTEGER, "index" INTEGER);
)";

// One open connection to a fixture database; every value is bound.
class Db {
 public:
  // Creates the file when it is missing, but not its folder, which must exist already.
  explicit Db(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      throw std::runtime_error("cannot create " + path.toStdString());
    }
    // Fixtures need not survive a crash of the machine.
    exec("PRAGMA synchronous = OFF");
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Takes several statements at once, as kTables needs, but no parameters. The error text is
  // copied before sqlite3_free() releases SQLite's buffer, because the exception still uses it.
  void exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text + " in " + sql);
    }
  }

  // Wraps raw bytes in a type of their own: as a plain std::string they would pick the text
  // alternative and be bound as TEXT. Integer literals become std::int64_t, since a conversion to
  // double would narrow.
  struct Blob {
    std::string bytes;
  };
  using Value =
      std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

  // For one statement that yields no rows: anything but SQLITE_DONE throws, a returned row
  // included. Values fill the question marks from left to right, and a parameter left without a
  // value stays NULL.
  void run(const char* sql, std::initializer_list<Value> values) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
    // SQLite numbers parameters from 1, not 0.
    int i = 1;
    for (const Value& v : values) {
      if (std::holds_alternative<std::nullptr_t>(v)) {
        sqlite3_bind_null(s, i);
      } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
        sqlite3_bind_int64(s, i, *n);
      } else if (const auto* d = std::get_if<double>(&v)) {
        sqlite3_bind_double(s, i, *d);
      } else if (const auto* t = std::get_if<std::string>(&v)) {
        // The size is passed explicitly, and SQLITE_TRANSIENT makes SQLite take its own copy of
        // the bytes.
        sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()),
                          SQLITE_TRANSIENT);
      } else {
        const std::string& b = std::get<Blob>(v).bytes;
        sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()),
                          SQLITE_TRANSIENT);
      }
      ++i;
    }
    const int rc = sqlite3_step(s);
    // Finalized before the result is checked, so the throw below doesn't leave the statement open.
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    }
  }

  // A to-do row with the given columns; the rest NULL.
  void task(const std::string& uuid, const std::string& title,
            std::initializer_list<std::pair<const char*, Value>> columns = {}) {
    run("INSERT INTO TMTask (uuid, title) VALUES (?, ?)", {uuid, title});
    set(uuid, columns);
  }

  // Sets columns of the task row `uuid`.
  void set(const std::string& uuid,
           std::initializer_list<std::pair<const char*, Value>> columns) {
    // One UPDATE per column in list order, so a later entry for the same column wins. A uuid
    // without a row changes nothing and raises no error; insert the row with task() first.
    for (const auto& [column, value] : columns) {
      // Column names are the fixture's own constants.
      const std::string sql = std::string("UPDATE TMTask SET \"") + column +
                              "\" = ? WHERE uuid = ?";
      run(sql.c_str(), {value, uuid});
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// The nodes of a property list under construction; owns the root.
class Plist {
 public:
  Plist() : root_(plist_new_dict()) {}
  ~Plist() { plist_free(root_); }
  Plist(const Plist&) = delete;
  Plist& operator=(const Plist&) = delete;

  // The cast wraps negative values modulo 2^64: -2 is handed to libplist as 18446744073709551614.
  // Like the other setters it returns the object, so calls can be chained on a temporary.
  Plist& integer(const char* key, std::int64_t value) {
    plist_dict_set_item(root_, key,
                        plist_new_uint(static_cast<std::uint64_t>(value)));
    return *this;
  }
  Plist& real(const char* key, double value) {
    plist_dict_set_item(root_, key, plist_new_real(value));
    return *this;
  }
  Plist& text(const char* key, const char* value) {
    plist_dict_set_item(root_, key, plist_new_string(value));
    return *this;
  }
  // "of": one dictionary of integers per offset.
  Plist& offsets(std::initializer_list<
                 std::initializer_list<std::pair<const char*, std::int64_t>>>
                     offsets) {
    // The array keeps the order of the argument. {{{"wd", 1}}} gives an array with one dictionary
    // holding one key.
    plist_t list = plist_new_array();
    for (const auto& offset : offsets) {
      plist_t entry = plist_new_dict();
      for (const auto& [key, value] : offset) {
        plist_dict_set_item(entry, key,
                            plist_new_uint(static_cast<std::uint64_t>(value)));
      }
      plist_array_append_item(list, entry);
    }
    plist_dict_set_item(root_, "of", list);
    return *this;
  }
  // The dictionary takes over `value` and frees it with the root, so the caller must not free it.
  Plist& node(const char* key, plist_t value) {
    plist_dict_set_item(root_, key, value);
    return *this;
  }

  // libplist allocates the buffer and the caller frees it. The bytes are copied by length, since
  // binary data may contain zeros, and the returned string outlives the Plist.
  [[nodiscard]] std::string binary() const {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root_, &out, &length);
    std::string bytes(out, length);
    std::free(out);
    return bytes;
  }
  // The same tree as XML text, with the buffer handled as in binary().
  [[nodiscard]] std::string xml() const {
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root_, &out, &length);
    std::string bytes(out, length);
    std::free(out);
    return bytes;
  }

 private:
  plist_t root_;
};

// Packs the day into bits 7 to 11, the month into bits 12 to 15 and the year above them, so later
// dates are larger numbers. 2025-03-17 gives 132710400 + 12288 + 2176 = 132724864. Nothing checks
// the ranges; a day above 31 would spill into the month.
constexpr std::int64_t packedDay(std::int64_t y, std::int64_t m,
                                 std::int64_t d) {
  return (y << 16) | (m << 12) | (d << 7);
}
// Minutes take bits 20 to 25 and hours lie above: 09:30 gives 603979776 + 31457280 = 635437056.
constexpr std::int64_t packedTime(std::int64_t h, std::int64_t m) {
  return (h << 26) | (m << 20);
}
// 2024-06-10 12:00 UTC, 2023-03-01 12:00 UTC, 2024-01-05 12:00 UTC.
constexpr double kJune2024 = 1718020800;
// Held as doubles so that they are bound as REAL, the declared type of stopDate.
constexpr double kMarch2023 = 1677672000;
constexpr double kJanuary2024 = 1704456000;

// A database with every shape the conversion treats apart: an Inbox, an
// Anytime and a Someday to-do, a loose project, two areas, a project with
// headings and a checklist, a closed project holding an open to-do, repeating
// templates with and without an open instance, a paused one, one repeating
// from completion, a trashed row, a row of a deleted project, a tag and a
// title holding "/".
inline void fillSample(Db& db) {
  db.exec(kTables);
  // Inserted against their index, Home with 1 before Work with 0, so a reader that keeps insertion
  // order gives the wrong sequence.
  db.run("INSERT INTO TMArea VALUES (?, ?, ?)", {"a-one", "Home", 1});
  db.run("INSERT INTO TMArea VALUES (?, ?, ?)", {"a-zero", "Work", 0});
  // Writes the defaults of an open Anytime to-do, then the given columns over them: {"start", 0}
  // replaces the 1. Projects and headings are made the same way by overriding type.
  const auto todo =
      [&db](const std::string& id, const std::string& title,
            std::initializer_list<std::pair<const char*, Db::Value>> columns) {
        db.task(id, title,
                {{"type", 0},
                 {"status", 0},
                 {"trashed", 0},
                 {"start", 1},
                 {"index", 0}});
        db.set(id, columns);
      };
  // The golden document shows this rule as a weekly repeat on Monday; r-tmpl and r-paused share
  // it.
  const std::string weekly = Plist()
                                 .integer("fu", 256)
                                 .integer("fa", 1)
                                 .offsets({{{"wd", 1}}})
                                 .binary();
  // Used by r-alone, which is expected to repeat on Wednesday and to be due on 2025-03-14, two
  // days after its start.
  const std::string weeklyDue = Plist()
                                    .integer("fu", 256)
                                    .integer("fa", 1)
                                    .integer("ts", -2)
                                    .offsets({{{"wd", 3}}})
                                    .binary();
  // Expected as a daily repeat with interval 3, counted from completion.
  const std::string afterCompletion =
      Plist().integer("fu", 16).integer("fa", 3).integer("tp", 1).binary();

  todo("t-inbox", "Call the bank", {{"start", 0}, {"notes", "About the card"}});
  todo("t-any", "Pay rent / bills", {{"index", 2}});
  todo("t-some", "Learn the cello", {{"start", 2}, {"index", 1}});
  todo("p-loose", "Garden", {{"type", 1}, {"notes", "Spring work"}});
  todo("p-main", "Launch", {{"type", 1}, {"area", "a-zero"}});
  todo("h-1", "Before", {{"type", 2}, {"project", "p-main"}});
  todo("h-empty", "Later", {{"type", 2}, {"project", "p-main"}, {"index", 1}});
  // Names a heading and an area but no project, so its place in p-main follows from the heading
  // alone.
  todo("t-under", "Write the plan", {{"heading", "h-1"}, {"area", "a-zero"}});
  // The three lines go in as Third, First, Second, so their order has to come from the index
  // column. Their states 3, 0 and 2 cover completed, open and cancelled.
  db.run("INSERT INTO TMChecklistItem VALUES (?, ?, ?, ?, ?)",
         {"c2", "t-under", "Third", 3, 2});
  db.run("INSERT INTO TMChecklistItem VALUES (?, ?, ?, ?, ?)",
         {"c0", "t-under", "First", 0, 0});
  db.run("INSERT INTO TMChecklistItem VALUES (?, ?, ?, ?, ?)",
         {"c1", "t-under", "Second", 2, 1});
  todo(
      "p-closed", "Move house",
      {{"type", 1}, {"status", 3}, {"stopDate", kJune2024}, {"area", "a-one"}});
  // Open in its own row, with no stopDate, inside a project that is closed.
  todo("t-left", "Pack books", {{"project", "p-closed"}});
  todo("t-done", "Book movers",
       {{"project", "p-closed"}, {"status", 3}, {"stopDate", kJanuary2024}});
  todo("t-old", "File taxes", {{"status", 2}, {"stopDate", kMarch2023}});
  // A template and its open instance, tied by rt1_repeatingTemplate. The rule is stored on the
  // template, while the start date is on the instance.
  todo("r-tmpl", "Water plants",
       {{"rt1_recurrenceRule", Db::Blob{weekly}}, {"area", "a-one"}});
  todo("r-inst", "Water plants",
       {{"rt1_repeatingTemplate", "r-tmpl"},
        {"area", "a-one"},
        {"startDate", packedDay(2025, 3, 17)}});
  // A template without an instance, holding two different dates, 5 and 12 March, so a test can
  // tell which of them is used.
  todo("r-alone", "Take out the bins",
       {{"rt1_recurrenceRule", Db::Blob{weeklyDue}},
        {"rt1_nextInstanceStartDate", packedDay(2025, 3, 12)},
        {"startDate", packedDay(2025, 3, 5)}});
  // Its start column keeps the default 1, so nothing but the paused flag can make it a Someday
  // item.
  todo("r-paused", "Stretch",
       {{"rt1_recurrenceRule", Db::Blob{weekly}},
        {"rt1_instanceCreationPaused", 1},
        {"startDate", packedDay(2025, 3, 3)},
        {"index", 5}});
  todo("t-after", "Change the filter",
       {{"rt1_recurrenceRule", Db::Blob{afterCompletion}},
        {"startDate", packedDay(2025, 4, 1)},
        {"reminderTime", packedTime(9, 30)},
        {"deadline", packedDay(2025, 4, 3)},
        {"index", 6}});
  todo("t-trash", "Gone", {{"trashed", 1}});
  // No row has the id p-deleted, which makes this to-do an orphan.
  todo("t-orphan", "Lost", {{"project", "p-deleted"}});
  db.run("INSERT INTO TMTag VALUES (?, ?, ?)", {"g1", "errand", 0});
  db.run("INSERT INTO TMTaskTag VALUES (?, ?)", {"t-any", "g1"});
}

// A small library: the area "Home" with the open project "Move", two open
// to-dos (one in the project) and a completed one in each of 2023 and 2024.
inline void fillSmall(Db& db) {
  db.exec(kTables);
  db.run("INSERT INTO TMArea VALUES (?, ?, ?)", {"a-home", "Home", 0});
  // Unlike fillSample's helper it takes type and status directly: type 1 is a project, status 3 a
  // completed row. Other columns follow through set(), once the row exists.
  const auto row = [&db](const std::string& id, const std::string& title,
                         std::int64_t type, std::int64_t status) {
    db.task(id, title,
            {{"type", type},
             {"status", status},
             {"trashed", 0},
             {"start", 1},
             {"index", 0}});
  };
  row("p-move", "Move", 1, 0);
  db.set("p-move", {{"area", "a-home"}});
  row("t-pack", "Pack books", 0, 0);
  db.set("t-pack", {{"project", "p-move"}});
  row("t-call", "Call the bank", 0, 0);
  row("t-taxes", "File taxes", 0, 3);
  db.set("t-taxes", {{"stopDate", kMarch2023}});
  row("t-movers", "Book movers", 0, 3);
  db.set("t-movers", {{"stopDate", kJanuary2024}});
}

// `n` open to-dos in the Anytime list and nothing else.
inline void fillMany(Db& db, std::int64_t n) {
  db.exec(kTables);
  // One statement creates all the rows: the recursion starts at 1 and adds 1 while i < n, so n = 3
  // gives t1, t2 and t3 with indexes 1 to 3. n has to be at least 1, because the first row is made
  // before the bound is tested.
  db.run(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
      "WHERE i < ?) INSERT INTO TMTask (uuid, type, status, trashed, title, "
      "start, \"index\") SELECT 't' || i, 0, 0, 0, 'Task ' || i, 1, i FROM k",
      {n});
}

}  // namespace orvanta::imports::things::fixtures

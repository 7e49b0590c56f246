// Smart lists: the value, its filters and summary, the per-library file
// with its one-attempt transactions, and the editor's drafts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "core/defaults.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text.h"
#include "engine/backend_error.h"
#include "list/list_test_snapshot.h"
#include "smartlists/smart_list.h"
#include "smartlists/smart_list_command.h"
#include "smartlists/smart_list_store.h"
#include "testing/child_process.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::smartlists {
namespace {

using Json = nlohmann::json;
using engine::Item;

// Stands in the store's file names and in the draft keys. The tests compare paths built from it.
constexpr char kNamespace[] = "0123456789abcdef01234567";

// The smallest open task: no dates, priority, contexts or tags, so each test adds just the field
// it is about.
Item task(std::string id) {
  Item item;
  item.id = std::move(id);
  item.title = "Task";
  item.state = "TODO";
  return item;
}

engine::Folder folder(std::string id, std::string title, std::string kind) {
  engine::Folder f;
  f.id = std::move(id);
  f.title = std::move(title);
  f.kind = std::move(kind);
  return f;
}

// One folder of each of four kinds: the inbox and the projects' root may not be a base, the
// project and the area may. The default day, 2025-03-10, is a Monday, on which the deadline tests
// depend.
engine::LibrarySnapshot library(std::vector<Item> items = {},
                                std::string today = "2025-03-10") {
  engine::LibrarySnapshot::Members members;
  members.timezone = "UTC";
  members.today = std::move(today);
  members.items = std::move(items);
  members.folders = {
      folder("s1", "Inbox", "inbox"), folder("s2", "Projects", "projects_root"),
      folder("s3", "Garden", "project"), folder("s4", "Home", "area")};
  return engine::LibrarySnapshot::fromMembers(std::move(members));
}

// Answers none when the call returns normally, so a test can also state that nothing was refused.
// Exceptions of other types pass through and fail the test. The status is checked here once for
// all callers.
std::optional<QString> refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const engine::BackendError& e) {
    EXPECT_EQ(e.status(), 0);
    return e.message();
  }
  return std::nullopt;
}

// The ids of `items` that pass every test of `list`.
std::vector<std::string> passing(const SmartList& list,
                                 const std::vector<Item>& items,
                                 std::string_view today = "2025-03-10") {
  // Tests are always joined with "and" here, whatever list.match says; the any-match is covered
  // through matchingGroups. A list without filters has no tests, and all_of over nothing is true,
  // so every item passes.
  const auto tests = list.predicates(today);
  std::vector<std::string> out;
  for (const Item& item : items) {
    if (std::all_of(tests.begin(), tests.end(),
                    [&](const auto& test) { return test(item); })) {
      out.push_back(item.id);
    }
  }
  return out;
}

TEST(SmartList, ANewListHasTheDefaultsAndALowerCaseUuid) {
  const SmartList list = SmartList::makeNew();
  EXPECT_TRUE(isUuidText(list.id));
  EXPECT_EQ(QString::fromStdString(list.id).toLower().toStdString(), list.id);
  EXPECT_NE(SmartList::makeNew().id, list.id);
  // Default-constructed with just the id copied, so the comparison covers the other ten fields at
  // their defaults.
  SmartList expected;
  expected.id = list.id;
  EXPECT_EQ(list, expected);
  EXPECT_EQ(list.base, "all");
  EXPECT_EQ(list.sort, "natural");
  EXPECT_EQ(list.summary(library()), "All Open Tasks");
}

TEST(SmartList, TheJsonFormNeedsAllElevenKeys) {
  SmartList list = SmartList::makeNew();
  list.name = "Errands";
  list.base = "folder:s3";
  list.match = SmartList::Match::kAny;
  list.context = "@home";
  list.tag = "a/b";
  list.priority = SmartList::Priority::kSet;
  list.deadline = SmartList::Deadline::kWeek;
  list.age = SmartList::Age::kMonth;
  list.sort = "title";
  // Writing and parsing again turns the ordered document into a plain Json, and shows that the
  // text form survives the trip.
  const Json json = Json::parse(list.toJson().dump());
  EXPECT_EQ(json.size(), 11u);
  EXPECT_EQ(json["age"], "30");
  EXPECT_EQ(json["priority"], "set");
  EXPECT_EQ(SmartList::fromJson(json), list);
  // Each key in turn is first removed, then given a number. All eleven values are texts, so 7 is
  // the wrong kind for each, "age" included, whose raw values look like numbers.
  for (const auto& member : json.items()) {
    Json missing = json;
    missing.erase(member.key());
    EXPECT_THROW((void)SmartList::fromJson(missing), core::DecodingError)
        << member.key();
    Json wrong = json;
    wrong[member.key()] = 7;
    EXPECT_THROW((void)SmartList::fromJson(wrong), core::DecodingError)
        << member.key();
  }
  // Near misses that a lenient reader might accept: wrong case for match and priority, an unknown
  // word, and a day count that is not among 7, 30 and 90.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"match", "All"},
                                                        {"priority", "a"},
                                                        {"deadline", "soon"},
                                                        {"age", "14"}}) {
    Json bad = json;
    bad[key] = value;
    EXPECT_THROW((void)SmartList::fromJson(bad), core::DecodingError) << key;
  }
  // The sort is any text here; the store and validation check it.
  Json other = json;
  other["sort"] = "deadline";
  EXPECT_EQ(SmartList::fromJson(other).sort, "deadline");
}

TEST(SmartList, NormalisingTrimsAndPutsAnAtBeforeTheContext) {
  SmartList list;
  list.name = " \tErrands\n";
  list.context = "  home ";
  list.tag = " #errand ";
  // U+2003 is the em space, so trimming has to know Unicode white space and not just the ASCII
  // kind.
  list.text = "\u2003milk  ";
  const SmartList clean = list.normalized();
  EXPECT_EQ(clean.name, "Errands");
  EXPECT_EQ(clean.context, "@home");
  // A "#" typed before a tag stays; just the context has its sign managed.
  EXPECT_EQ(clean.tag, "#errand");
  EXPECT_EQ(clean.text, "milk");
  list.context = " @work ";
  EXPECT_EQ(list.normalized().context, "@work");
  // A context of blanks must end up empty. A lone "@" would count as a filter and match the wrong
  // tasks.
  list.context = "   ";
  EXPECT_EQ(list.normalized().context, "");
}

// The list starts with all three faults, which are mended one at a time, so each message proves
// the order of the checks.
TEST(SmartList, ValidationChecksNameThenBaseThenSort) {
  const engine::LibrarySnapshot snapshot = library();
  SmartList list = SmartList::makeNew();
  list.name = "   ";
  list.base = "folder:gone";
  list.sort = "deadline";
  EXPECT_EQ(refusal([&] { list.validate(snapshot); }),
            "Give your Smart List a name.");
  list.name = "Errands";
  EXPECT_EQ(refusal([&] { list.validate(snapshot); }),
            "Choose an existing list or project.");
  list.base = "folder:s3";
  EXPECT_EQ(refusal([&] { list.validate(snapshot); }), "Unknown sort order.");
  list.sort = "deadlines";
  EXPECT_EQ(refusal([&] { list.validate(snapshot); }), std::nullopt);

  for (const char* base : {"today", "repeat", "all", "folder:s4"}) {
    list.base = base;
    EXPECT_TRUE(list.hasValidBase(snapshot)) << base;
  }
  // Covers a fixed list that has a title but may not be a base, wrong case, a leading space, the
  // two excluded folders, the prefix without an id, and an id without the prefix.
  for (const char* base : {"archive", "projects", "Today", " today",
                           "folder:s1", "folder:s2", "folder:", "s3"}) {
    list.base = base;
    EXPECT_FALSE(list.hasValidBase(snapshot)) << base;
  }
  std::vector<std::string> folders;
  for (const engine::Folder* f : baseFolders(snapshot))
    folders.push_back(f->id);
  EXPECT_EQ(folders, (std::vector<std::string>{"s3", "s4"}));
  // Thirteen fixed lists and "all".
  EXPECT_EQ(baseKeys().size(), 14u);
  EXPECT_EQ(baseKeys().back(), "all");
  EXPECT_EQ(sortOrder("oldest"), list::Ordering::kOldest);
  EXPECT_EQ(sortOrder("Oldest"), std::nullopt);
  EXPECT_EQ(sortName(list::Ordering::kTitle), "title");
}

TEST(SmartList, FiltersOverAFixtureOnAMonday) {
  const auto made = [](std::string id, auto change) {
    Item item = task(std::move(id));
    change(item);
    return item;
  };
  // Each item differs from the plain task in the field under test. February 2025 has 28 days, so
  // 2025-02-08 is exactly 30 days before the Monday and 2025-02-09 is 29, one on each side of the
  // 30-day limit. The deadlines likewise stand on both edges of the week: the 16th is its last day
  // and the 17th falls outside.
  const std::vector<Item> items = {
      made("old", [](Item& i) { i.created = "2025-02-08"; }),
      made("young", [](Item& i) { i.created = "2025-02-09"; }),
      made("unborn", [](Item&) {}),
      made("mon", [](Item& i) { i.deadline = "2025-03-10"; }),
      made("sun", [](Item& i) { i.deadline = "2025-03-16"; }),
      made("nextmon", [](Item& i) { i.deadline = "2025-03-17"; }),
      made("fri", [](Item& i) { i.deadline = "2025-03-07"; }),
      made("tue", [](Item& i) { i.deadline = "2025-03-11"; }),
      made("blank", [](Item& i) { i.priority = ""; }),
      made("a",
           [](Item& i) {
             i.priority = "A";
             i.contexts = {"@home"};
             i.tags = {"errand"};
             i.title = "Buy Café beans";
           }),
  };
  SmartList list;
  // No filter is set, so all ten items pass.
  EXPECT_EQ(passing(list, items).size(), items.size());

  list.age = SmartList::Age::kMonth;
  // The lower limit is inclusive, and items without a creation date fail the age test.
  EXPECT_EQ(passing(list, items), (std::vector<std::string>{"old"}));
  list.age = SmartList::Age::kAny;

  const struct {
    SmartList::Deadline deadline;
    std::vector<std::string> ids;
  } deadlines[] = {
      {SmartList::Deadline::kWeek, {"mon", "sun", "tue"}},
      {SmartList::Deadline::kOverdue, {"fri"}},
      {SmartList::Deadline::kToday, {"mon"}},
      {SmartList::Deadline::kTomorrow, {"tue"}},
      {SmartList::Deadline::kSet, {"mon", "sun", "nextmon", "fri", "tue"}},
  };
  for (const auto& d : deadlines) {
    list.deadline = d.deadline;
    EXPECT_EQ(passing(list, items), d.ids) << rawValue(d.deadline);
  }
  list.deadline = SmartList::Deadline::kNone;
  // Five of the ten items have a deadline, so the other five remain.
  EXPECT_EQ(passing(list, items).size(), items.size() - 5);
  list.deadline = SmartList::Deadline::kAny;

  list.priority = SmartList::Priority::kSet;
  // An empty priority text still counts as having a priority, so "blank" passes this test and is
  // left out by kNone below.
  EXPECT_EQ(passing(list, items), (std::vector<std::string>{"blank", "a"}));
  list.priority = SmartList::Priority::kA;
  EXPECT_EQ(passing(list, items), (std::vector<std::string>{"a"}));
  list.priority = SmartList::Priority::kNone;
  EXPECT_EQ(passing(list, items).size(), items.size() - 2);
  list.priority = SmartList::Priority::kAny;

  list.context = "@home";
  list.tag = "errand";
  // Neither case nor accents matter in the text search: "cafe BEANS" finds "Buy Café beans".
  list.text = "cafe BEANS";
  EXPECT_EQ(passing(list, items), (std::vector<std::string>{"a"}));
  // Context, tag and text give one test each; priority, deadline and age are back at kAny and add
  // none.
  EXPECT_EQ(list.predicates("2025-03-10").size(), 3u);
  list.tag = "Errand";  // tags match exactly
  EXPECT_TRUE(passing(list, items).empty());
}

TEST(SmartList, TheSummaryNamesTheBaseAndTheSetFilters) {
  const engine::LibrarySnapshot snapshot = library();
  SmartList list;
  list.base = "today";
  list.tag = "errand";
  list.priority = SmartList::Priority::kA;
  list.match = SmartList::Match::kAny;
  // The base is set off by a dot in both modes; the filters after it are joined by "or" under kAny
  // and by dots under kAll.
  EXPECT_EQ(list.summary(snapshot), "Today \u00B7 #errand or Priority A");
  list.match = SmartList::Match::kAll;
  list.context = "home";  // as stored, not normalised
  list.text = "milk";
  list.deadline = SmartList::Deadline::kWeek;
  list.age = SmartList::Age::kQuarter;
  // With every filter set, this fixes their order: context, tag, text, priority, deadline, age. It
  // is not the order of predicates(), which tests the text last.
  EXPECT_EQ(list.summary(snapshot),
            "Today \u00B7 home \u00B7 #errand \u00B7 \u201Cmilk\u201D \u00B7 "
            "Priority A \u00B7 Due in the next 7 days \u00B7 At least 90 days "
            "old");
  SmartList plain;
  // The summary never refuses: "archive" gets its title though it is no valid base, and a base
  // that cannot be resolved, such as a folder that is gone, reads "Missing project".
  for (const auto& [base, title] :
       std::vector<std::pair<std::string, std::string>>{
           {"all", "All Open Tasks"},
           {"repeat", "Routines"},
           {"archive", "Archive"},
           {"folder:s3", "Garden"},
           {"folder:gone", "Missing project"},
           {"smart:x", "Missing project"}}) {
    plain.base = base;
    EXPECT_EQ(plain.summary(snapshot), title) << base;
  }
}

std::vector<std::string> ids(const list::Rows& rows) {
  std::vector<std::string> out;
  for (const Item* item : rows) out.push_back(item->id);
  return out;
}

// Writes each group as "id|title: tasks", so one comparison covers the groups, their order and
// their tasks. A section would show as " @" at the end, which makes an unexpected one fail the
// test.
std::vector<std::string> shape(const list::Groups& groups) {
  std::vector<std::string> out;
  for (const list::GroupRows& group : groups) {
    std::string line = group.id + "|" + group.title + ":";
    for (const Item* item : group.items) line += " " + item->id;
    if (group.section.has_value()) line += " @" + *group.section;
    out.push_back(line);
  }
  return out;
}

TEST(SmartList, GroupsOfTheBaseKeepTheirMatchingTasksOnce) {
  using list::testing::taskJson;
  // Tasks t1 and t2 each stand in two groups of "next", t3 is done, and t4 belongs to a section.
  // Together they show repeats across groups, the open-task rule and the dropping of sections.
  Json document = list::testing::documentOf(
      Json::array({
          taskJson("t1", {{"title", "Zebra"}, {"tags", {"errand"}}}),
          taskJson("t2", {{"title", "Apple"}, {"priority", "A"}}),
          taskJson("t3", {{"state", "DONE"}, {"tags", {"errand"}}}),
          taskJson(
              "t4",
              {{"title", "Mango"}, {"tags", {"errand"}}, {"section_id", "S1"}}),
      }),
      Json::parse(R"({"next": {"task_ids": [], "groups": [
          {"key": "a", "label": "First", "task_ids": ["t1", "t2"]},
          {"key": "b", "label": "Second", "task_ids": ["t4", "t1"]},
          {"key": "c", "label": "Third", "task_ids": ["t2"]}]}})"));
  document["today"] = "2025-03-10";
  document["sections"] = {list::testing::sectionJson("S1", "Errands", "list")};
  const engine::LibrarySnapshot snapshot = engine::decodeSnapshot(document);

  SmartList all;
  all.id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  // The single group has an empty id and title, hence the bare "|:". The done task t3 is missing,
  // and t4 comes without its section.
  EXPECT_EQ(shape(all.matchingGroups(snapshot)),
            (std::vector<std::string>{"|: t1 t2 t4"}));
  // Asking whether any of zero tests passes would answer no for each task, so an any-match without
  // filters needs to be treated as no filter at all.
  all.match = SmartList::Match::kAny;  // no filter: every task still
  EXPECT_EQ(ids(all.rows(snapshot)),
            (std::vector<std::string>{"t1", "t2", "t4"}));

  SmartList next = all;
  next.base = "next";
  next.tag = " errand ";  // normalised before it is matched
  // t1 is kept in both groups that list it. Group "c" holds just t2, which lacks the tag, so the
  // group disappears instead of staying empty.
  EXPECT_EQ(shape(next.matchingGroups(snapshot)),
            (std::vector<std::string>{"a|First: t1", "b|Second: t4 t1"}));
  // The rows merge the groups and show t1 once, at its first place.
  EXPECT_EQ(ids(next.rows(snapshot)), (std::vector<std::string>{"t1", "t4"}));
  next.sort = "title";
  // By title, "Mango" (t4) comes before "Zebra" (t1), the reverse of the natural order.
  EXPECT_EQ(ids(next.rows(snapshot)), (std::vector<std::string>{"t4", "t1"}));
  next.sort = "deadline";  // no order: shown in the natural one
  EXPECT_EQ(ids(next.rows(snapshot)), (std::vector<std::string>{"t1", "t4"}));

  // The tag filter is still set, so t2 now passes through its priority and t1 and t4 through their
  // tag. Group "c" comes back with t2.
  next.priority = SmartList::Priority::kA;  // any: a tag or priority A
  EXPECT_EQ(shape(next.matchingGroups(snapshot)),
            (std::vector<std::string>{"a|First: t1 t2", "b|Second: t4 t1",
                                      "c|Third: t2"}));
  // No task has both the tag and priority A, so no group is left.
  next.match = SmartList::Match::kAll;
  EXPECT_TRUE(next.matchingGroups(snapshot).empty());

  // A folder that has vanished gives an empty list and not an exception, since rows() does not
  // validate.
  SmartList gone = all;
  gone.base = "folder:missing";
  EXPECT_TRUE(gone.rows(snapshot).empty());
  EXPECT_EQ(gone.summary(snapshot), "Missing project");
}

// Saves a list named args[2] to the store of namespace args[0] under the
// data folder args[1]; prints the refusal and answers 0 when refused.
ORVANTA_TEST_CHILD(saveSmartList) {
  // Runs in a process of its own, so the location is rebuilt from the arguments and the file
  // system is all it shares with the parent.
  engine::LibraryLocation location;
  location.environment.insert("XDG_DATA_HOME", args.at(1));
  location.libraryNamespace = args.at(0);
  SmartList list = SmartList::makeNew();
  list.name = args.at(2).toStdString();
  try {
    (void)SmartListStore(location).save(list, std::nullopt);
  } catch (const engine::BackendError& e) {
    // Exit code 0 stands for the busy-lock refusal, 2 for any other refusal and 1 for a save that
    // went through, so the parent can tell the three apart.
    return e.message() ==
                   "Smart Lists are being updated. Try again in a moment."
               ? 0
               : 2;
  }
  return 1;
}

class SmartListStoreTest : public ::testing::Test {
 protected:
  SmartList named(const std::string& name) {
    SmartList list = SmartList::makeNew();
    list.name = name;
    return list;
  }

  // Writes raw bytes past the store to set up files that the store itself would not produce. The
  // folder is made here because the store makes it on the first change, which may not have
  // happened.
  void writeFile(const QByteArray& bytes) {
    QDir().mkpath(dir_.filePath("data/Orvanta/Smart Lists"));
    QFile file(store_.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

  // The order of these members matters: the location takes its paths from dir_, and the store is
  // built from the location.
  QTemporaryDir dir_;
  engine::LibraryLocation location_ = [this] {
    engine::LibraryLocation location;
    location.environment.insert("XDG_DATA_HOME", dir_.filePath("data"));
    // HOME points into the temporary folder as well, so the user's real data is not involved.
    location.environment.insert("HOME", dir_.filePath("home"));
    location.libraryNamespace = kNamespace;
    return location;
  }();
  SmartListStore store_{location_};
};

TEST_F(SmartListStoreTest, TheFirstSaveMakesAPrivateFolderAndLock) {
  EXPECT_EQ(store_.file(), dir_.filePath("data") + "/Orvanta/Smart Lists/" +
                               kNamespace + ".json");
  // Reading before any save gives no lists and must not create the folder either, as the next
  // check shows.
  EXPECT_TRUE(store_.load().empty());
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data/Orvanta")));

  SmartList errands = named("Errands");
  // The slash shows whether the file keeps "/" unescaped. That no such folder exists does not
  // matter, as the store does not check bases.
  errands.base = "folder:a/b";
  const std::vector<SmartList> saved = store_.save(errands, std::nullopt);
  EXPECT_EQ(saved, std::vector<SmartList>{errands});
  EXPECT_EQ(store_.load(), saved);
  EXPECT_EQ(store_.list(errands.id), errands);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(dir_.filePath("data/Orvanta/Smart Lists")),
                   &info),
            0);
  // The folder is open to its owner alone, and so is the lock file below.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(store_.lockFile()), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile file(store_.file());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string text = file.readAll().toStdString();
  // These 20 characters fix the pretty form: an indent of two spaces and sorted keys, which puts
  // "age" first although the id is the first field.
  EXPECT_EQ(text.substr(0, 20), "[\n  {\n    \"age\": \"an");
  EXPECT_NE(text.find("\"base\": \"folder:a/b\""), std::string::npos);

  const SmartList chores = named("Chores");
  // A new list goes to the end, because the array's order is the order shown in the sidebar.
  EXPECT_EQ(store_.save(chores, std::nullopt),
            (std::vector<SmartList>{errands, chores}));
  EXPECT_EQ(refusal([&] { (void)store_.list("nope"); }),
            "Smart List not found.");
}

TEST_F(SmartListStoreTest, EditsAndRemovalsNeedTheVersionTheyStartedFrom) {
  const SmartList errands = named("Errands");
  const SmartList chores = named("Chores");
  (void)store_.save(errands, std::nullopt);
  (void)store_.save(chores, std::nullopt);
  const QString elsewhere = QStringLiteral(
      "This Smart List changed elsewhere. Reopen it to review the changes.");

  SmartList renamed = errands;
  // Differs from the stored "Chores" just in case. The baseline is up to date, so the name alone
  // causes the refusal.
  renamed.name = "CHORES";
  EXPECT_EQ(refusal([&] { (void)store_.save(renamed, errands); }),
            "You already have a Smart List with that name.");
  renamed.name = "Errands";  // its own name
  renamed.tag = "shop";
  // The edited list keeps its place before "Chores"; it is replaced, not removed and appended.
  EXPECT_EQ(store_.save(renamed, errands),
            (std::vector<SmartList>{renamed, chores}));

  // The baseline differs from the stored list in any one field.
  const std::vector<std::function<void(SmartList&)>> changes = {
      [](SmartList& s) { s.name = "Other"; },
      [](SmartList& s) { s.base = "today"; },
      [](SmartList& s) { s.match = SmartList::Match::kAny; },
      [](SmartList& s) { s.context = "@x"; },
      [](SmartList& s) { s.tag = "x"; },
      [](SmartList& s) { s.text = "x"; },
      [](SmartList& s) { s.priority = SmartList::Priority::kB; },
      [](SmartList& s) { s.deadline = SmartList::Deadline::kSet; },
      [](SmartList& s) { s.age = SmartList::Age::kWeek; },
      [](SmartList& s) { s.sort = "title"; },
  };
  // Ten changes, one for each field but the id, which is tried on its own below. A field left out
  // of the comparison would let a stale edit through here.
  for (const auto& change : changes) {
    SmartList stale = renamed;
    change(stale);
    // The new value keeps the stored id and name, so neither the name check nor the id check can
    // be what refuses it.
    SmartList edit = renamed;
    edit.text = "new";
    EXPECT_EQ(refusal([&] { (void)store_.save(edit, stale); }), elsewhere);
    EXPECT_EQ(refusal([&] { (void)store_.remove(stale); }), elsewhere);
  }
  SmartList otherId = renamed;
  otherId.id = chores.id;
  // A unique name gets past the name check, so the differing ids are what is refused.
  otherId.name = "Unique";
  EXPECT_EQ(refusal([&] { (void)store_.save(otherId, renamed); }), elsewhere);
  // Saving a stored list again as new: its own entry is skipped in the name check, then its id is
  // found to be taken.
  EXPECT_EQ(refusal([&] { (void)store_.save(chores, std::nullopt); }),
            elsewhere);
  SmartList badId = named("Third");
  badId.id = "not-a-uuid";
  EXPECT_EQ(refusal([&] { (void)store_.save(badId, std::nullopt); }),
            elsewhere);
  // After all these refusals the file still holds the state of the last successful save.
  EXPECT_EQ(store_.load(), (std::vector<SmartList>{renamed, chores}));

  EXPECT_EQ(store_.remove(renamed), std::vector<SmartList>{chores});
}

TEST_F(SmartListStoreTest, ASecondWriterIsTurnedAwayAtOnce) {
  (void)store_.save(named("First"), std::nullopt);
  const std::vector<SmartList> before = store_.load();
  {
    core::makeFolders(dir_.filePath("data/Orvanta/Smart Lists"));
    // The parent holds the lock until the end of this block, while the child tries from another
    // process.
    const auto lock = core::tryLockFile(store_.lockFile());
    ASSERT_TRUE(lock.has_value());
    // Exit code 0 means the child met the busy message.
    EXPECT_EQ(testing::runChild("saveSmartList",
                                {kNamespace, dir_.filePath("data"), "Second"}),
              0);
  }
  EXPECT_EQ(store_.load(), before);
  // The same child succeeds once the block has released the lock, which shows that the lock alone
  // stood in its way.
  EXPECT_EQ(testing::runChild("saveSmartList",
                              {kNamespace, dir_.filePath("data"), "Second"}),
            1);
  EXPECT_EQ(store_.load().size(), 2u);
}

TEST_F(SmartListStoreTest, FilesThatBreakTheRulesDoNotLoad) {
  const SmartList good = named("Good");
  const auto array = [](std::vector<Json> lists) {
    return QByteArray::fromStdString(Json(lists).dump());
  };
  const Json one = Json::parse(good.toJson().dump());
  const QString invalid = QStringLiteral("Invalid Smart Lists.");
  const QString unreadable =
      QStringLiteral("Orvanta couldn’t read the Smart Lists for this library.");
  Json deadline = one;
  deadline["sort"] = "deadline";
  Json blank = one;
  blank["name"] = " \n";
  Json shortId = one;
  shortId["id"] = "1234";
  Json upper = one;
  // UUID digits may be of either case on reading, although makeNew() writes lower case.
  upper["id"] = QString::fromStdString(good.id).toUpper().toStdString();
  Json gone = one;
  // A list whose folder is gone still loads, because load() has no library to check it against.
  gone["base"] = "folder:gone";
  Json missing = one;
  missing.erase("text");
  // A refusal of none means that the file loads. A missing key counts as unreadable, since
  // decoding fails before the rules for ids, names and sorts are looked at.
  const struct {
    QByteArray bytes;
    std::optional<QString> refusal;
  } cases[] = {
      {array({deadline}), invalid},
      {array({one, one}), invalid},
      {array({blank}), invalid},
      {array({shortId}), invalid},
      {array({upper}), std::nullopt},
      {array({gone}), std::nullopt},
      {array({missing}), unreadable},
      {"{}", unreadable},
      {"[", unreadable},
      {"", unreadable},
  };
  for (const auto& c : cases) {
    writeFile(c.bytes);
    EXPECT_EQ(refusal([&] { (void)store_.load(); }), c.refusal)
        << c.bytes.toStdString();
    if (c.refusal.has_value()) {
      // A save reads the file first and meets the same refusal, so it never gets to the write. The
      // bytes are compared afterwards to show that the damaged file is still there to be repaired
      // by hand.
      EXPECT_EQ(refusal([&] { (void)store_.save(named("New"), std::nullopt); }),
                c.refusal);
      QFile file(store_.file());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), c.bytes);
    }
  }
}

// The file is shared with other processes and may be edited by hand: a
// damaged one loads as lists that keep the file's rules or fails with one
// of its two messages, and a change never writes over it.
TEST_F(SmartListStoreTest, ADamagedFileLoadsCheckedListsOrFails) {
  SmartList first = named("Errands");
  first.base = "folder:a/b";
  first.tag = "shop";
  first.deadline = SmartList::Deadline::kWeek;
  SmartList second = named("Chores");
  second.match = SmartList::Match::kAny;
  second.age = SmartList::Age::kQuarter;
  second.sort = "title";
  const Json original = Json::array({Json::parse(first.toJson().dump()),
                                     Json::parse(second.toJson().dump())});
  // Values that sit close to the rules: a sort that exists and one that does not, raw values of
  // the enumerations, a folder prefix without an id, a blank text, and the second list's id, which
  // can make a repeated one.
  const std::vector<Json> extras = {
      "natural", "deadline", "any", "A",
      "90",      "folder:",  "  ",  first.toJson().dump(),
      second.id};
  // A fixed seed makes every run try the same files, so a failing round can be repeated.
  std::mt19937 random(109);
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    Json document = original;
    // The remainder is 0 to 2, so each round makes one to three changes.
    for (int changes = 1 + static_cast<int>(random() % 3); changes > 0;
         --changes) {
      testing::damageJson(document, random, extras);
    }
    std::string bytes = document.dump();
    // In about one round of five the text is also cut at a random length, from nothing to the
    // whole, as a partly written file would be.
    if (random() % 5 == 0) bytes.resize(random() % (bytes.size() + 1));
    writeFile(QByteArray::fromStdString(bytes));
    // Prints the start of the damaged file with any failure in this round.
    SCOPED_TRACE(bytes.substr(0, 300));
    try {
      absl::flat_hash_set<std::string> seen;
      for (const SmartList& list : store_.load()) {
        // A file that loads must keep all the rules decodeLists checks. The summary is called too,
        // because it has to cope with whatever text stands in the base.
        EXPECT_TRUE(isUuidText(list.id));
        EXPECT_TRUE(seen.insert(list.id).second);
        EXPECT_FALSE(core::trimmedWhitespace(list.name).empty());
        EXPECT_TRUE(sortOrder(list.sort).has_value());
        (void)list.summary(library());
      }
      ++loaded;
    } catch (const engine::BackendError& e) {
      // Any other message fails the test, and an exception of another type is not caught here at
      // all.
      EXPECT_TRUE(e.message() == "Invalid Smart Lists." ||
                  e.message() ==
                      "Orvanta couldn’t read the Smart Lists for this library.")
          << e.message().toStdString();
      EXPECT_THROW((void)store_.save(named("New"), std::nullopt),
                   engine::BackendError);
      QFile file(store_.file());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      // The refused save above must have left the damaged bytes exactly as they were.
      EXPECT_EQ(file.readAll().toStdString(), bytes);
    }
  }
  // Guards the test itself: if nearly all rounds were refused, the checks on loaded lists would
  // hardly run.
  EXPECT_GT(loaded, 20);
}

TEST_F(SmartListStoreTest, AFolderThatCannotBeMadePassesOnTheSystemsError) {
  {
    // A plain file takes the name of the data folder, so no folder can be made beneath it.
    QFile file(dir_.filePath("data"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // Making the folder happens outside the transaction's own error handling, hence the platform's
  // exception and not a BackendError.
  EXPECT_THROW((void)store_.save(named("New"), std::nullopt),
               core::PlatformError);
}

// The command's refusals that come before any engine request.
TEST_F(SmartListStoreTest, TheCommandRefusesBadWordsBeforeReadingTheLibrary) {
  // Records the requests it is given, which lets the test show that none was made.
  testing::FakeTransport transport;
  // Brings answers and refusals into one text form, with "error: " before a refusal, so that the
  // table below can hold either.
  const auto run = [&](QStringList arguments) -> std::string {
    try {
      return testing::runTask(
                 SmartListCommand::run(arguments, location_, transport))
          .toStdString();
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e.status(), 0);
      return "error: " + e.message().toStdString();
    }
  };
  const std::string help = "error: Use smart-lists --help for commands.";
  const std::string oneValue =
      "error: Provide one value for each Smart List option.";
  const std::string unknown =
      "error: Unknown Smart List option. Use smart-lists --help for choices.";
  // A list that really exists, so that edits with its id get past the lookup and reach the check
  // of the options.
  const SmartList stored = named("Stored");
  (void)store_.save(stored, std::nullopt);
  const QString id = QString::fromStdString(stored.id);
  // The number of words decides first: "edit" with an id and a lone "--tag" is too short and gets
  // the help message, while a complete pair followed by a lone "--text" gets the one about values.
  // Command words are matched with their case, so "Help" is unknown.
  const struct {
    QStringList arguments;
    std::string answer;
  } cases[] = {
      {{"help", "me"}, help},
      {{"list", "all"}, help},
      {{"show"}, help},
      {{"remove", id, "x"}, help},
      {{"add"}, help},
      {{"edit", id}, help},
      {{"edit", id, "--tag"}, help},
      {{"Help"}, help},
      {{"add", "X", "--priority", "a"},
       "error: Invalid value for --priority. Use smart-lists --help for "
       "choices."},
      {{"add", "X", "--age", "14"},
       "error: Invalid value for --age. Use smart-lists --help for choices."},
      {{"add", "X", "--tag"}, oneValue},
      {{"add", "X", "--tag", "a", "--tag", "b"}, oneValue},
      {{"edit", id, "--tag", "a", "--text"}, oneValue},
      {{"add", "X", "--name", "Y"}, unknown},
      {{"preview", "--bogus", "1"}, unknown},
      {{"show", "00000000-0000-0000-0000-000000000000"},
       "error: Smart List not found."},
      {{"remove", "nope"}, "error: Smart List not found."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.arguments), c.answer)
        << c.arguments.join(' ').toStdString();
  }
  EXPECT_TRUE(transport.requests().empty());
  // None of the refused commands changed the file.
  EXPECT_EQ(store_.load(), std::vector<SmartList>{stored});

  for (const QStringList& words :
       {QStringList{}, QStringList{"help"}, QStringList{"--help"}}) {
    const Json usage = Json::parse(run(words));
    ASSERT_EQ(usage["usage"].size(), 12u);
    // The seventh line is the one built from the base keys, so this also fixes their order, with
    // "all" and the folder form at the end.
    EXPECT_EQ(usage["usage"][6],
              "--base today|upcoming|next|anytime|inbox|someday|waiting|"
              "delegated|logbook|agenda|quadrants|outline|repeat|all|"
              "folder:ID");
  }
  EXPECT_EQ(Json::parse(run({"list"}))["lists"][0]["id"], stored.id);
  // The reply is compact JSON, here compared as text and not parsed.
  EXPECT_EQ(run({"remove", id}), R"({"removed":")" + stored.id + R"("})");
  EXPECT_EQ(run({"list"}), R"({"lists":[]})");
  // Listing and removing work on the file alone, so there is still no request.
  EXPECT_TRUE(transport.requests().empty());

  // Options keep what they do not name; the value is taken as it is.
  SmartList start = named("Start");
  start.tag = "keep";
  // "--sort" stands in the place of a value here and is taken as the search text. The spaces
  // around the context and the name go when the result is normalised.
  const SmartList parsed = SmartListCommand::parseOptions(
      {"--context", " home ", "--text", "--sort", "--name", " New "}, start,
      true);
  EXPECT_EQ(parsed.context, "@home");
  EXPECT_EQ(parsed.text, "--sort");
  EXPECT_EQ(parsed.name, "New");
  EXPECT_EQ(parsed.tag, "keep");
}

// The command over the real engine on a library of four tasks, one done.
TEST(SmartListCommand, PreviewAddListAndEditOverTheRealEngine) {
  testing::RealEngine engine;
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"c0000001\",\"parent\":\"a0000001\","
      "\"state\":\"TODO\",\"title\":\"Buy milk\",\"tags\":[\"@home\"]}\n"
      "{\"type\":\"task\",\"id\":\"c0000002\",\"parent\":\"a0000001\","
      "\"state\":\"TODO\",\"title\":\"Call the bank\"}\n"
      "{\"type\":\"task\",\"id\":\"c0000003\",\"parent\":\"a0000001\","
      "\"state\":\"NEXT\",\"title\":\"Post a/b letters\"}\n"
      "{\"type\":\"task\",\"id\":\"c0000004\",\"parent\":\"a0000001\","
      "\"state\":\"DONE\",\"title\":\"Old "
      "chore\",\"closed\":\"2025-01-01\"}\n");
  const engine::LibraryLocation location = engine.location();
  const SmartListStore store(location);
  const auto run = [&](QStringList arguments) {
    return testing::runTask(
        SmartListCommand::run(arguments, location, engine.backend()),
        std::chrono::seconds(20));
  };

  // These three refusals come from validate(), which needs the library, so they could not be
  // tested with the fake transport. The options themselves are well formed.
  EXPECT_EQ(refusal([&] {
              (void)run({"add", "X", "--sort", "deadline"});
            }),
            "Unknown sort order.");
  EXPECT_EQ(refusal([&] {
              (void)run({"add", "  ", "--tag", "x"});
            }),
            "Give your Smart List a name.");
  EXPECT_EQ(refusal([&] {
              (void)run({"add", "X", "--base", "folder:zz"});
            }),
            "Choose an existing list or project.");
  // Validation comes before the save, so not even an empty file has been made.
  EXPECT_FALSE(QFileInfo::exists(store.file()));

  const QByteArray preview = run({"preview"});
  EXPECT_EQ(preview.count('\n'), 0);
  const Json shown = Json::parse(preview.toStdString());
  // The members are count and items; unlike show, preview does not repeat the list.
  EXPECT_EQ(shown.size(), 2u);
  // The base "all" takes the three open tasks and leaves out the done one.
  EXPECT_EQ(shown["count"], 3);
  ASSERT_EQ(shown["items"].size(), 3u);
  EXPECT_EQ(shown["items"][0]["id"], "c0000001");
  EXPECT_EQ(shown["items"][0]["availability_reason"].is_string(), true);
  EXPECT_NE(preview.indexOf("Post a/b letters"), -1);  // "/" as it is
  EXPECT_FALSE(QFileInfo::exists(store.file()));

  const Json added =
      Json::parse(run({"add", "Errands", "--context", "home", "--text", "milk"})
                      .toStdString());
  EXPECT_EQ(added.size(), 1u);
  const Json list = added["list"];
  // The answer shows the list as stored, with "@" put before the word that was typed.
  EXPECT_EQ(list["context"], "@home");
  EXPECT_EQ(list["name"], "Errands");
  const QString id = QString::fromStdString(list["id"].get<std::string>());
  // What list reads back from the file equals what add answered, the id included.
  EXPECT_EQ(Json::parse(run({"list"}).toStdString()),
            Json({{"lists", Json::array({list})}}));
  const Json showed = Json::parse(run({"show", id}).toStdString());
  // Under the default all-match a task needs both the context and the word, and "Buy milk" alone
  // has both.
  EXPECT_EQ(showed["count"], 1);
  EXPECT_EQ(showed["items"][0]["id"], "c0000001");
  EXPECT_EQ(showed["list"], list);

  // An empty value is still a value, so the pair is complete and clears the context.
  const Json edited =
      Json::parse(run({"edit", id, "--context", ""}).toStdString());
  // The old answer with one field changed: name, text and id have to survive the edit.
  Json expected = list;
  expected["context"] = "";
  EXPECT_EQ(edited["list"], expected);
  // Checks the file as well as the reply, since the two could differ.
  EXPECT_EQ(Json::parse(store.list(id.toStdString()).toJson().dump()),
            expected);
  EXPECT_EQ(Json::parse(run({"remove", id}).toStdString()),
            Json({{"removed", id.toStdString()}}));
  EXPECT_TRUE(store.load().empty());
}

TEST(SmartListDraft, DraftsAreKeptPerLibraryAndList) {
  core::MemoryDefaults defaults;
  SmartList value = SmartList::makeNew();
  value.name = "Errands";
  // The two lists have different ids, which is no obstacle: a draft is kept as given, and the key
  // comes from the id passed to store().
  const SmartListDraft draft{.baseline = SmartList::makeNew(), .value = value};
  EXPECT_EQ(SmartListDraft::load(kNamespace, value.id, defaults), std::nullopt);
  SmartListDraft::store(draft, kNamespace, value.id, defaults);
  // Without an id the draft goes under "new", a second entry beside the one for the list's id.
  SmartListDraft::store(draft, kNamespace, std::nullopt, defaults);
  EXPECT_EQ(SmartListDraft::load(kNamespace, value.id, defaults), draft);
  EXPECT_TRUE(defaults
                  .bytesValue(QStringLiteral("Orvanta.smartList.v1.") +
                              kNamespace + ".new")
                  .has_value());
  // The same id under another namespace finds nothing, so drafts of two libraries do not mix.
  EXPECT_EQ(
      SmartListDraft::load("ffffffffffffffffffffffff", value.id, defaults),
      std::nullopt);
  SmartListDraft::store(std::nullopt, kNamespace, value.id, defaults);
  EXPECT_EQ(SmartListDraft::load(kNamespace, value.id, defaults), std::nullopt);
  // Removing the draft of the saved list leaves the one for a new list in place.
  EXPECT_EQ(SmartListDraft::load(kNamespace, std::nullopt, defaults), draft);

  const QString key =
      QStringLiteral("Orvanta.smartList.v1.") + kNamespace + ".new";
  // Covers text that is not JSON, an object whose lists lack their keys, and an array in place of
  // an object. Each loads as no draft and raises no exception, so the editor can start afresh.
  for (const char* bytes : {"", "{", "{\"baseline\":{},\"value\":{}}", "[]"}) {
    defaults.setBytes(key, bytes);
    EXPECT_EQ(SmartListDraft::load(kNamespace, std::nullopt, defaults),
              std::nullopt)
        << bytes;
  }
}

}  // namespace
}  // namespace orvanta::smartlists

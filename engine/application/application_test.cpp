/*
 * Tests the command layer in two ways: against fakes that answer from fields the test sets, and
 * against real library files in a directory made for one test. The helpers build an application
 * around a store factory, and the checks then follow what the store says into the layer's answer,
 * be it a status, an error text, a revision or a refusal. A factory over a fake refers to the
 * test's own object and copies it at each step, so a change to the fake after the application is
 * built shows in the next call.
 */
#include "application/application.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "application/internal.h"
#include "application/test_util.h"
#include "gtest/gtest.h"
#include "store/lock.h"

namespace zorvil::application {
namespace {

namespace fs = std::filesystem;

// A store whose reads answer what the test sets; it writes nothing.
class fakeStore : public testing::NoLibraryStore {
 public:
  // Starts as a successful read with default values. Setting a status here instead makes both
  // reads below fail with it.
  absl::StatusOr<store::CheckedRead> Checked = store::CheckedRead{};
  // Null unless a test sets it.
  std::shared_ptr<const store::Snapshot> Snapshot;

  // The archive flag is ignored, and a failure set in Checked is repeated here, so the two reads
  // never disagree about whether the store can be read.
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool) const override {
    if (!Checked.ok()) return Checked.status();
    return Snapshot;
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    return Checked;
  }
};

// A fake that also reports a rollback and offers a vocabulary.
class reportingStore final : public fakeStore,
                             public WriteReports,
                             public ModeSource {
 public:
  // The message, then the stage. Left empty, the pair stands for no rollback.
  std::pair<std::string, std::string> Rollback;
  // Left null, it makes the layer fall back to its default modes.
  std::shared_ptr<const record::ModeVocabulary> Vocabulary;

  std::pair<std::string, std::string> LastRollback() const override {
    return Rollback;
  }
  std::string LastLockError() const override { return ""; }
  std::string LastRefusal() const override { return ""; }
  std::shared_ptr<const record::ModeVocabulary> Modes() const override {
    return Vocabulary;
  }
};

// Settings not taken as parameters stay empty, which New accepts. The check is EXPECT_TRUE because
// ASSERT_TRUE can only be used in a function returning void.
std::unique_ptr<Application> appWith(
    StoreFactory factory, TemporalContextSource temporal = nullptr,
    DelegationKeySource keys = nullptr,
    std::map<std::string, std::string> shorthands = {}) {
  auto app = New(std::move(factory), std::move(temporal), "", std::move(keys),
                 {}, std::move(shorthands), {}, {}, {});
  EXPECT_TRUE(app.ok()) << app.status();
  return std::move(*app);
}

// A factory handing out copies of one prepared fake.
template <typename Fake>
StoreFactory factoryOf(const Fake& fake) {
  // The fake is captured by reference, so it must outlive every use of the application. A
  // temporary lasts only to the end of its full expression, which is why tests that pass one build
  // the application and ask their question in a single expression.
  return [&fake] { return std::make_unique<Fake>(fake); };
}

// A real store handle over paths that do not exist, for tests whose answers come from the settings
// or the operation and not from a library.
StoreFactory nowhere() {
  return [] {
    return std::make_unique<StoreHandle>(
        store::Store("/nonexistent/tasks.jsonl", "/nonexistent/archive.jsonl",
                     store::Options{}));
  };
}

// Returns New's result without unwrapping it, so that refusals can be checked too.
absl::StatusOr<std::unique_ptr<Application>> withHostContext(
    std::string host_context) {
  return New(nowhere(), nullptr, std::move(host_context), nullptr, {}, {}, {},
             {}, {});
}

TEST(ApplicationTest, NeedsAFactory) {
  // The host context is bad as well, since it holds a space. Getting the factory's error shows
  // that the factory is checked first.
  const auto app = New(nullptr, nullptr, "@x y", nullptr, {}, {}, {}, {}, {});
  EXPECT_EQ(app.status().message(), "store factory is required");
}

TEST(ApplicationTest, HostContext) {
  for (const char* ok : {"", "@home", "@büro", "@a/b"}) {
    const auto app = withHostContext(ok);
    ASSERT_TRUE(app.ok()) << ok << ": " << app.status();
    EXPECT_EQ((*app)->HostContext(), ok);
  }
  // Surrounding space is refused, not trimmed, and the @ must come first with at least one
  // character after it.
  for (const char* bad : {"@", "@ x", " @x", "@x ", "home", "@x\ty", "x@y"}) {
    EXPECT_EQ(withHostContext(bad).status().message(),
              "host_context must be an @context or empty")
        << bad;
  }
}

TEST(ApplicationTest, KeepsItsOwnCopiesOfTheSettings) {
  std::map<std::string, std::string> links = {{"gh", "https://github.com/"}};
  std::vector<std::string> agents = {"codex"};
  const auto app = New(nowhere(), nullptr, "", nullptr, {}, links,
                       {{"jira", "*.atlassian.net"}}, {"*.pdf"}, agents);
  ASSERT_TRUE(app.ok());
  // The caller's map and vector change after New has returned. The application must still answer
  // with what it was given.
  links.clear();
  agents.push_back("other");
  EXPECT_EQ((*app)->LinkShorthands().at("gh"), "https://github.com/");
  EXPECT_EQ((*app)->LinkSystems().at("jira"), "*.atlassian.net");
  EXPECT_EQ((*app)->DocLinkPatterns(), std::vector<std::string>{"*.pdf"});
  EXPECT_EQ((*app)->DelegationAgents(), std::vector<std::string>{"codex"});
}

TEST(ApplicationTest, OperationContext) {
  struct Case {
    std::string ID, Source, Actor;
    std::string Want;  // the error, or "ok <source> <actor>"
  };
  // The source is trimmed before it is matched, and the match is case-sensitive: " Api " fails and
  // is quoted as "Api". U+3000 counts as space to trim. The row with a blank id also has an
  // unknown source, so its error shows that the id is checked first.
  for (const Case& c : std::vector<Case>{
           {"r1", " api ", " ada ", "ok api ada"},
           {"r1", "cli", "", "ok cli "},
           {"r1", "\u3000tui\n", "", "ok tui "},
           {"  ", "API", "", "operation_id is required"},
           {"r1", "API", "", "unknown operation source: API"},
           {"r1", " Api ", "", "unknown operation source: Api"},
           {"r1", " ", "", "source is required"},
           {"r1", "web", "", "unknown operation source: web"},
       }) {
    const auto op = NewOperationContext(c.ID, c.Source, c.Actor);
    const std::string got = op.ok() ? "ok " + op->Source() + " " + op->Actor()
                                    : std::string(op.status().message());
    EXPECT_EQ(got, c.Want) << c.ID << "/" << c.Source;
  }

  const auto op = NewOperationContext(" r1 ", "api", "");
  ASSERT_TRUE(op.ok());
  EXPECT_EQ(op->OperationID(), "r1");
  EXPECT_EQ(op->expectedProjectRevision(), "");
  EXPECT_FALSE(op->TemporalContext().has_value());
  // WithProjectRevision returns a changed copy. The id carries over, and the last check of this
  // test finds the original still unguarded.
  const OperationContext guarded = op->WithProjectRevision("s1.abc");
  EXPECT_EQ(guarded.expectedProjectRevision(), "s1.abc");
  EXPECT_EQ(guarded.OperationID(), "r1");
  EXPECT_EQ(op->expectedProjectRevision(), "");
}

temporal::Context contextAt(absl::Time now, const std::string& zone) {
  auto c = temporal::NewContext(now, zone, 24);
  EXPECT_TRUE(c.ok()) << c.status();
  return *c;
}

TEST(ApplicationTest, TodayFollowsTheOperationsOwnZone) {
  // One instant with two dates: 23:30 UTC on 14 March is 08:30 on the 15th in Tokyo (UTC+9) but
  // 19:30 on the 14th in New York (UTC-4, already on summer time).
  const absl::Time late = absl::FromCivil(
      absl::CivilSecond(2025, 3, 14, 23, 30, 0), absl::UTCTimeZone());
  const auto app = appWith(
      nowhere(), [late] { return contextAt(late, "America/New_York"); });
  const auto op = NewOperationContext("r1", "api", "");
  ASSERT_TRUE(op.ok());
  const OperationContext tokyo =
      op->WithTemporalContext(contextAt(late, "Asia/Tokyo"));

  EXPECT_EQ(internal::today(*app, &tokyo), "2025-03-15");
  // Without its own context the layer's source decides.
  EXPECT_EQ(internal::today(*app, &*op), "2025-03-14");
  // No operation at all and an operation without a context give the same answer.
  EXPECT_EQ(internal::today(*app, nullptr), "2025-03-14");
  EXPECT_EQ(internal::contextFor(*app, &tokyo).TimezoneID, "Asia/Tokyo");

  // Neither: now, in UTC.
  const auto bare = appWith(nowhere());
  const temporal::Context utc = internal::contextFor(*bare, nullptr);
  EXPECT_EQ(utc.TimezoneID, "Etc/UTC");
  EXPECT_EQ(utc.TimeFormat, 0);
  // The two clock readings are taken at different moments, so the check allows a margin and does
  // not ask for equality.
  EXPECT_LT(absl::AbsDuration(utc.Now - absl::Now()), absl::Minutes(1));
}

TEST(ApplicationTest, CheckedReadThatCannotTakeTheLock) {
  store::LockTimeoutError held;
  held.Timeout = absl::Seconds(5);
  // The expected message below is built from this text: "pid:4242" and its newline come out as
  // "held by pid 4242", after the timeout of 5s.
  held.Raw = "pid:4242\n";
  fakeStore fake;
  fake.Checked = store::ToStatus(held);
  const auto app = appWith(factoryOf(fake));

  const ReadResult<std::monostate> r = app->ReadStatusResult(nullptr);
  EXPECT_EQ(StatusText(r.Status), "unavailable");
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].Message, "lock timeout after 5s: held by pid 4242");
  EXPECT_EQ(r.StoreRevision, "");
  EXPECT_TRUE(r.Warnings.empty());

  // The schema refusal says the same.
  const std::optional<Outcome> refused =
      internal::unsupportedSchemaRefusal(fake);
  // This path takes the store itself, not the application, yet must word the failure exactly as
  // the status read did.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(store::StatusText(refused->Status), "unavailable");
  EXPECT_EQ(refused->Errors, std::vector<std::string>{r.Errors[0].Message});

  // Any other failure to read is the store's general text.
  fake.Checked = absl::InternalError("disk on fire");
  EXPECT_EQ(app->ReadStatusResult(nullptr).Errors.at(0).Message,
            "task store unavailable");
}

// Equal arguments give equal entries, which the comparisons of whole vectors rely on.
store::Entry entry(std::string source, std::string message) {
  return store::Entry{std::move(source), 3, std::move(message)};
}

TEST(ApplicationTest, CheckedQueryStatuses) {
  struct Case {
    store::ReadStatus Status;
    std::string Want;
  };
  const store::Entry warning = entry("live", "odd but fine");
  const store::Entry error = entry("live", "broken");
  // None of these statuses lets the query run, but the revision, errors and warnings of the read
  // must still reach the caller.
  for (const Case& c : std::vector<Case>{
           {store::ReadStatus::kStoreInvalid, "store_invalid"},
           {store::ReadStatus::kUnsupportedSchema, "unsupported_schema"},
           {store::ReadStatus::kUnavailable, "unavailable"},
       }) {
    fakeStore fake;
    store::CheckedRead read;
    read.Status = c.Status;
    read.StoreRevision = "s1.x";
    read.Errors = {error};
    read.Warnings = {warning};
    fake.Checked = read;
    const auto app = appWith(factoryOf(fake));
    bool asked = false;
    const ReadResult<int> r = internal::checkedQuery<int>(
        *app, nullptr, [&](const taskquery::Queries&) {
          asked = true;
          // Returns a value on purpose: if the query did run, Data would be set and the check for
          // nullopt would fail too.
          return std::optional<int>(1);
        });
    EXPECT_FALSE(asked) << c.Want;
    EXPECT_EQ(StatusText(r.Status), c.Want);
    EXPECT_EQ(r.Data, std::nullopt);
    EXPECT_EQ(r.StoreRevision, "s1.x");
    EXPECT_EQ(r.Errors, std::vector<store::Entry>{error});
    EXPECT_EQ(r.Warnings, std::vector<store::Entry>{warning});
  }
}

TEST(ApplicationTest, UnsupportedSchemaRefusal) {
  fakeStore fake;
  store::CheckedRead read;
  read.Status = store::ReadStatus::kUnsupportedSchema;
  // An error from the live file is passed on as it is, while one from the archive gains the prefix
  // "archive: ", so the two can be told apart in a plain list of strings.
  read.Errors = {entry("live", "version 9 is newer"),
                 entry("archive", "version 7 is newer")};
  fake.Checked = read;
  std::optional<Outcome> o = internal::unsupportedSchemaRefusal(fake);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(store::StatusText(o->Status), "unsupported_schema");
  EXPECT_EQ(o->Errors,
            (std::vector<std::string>{"version 9 is newer",
                                      "archive: version 7 is newer"}));

  // With no errors to pass on, the refusal must still say something, so it falls back to the
  // general text.
  read.Status = store::ReadStatus::kUnavailable;
  read.Errors.clear();
  fake.Checked = read;
  o = internal::unsupportedSchemaRefusal(fake);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->Errors, std::vector<std::string>{"task store unavailable"});

  // A damaged library is left to the command's own write.
  for (store::ReadStatus fine :
       {store::ReadStatus::kOK, store::ReadStatus::kStoreInvalid}) {
    read.Status = fine;
    fake.Checked = read;
    EXPECT_EQ(internal::unsupportedSchemaRefusal(fake), std::nullopt);
  }
}

TEST(ApplicationTest, RollbackOutcome) {
  reportingStore store;
  // This store can report rollbacks but has none to report. The plain fake on the next line offers
  // no reports at all, and both must give no outcome.
  EXPECT_EQ(internal::rollbackOutcome(store), std::nullopt);
  EXPECT_EQ(internal::rollbackOutcome(fakeStore()), std::nullopt);

  struct Case {
    std::string Stage, Status, WantStage;
  };
  // The stage decides the status: "write" gives "unavailable", while "validation" gives
  // "store_invalid". An empty stage counts as validation.
  for (const Case& c : std::vector<Case>{
           {"write", "unavailable", "write"},
           {"validation", "store_invalid", "validation"},
           {"", "store_invalid", "validation"},
       }) {
    store.Rollback = {"put back: disk full", c.Stage};
    const std::optional<Outcome> o = internal::rollbackOutcome(store);
    ASSERT_TRUE(o.has_value()) << c.Stage;
    EXPECT_EQ(store::StatusText(o->Status), c.Status);
    EXPECT_EQ(o->Errors, std::vector<std::string>{"put back: disk full"});
    EXPECT_TRUE(o->RolledBack);
    EXPECT_EQ(store::StageText(o->RollbackStage), c.WantStage);
  }
}

TEST(ApplicationTest, DelegationModes) {
  // Offers a vocabulary source whose answer is null. The plain fake after it is no source at all,
  // and both lead to the default modes.
  reportingStore without;
  EXPECT_EQ(appWith(factoryOf(without))->DelegationModes()->Modes(),
            (std::vector<std::string>{"refine", "research", "implement"}));
  EXPECT_EQ(appWith(factoryOf(fakeStore()))->DelegationModes()->Modes(),
            (std::vector<std::string>{"refine", "research", "implement"}));
  reportingStore with;
  with.Vocabulary = std::make_shared<record::ModeSet>(
      std::vector<std::string>{"draft", "review"});
  EXPECT_EQ(appWith(factoryOf(with))->DelegationModes()->Modes(),
            (std::vector<std::string>{"draft", "review"}));
}

// A fake with the light revision read, which must be preferred.
class lightRevisionStore final : public fakeStore, public RevisionReader {
 public:
  absl::StatusOr<std::string> StoreRevision() const override {
    return std::string("s1.light");
  }
};

TEST(ApplicationTest, StoreRevision) {
  // The fake's checked read carries no revision, so this text can only have come from the light
  // read.
  EXPECT_EQ(*appWith(factoryOf(lightRevisionStore()))->StoreRevision(),
            "s1.light");

  // Without the light read: the checked read's revision, whatever its
  // status; none at all is an error, and so is a read that failed.
  fakeStore fake;
  const auto app = appWith(factoryOf(fake));
  store::CheckedRead read;
  read.Status = store::ReadStatus::kStoreInvalid;
  read.StoreRevision = "s1.invalid";
  fake.Checked = read;
  EXPECT_EQ(*app->StoreRevision(), "s1.invalid");
  fake.Checked = store::CheckedRead{};
  EXPECT_EQ(app->StoreRevision().status().message(), "task store unavailable");
  // The whole status is compared, code and message, because a failed read must come back unchanged
  // and not as the general text.
  fake.Checked = absl::DeadlineExceededError("lock timeout after 5s");
  EXPECT_EQ(app->StoreRevision().status(),
            absl::DeadlineExceededError("lock timeout after 5s"));
}

TEST(ApplicationTest, ExpandFormalLink) {
  // The reference after the colon takes the place of %s. The second template expands "bad:x" to
  // "not a url x", which is no valid URL, so the shorthand is known but still gives no link.
  const auto app =
      appWith(nowhere(), nullptr, nullptr,
              {{"gh", "https://github.com/%s"}, {"bad", "not a url %s"}});
  struct Case {
    std::string Text;
    // An empty label means the text was itself a URL, while nullopt in both fields means that no
    // link is expected.
    std::optional<std::string> URL, Label;
  };
  for (const Case& c : std::vector<Case>{
           {"https://example.com/a", "https://example.com/a", ""},
           {"gh:zorvil/issues", "https://github.com/zorvil/issues",
            "gh:zorvil/issues"},
           {"gh:", std::nullopt, std::nullopt},
           {"bad:x", std::nullopt, std::nullopt},
           {"jira:X-1", std::nullopt, std::nullopt},
           {"plain words", std::nullopt, std::nullopt},
       }) {
    const std::optional<ExpandedLink> got = app->ExpandFormalLink(c.Text);
    EXPECT_EQ(got ? std::optional(got->URL) : std::nullopt, c.URL) << c.Text;
    EXPECT_EQ(got ? std::optional(got->Label) : std::nullopt, c.Label)
        << c.Text;
  }
}

TEST(ApplicationTest, DelegationKey) {
  const auto random = appWith(nowhere());
  const absl::StatusOr<std::string> a = internal::mintDelegationKey(*random);
  const absl::StatusOr<std::string> b = internal::mintDelegationKey(*random);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Sixteen hexadecimal digits are 64 random bits, so two equal keys by chance are too unlikely to
  // make this check flaky.
  EXPECT_NE(*a, *b);

  const auto pinned = appWith(nowhere(), nullptr, [] {
    return absl::StatusOr<std::string>("00000000000000ab");
  });
  // The source's key is used exactly as given.
  EXPECT_EQ(internal::mintDelegationKey(*pinned).value(), "00000000000000ab");

  // A source that fails is reported, never the end of the process.
  const auto failing = appWith(nowhere(), nullptr, [] {
    return absl::StatusOr<std::string>(
        absl::UnavailableError("entropy pool closed"));
  });
  const absl::StatusOr<std::string> key = internal::mintDelegationKey(*failing);
  ASSERT_FALSE(key.ok());
  // Builds the outcome from the key error's message, to show that the text reaches the caller
  // whole under the status "unavailable".
  const Outcome o = internal::refusal(store::MutationStatus::kUnavailable,
                                      {std::string(key.status().message())});
  EXPECT_EQ(store::StatusText(o.Status), "unavailable");
  EXPECT_EQ(o.Errors, std::vector<std::string>{
                          "zorvil: secure random unavailable for delegation "
                          "key: entropy pool closed"});
}

// A library in a directory of its own, removed afterwards.
class LibraryTest : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run at the same time apart. The directory is
  // removed first in case an earlier run with the same id left one behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zorvil-application-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces the file if it exists. The stream is a temporary, closed at the end of the statement,
  // so the text is in the file before the test goes on to read it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
  }
  // The factory holds copies of the paths, not the fixture, and each call opens its own handle on
  // the same files. The journal lies inside the test's directory, so it is removed with it.
  std::unique_ptr<Application> app() {
    const std::string org = dir_ / "tasks.jsonl";
    const std::string archive = dir_ / "archive.jsonl";
    const std::string journal = dir_ / "journal";
    return appWith([org, archive, journal] {
      store::Options o;
      o.JournalDir = journal;
      return std::make_unique<StoreHandle>(store::Store(org, archive, o));
    });
  }

  fs::path dir_;
};

// A library with one open task, 0000000a.
constexpr char kLive[] =
    "{\"type\":\"meta\",\"version\":2}\n"
    "{\"type\":\"section\",\"id\":\"00000001\",\"title\":\"Inbox\"}\n"
    "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"00000001\","
    "\"title\":\"live\",\"state\":\"TODO\"}\n";
// Repeats the id 0000000a from the live file under another title, so a lookup shows which file
// wins. The task 0000000b exists only here.
constexpr char kArchive[] =
    "{\"type\":\"meta\",\"version\":2}\n"
    "{\"type\":\"section\",\"id\":\"00000002\",\"title\":\"Old\"}\n"
    "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"00000002\","
    "\"title\":\"archived twin\",\"state\":\"DONE\",\"closed\":\"2024-01-02\"}"
    "\n"
    "{\"type\":\"task\",\"id\":\"0000000b\",\"parent\":\"00000002\","
    "\"title\":\"archived\",\"state\":\"DONE\",\"closed\":\"2024-01-02\"}\n";

TEST_F(LibraryTest, ReadStatusResultOfASoundLibrary) {
  // No archive is written, and the status must still be "ok".
  write("tasks.jsonl", kLive);
  const ReadResult<std::monostate> r = app()->ReadStatusResult(nullptr);
  EXPECT_EQ(StatusText(r.Status), "ok");
  // Only the prefix is checked, as the rest depends on the library's contents.
  EXPECT_EQ(r.StoreRevision.rfind("s1.", 0), 0u) << r.StoreRevision;
  EXPECT_TRUE(r.Errors.empty());

  const ReadResult<std::string> missing = internal::checkedQuery<std::string>(
      *app(), nullptr,
      [](const taskquery::Queries&) { return std::optional<std::string>(); });
  // The read itself was sound, so a query that finds nothing is "not_found" and still carries the
  // store revision.
  EXPECT_EQ(StatusText(missing.Status), "not_found");
  EXPECT_EQ(missing.StoreRevision, r.StoreRevision);
}

TEST_F(LibraryTest, StoreRevisionIsTheCheckedReadsAndFollowsWrites) {
  write("tasks.jsonl", kLive);
  const auto before = app()->StoreRevision();
  ASSERT_TRUE(before.ok()) << before.status();
  // Two separate handles over unchanged files must agree on the revision.
  EXPECT_EQ(*before, app()->ReadStatusResult(nullptr).StoreRevision);
  write("archive.jsonl", kArchive);
  // Only the archive was added, so the revision must cover both files and not the live one alone.
  EXPECT_NE(*app()->StoreRevision(), *before);
}

TEST_F(LibraryTest, FindByID) {
  write("tasks.jsonl", kLive);
  write("archive.jsonl", kArchive);
  const auto queries = app()->Queries(true, nullptr);
  ASSERT_TRUE(queries.ok()) << queries.status();
  const taskquery::Queries& q = **queries;

  // Both files hold this id, and the live task wins.
  EXPECT_EQ(internal::findByID(q, "0000000a", true)->Title, "live");
  EXPECT_EQ(internal::findByID(q, "0000000b", true)->Title, "archived");
  // The queries were loaded with the archive, yet passing false still hides a task that is only
  // archived.
  EXPECT_EQ(internal::findByID(q, "0000000b", false), std::nullopt);
  EXPECT_EQ(internal::findByID(q, "0000000c", true), std::nullopt);
}

TEST_F(LibraryTest, QueriesReportsAnUnreadableLibrary) {
  // A directory in the file's place exists but cannot be read as a file, whatever permissions the
  // test runs with.
  fs::create_directories(dir_ / "tasks.jsonl");
  EXPECT_FALSE(app()->Queries(false, nullptr).ok());
}

}  // namespace
}  // namespace zorvil::application

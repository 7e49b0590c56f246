// The reminder settings file, its lock across processes, and damaged files.
#include "reminders/reminder_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/backend_error.h"
#include "reminders/alert_planner.h"
#include "testing/child_process.h"
#include "testing/run_task.h"

namespace orvanta::reminders {
namespace {

using Json = nlohmann::json;

constexpr char kNamespace[] = "0123456789abcdef01234567";
// This text and the next two are compared whole with the errors thrown, so a change of wording in
// the store has to be made here too.
const QString kUnreadable = QStringLiteral(
    "Orvanta couldn’t read the reminder settings for this library.");
const QString kBusy =
    QStringLiteral("Orvanta is updating reminders. Try again in a moment.");
const QString kOpenFailed =
    QStringLiteral("Couldn’t open the reminder settings.");

// Holds the lock file args[0] until a byte arrives on the FIFO args[1],
// after telling the FIFO args[2] that it holds it. 0 when all went so.
ORVANTA_TEST_CHILD(holdReminderLock) {
  // The optional owns the lock until the function returns, so leaving early on any error also lets
  // it go. Status 2 means someone else held the lock already, 3 that a FIFO failed.
  std::optional<core::FileLock> lock = core::tryLockFile(args.at(0));
  if (!lock.has_value()) return 2;
  // Opening one end of a FIFO normally waits for the other end. LockHolder has both open for
  // reading and writing before it starts the child, so neither open here blocks.
  const int release = ::open(QFile::encodeName(args.at(1)), O_RDONLY);
  const int ready = ::open(QFile::encodeName(args.at(2)), O_WRONLY);
  if (release < 0 || ready < 0 || ::write(ready, "1", 1) != 1) return 3;
  // The read below blocks until LockHolder::release() writes its byte; that wait is what keeps the
  // lock held.
  char byte = 0;
  (void)::read(release, &byte, 1);
  return 0;
}

// Another process holding `lockFile` from construction until release().
class LockHolder {
 public:
  // Returns only after the child has reported the lock as held, so a test may count on finding it
  // busy from its next line on.
  LockHolder(const QString& lockFile, const QString& folder)
      : release_(folder + "/release"), ready_(folder + "/ready") {
    EXPECT_EQ(::mkfifo(QFile::encodeName(release_), 0600), 0);
    EXPECT_EQ(::mkfifo(QFile::encodeName(ready_), 0600), 0);
    // Read-write ends open without waiting for the other side.
    releaseFd_ = ::open(QFile::encodeName(release_), O_RDWR | O_CLOEXEC);
    readyFd_ = ::open(QFile::encodeName(ready_), O_RDWR | O_CLOEXEC);
    // runChild answers the child's exit status, so it runs on a thread of its own while the test
    // goes on; release() collects the status from the future.
    child_ = std::async(std::launch::async, [=, this] {
      return testing::runChild("holdReminderLock",
                               {lockFile, release_, ready_});
    });
    // Waits at most ten seconds for the ready byte, so a child that fails before reporting makes
    // the test fail instead of hanging it.
    pollfd ready{.fd = readyFd_, .events = POLLIN, .revents = 0};
    char byte = 0;
    held_ = ::poll(&ready, 1, 10'000) == 1 && ::read(readyFd_, &byte, 1) == 1;
    EXPECT_TRUE(held_) << "the child did not take the lock";
  }
  ~LockHolder() { (void)release(); }

  // Lets the child go and answers its exit status.
  int release() {
    // get() below leaves the future invalid, so a second call, such as the destructor's after an
    // explicit release(), answers -1 and neither writes nor closes the descriptors again.
    if (!child_.valid()) return -1;
    (void)::write(releaseFd_, "1", 1);
    // Waits for the child to end. Its lock is therefore free once this returns, and the tests may
    // rely on that.
    const int status = child_.get();
    ::close(releaseFd_);
    ::close(readyFd_);
    return status;
  }

 private:
  QString release_;
  QString ready_;
  int releaseFd_ = -1;
  int readyFd_ = -1;
  bool held_ = false;
  std::future<int> child_;
};

// Answers the BackendError that `call` throws, or nullopt when it returns normally. An exception
// of another type is not caught and fails the test that made the call.
template <typename F>
std::optional<engine::BackendError> backendError(F&& call) {
  try {
    call();
  } catch (const engine::BackendError& e) {
    return e;
  }
  return std::nullopt;
}

// Gives each test its own temporary data folder, a store inside it and a clock that moves only
// when the test advances it, so no real settings are touched and no lock wait takes real time.
class ReminderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Writes the bytes straight to the settings path, past the store's lock and its encoding, so
  // that a test can put down documents write() would not produce.
  void writeFile(const QByteArray& bytes) {
    QDir().mkpath(store_.root());
    QFile file(store_.file());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

  // Runs withLock to its end: true when the body ran.
  template <typename Body>
  auto locked(Body body) {
    // The result is the body's own, such as the 7 of the first test, and an error of the body or
    // of the lock is thrown from here.
    return testing::runTask(store_.withLock(clock_, {}, std::move(body)));
  }

  // The order of these members matters: the environment needs the folder's path and the store
  // needs the environment, and members are initialised in the order they are declared.
  QTemporaryDir dir_;
  QProcessEnvironment environment_ = [this] {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dir_.filePath("data"));
    return environment;
  }();
  ReminderStore store_ = ReminderStore::forLibrary(kNamespace, environment_);
  core::FakeClock clock_;
};

TEST_F(ReminderStoreTest, WritesSortedPrettySettingsThatReadBackEqual) {
  EXPECT_EQ(store_.root(), dir_.filePath("data") + "/Orvanta/Reminders");
  EXPECT_FALSE(store_.settingsExist());
  EXPECT_EQ(store_.read(), ReminderPreferences{});
  // Neither settingsExist() nor read() may create the folder; only withLock does.
  EXPECT_FALSE(QFileInfo::exists(dir_.filePath("data/Orvanta")));

  // The overrides are given with 1a2b3c4d first, while the file must list 00000001 first; this
  // shows the sorting of keys. A muted lead is stored as -1 and an hour as 60.
  const ReminderPreferences settings{
      .enabled = true,
      .leadMinutes = ReminderLead::kFifteen,
      .overrides = {{"1a2b3c4d", ReminderLead::kHour},
                    {"00000001", ReminderLead::kMuted}}};
  EXPECT_EQ(locked([&]() -> QCoro::Task<int> {
              store_.write(settings);
              co_return 7;
            }),
            7);
  EXPECT_TRUE(store_.settingsExist());
  EXPECT_EQ(store_.read(), settings);
  QFile file(dir_.filePath("data/Orvanta/Reminders/") + kNamespace + ".json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compares every byte, so indentation, key order and the missing final newline are all fixed.
  // The unset summary time has no key at all, rather than a null.
  EXPECT_EQ(file.readAll().toStdString(),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"leadMinutes\": 15,\n"
            "  \"overrides\": {\n"
            "    \"00000001\": -1,\n"
            "    \"1a2b3c4d\": 60\n"
            "  },\n"
            "  \"showTitles\": false,\n"
            "  \"sound\": true,\n"
            "  \"timing\": \"both\"\n"
            "}");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(store_.root()), &info), 0);
  // The mask keeps the permission bits and drops the file type. Folder and lock file must be open
  // to their owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(QFile::encodeName(store_.lockFile()), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReminderStoreTest, RefusesEveryDocumentThatFailsItsChecks) {
  writeFile(R"({"enabled":true,"showTitles":false,"leadMinutes":15,
                "overrides":{}})");
  // The document leaves out timing, sound and summaryTime, so these three may be absent and take
  // their defaults; the cases below show that overrides may not.
  const ReminderPreferences read = store_.read();
  EXPECT_EQ(read.timing, ReminderTiming::kBoth);
  EXPECT_TRUE(read.sound);
  EXPECT_EQ(read.summaryTime, std::nullopt);

  // Has no braces, so that each case can add members and close the object itself, or leave it
  // open.
  const std::string base =
      R"("enabled":true,"showTitles":false,"leadMinutes":15)";
  // The cases come in near pairs. An override key needs exactly eight lowercase digits, so
  // 1A2B3C4D and the nine-digit 1a2b3c4d5 fail. A lead of -1 reads as an override but not as the
  // default lead. The summary time needs two hour digits: 08:00 reads and 8:00 does not. The last
  // ones lack overrides, mute the default, miss the closing brace or are empty.
  const struct {
    std::string document;
    bool reads;
  } cases[] = {
      {"{" + base + R"(,"overrides":{"1A2B3C4D":5}})", false},
      {"{" + base + R"(,"overrides":{"1a2b3c4d5":5}})", false},
      {"{" + base + R"(,"overrides":{"1a2b3c4d":-1}})", true},
      {"{" + base + R"(,"overrides":{},"summaryTime":"8:00"})", false},
      {"{" + base + R"(,"overrides":{},"summaryTime":"08:00"})", true},
      {"{" + base + "}", false},
      {R"({"enabled":true,"showTitles":false,"leadMinutes":-1,"overrides":{}})",
       false},
      {"{" + base + R"(,"overrides":{})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    writeFile(QByteArray::fromStdString(c.document));
    const auto error = backendError([&] { (void)store_.read(); });
    if (c.reads) {
      EXPECT_EQ(error, std::nullopt) << c.document;
    } else {
      EXPECT_EQ(error, engine::BackendError(kUnreadable, 0)) << c.document;
    }
  }

  QFile::remove(store_.file());
  // A folder at the settings path counts as existing but cannot be read as a file, so the system's
  // error has to come through instead of the unreadable message.
  ASSERT_TRUE(QDir().mkpath(store_.file()));
  EXPECT_TRUE(store_.settingsExist());
  EXPECT_THROW((void)store_.read(), core::PlatformError);
}

TEST_F(ReminderStoreTest, GivesUpAfterFortyBusyTriesWithoutRunningTheBody) {
  // The child opens the lock file before withLock has had a chance to make the folder, so the test
  // makes it first.
  core::makeFolders(store_.root());
  LockHolder holder(store_.lockFile(), dir_.path());
  bool ran = false;
  auto started =
      testing::startTask(store_.withLock(clock_, {}, [&]() -> QCoro::Task<> {
        ran = true;
        co_return;
      }));
  int waits = 0;
  // The bound of 100 ends the loop if the store never gives up. Forty waits of 50 ms make two
  // seconds on the fake clock.
  while (!started.done() && waits < 100) {
    // One sleeper on each pass shows that the task is waiting on this clock and has not stopped
    // somewhere else.
    ASSERT_EQ(clock_.sleepers(), 1u);
    clock_.advance(absl::Milliseconds(50));
    ++waits;
  }
  ASSERT_TRUE(started.done());
  EXPECT_EQ(waits, 40);
  EXPECT_EQ(backendError([&] { started.result(); }),
            engine::BackendError(kBusy, 0));
  EXPECT_FALSE(ran);
  EXPECT_EQ(holder.release(), 0);
}

TEST_F(ReminderStoreTest, RunsTheBodyOnceTheOtherHolderLetsGo) {
  core::makeFolders(store_.root());
  LockHolder holder(store_.lockFile(), dir_.path());
  auto started = testing::startTask(store_.withLock(
      clock_, {}, []() -> QCoro::Task<QString> { co_return "done"; }));
  // Each advance lets the store try once more and find the lock still held, so the task must be
  // unfinished at every pass.
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(started.done());
    clock_.advance(absl::Milliseconds(50));
  }
  EXPECT_EQ(holder.release(), 0);
  // A freed lock wakes nobody: the store notices it only at its next try, after the clock has
  // moved another 50 ms.
  ASSERT_FALSE(started.done());
  clock_.advance(absl::Milliseconds(50));
  ASSERT_TRUE(started.done());
  EXPECT_EQ(started.result(), "done");
}

TEST_F(ReminderStoreTest, ReleasesTheLockOnEveryWayOut) {
  EXPECT_EQ(backendError([&] {
              locked([]() -> QCoro::Task<> {
                // The co_return after the throw is never reached, but it makes the lambda a
                // coroutine, so the error travels through the awaited task rather than out of the
                // call itself.
                throw engine::BackendError("body failed", 3);
                co_return;
              });
            }),
            engine::BackendError("body failed", 3));
  // At once: no wait was needed.
  EXPECT_TRUE(locked([]() -> QCoro::Task<bool> { co_return true; }));
  // The clock was not advanced, so a lock left behind by the failed body would have kept the
  // second call sleeping here.
  EXPECT_EQ(clock_.sleepers(), 0u);

  // A cancelled wait ends with the cancellation and runs nothing.
  core::CancelToken token;
  bool ran = false;
  {
    // The lock excludes a second opening of the file within one process too, so no child is
    // needed. It is held until the block ends.
    const auto other = core::tryLockFile(store_.lockFile());
    ASSERT_TRUE(other.has_value());
    auto started = testing::startTask(
        store_.withLock(clock_, token, [&]() -> QCoro::Task<> {
          ran = true;
          co_return;
        }));
    // Lets one more try fail, so the cancellation arrives during a later wait and not before the
    // first one.
    clock_.advance(absl::Milliseconds(50));
    token.cancel();
    ASSERT_TRUE(testing::waitUntil([&] { return started.done(); }));
    EXPECT_THROW(started.result(), core::Cancelled);
  }
  EXPECT_FALSE(ran);
  // Succeeds only if the cancelled attempt left no lock behind, as `other` has gone with its
  // block.
  EXPECT_TRUE(locked([]() -> QCoro::Task<bool> { co_return true; }));
}

TEST_F(ReminderStoreTest, ALinkAtTheLockPathIsNotFollowed) {
  core::makeFolders(store_.root());
  const QString target = dir_.filePath("target");
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep");
  }
  // The link is in place before the first locking, where the store would otherwise create the
  // file. Its target exists and could be opened, so only a refusal to follow links gives the
  // expected error.
  ASSERT_TRUE(QFile::link(target, store_.lockFile()));
  bool ran = false;
  EXPECT_EQ(backendError([&] {
              locked([&]() -> QCoro::Task<> {
                ran = true;
                co_return;
              });
            }),
            engine::BackendError(kOpenFailed, 0));
  EXPECT_FALSE(ran);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The target must also keep its content: it was neither truncated nor written.
  EXPECT_EQ(file.readAll(), "keep");
}

TEST_F(ReminderStoreTest, AFolderThatCannotBeMadePassesOnTheSystemsError) {
  {
    // An ordinary file takes the place of the data folder, so no folder can be made below it and
    // withLock fails before it reaches the lock.
    QFile file(dir_.filePath("data"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_THROW(locked([]() -> QCoro::Task<> { co_return; }),
               core::PlatformError);
  EXPECT_FALSE(QFileInfo::exists(store_.lockFile()));
}

// The settings file is shared with other processes and may be edited by
// hand: a damaged one reads as checked settings or fails with the read
// message, never anything else.
TEST_F(ReminderStoreTest, ADamagedFileReadsAsCheckedSettingsOrFails) {
  // A valid document that uses every member, so that each one can be damaged in turn.
  const Json original = Json::parse(
      R"({"enabled":true,"showTitles":true,"leadMinutes":30,
          "summaryTime":"07:45","overrides":{"1a2b3c4d":-1,"00ff00ff":1440},
          "timing":"deadlines","sound":false})");
  const Json values[] = {nullptr,
                         true,
                         0,
                         -1,
                         15,
                         1440,
                         45,
                         2.5,
                         "",
                         "both",
                         "08:00",
                         "24:00",
                         "ABCDEF12",
                         Json::object(),
                         Json::array({1})};
  // The fixed seed gives the same sequence of documents on each run, so a failure can be repeated.
  std::mt19937 random(90);
  int read = 0;
  for (int round = 0; round < 500; ++round) {
    std::string bytes;
    // About a quarter of the rounds damage the text itself; the others change members and stay
    // valid JSON, which takes them past the parser to the checks of the values.
    if (random() % 4 == 0) {
      bytes = original.dump();
      switch (random() % 3) {
        case 0:
          // The new length is below the old one, so at least one byte is lost, and the text may
          // end up empty.
          bytes.resize(random() % bytes.size());
          break;
        case 1:
          bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
          break;
        default:
          // Twenty thousand open braces test very deep nesting, which must end in the ordinary
          // error and not exhaust the stack.
          bytes = std::string(20'000, '{');
          break;
      }
    } else {
      Json document = original;
      for (int changes = 1 + random() % 3; changes > 0; --changes) {
        // Works inside the overrides about one time in three while they are still an object.
        // Looking up an erased overrides adds it again as null, since operator[] inserts a missing
        // key.
        Json& parent = random() % 3 == 0 && document["overrides"].is_object()
                           ? document["overrides"]
                           : document;
        std::vector<std::string> names;
        for (const auto& member : parent.items()) names.push_back(member.key());
        const std::string name =
            names.empty() ? "x" : names[random() % names.size()];
        switch (random() % 4) {
          case 0:
            parent.erase(name);
            break;
          case 1:
            // Half of the time an A is appended, which adds an unknown member or, among the
            // overrides, a key such as 1a2b3c4dA that is too long.
            parent[name + (random() % 2 == 0 ? "" : "A")] =
                values[random() % std::size(values)];
            break;
          default:
            parent[name] = values[random() % std::size(values)];
            break;
        }
      }
      bytes = document.dump();
    }
    writeFile(QByteArray::fromStdString(bytes));
    SCOPED_TRACE(bytes.substr(0, 300));
    try {
      const ReminderPreferences settings = store_.read();
      // Whatever reads must already have passed the store's checks, so callers need not repeat
      // them. Muted is refused for the default lead only; an override may have it.
      EXPECT_NE(settings.leadMinutes, ReminderLead::kMuted);
      for (const auto& [id, lead] : settings.overrides) {
        EXPECT_TRUE(isTaskID(id)) << id;
      }
      if (settings.summaryTime.has_value()) {
        EXPECT_TRUE(parseSummaryTime(*settings.summaryTime).has_value());
      }
      // What reads is written back as it reads (a few times: each write
      // waits for the disk).
      if (read < 5) {
        (void)locked([&]() -> QCoro::Task<> {
          store_.write(settings);
          co_return;
        });
        EXPECT_EQ(store_.read(), settings);
      }
      ++read;
    } catch (const engine::BackendError& e) {
      EXPECT_EQ(e, engine::BackendError(kUnreadable, 0));
    }
  }
  // Guards the test itself: at least 21 of the 500 documents must read and at least 21 must fail,
  // or the damage is too strong or too weak to show anything.
  EXPECT_GT(read, 20);
  EXPECT_LT(read, 480);
}

}  // namespace
}  // namespace orvanta::reminders

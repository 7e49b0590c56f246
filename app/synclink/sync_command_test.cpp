// Sync after quitting and the sync command, over a link of fakes: the
// engine's frames scripted, keys in memory, the service a stand-in.
#include "synclink/sync_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <random>

#include "core/files.h"
#include "engine/backend.h"
#include "engine/backend_error.h"
#include "engine/location.h"
#include "sync/link_failure.h"
#include "sync/pair_key.h"
#include "synclink/sync_background.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/memory_keys.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/scoped_env.h"
#include "testing/sync_stand_in.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;
using Status = system::BackgroundAgentStatus;
using sync::LibraryPair;
using sync::LibraryVersion;
using sync::PairKey;

// Builds the same key on each call from 32 consecutive byte values, 40 to 71. The fixture relies
// on that: a blob sealed in one place opens with a key made elsewhere, and the access token and
// pairing code also match.
PairKey testKey() {
  QByteArray bytes;
  // The loop index stops at 31, so the largest byte is 71 and fits a char whether or not char is
  // signed.
  for (char i = 0; i < 32; ++i) bytes.append(static_cast<char>(40 + i));
  return PairKey::fromMaster(bytes);
}

// The revision comes first because it is what tests vary most often; the archive is left absent.
LibraryPair pair(std::string revision, std::string live = "L") {
  return {.live = std::move(live),
          .archive = std::nullopt,
          .revision = std::move(revision)};
}

// Drives a task to its end within 20 seconds and returns its answer. What the task throws comes
// out of here, which failureOf and caseOf rely on.
template <typename T>
T run(QCoro::Task<T> task) {
  return testing::runTask(std::move(task), std::chrono::seconds(20));
}

// The description of what `task` threw; "" when it answered.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  // Only core::Error is turned into text. Another exception type passes through and fails the
  // test, so a refusal of the wrong kind cannot look like a matching message.
  try {
    (void)run(std::move(task));
  } catch (const core::Error& e) {
    return e.what();
  }
  return "";
}

template <typename T>
std::optional<Case> caseOf(QCoro::Task<T> task) {
  // Catches sync::LinkFailure alone. No value therefore means that the task answered, not that it
  // failed in some other way.
  try {
    (void)run(std::move(task));
  } catch (const sync::LinkFailure& e) {
    return e.failureCase();
  }
  return std::nullopt;
}

// The engine's sync frames: export answers the device library, merge the
// remote pair (which then is the device library), review a fixed
// comparison, recovery no record.
struct FakeEngine {
  // What export answers. A merge replaces it, so a later export in the same test shows the merged
  // library.
  LibraryPair device = pair("d1", "device");
  // Each frame received, in order of arrival, so that back() is the latest one.
  std::vector<nlohmann::json> frames;

  // Wraps data in a successful engine reply. The "changed" flag inside meta is false for all
  // frames, merges included, so tests must not read a library change from it.
  static QByteArray answerWith(const nlohmann::json& data) {
    return QByteArray::fromStdString(nlohmann::json{
        {"status", 200},
        {"body", {{"data", data}, {"meta", {{"changed", false}}}}}}
                                         .dump());
  }

  QByteArray answer(const QByteArray& line) {
    const nlohmann::json frame = nlohmann::json::parse(line.toStdString());
    // Recorded before the name is read and answered, so count() includes a frame even when
    // answering it throws.
    frames.push_back(frame);
    const std::string name = frame.at("sync");
    if (name == "export") return answerWith(device.toJson());
    if (name == "recovery") return answerWith(nullptr);
    if (name == "review") {
      return answerWith({{"counts",
                          {{"identical", 0},
                           {"differs", 0},
                           {"blocked", 0},
                           {"device_only", 1},
                           {"library_only", 0}}},
                         {"differs", nlohmann::json::array()},
                         {"blocked", nlohmann::json::array()},
                         {"plan",
                          {{"ok", true},
                           {"problems", nlohmann::json::array()},
                           {"combined", 1},
                           {"will_upload", true},
                           {"changes_device", false}}},
                         {"token", "tok-1"}});
    }
    // Reached by whatever name the branches above did not take, which is meant to be merge. A
    // frame without body.remote throws here. After uploadNewer(pair("r2", "remote")), a merge of
    // that pair leaves the device at revision r2.
    device = LibraryPair::fromJson(frame.at("body").at("remote"));
    return answerWith(device.toJson());
  }

  [[nodiscard]] int count(const char* name) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& frame : frames) n += frame.at("sync") == name;
    return n;
  }
};

// A sync agent whose state the test sets; registering enables it unless
// told otherwise.
class FakeAgent final : public system::BackgroundAgentService {
 public:
  Status state = Status::kDisabled;
  // The state that a successful registration leaves behind, which lets a test end in approval
  // still pending instead of enabled.
  std::optional<Status> afterRegister = Status::kEnabled;  // none: fails
  int registers = 0;
  int unregisters = 0;
  // Counts kept beyond the agent's life.
  int* registered = nullptr;
  int* unregistered = nullptr;

  QCoro::Task<Status> status() override { co_return state; }
  // Counts the attempt before deciding whether it fails, so a refused registration is counted too
  // and leaves the state as it was.
  QCoro::Task<> registerAgent() override {
    ++registers;
    if (registered != nullptr) ++*registered;
    if (!afterRegister) throw core::Error(QStringLiteral("no user manager"));
    state = *afterRegister;
    co_return;
  }
  QCoro::Task<> unregisterAgent() override {
    ++unregisters;
    if (unregistered != nullptr) ++*unregistered;
    state = Status::kDisabled;
    co_return;
  }
};

class SyncLinkFixture : public ::testing::Test {
 protected:
  // Some tests call this again inside a loop to get a fresh link and fresh keys. The folder, the
  // service and the engine's state carry over, so those loops also reset engine_ and call link()
  // again.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(standIn_.listening());
    transport_.respond(
        [this](const QByteArray& line) { return engine_.answer(line); });
    auto keys = std::make_unique<testing::MemoryKeys>();
    // Taken before ownership moves into the link. The pointer is good only as long as that link
    // lives, wherever it has been moved to since.
    keys_ = keys.get();
    link_ = std::make_unique<LibraryLink>(
        SyncWire(transport_), std::move(keys),
        std::make_unique<sync::OrvantaCloud>(clock_, QUrl(standIn_.endpoint())),
        directory(), clock_);
  }

  // Ends in a slash because path() appends the bare file name to it.
  [[nodiscard]] QString directory() const {
    return root_.path() + QStringLiteral("/Orvanta/Sync/lib-1/");
  }
  [[nodiscard]] QString path(const char* name) const {
    return directory() + QLatin1String(name);
  }
  void write(const char* name, const QByteArray& bytes) {
    // The folder does not exist at the start of a test, and one test deletes it midway, so it is
    // made before each write.
    core::makeFolders(directory());
    core::replaceFileAtomically(path(name), bytes);
  }
  [[nodiscard]] bool exists(const char* name) const {
    return QFileInfo::exists(path(name));
  }

  // Linked at generation 1 of `base`, the service holding the same copy.
  void link(const LibraryPair& base = pair("b1")) {
    // A link needs the key in the keyring, the sealed copy on disk and the copy on the service to
    // agree. The tests then disturb one of these at a time.
    keys_->stored = testKey().master();
    // Sealed once and used twice, so the file and the service hold identical bytes, not merely
    // equal contents.
    const QByteArray blob =
        testKey().seal(LibraryVersion{.generation = 1, .pair = base});
    write(LibraryLink::kSealedFile, blob);
    standIn_.setBlob(QByteArray::fromStdString(testKey().accessToken()), blob);
    // The engine's library equals the agreed copy, so there is no local edit waiting for upload.
    engine_.device = base;
  }

  // Another device's newer copy on the service.
  void uploadNewer(const LibraryPair& pair) {
    // Generation 2 is above the 1 that link() wrote to the sealed file, which makes the service's
    // copy the newer one. The sealed file stays untouched, so the link still has to discover the
    // change.
    standIn_.setBlob(
        QByteArray::fromStdString(testKey().accessToken()),
        testKey().seal(LibraryVersion{.generation = 2, .pair = pair}));
  }

  // Members are destroyed in reverse order. link_ is declared last and goes first, while the
  // transport, clock and service it was built over still exist.
  QTemporaryDir root_;
  testing::SyncStandIn standIn_;
  core::FakeClock clock_;
  FakeEngine engine_;
  testing::FakeTransport transport_;
  testing::MemoryKeys* keys_ = nullptr;
  std::unique_ptr<LibraryLink> link_;
};

// --- sync after quitting ----------------------------------------------------

class SyncBackgroundTest : public SyncLinkFixture {
 protected:
  // A SyncBackground over the fixture's link; the agent and the checks as
  // the test sets them.
  SyncBackground background() {
    // The agent copies its state here, so a test must set agentState_ and afterRegister_ before
    // calling background(). The callbacks below read the fixture when they run and see later
    // changes as well.
    auto agent = std::make_unique<FakeAgent>();
    agent->state = agentState_;
    agent->afterRegister = afterRegister_;
    agent->registered = &registers_;
    agent->unregistered = &unregisters_;
    SyncBackground made;
    made.agent = std::move(agent);
    // Moves the link out and leaves link_ null. Whoever calls background() has to move it back
    // before the fixture's link can be used again.
    made.link = std::move(link_);
    made.isDefaultLibrary = [this]() -> QCoro::Task<bool> {
      ++defaultChecks_;
      co_return isDefault_;
    };
    made.libraryAvailable = [this] { return available_; };
    made.reconcileReminders = [this]() -> QCoro::Task<std::optional<QString>> {
      ++reconciles_;
      std::optional<QString> notice = notice_;  // GCC 12 would move it
      co_return notice;
    };
    made.installed = [this] { return installed_; };
    return made;
  }

  // Runs one action that is expected to answer. It also checks that the transaction was released,
  // then takes the link back for the next call. An action that throws skips that last step, so
  // expected failures go through refusal().
  SyncBackground::Report report(SyncBackground::Action action) {
    SyncBackground made = background();
    SyncBackground::Report out = run(made.run(action));
    EXPECT_FALSE(made.link->busy());
    link_ = std::move(made.link);
    return out;
  }

  std::string refusal(SyncBackground::Action action) {
    SyncBackground made = background();
    // failureOf catches the error, so the link is taken back even though the action failed. An
    // empty result means that the action answered.
    const std::string out = failureOf(made.run(action));
    link_ = std::move(made.link);
    return out;
  }

  // The defaults describe a computer where nothing stands in the way: installed, default library,
  // readable and agent enabled. Each test changes only what it is about.
  Status agentState_ = Status::kEnabled;
  std::optional<Status> afterRegister_ = Status::kEnabled;
  bool installed_ = true;
  bool isDefault_ = true;
  bool available_ = true;
  std::optional<QString> notice_;
  int registers_ = 0;
  int unregisters_ = 0;
  // Holds the transaction lock on behalf of another process until it is reset or the fixture ends.
  std::optional<core::FileLock> held_;
  // Set by one failure case to make the default-library question answer yes the first time and no
  // afterwards.
  bool isDefaultAfterFirst_ = false;
  int defaultChecks_ = 0;
  int reconciles_ = 0;
};

using Action = SyncBackground::Action;

// The missing installation is met before anything else: the library is linked, yet nothing is
// written or registered and the engine is not asked.
TEST_F(SyncBackgroundTest, AnUninstalledCopyEnablesNothing) {
  link();
  installed_ = false;
  EXPECT_EQ(refusal(Action::enable),
            "Background sync requires the installed Orvanta app.");
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
  EXPECT_EQ(registers_, 0);
  // Status describes the same obstacle in a report, where enable throws it as an error.
  const SyncBackground::Report status = report(Action::status);
  EXPECT_EQ(status.reason, "unavailable");
  EXPECT_EQ(status.message,
            "Background sync requires the installed Orvanta app.");
  EXPECT_EQ(status.status, Status::kUnavailable);
  EXPECT_FALSE(status.canEnable);
  EXPECT_EQ(status.intervalSeconds, 60);
  EXPECT_TRUE(engine_.frames.empty());
}

TEST_F(SyncBackgroundTest, ACheckWithoutTheOptInTakesNoLock) {
  link();
  ASSERT_TRUE(QFile::remove(path(LibraryLink::kSealedFile)));
  // With the whole folder gone, a lock file or other trace of the check would have to recreate it.
  // Its absence afterwards shows that nothing was touched.
  ASSERT_TRUE(QDir(directory()).removeRecursively());
  const SyncBackground::Report check = report(Action::check);
  EXPECT_EQ(check.reason, "disabled");
  EXPECT_EQ(check.message, "Sync after quitting is off for this connection.");
  EXPECT_EQ(check.status, Status::kEnabled);
  EXPECT_TRUE(check.registered);
  EXPECT_FALSE(check.optedIn || check.active || check.canEnable ||
               check.checked);
  EXPECT_FALSE(QFileInfo::exists(directory()));
  EXPECT_TRUE(engine_.frames.empty());
  // The missing opt-in settles the answer before the library is even compared with the default
  // one.
  EXPECT_EQ(defaultChecks_, 0);

  // The agent waiting for approval says so, still without link work.
  write(LibraryLink::kBackgroundFile, "\x01");
  // The write above recreated the folder, so from here the lock file itself is what must be
  // absent.
  agentState_ = Status::kRequiresApproval;
  const SyncBackground::Report waiting = report(Action::check);
  EXPECT_EQ(waiting.reason, "requires_approval");
  EXPECT_EQ(waiting.message,
            "Allow Orvanta in system settings to start background sync.");
  EXPECT_TRUE(waiting.optedIn);
  EXPECT_FALSE(exists(LibraryLink::kLockFile));
}

TEST_F(SyncBackgroundTest, AnotherLibraryOrAnUnreadableOneIsNotSynced) {
  link();
  write(LibraryLink::kBackgroundFile, "\x01");
  isDefault_ = false;
  // Both actions answer with a report here, while enable refuses with the same words.
  for (Action action : {Action::status, Action::check}) {
    const SyncBackground::Report r = report(action);
    EXPECT_EQ(r.reason, "alternate_library");
    EXPECT_EQ(r.message,
              "Background sync applies only to this computer’s default "
              "library.");
    // The opt-in is still reported although it has no effect for this library.
    EXPECT_TRUE(r.optedIn);
    EXPECT_FALSE(r.canEnable);
  }
  EXPECT_EQ(refusal(Action::enable),
            "Background sync applies only to this computer’s default "
            "library.");
  isDefault_ = true;
  // The library is the default one again but cannot be read. Check names a reason, and enable has
  // a message of its own that points to the library's location.
  available_ = false;
  EXPECT_EQ(report(Action::check).reason, "missing_files");
  EXPECT_EQ(refusal(Action::enable),
            "Orvanta can’t read the library. Open Orvanta to check its "
            "location.");
  EXPECT_TRUE(engine_.frames.empty());
  EXPECT_FALSE(exists(LibraryLink::kLockFile));
  // Neither obstacle lets a request reach the service, so a library that is not eligible causes no
  // network traffic.
  EXPECT_TRUE(standIn_.requests().empty());
}

// Each case breaks one thing in a linked, opted-in library. A check must then answer with a reason
// and message instead of throwing.
TEST_F(SyncBackgroundTest, LinkFailuresBecomeReasons) {
  const struct {
    const char* label;
    std::function<void()> arrange;
    const char* reason;
    const char* message;
  } cases[] = {
      {"another process holds the transaction",
       [this] {
         this->held_ = core::tryLockFile(this->path(LibraryLink::kLockFile));
       },
       "concurrent",
       "Another operation is using the library. Background sync will try "
       "later."},
      {"a locked keyring", [this] { this->keys_->locked = true; },
       "keychain_locked",
       "Unlock this computer’s keyring, then check the connection in "
       "Orvanta."},
      {"the key gone", [this] { this->keys_->stored.reset(); }, "unpaired",
       "Connect a library before turning on sync after quitting."},
      {"a copy of another key",
       [this] {
         // The blob lies under this link's access token but is sealed with another key. The
         // download therefore succeeds and only opening the copy fails, which pauses sync rather
         // than reporting the service as unreachable.
         QByteArray other(32, '\x07');
         this->standIn_.setBlob(
             QByteArray::fromStdString(testKey().accessToken()),
             PairKey::fromMaster(other).seal(
                 LibraryVersion{.generation = 2, .pair = pair("x")}));
       },
       "needs_attention",
       "Sync paused to protect your tasks. Open Orvanta and choose Sync Now "
       "to review the connection."},
      {"the library file gone under the lock",
       [this] {
         // The count starts at zero so that the replaced callback below answers yes once, before
         // the lock, and no when asked again.
         this->defaultChecks_ = 0;
         this->isDefaultAfterFirst_ = true;
       },
       "missing_files",
       "A local list file is missing. Open Orvanta to check the library."},
      // Last: what it leaves queued on the stand-in goes with the test.
      {"the service down", [this] { this->standIn_.failNext({.status = 503}); },
       "unreachable",
       "Orvanta couldn’t reach the sync service. It will try again later."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous round's link was moved into a local that is gone by now, and keys_ pointed into
    // it. A new link and key store are needed before link() can write the key.
    SetUp();
    engine_ = FakeEngine{};
    link();
    write(LibraryLink::kBackgroundFile, "\x01");
    isDefaultAfterFirst_ = false;
    // Runs after link(), which would otherwise restore the key and the service's copy that a case
    // has just spoiled.
    c.arrange();
    SyncBackground made = background();
    if (isDefaultAfterFirst_) {
      made.isDefaultLibrary = [this]() -> QCoro::Task<bool> {
        // The first call raises the count to 1 and answers true; the second raises it to 2 and
        // answers false.
        co_return ++defaultChecks_ == 1;
      };
    }
    const SyncBackground::Report r = run(made.run(Action::check));
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.optedIn);
    EXPECT_TRUE(r.registered);
    EXPECT_FALSE(r.active || r.canEnable || r.checked || r.changedLocally ||
                 r.uploaded);
    EXPECT_FALSE(r.reminderWarning.has_value());
    // None of these failures may reach the step that changes the library.
    EXPECT_EQ(engine_.count("merge"), 0);
    EXPECT_FALSE(made.link->busy());
    // Releases the lock of the first case, or the next ones would also end as "concurrent". On an
    // empty optional this does nothing.
    held_.reset();
  }
}

TEST_F(SyncBackgroundTest, ARoundThatChangedTheLibraryIsReported) {
  // The same round runs once without and once with a notice from the reminders, to show that the
  // notice alone decides whether the report carries a warning.
  for (const std::optional<QString>& notice :
       {std::optional<QString>(), std::optional<QString>("Check reminders.")}) {
    SetUp();
    engine_ = FakeEngine{};
    link();
    write(LibraryLink::kBackgroundFile, "\x01");
    // The device is at b1 and the service holds r2 at generation 2. The round merges r2 into the
    // library, which then equals the service's copy, so the library changed but nothing is
    // uploaded.
    uploadNewer(pair("r2", "remote"));
    notice_ = notice;
    reconciles_ = 0;
    const SyncBackground::Report r = report(Action::check);
    EXPECT_EQ(r.reason, "ready");
    EXPECT_EQ(r.message,
              "Orvanta syncs this connection about once a minute while this "
              "computer is awake and you’re signed in, even after quitting.");
    EXPECT_TRUE(r.checked && r.changedLocally && r.optedIn && r.active &&
                r.canEnable && r.registered);
    EXPECT_FALSE(r.uploaded);
    EXPECT_EQ(engine_.count("merge"), 1);
    EXPECT_EQ(reconciles_, 1);
    EXPECT_EQ(r.reminderWarning.has_value(), notice.has_value());
    EXPECT_TRUE(exists(LibraryLink::kCheckedFile));
  }
  // Nothing new: no reconcile, no warning.
  reconciles_ = 0;
  // A notice is ready, so its absence from the report shows that the reminders were not reconciled
  // at all.
  notice_ = QStringLiteral("Check reminders.");
  const SyncBackground::Report quiet = report(Action::check);
  EXPECT_TRUE(quiet.checked);
  EXPECT_FALSE(quiet.changedLocally);
  EXPECT_FALSE(quiet.reminderWarning.has_value());
  EXPECT_EQ(reconciles_, 0);
}

TEST_F(SyncBackgroundTest, EnableWritesTheOptInThenRegisters) {
  link();
  // The agent starts disabled, so the ready report below can only come from the registration.
  agentState_ = Status::kDisabled;
  const SyncBackground::Report on = report(Action::enable);
  EXPECT_EQ(registers_, 1);
  EXPECT_EQ(core::readFileIfPresent(path(LibraryLink::kBackgroundFile)),
            QByteArray(1, '\x01'));
  EXPECT_EQ(on.reason, "ready");
  EXPECT_TRUE(on.active && on.optedIn && on.registered && on.canEnable);
  // Enabling does not run a sync round itself.
  EXPECT_FALSE(on.checked);

  // Enabled already, its status says the same without registering again.
  agentState_ = Status::kEnabled;
  // Each report() builds a new agent, so the enabled state had to be set by hand above. Comparing
  // whole reports also covers the fields that are not checked one by one.
  EXPECT_EQ(report(Action::status), on);
  EXPECT_EQ(registers_, 1);

  agentState_ = Status::kDisabled;
  afterRegister_ = Status::kRequiresApproval;
  const SyncBackground::Report waiting = report(Action::enable);
  EXPECT_EQ(waiting.reason, "requires_approval");
  // An agent waiting for approval counts as registered but not as active.
  EXPECT_TRUE(waiting.registered && waiting.canEnable);
  EXPECT_FALSE(waiting.active);

  // A registration that fails keeps the opt-in just written.
  ASSERT_TRUE(QFile::remove(path(LibraryLink::kBackgroundFile)));
  // Makes registerAgent throw. The user sees the advice below in place of the agent's own "no user
  // manager".
  afterRegister_ = std::nullopt;
  EXPECT_EQ(refusal(Action::enable),
            "Orvanta couldn’t enable background sync. Open the installed "
            "Orvanta app and check its systemd user timer.");
  // The opt-in is written before the registration is tried, so it is there although enable failed.
  EXPECT_TRUE(exists(LibraryLink::kBackgroundFile));

  // Enabled but not opted in: status tells how to switch it on.
  ASSERT_TRUE(QFile::remove(path(LibraryLink::kBackgroundFile)));
  agentState_ = Status::kEnabled;
  const SyncBackground::Report off = report(Action::status);
  EXPECT_EQ(off.reason, "disabled");
  EXPECT_EQ(off.message,
            "Keep this connected library in sync after you quit Orvanta. "
            "Reminders and weather checks have separate settings.");
}

TEST_F(SyncBackgroundTest, AnUnpairedLibraryCannotBeEnabled) {
  // SetUp alone leaves no key and no sealed file, which is why no link() call precedes this.
  EXPECT_EQ(report(Action::status).reason, "unpaired");
  EXPECT_EQ(refusal(Action::enable),
            "Connect a library before turning on sync after quitting.");
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
}

TEST_F(SyncBackgroundTest, DisableUnregistersThenRemovesTheOptIn) {
  link();
  write(LibraryLink::kBackgroundFile, "\x01");
  // The agent starts enabled, so the disabled status in this report is the state after
  // unregistering, not before.
  const SyncBackground::Report off = report(Action::disable);
  EXPECT_EQ(unregisters_, 1);
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
  EXPECT_EQ(off.reason, "disabled");
  EXPECT_EQ(off.message, "Sync runs while Orvanta is open.");
  EXPECT_EQ(off.status, Status::kDisabled);
  EXPECT_FALSE(off.registered || off.optedIn || off.canEnable);

  // An uninstalled copy still switches off what is on.
  installed_ = false;
  agentState_ = Status::kEnabled;
  EXPECT_EQ(report(Action::disable).reason, "disabled");
  // The counter belongs to the fixture and adds up over both agents, one unregistration each.
  EXPECT_EQ(unregisters_, 2);

  // A transaction held elsewhere is passed on.
  installed_ = true;
  held_ = core::tryLockFile(path(LibraryLink::kLockFile));
  SyncBackground made = background();
  // A check turns a held lock into a reason, but disable throws it, since it could not do what was
  // asked. The case is compared because refusal() would give only the text.
  EXPECT_EQ(caseOf(made.run(Action::disable)), Case::concurrent);
}

TEST_F(SyncBackgroundTest, TheReplyAndItsUsage) {
  installed_ = false;
  SyncBackground made = background();
  // Compares the exact bytes, which pins the sorted keys and the compact form. No warning key
  // appears while there is no warning.
  EXPECT_EQ(run(made.backgroundReply({"status"})),
            "{\"background\":{\"active\":false,\"can_enable\":false,"
            "\"changed_locally\":false,\"checked\":false,\"interval_seconds\":"
            "60,\"message\":\"Background sync requires the installed Orvanta "
            "app.\",\"opted_in\":false,\"reason\":\"unavailable\","
            "\"registered\":false,\"status\":\"unavailable\",\"uploaded\":"
            "false}}");
  // No word, one word too many, and a wrong capital: sub-commands are matched exactly.
  for (const QStringList& words :
       {QStringList{}, QStringList{"check", "now"}, QStringList{"Check"}}) {
    EXPECT_EQ(failureOf(made.backgroundReply(words)),
              "Use sync background status, enable, check or disable.");
  }
  SyncBackground::Report warned;
  warned.reminderWarning = "Look.";
  // The warning comes after the other members and exists only when set: twelve members with it,
  // eleven without.
  EXPECT_EQ(warned.toJson().back(), "Look.");
  EXPECT_EQ(warned.toJson().size(), 12u);
  EXPECT_EQ(SyncBackground::Report().toJson().size(), 11u);
}

// The default library is the one a start with only this user's home opens,
// as the engine program resolves it.
TEST(SyncBackgroundDefault, OnlyTheLibraryAFreshStartOpensIsTheDefault) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // Must come before the process environment is read below, so that the default library is looked
  // for in this temporary home and not in the real one.
  const testing::ScopedEnv ownHome("HOME", QFile::encodeName(home.path()));
  // Resolves through the real engine program, so the test follows the engine's own rules for
  // finding a library.
  const auto resolved = [](const QProcessEnvironment& environment) {
    return run(
        engine::resolveLibraryLocation(environment, testing::engineProgram()));
  };
  const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
  QProcessEnvironment elsewhere = process;
  elsewhere.insert("ZORVIL_DIR", home.filePath("elsewhere"));
  QProcessEnvironment otherHome = process;
  otherHome.insert("HOME", home.filePath("other"));
  // Default and available are separate answers. Another home has a readable library that is not
  // the default, and a folder named by ZORVIL_DIR is neither while it has not been made.
  const struct {
    const char* label;
    QProcessEnvironment environment;
    bool isDefault;
    bool available;
  } cases[] = {{"the default folder", process, true, true},
               {"a folder of its own, never made", elsewhere, false, false},
               {"another home", otherHome, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const engine::LibraryLocation location = resolved(c.environment);
    ASSERT_FALSE(location.problem.has_value());
    location.prepareLibrary();
    engine::ZorvilBackend backend(location, testing::engineProgram());
    SyncBackground background = SyncBackground::make(backend);
    EXPECT_EQ(run(background.isDefaultLibrary()), c.isDefault);
    EXPECT_EQ(background.libraryAvailable(), c.available);
  }
}

// --- the sync command ------------------------------------------------------

class SyncCommandTest : public SyncLinkFixture {
 protected:
  SyncCommand::Services services() {
    return SyncCommand::Services{
        .readLine = [this]() -> QCoro::Task<std::optional<QByteArray>> {
          // Counted so that tests can show when standard input is left alone.
          ++reads_;
          std::optional<QByteArray> line = input_;  // GCC 12 would move it
          co_return line;
        },
        .agent =
            [this] {
              auto agent = std::make_unique<FakeAgent>();
              agent->state = agentState_;
              agent->unregistered = &unregisters_;
              // Counts agents built, which tells a command that left a disabled agent alone from
              // one that did not ask for an agent.
              ++agents_;
              return agent;
            },
        .installed = [] { return true; },
        .copyCode = [this](QString code, QProcessEnvironment) -> QCoro::Task<> {
          copied_.push_back(code);
          co_return;
        },
        .background = [](engine::PairTransport&) -> SyncBackground {
          // Makes a command that turns to background sync fail with an error of its own wording.
          throw engine::BackendError(QStringLiteral("no background here"), 0);
        },
    };
  }

  QCoro::Task<QByteArray> command(QStringList words) {
    // Lends the link instead of moving it, so unlike background() the fixture keeps it and can run
    // several commands in a row.
    return SyncCommand::run(std::move(words), transport_, location_,
                            link_.get(), services());
  }

  [[nodiscard]] int unregisters() const { return unregisters_; }

  // A member because run takes it by reference, and the coroutine may still read it after
  // command() has returned.
  engine::LibraryLocation location_;
  // No value means that standard input ends before a line is read.
  std::optional<QByteArray> input_;
  int reads_ = 0;
  Status agentState_ = Status::kEnabled;
  int agents_ = 0;
  int unregisters_ = 0;
  std::vector<QString> copied_;
};

TEST_F(SyncCommandTest, StatusOfANeverLinkedLibrary) {
  // No words at all mean the same as "status".
  for (const QStringList& words : {QStringList{}, QStringList{"status"}}) {
    EXPECT_EQ(run(command(words)),
              "{\"changedLocally\":false,\"linked\":false,\"uploaded\":false}");
  }
  // input_ is unset, so the read finds the end of input and join treats that as an invalid code.
  // The count below shows that it did ask.
  EXPECT_EQ(caseOf(command({"join", "-"})), Case::invalidCode);
  EXPECT_EQ(reads_, 1);
}

TEST_F(SyncCommandTest, WordsItDoesNotTakeAreRefused) {
  const char* usage =
      "Use sync --help. Pairing codes are accepted only on standard input.";
  const char* joinUsage =
      "Use sync join - --choices FILE --token TOKEN, with the token from "
      "sync review.";
  const struct {
    QStringList words;
    const char* message;
  } cases[] = {
      {{"join", "OV1-abc"}, usage},
      {{"review"}, usage},
      {{"copy-code"}, usage},
      {{"delete"}, usage},
      {{"status", "now"}, usage},
      {{"help", "me"}, usage},
      {{"review", "-", "--token", "X"}, usage},
      {{"review", "-", "--choices", "a.json", "--choices", "b.json"}, usage},
      {{"review", "-", "--detail"}, usage},
      {{"join", "-", "--token", "T"}, joinUsage},
      {{"join", "-", "--choices", "c.json"}, joinUsage},
      {{"join", "-", "--token", "T", "--detail", "a"}, usage},
  };
  // The last rows show the order of the checks. A choices file without a token, or the reverse,
  // gets join's own message, but an option that join does not take gets the general one first.
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(command(c.words)), c.message)
        << c.words.join(' ').toStdString();
  }
  // The refusals come before the first effect: no code is read, no frame is sent and no agent is
  // built.
  EXPECT_EQ(reads_, 0);
  EXPECT_TRUE(transport_.requests().empty());
  EXPECT_EQ(agents_, 0);

  for (const QStringList& words :
       {QStringList{"--help"}, QStringList{"help"}}) {
    const nlohmann::json help =
        nlohmann::json::parse(run(command(words)).toStdString());
    ASSERT_EQ(help.at("usage").size(), 12u);
    EXPECT_EQ(help["usage"][3],
              "sync copy-code --confirm (clipboard persists until replaced)");
  }
}

TEST_F(SyncCommandTest, ReviewAsksForTheDetailGiven) {
  link();
  // Takes this computer's key and sealed copy away but leaves the service's copy. That is the
  // position of a second computer about to join with the pairing code.
  keys_->stored.reset();
  ASSERT_TRUE(QFile::remove(path(LibraryLink::kSealedFile)));
  input_ = QByteArray::fromStdString(testKey().code());
  const nlohmann::json review = nlohmann::json::parse(
      run(command({"review", "-", "--detail", "a,,b"})).toStdString());
  EXPECT_EQ(review.at("token"), "tok-1");
  ASSERT_EQ(engine_.count("review"), 1);
  // "a,,b" is split at the commas and the empty piece is dropped, leaving two entries.
  EXPECT_EQ(engine_.frames.back().at("body").at("detail"),
            nlohmann::json::array({"a", "b"}));

  (void)run(command({"review", "-"}));
  EXPECT_FALSE(engine_.frames.back().at("body").contains("detail"));

  // The choices file's preference and rows are sent.
  const QString choices = root_.filePath("choices.json");
  core::replaceFileAtomically(
      choices, R"({"prefer":"device","choices":{"0000abcd":"library"}})");
  (void)run(command({"review", "-", "--choices", choices}));
  EXPECT_EQ(engine_.frames.back().at("body").at("prefer"), "device");
  EXPECT_EQ(engine_.frames.back().at("body").at("choices"),
            nlohmann::json({{"0000abcd", "library"}}));
  // Three reviews so far, one code read for each.
  EXPECT_EQ(reads_, 3);

  const char* choicesError =
      "The choices file must be JSON like {\"prefer\": \"library\", "
      "\"choices\": {\"ID\": \"device\"}}.";
  // This review reads the code before it finds the choices file missing, which takes the count
  // from 3 to 4.
  EXPECT_EQ(failureOf(command(
                {"review", "-", "--choices", root_.filePath("missing.json")})),
            choicesError);
  // The file is well-formed JSON, but "both" is not a side that can be preferred, so it gets the
  // same error as a missing file.
  core::replaceFileAtomically(choices, R"({"prefer":"both","choices":{}})");
  EXPECT_EQ(
      failureOf(command({"join", "-", "--choices", choices, "--token", "T"})),
      choicesError);
  EXPECT_EQ(reads_, 4);  // the join read nothing
}

TEST_F(SyncCommandTest, RecoveryWithoutARecordIsNull) {
  // The engine answers null data, and the reply keeps the key with a null value instead of leaving
  // it out.
  EXPECT_EQ(run(command({"recovery"})), "{\"recovery\":null}");
  EXPECT_EQ(engine_.count("recovery"), 1);
}

TEST_F(SyncCommandTest, OnlyOperationsThatEndTheLinkSwitchTheAgentOff) {
  link();
  const nlohmann::json now =
      nlohmann::json::parse(run(command({"now"})).toStdString());
  EXPECT_EQ(now.at("linked"), true);
  // A round adds "checked" to the reply; the plain status of an unlinked library shown earlier has
  // no such key.
  EXPECT_TRUE(now.contains("checked"));
  EXPECT_FALSE(link_->busy());
  (void)run(command({"status"}));
  // The agent is enabled throughout, so a zero here means that these commands chose to leave it
  // on.
  EXPECT_EQ(unregisters(), 0);

  // The code goes to the clipboard, never into the reply.
  const QByteArray copied = run(command({"copy-code", "--confirm"}));
  ASSERT_EQ(copied_.size(), 1u);
  EXPECT_EQ(copied_[0].toStdString(), testKey().code());
  // The reply is searched for the code's prefix, so even part of the code showing up with it would
  // fail.
  EXPECT_FALSE(copied.contains("OV1-"));
  EXPECT_EQ(nlohmann::json::parse(copied.toStdString()).at("linked"), true);
  EXPECT_EQ(unregisters(), 0);

  EXPECT_EQ(nlohmann::json::parse(run(command({"disconnect"})).toStdString())
                .at("linked"),
            false);
  EXPECT_EQ(unregisters(), 1);
  // A disabled agent is left alone; a failed operation builds none.
  agentState_ = Status::kDisabled;
  // The disconnect above ended the link, so delete needs a new one to end.
  link();
  (void)run(command({"delete", "--confirm"}));
  EXPECT_EQ(unregisters(), 1);
  // Taken after the delete, so that only an agent built by undo-join could raise it.
  const int made = agents_;
  EXPECT_EQ(caseOf(command({"undo-join"})), Case::undoUnavailable);
  EXPECT_EQ(agents_, made);
}

TEST_F(SyncCommandTest, ARoundReleasesTheTransactionWhenItFails) {
  link();
  keys_->locked = true;
  // The keyring fails while the round is under way. If the transaction stayed held, the link would
  // remain busy and the retry below could not run.
  EXPECT_EQ(caseOf(command({"now"})), Case::keychain);
  EXPECT_FALSE(link_->busy());
  keys_->locked = false;
  // The same link completes a round once the keyring is open. No case means that no link failure
  // was thrown.
  EXPECT_EQ(caseOf(command({"now"})), std::nullopt);
}

TEST(SyncCommandClipboard, WithoutADisplayNothingIsCopied) {
  QProcessEnvironment environment;
  // The environment holds HOME alone. The display is looked up in what is passed in, so the result
  // does not depend on the session that runs the test.
  environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
  EXPECT_EQ(
      failureOf(copyToClipboardHolder(QStringLiteral("OV1-x"), environment)),
      "No clipboard is available in this session.");
}

// Damaged choices documents are decisions or the choices error, nothing
// else.
TEST(SyncCommandChoices, DamagedFilesAreRefusedWithTheChoicesError) {
  const nlohmann::json valid = {
      {"prefer", "library"},
      {"choices", {{"0000abcd", "device"}, {"0000abce", "library"}}}};
  // Values close to valid ones: a wrong capital, a plural, an empty string, and an object where a
  // word belongs.
  const std::vector<nlohmann::json> nearMisses = {"Library", "devices", "",
                                                  nlohmann::json::object()};
  // A fixed seed keeps the damage the same from run to run, so a failing round can be repeated.
  std::mt19937 random(123);
  int refused = 0;
  for (int round = 0; round < 600; ++round) {
    QByteArray bytes;
    // One round in three damages the raw bytes, which gives 200 of the 600. The other 400 damage
    // the document's structure and still write valid JSON.
    if (round % 3 == 0) {
      bytes = QByteArray::fromStdString(valid.dump());
      const int cuts = 1 + static_cast<int>(random() % 4);
      // Applies one to four damages. A cut at position 0 empties the bytes, and the loop then has
      // to stop because the remainder below would divide by zero.
      for (int i = 0; i < cuts && !bytes.isEmpty(); ++i) {
        const auto at = static_cast<qsizetype>(random() % bytes.size());
        if (random() % 2 == 0) {
          bytes[at] = static_cast<char>(random() % 256);
        } else {
          bytes.truncate(at);
        }
      }
    } else {
      nlohmann::json document = valid;
      testing::damageJson(document, random, nearMisses);
      bytes = QByteArray::fromStdString(document.dump());
    }
    // Only the command's own error is caught. A parser or type error escaping from choicesOf ends
    // the test as a failure.
    try {
      (void)SyncCommand::choicesOf(bytes);
    } catch (const engine::BackendError& e) {
      ++refused;
      EXPECT_EQ(std::string(e.what()),
                "The choices file must be JSON like {\"prefer\": "
                "\"library\", \"choices\": {\"ID\": \"device\"}}.");
    }
  }
  // Some damage leaves an acceptable document, so not every round is refused. The lower bound
  // makes sure that the damage really reaches the checks.
  EXPECT_GT(refused, 100);
  // The undamaged document must still be read in full, so a reader that refused everything could
  // not pass.
  const RejoinChoices read =
      SyncCommand::choicesOf(QByteArray::fromStdString(valid.dump()));
  EXPECT_EQ(read.prefer, RejoinSide::library);
  EXPECT_EQ(read.choices.size(), 2u);
}

}  // namespace
}  // namespace orvanta::synclink

#include "synclink/library_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <random>

#include "absl/time/clock.h"
#include "core/app_events.h"
#include "core/errors.h"
#include "core/files.h"
#include "sync/link_failure.h"
#include "sync/link_state.h"
#include "sync/pair_key.h"
#include "testing/child_process.h"
#include "testing/fake_transport.h"
#include "testing/memory_keys.h"
#include "testing/run_task.h"
#include "testing/sync_stand_in.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;
using sync::LibraryPair;
using sync::LibraryVersion;
using sync::PairKey;
using testing::runTask;
using testing::SyncStandIn;

// The 32 master bytes count up from `first`, so testKey(7) holds 7 to 38. Equal arguments give
// equal keys and therefore the same access token, and different arguments give a key that cannot
// open the other's copies.
PairKey testKey(char first = 0) {
  QByteArray bytes;
  for (char i = 0; i < 32; ++i) bytes.append(static_cast<char>(first + i));
  return PairKey::fromMaster(bytes);
}

// The revision comes first because most tests tell libraries apart by it. Pairs made with the
// default `live` differ in their revision alone.
LibraryPair pair(std::string revision, std::string live = "L") {
  return {.live = std::move(live),
          .archive = std::nullopt,
          .revision = std::move(revision)};
}

// How a call ended: none for a result, else the failure's case.
template <typename T>
std::optional<Case> outcome(QCoro::Task<T> task) {
  try {
    (void)runTask(std::move(task), std::chrono::seconds(20));
  } catch (const sync::LinkFailure& e) {
    // Other exceptions, such as core::PlatformError, are not caught here and would fail the test.
    // Tests that expect them use run() with EXPECT_THROW.
    return e.failureCase();
  }
  return std::nullopt;
}

// For calls that should succeed: a LinkFailure passes through and fails the test, where outcome()
// would turn it into a value.
template <typename T>
T run(QCoro::Task<T> task) {
  return runTask(std::move(task), std::chrono::seconds(20));
}

// The engine's sync frames as the link uses them: export answers the device
// library, merge the pair it is told to (else the remote pair), which then
// is the device library.
struct FakeEngine {
  LibraryPair device = pair("d1", "device");
  // Stays in force for later merges and joins until a test changes it, unlike `refusal`, which is
  // used up by one.
  std::optional<LibraryPair> merged;
  std::optional<QByteArray> refusal;  // the reply to the next merge
  // Called before the reply is made, so a test can put another device's copy on the service
  // between the link's download and its upload.
  std::function<void()> onMerge;      // as the merge arrives
  // Every frame received, in order, including those that are then answered from `replies` or
  // refused.
  std::vector<nlohmann::json> frames;

  // The rejoin frames: the next replies by frame name, the comparison
  // answered, the reconnect record kept, and the library a restore puts
  // back.
  std::map<std::string, QByteArray> replies;
  // The default is a comparison with nothing in conflict. Its token is the one joinChosen() sends
  // back.
  nlohmann::json comparison = {{"counts",
                                {{"identical", 1},
                                 {"differs", 0},
                                 {"blocked", 0},
                                 {"device_only", 0},
                                 {"library_only", 0}}},
                               {"differs", nlohmann::json::array()},
                               {"blocked", nlohmann::json::array()},
                               {"plan",
                                {{"ok", true},
                                 {"problems", nlohmann::json::array()},
                                 {"combined", 1},
                                 {"will_upload", false},
                                 {"changes_device", true}}},
                               {"token", "tok-1"}};
  // Unset, the "recovery" frame is answered with null data, which the link takes as nothing to
  // undo.
  std::optional<RejoinRecovery> record;
  LibraryPair before = pair("d0", "before");

  // Wraps data the way the engine answers a success. meta.rejoin is left out unless an id is
  // given, so a plain merge carries none.
  static QByteArray answerWith(const nlohmann::json& data,
                               const char* rejoin = nullptr) {
    nlohmann::json meta = {{"changed", false}};
    if (rejoin != nullptr) meta["rejoin"] = rejoin;
    const nlohmann::json reply = {{"status", 200},
                                  {"body", {{"data", data}, {"meta", meta}}}};
    return QByteArray::fromStdString(reply.dump());
  }

  // Looks for a prepared reply first, then handles the frames known by name. What remains is
  // treated as a merge, which covers both "merge" and "join".
  QByteArray answer(const QByteArray& line) {
    const nlohmann::json frame = nlohmann::json::parse(line.toStdString());
    frames.push_back(frame);
    const std::string name = frame.at("sync");
    // A prepared reply is taken out as it is used, so the same frame is answered normally the next
    // time. It returns before `device` can change or onMerge can run, as a refusal by the engine
    // should.
    if (const auto it = replies.find(name); it != replies.end()) {
      const QByteArray reply = it->second;
      replies.erase(it);
      return reply;
    }
    if (name == "export") return answerWith(device.toJson());
    if (name == "review") return answerWith(comparison);
    if (name == "recovery") {
      return answerWith(record.has_value() ? nlohmann::json(record->toJson())
                                           : nlohmann::json());
    }
    if (name == "restore") {
      device = before;
      return answerWith(device.toJson());
    }
    if (onMerge) onMerge();
    // The exchange empties `refusal` as it returns it. `device` is untouched, so a refused merge
    // leaves the device library as it was.
    if (refusal.has_value()) return *std::exchange(refusal, std::nullopt);
    // The argument of value_or() is evaluated even when `merged` is set, so a merge or join frame
    // must carry a valid remote pair in either case, or parsing throws.
    device =
        merged.value_or(LibraryPair::fromJson(frame.at("body").at("remote")));
    // The id matches the one in RejoinTest::record(), which lets the link pair the join with its
    // recovery record.
    return answerWith(device.toJson(), name == "join" ? "rj-1" : nullptr);
  }

  // Adds the comparison's result as 0 or 1 for each frame.
  [[nodiscard]] int count(const char* name) const {
    int n = 0;
    for (const auto& frame : frames) n += frame.at("sync") == name;
    return n;
  }
};

// The engine's answer when the device library is no longer at the revision named in if_match. A
// plain join or a sync round reports it as busy, a join with choices as reviewStale.
constexpr char kStaleRevision[] =
    R"({"status":412,"body":{"error":{"code":"stale_revision",)"
    R"("message":"The local library changed. Read it again."}}})";

// One link with its own folder, service, engine and clock. Tests reach the link's surroundings
// through the helpers below and its key through keys_.
class LibraryLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(standIn_.listening());
    transport_.respond(
        [this](const QByteArray& line) { return engine_.answer(line); });
    link_ = makeLink();
    // AppEvents is shared and outlives the test. With observer_ as the context object, Qt drops
    // the connection when the fixture goes, and the lambda is not called with a dead `this`.
    QObject::connect(&core::AppEvents::shared(),
                     &core::AppEvents::libraryDidChange, &observer_,
                     [this] { ++notices_; });
  }

  std::unique_ptr<LibraryLink> makeLink() {
    auto keys = std::make_unique<testing::MemoryKeys>();
    // The pointer is taken before ownership moves into the link. It is valid as long as that link
    // lives, so a test that resets link_ must call makeLink() before using keys_ again.
    keys_ = keys.get();
    return std::make_unique<LibraryLink>(
        SyncWire(transport_), std::move(keys),
        std::make_unique<sync::OrvantaCloud>(clock_, QUrl(standIn_.endpoint())),
        directory(), clock_);
  }

  [[nodiscard]] QString directory() const {
    return root_.path() + QStringLiteral("/Orvanta/Sync/lib-1/");
  }
  [[nodiscard]] QString path(const char* name) const {
    return directory() + QLatin1String(name);
  }
  [[nodiscard]] std::optional<QByteArray> read(const char* name) const {
    return core::readFileIfPresent(path(name));
  }
  void write(const char* name, const QByteArray& bytes) {
    // Tests write files before a link has run any transaction, so the folder may not exist yet.
    core::makeFolders(directory());
    core::replaceFileAtomically(path(name), bytes);
  }
  [[nodiscard]] bool exists(const char* name) const {
    return QFileInfo::exists(path(name));
  }
  [[nodiscard]] unsigned mode(const char* name) const {
    struct stat info {};
    // A missing file gives 0, which differs from the modes expected in the tests, so absence shows
    // up as a mismatch.
    if (::stat(QFile::encodeName(path(name)).constData(), &info) != 0) {
      return 0;
    }
    return info.st_mode & 0777;
  }

  // The service files a copy under the access token of its key. Two devices with the same key
  // therefore meet at the same copy.
  static QByteArray tokenOf(const PairKey& key) {
    return QByteArray::fromStdString(key.accessToken());
  }
  [[nodiscard]] std::optional<QByteArray> remote(
      const PairKey& key = testKey()) const {
    return standIn_.blob(tokenOf(key));
  }

  // A linked library: the key stored, "last.sealed" and the service both
  // holding generation `generation` of `base`; the device library as given.
  QByteArray linkAt(std::uint64_t generation, const LibraryPair& base,
                    const LibraryPair& device) {
    keys_->stored = testKey().master();
    // Sealed once and stored in both places. Sealing the same version twice gives different bytes
    // and hence different entity tags, so two calls to seal() would look like a change on the
    // service.
    const QByteArray blob =
        testKey().seal(LibraryVersion{.generation = generation, .pair = base});
    write(LibraryLink::kSealedFile, blob);
    standIn_.setBlob(tokenOf(testKey()), blob);
    engine_.device = device;
    return blob;
  }

  // The service's copy replaced by another device's.
  QByteArray upload(std::uint64_t generation, const LibraryPair& pair) {
    // last.sealed is left alone, so the link sees a copy on the service that differs from its
    // base.
    const QByteArray blob =
        testKey().seal(LibraryVersion{.generation = generation, .pair = pair});
    standIn_.setBlob(tokenOf(testKey()), blob);
    return blob;
  }

  [[nodiscard]] std::vector<QByteArray> methods() const {
    std::vector<QByteArray> out;
    for (const auto& request : standIn_.requests()) {
      out.push_back(request.method);
    }
    return out;
  }
  [[nodiscard]] std::string header(std::size_t request,
                                   const char* name) const {
    // at() throws if fewer requests arrived than expected. "(none)" makes a header that was not
    // sent distinct from an empty one.
    return standIn_.requests()
        .at(request)
        .header(name)
        .value_or("(none)")
        .toStdString();
  }

  QTemporaryDir root_;
  SyncStandIn standIn_;
  core::FakeClock clock_;
  FakeEngine engine_;
  testing::FakeTransport transport_;
  testing::MemoryKeys* keys_ = nullptr;
  // Declared after the clock and the transport it was built with, and so destroyed before them.
  std::unique_ptr<LibraryLink> link_;
  QObject observer_;
  int notices_ = 0;
};

// --- the transaction --------------------------------------------------------

TEST_F(LibraryLinkTest, OneTransactionAtATime) {
  // The caller holds the file lock itself, and the link stays busy until that lock is handed back
  // to endTransaction().
  core::FileLock held = link_->beginTransaction();
  EXPECT_TRUE(link_->busy());
  struct stat folder {};
  ASSERT_EQ(::stat(QFile::encodeName(directory()).constData(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700);
  EXPECT_EQ(mode(LibraryLink::kLockFile), 0600u);

  // The second is refused at once, before the lock file is touched.
  ASSERT_TRUE(QFile::remove(path(LibraryLink::kLockFile)));
  try {
    (void)link_->beginTransaction();
    ADD_FAILURE() << "a second transaction was taken";
  } catch (const sync::LinkFailure& e) {
    EXPECT_EQ(e.failureCase(), Case::concurrent);
  }
  // Had the second call got as far as opening the lock, the file would be there again. The refusal
  // thus comes from the link's own state.
  EXPECT_FALSE(exists(LibraryLink::kLockFile));
  EXPECT_TRUE(link_->busy());

  link_->endTransaction(std::move(held));
  EXPECT_FALSE(link_->busy());
  // Taking the transaction again shows that the release was complete and that the removed lock
  // file is no obstacle.
  link_->endTransaction(link_->beginTransaction());
  EXPECT_FALSE(link_->busy());
}

TEST_F(LibraryLinkTest, ALockHeldElsewhereOrUnusableIsRefused) {
  // Ends a transaction it was given at once, so each use starts from an idle link and one that
  // succeeds gives nullopt.
  const auto refusal = [&]() -> std::optional<Case> {
    try {
      link_->endTransaction(link_->beginTransaction());
    } catch (const sync::LinkFailure& e) {
      return e.failureCase();
    }
    return std::nullopt;
  };
  core::makeFolders(directory());
  {
    // Another open of the lock file, as another process's would be.
    const std::optional<core::FileLock> other =
        core::tryLockFile(path(LibraryLink::kLockFile));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(refusal(), Case::concurrent);
    // The link marks itself busy for a transaction, so an attempt that fails on the file lock has
    // to clear that mark, or the link would refuse all later calls.
    EXPECT_FALSE(link_->busy());
  }
  // The other lock ended with its block. The attempt now succeeds, which also shows that the
  // refused one left nothing held.
  EXPECT_EQ(refusal(), std::nullopt);

  ASSERT_TRUE(QFile::remove(path(LibraryLink::kLockFile)));
  // A folder at the lock file's path cannot be opened as a lock. This is reported as unavailable,
  // to keep it apart from a lock that someone else holds.
  ASSERT_TRUE(QDir().mkdir(path(LibraryLink::kLockFile)));
  EXPECT_EQ(refusal(), Case::unavailable);
  EXPECT_FALSE(link_->busy());

  // A file where the folder should be is the file system's own error.
  QTemporaryDir other;
  QFile blocker(other.filePath(QStringLiteral("Sync")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The link's folder would be "Sync/lib-1", but "Sync" is a plain file, so the folder cannot be
  // created. The error is a PlatformError and not a LinkFailure.
  LibraryLink blocked(
      SyncWire(transport_), std::make_unique<testing::MemoryKeys>(),
      std::make_unique<sync::OrvantaCloud>(clock_, QUrl(standIn_.endpoint())),
      other.filePath(QStringLiteral("Sync/lib-1")), clock_);
  EXPECT_THROW((void)blocked.beginTransaction(), core::PlatformError);
  EXPECT_FALSE(blocked.busy());
}

// Another process's link on the same folder: args = the folder.
ORVANTA_TEST_CHILD(linkLockRefused) {
  // The exit status tells the parent what happened: 0 for a refusal as concurrent, 1 for another
  // failure, 2 when the transaction was obtained. Neither the engine nor the service is contacted,
  // so the transport gets no answers and the address need not work.
  testing::FakeTransport transport;
  core::FakeClock clock;
  LibraryLink link(SyncWire(transport), std::make_unique<testing::MemoryKeys>(),
                   std::make_unique<sync::OrvantaCloud>(
                       clock, QUrl(QStringLiteral("http://127.0.0.1:9/"))),
                   args.value(0), clock);
  try {
    link.endTransaction(link.beginTransaction());
  } catch (const sync::LinkFailure& e) {
    return e.failureCase() == Case::concurrent && !link.busy() ? 0 : 1;
  }
  return 2;
}

// The same child is run twice on the same folder. While the lock is held it must end with 0, and
// after the release with 2.
TEST_F(LibraryLinkTest, AnotherProcessIsRefusedWhileTheTransactionIsHeld) {
  core::FileLock held = link_->beginTransaction();
  EXPECT_EQ(testing::runChild("linkLockRefused", {directory()}), 0);
  link_->endTransaction(std::move(held));
  // Released, the other process gets it.
  EXPECT_EQ(testing::runChild("linkLockRefused", {directory()}), 2);
}

// --- state ------------------------------------------------------------------

TEST_F(LibraryLinkTest, StatusReadsFilesAndKey) {
  // With neither files nor a key the library is simply unlinked, which is an empty receipt and no
  // failure.
  EXPECT_EQ(run(link_->status()), LinkReceipt{});

  // A key without a sealed file is half a link, and status() reports it as interrupted.
  keys_->stored = testKey().master();
  EXPECT_EQ(outcome(link_->status()), Case::interrupted);

  // These bytes are no sealed copy, yet status() accepts them: it looks at whether the file is
  // there and does not open it.
  write(LibraryLink::kSealedFile, "sealed");
  const LinkReceipt linked = run(link_->status());
  EXPECT_TRUE(linked.linked);
  EXPECT_EQ(linked.checked, std::nullopt);

  // The checked file holds one byte and no time. The receipt of markChecked() carries the fake
  // clock's time, but the one status() finds later is near the system's, so it is compared with
  // two seconds of slack on either side.
  const absl::Time before = absl::Now() - absl::Seconds(2);
  const LinkReceipt marked = link_->markChecked(true, false);
  EXPECT_EQ(marked, (LinkReceipt{.linked = true,
                                 .uploaded = true,
                                 .changedLocally = false,
                                 .checked = clock_.now()}));
  EXPECT_EQ(read(LibraryLink::kCheckedFile), QByteArray(1, '\x01'));
  const std::optional<absl::Time> checked = run(link_->status()).checked;
  ASSERT_TRUE(checked.has_value());
  EXPECT_GT(*checked, before);
  EXPECT_LT(*checked, absl::Now() + absl::Seconds(2));

  // The joining marker outweighs a key and a sealed file that are both in place.
  write(LibraryLink::kJoiningFile, "\x01");
  EXPECT_EQ(outcome(link_->status()), Case::interrupted);
  keys_->stored.reset();
  EXPECT_EQ(outcome(link_->status()), Case::interrupted);
  ASSERT_TRUE(QFile::remove(path(LibraryLink::kSealedFile)));
  // Only the joining marker: linked, and interrupted without a key too.
  EXPECT_TRUE(sync::isLinked(QStringLiteral("lib-1"),
                             root_.path() + QStringLiteral("/Orvanta")));
  EXPECT_EQ(outcome(link_->status()), Case::interrupted);

  // A key store that fails is reported as such, although the joining marker is still there and
  // would otherwise give interrupted.
  keys_->failing = true;
  EXPECT_EQ(outcome(link_->status()), Case::keychain);
}

TEST_F(LibraryLinkTest, ReceiptJson) {
  // Optional fields that are unset are left out of the JSON and not written as null.
  const LinkReceipt plain{.linked = false};
  EXPECT_EQ(plain.toJson().dump(),
            R"({"linked":false,"uploaded":false,"changedLocally":false})");
  // 1'700'000'000 seconds after the epoch is 22:13:20 UTC on 14 November 2023, written with "Z"
  // and without a fraction.
  const LinkReceipt full{.linked = true,
                         .uploaded = true,
                         .changedLocally = false,
                         .checked = absl::FromUnixSeconds(1'700'000'000),
                         .rejoin = "0123456789abcdef",
                         .chosen = 3};
  EXPECT_EQ(full.toJson().dump(),
            R"({"linked":true,"uploaded":true,"changedLocally":false,)"
            R"("checked":"2023-11-14T22:13:20Z","rejoin":"0123456789abcdef",)"
            R"("chosen":3})");
  EXPECT_EQ(LinkReceipt::fromJson(nlohmann::json::parse(full.toJson().dump())),
            full);
  // Reading takes offsets and fractions too: 23:13:20.5 at +01:00 is 22:13:20.5 UTC, or
  // 1'700'000'000'500 milliseconds. Fields that are absent stay unset.
  EXPECT_EQ(LinkReceipt::fromJson(nlohmann::json::parse(
                R"({"linked":true,"uploaded":false,"changedLocally":true,)"
                R"("checked":"2023-11-14T23:13:20.5+01:00"})")),
            (LinkReceipt{.linked = true,
                         .changedLocally = true,
                         .checked = absl::FromUnixMillis(1'700'000'000'500)}));

  // In order: a missing flag, a number in place of a flag, an unreadable time, a count given as a
  // string, and an array in place of the object. Each must end in DecodingError and not in a
  // receipt with defaults.
  for (const char* damaged :
       {R"({"uploaded":false,"changedLocally":false})",
        R"({"linked":1,"uploaded":false,"changedLocally":false})",
        R"({"linked":true,"uploaded":false,"changedLocally":false,)"
        R"("checked":"yesterday"})",
        R"({"linked":true,"uploaded":false,"changedLocally":false,)"
        R"("chosen":"3"})",
        R"([true])"}) {
    EXPECT_THROW((void)LinkReceipt::fromJson(nlohmann::json::parse(damaged)),
                 core::DecodingError)
        << damaged;
  }
}

// Follows the opt-in from an unlinked library through setting, reading and clearing it to a link
// that is damaged in different ways.
TEST_F(LibraryLinkTest, BackgroundOptIn) {
  EXPECT_EQ(outcome(link_->backgroundOptIn(true)), Case::notConnected);
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));

  const LibraryPair base = pair("b1");
  linkAt(1, base, base);
  // Passing false asks for the current state. It creates no file when there is none.
  EXPECT_FALSE(run(link_->backgroundOptIn(false)));
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
  // The link was checked with the engine against the sealed copy.
  ASSERT_EQ(engine_.frames.size(), 1u);
  EXPECT_EQ(engine_.frames[0].at("body").at("base"),
            nlohmann::json::parse(base.toJson().dump()));

  EXPECT_TRUE(run(link_->backgroundOptIn(true)));
  EXPECT_EQ(read(LibraryLink::kBackgroundFile), QByteArray(1, '\x01'));
  EXPECT_EQ(mode(LibraryLink::kBackgroundFile), 0600u);
  // Passing false after opting in still gives true, so it does not withdraw the opt-in.
  // clearBackgroundOptIn() does that.
  EXPECT_TRUE(run(link_->backgroundOptIn(false)));
  EXPECT_FALSE(link_->busy());

  // A file with other content than the single byte 1 does not count as an opt-in.
  write(LibraryLink::kBackgroundFile, "yes");
  EXPECT_FALSE(run(link_->backgroundOptIn(false)));
  link_->clearBackgroundOptIn();
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
  link_->clearBackgroundOptIn();  // none is fine

  write(LibraryLink::kJoiningFile, "\x01");
  EXPECT_EQ(outcome(link_->backgroundOptIn(true)), Case::interrupted);
  ASSERT_TRUE(QFile::remove(path(LibraryLink::kJoiningFile)));
  keys_->stored.reset();
  EXPECT_EQ(outcome(link_->backgroundOptIn(true)), Case::interrupted);
  // A key is there, but it is not the one the sealed copy was made with, so opening that copy
  // fails as auth.
  keys_->stored = testKey(1).master();
  EXPECT_EQ(outcome(link_->backgroundOptIn(true)), Case::auth);
  // The file was cleared further up, and none of the three refused calls since then has brought it
  // back.
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
  EXPECT_FALSE(link_->busy());
}

TEST_F(LibraryLinkTest, PairingCode) {
  EXPECT_EQ(outcome(link_->pairingCode()), Case::notConnected);
  // The key alone is enough for a code; there is no sealed file in this test.
  keys_->stored = testKey(7).master();
  const std::string code = run(link_->pairingCode());
  // Four characters for "OV1-" and 43 more, which is what 32 bytes take in base64 without padding:
  // 256 bits at 6 bits each, rounded up.
  EXPECT_EQ(code.size(), 47u);
  EXPECT_TRUE(code.starts_with("OV1-"));
  // None of the characters that set standard base64 apart from its URL form may appear.
  EXPECT_EQ(code.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(PairKey::fromCode(QString::fromStdString(code)), testKey(7));
}

// --- start ------------------------------------------------------------------

TEST_F(LibraryLinkTest, StartUploadsTheFirstGeneration) {
  // Files left over from an earlier link. With no key stored they do not stop a new start, which
  // removes both.
  write(LibraryLink::kBackgroundFile, "\x01");
  write(LibraryLink::kJoiningFile, "\x01");
  const LinkReceipt receipt = run(link_->start());
  EXPECT_EQ(receipt, (LinkReceipt{.linked = true,
                                  .uploaded = true,
                                  .changedLocally = false,
                                  .checked = clock_.now()}));
  EXPECT_FALSE(link_->busy());
  ASSERT_TRUE(keys_->stored.has_value());
  // start() makes its own key, so the test has to rebuild it from the stored bytes to find and
  // open the copy.
  const PairKey key = PairKey::fromMaster(*keys_->stored);
  EXPECT_EQ(methods(), std::vector<QByteArray>{"PUT"});
  EXPECT_EQ(header(0, "if-none-match"), "*");
  EXPECT_EQ(header(0, "if-match"), "(none)");
  const std::optional<QByteArray> stored = remote(key);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(key.open(*stored),
            (LibraryVersion{.generation = 1, .pair = engine_.device}));
  // The local file holds the very bytes that were uploaded. Later requests derive their entity tag
  // from it, so a second sealing would not do.
  EXPECT_EQ(read(LibraryLink::kSealedFile), stored);
  EXPECT_EQ(read(LibraryLink::kCheckedFile), QByteArray(1, '\x01'));
  EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
  // Starting uploads the device library as it is, so there is no change to announce.
  EXPECT_EQ(notices_, 0);
  EXPECT_TRUE(run(link_->status()).linked);

  EXPECT_EQ(outcome(link_->start()), Case::alreadyConnected);
  // The refusal came from the stored key, before another request was sent.
  EXPECT_EQ(standIn_.requests().size(), 1u);
}

// Keys that plant another device's copy on the service for each key stored,
// whose token is known only then.
struct PlantingKeys final : sync::LinkKeys {
  testing::MemoryKeys inner;
  SyncStandIn* standIn = nullptr;
  QCoro::Task<std::optional<PairKey>> load() override { return inner.load(); }
  QCoro::Task<> save(PairKey key) override {
    // The copy is planted before the key is saved. Since start() saves the key before it uploads,
    // its PUT finds the place already taken.
    standIn->setBlob(QByteArray::fromStdString(key.accessToken()),
                     key.seal({.pair = pair("other")}));
    return inner.save(key);
  }
  QCoro::Task<> remove() override { return inner.remove(); }
};

TEST_F(LibraryLinkTest, StartAgainstAServiceHoldingACopyUndoes) {
  auto planting = std::make_unique<PlantingKeys>();
  planting->standIn = &standIn_;
  // The link owns the keys from here on. The reference stays valid because `link` lives to the end
  // of the test.
  PlantingKeys& keys = *planting;
  LibraryLink link(
      SyncWire(transport_), std::move(planting),
      std::make_unique<sync::OrvantaCloud>(clock_, QUrl(standIn_.endpoint())),
      directory(), clock_);
  EXPECT_EQ(outcome(link.start()), Case::busy);
  // After the refused PUT the link fetches what the service holds. It finds a copy that is not its
  // own, so the key it has just saved is removed again and nothing is linked.
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"PUT", "GET"}));
  EXPECT_EQ(keys.inner.saves, 1);
  EXPECT_EQ(keys.inner.stored, std::nullopt);
  EXPECT_FALSE(exists(LibraryLink::kSealedFile));
  EXPECT_FALSE(link.busy());
  EXPECT_EQ(run(link.status()), LinkReceipt{});

  // Refused without a copy there: undone as well.
  standIn_.failNext({.status = 503});
  EXPECT_EQ(outcome(link_->start()), Case::unavailable);
  EXPECT_EQ(keys_->stored, std::nullopt);
  // The key had been saved before the upload, so undoing the start has to remove it.
  EXPECT_EQ(keys_->removes, 1);
  EXPECT_FALSE(exists(LibraryLink::kSealedFile));
  EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
}

TEST_F(LibraryLinkTest, StartWhoseRefusedUploadArrivedStands) {
  // The copy is stored but its answer is unreadable.
  standIn_.failNext({.tag = SyncStandIn::Tag::wrong});
  const LinkReceipt receipt = run(link_->start());
  EXPECT_TRUE(receipt.uploaded);
  // The GET settles the doubt: the service holds exactly the bytes this start sent, so the upload
  // counts as done and the link is kept.
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"PUT", "GET"}));
  EXPECT_TRUE(keys_->stored.has_value());
  EXPECT_TRUE(exists(LibraryLink::kSealedFile));
}

TEST_F(LibraryLinkTest, StartFailuresBeforeTheUploadLeaveItUnlinked) {
  keys_->locked = true;
  EXPECT_EQ(outcome(link_->start()), Case::keychain);
  keys_->locked = false;

  // A failure of the transport itself is a core::Error and passes through as it is, without being
  // turned into a LinkFailure.
  transport_.fail(core::Error("the engine went away"));
  EXPECT_THROW((void)run(link_->start()), core::Error);
  EXPECT_FALSE(exists(LibraryLink::kSealedFile));
  // Both failures come before the upload, so the service has seen no request.
  EXPECT_TRUE(standIn_.requests().empty());
  EXPECT_FALSE(link_->busy());
}

TEST_F(LibraryLinkTest, StartWhoseKeyCannotBeStoredRemovesTheCopy) {
  struct Refusing final : sync::LinkKeys {
    QCoro::Task<std::optional<PairKey>> load() override {
      co_return std::nullopt;
    }
    QCoro::Task<> save(PairKey) override {
      throw sync::LinkFailure(Case::keychain);
      // Not reached, but it makes save() a coroutine. The exception is then kept in the task and
      // appears where the link awaits it.
      co_return;
    }
    QCoro::Task<> remove() override { co_return; }
  };
  LibraryLink link(
      SyncWire(transport_), std::make_unique<Refusing>(),
      std::make_unique<sync::OrvantaCloud>(clock_, QUrl(standIn_.endpoint())),
      directory(), clock_);
  EXPECT_EQ(outcome(link.start()), Case::keychain);
  EXPECT_FALSE(exists(LibraryLink::kSealedFile));
  // The key is stored before the upload, so a key store that refuses keeps the library from
  // reaching the service under a key nobody has.
  EXPECT_TRUE(standIn_.requests().empty());
}

// --- join -------------------------------------------------------------------

class JoinTest : public LibraryLinkTest {
 protected:
  // The first device's copy on the service: generation 4 of "r4".
  void SetUp() override {
    LibraryLinkTest::SetUp();
    // The blob is kept because its bytes decide the entity tag, and sealing the same pair again
    // would give others.
    shared_ = upload(4, pair("r4", "shared"));
    engine_.device = pair("d1", "device");
  }
  [[nodiscard]] static QString code() {
    return QString::fromStdString(testKey().code());
  }
  QByteArray shared_;
};

TEST_F(JoinTest, CombinedLibraryIsUploadedOverTheCopyItCameFrom) {
  engine_.merged = pair("m1", "combined");
  write(LibraryLink::kBackgroundFile, "\x01");
  // The space in front stands for a carelessly pasted code, which must still be accepted.
  const LinkReceipt receipt = run(link_->join(QStringLiteral(" ") + code()));
  EXPECT_EQ(receipt, (LinkReceipt{.linked = true,
                                  .uploaded = true,
                                  .changedLocally = true,
                                  .checked = clock_.now()}));
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ(keys_->stored, testKey().master());
  // An export, which gives the revision "d1", and then the merge that is bound to it by if_match.
  ASSERT_EQ(engine_.frames.size(), 2u);
  // The base is null because the two devices have no common earlier version yet. The keys are in
  // alphabetical order, as nlohmann::json writes them.
  EXPECT_EQ(engine_.frames[1].dump(),
            R"({"body":{"base":null,"remote":{"archive":null,"live":"shared",)"
            R"("revision":"r4"}},"if_match":"d1","sync":"merge"})");
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"GET", "PUT"}));
  EXPECT_EQ(header(0, "if-none-match"), "(none)");
  // The upload is tied to the bytes that were downloaded, so it cannot overwrite a copy another
  // device has put there meanwhile.
  EXPECT_EQ(header(1, "if-match"), sync::entityTag(shared_));
  const std::optional<QByteArray> uploaded = remote();
  ASSERT_TRUE(uploaded.has_value());
  // The generation goes up by one from the downloaded copy's: 4 becomes 5.
  EXPECT_EQ(testKey().open(*uploaded),
            (LibraryVersion{.generation = 5, .pair = pair("m1", "combined")}));
  EXPECT_EQ(read(LibraryLink::kSealedFile), uploaded);
  EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));
  EXPECT_FALSE(link_->busy());
  EXPECT_TRUE(run(link_->status()).linked);
}

TEST_F(JoinTest, ALibraryTheServiceHoldsAlreadyUploadsNothing) {
  // The engine combines to the shared library, and the device's library
  // was that already.
  engine_.device = pair("r4", "shared");
  const LinkReceipt receipt = run(link_->join(code()));
  EXPECT_FALSE(receipt.uploaded);
  EXPECT_FALSE(receipt.changedLocally);
  EXPECT_EQ(notices_, 0);
  EXPECT_EQ(methods(), std::vector<QByteArray>{"GET"});
  // Nothing was sealed anew. The downloaded bytes themselves become the base for later rounds.
  EXPECT_EQ(read(LibraryLink::kSealedFile), shared_);
}

TEST_F(JoinTest, ALibraryChangedToTheSharedOneUploadsNothing) {
  // `merged` is not set, so the engine answers with the remote pair. The device goes from "d1" to
  // "r4", which is a local change with nothing left to upload.
  const LinkReceipt receipt = run(link_->join(code()));
  EXPECT_FALSE(receipt.uploaded);
  EXPECT_TRUE(receipt.changedLocally);
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ(methods(), std::vector<QByteArray>{"GET"});
  EXPECT_EQ(read(LibraryLink::kSealedFile), shared_);
}

TEST_F(JoinTest, ARefusedMergeLeavesNoTrace) {
  // Stands for a device library that changed between the export and the merge.
  engine_.refusal = kStaleRevision;
  EXPECT_EQ(outcome(link_->join(code())), Case::busy);
  EXPECT_EQ(keys_->stored, std::nullopt);
  EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
  EXPECT_FALSE(exists(LibraryLink::kSealedFile));
  EXPECT_EQ(notices_, 0);
  // The service's copy must be byte for byte the same after the failed join.
  EXPECT_EQ(remote(), shared_);
  EXPECT_FALSE(link_->busy());

  // A key that cannot be deleted is passed on instead; the files stay.
  engine_.refusal = kStaleRevision;
  // Holds a key like any other store but refuses to remove it, so the rollback itself fails.
  struct Sticky final : sync::LinkKeys {
    std::optional<QByteArray> stored;
    QCoro::Task<std::optional<PairKey>> load() override {
      if (!stored) co_return std::nullopt;
      co_return PairKey::fromMaster(*stored);
    }
    QCoro::Task<> save(PairKey key) override {
      stored = key.master();
      co_return;
    }
    QCoro::Task<> remove() override {
      throw sync::LinkFailure(Case::keychain);
      co_return;
    }
  };
  LibraryLink sticky(
      SyncWire(transport_), std::make_unique<Sticky>(),
      std::make_unique<sync::OrvantaCloud>(clock_, QUrl(standIn_.endpoint())),
      directory(), clock_);
  EXPECT_EQ(outcome(sticky.join(code())), Case::keychain);
  // The marker stays with the key that could not be removed. It is what makes status() report
  // interrupted instead of a working link.
  EXPECT_TRUE(exists(LibraryLink::kJoiningFile));
  EXPECT_EQ(outcome(sticky.status()), Case::interrupted);
}

TEST_F(JoinTest, ARefusedUploadLeavesTheDeviceLinkedToTheDownload) {
  engine_.merged = pair("m1", "combined");
  // Generation 5 arrives while the merge runs. The link's PUT still names the tag of generation 4
  // and is refused.
  engine_.onMerge = [this] { upload(5, pair("r5", "elsewhere")); };
  EXPECT_EQ(outcome(link_->join(code())), Case::busy);
  EXPECT_EQ(keys_->stored, testKey().master());
  // The downloaded copy is kept as the base, so the link is complete and a later sync round can
  // take up the newer copy.
  EXPECT_EQ(read(LibraryLink::kSealedFile), shared_);
  EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
  EXPECT_FALSE(exists(LibraryLink::kCheckedFile));
  // The merge had already changed the device library, so the notice is due even though the join
  // ends in a failure.
  EXPECT_EQ(notices_, 1);
  EXPECT_TRUE(run(link_->status()).linked);
}

TEST_F(JoinTest, RefusalsBeforeTheMergeWriteNothing) {
  // Any stored key blocks a join, even when it is not the key of the code given.
  keys_->stored = testKey(9).master();
  EXPECT_EQ(outcome(link_->join(code())), Case::alreadyConnected);
  keys_->stored.reset();

  EXPECT_EQ(outcome(link_->join(QStringLiteral("OV1-short"))),
            Case::invalidCode);
  // A well-formed code whose key has no copy on the service.
  EXPECT_EQ(outcome(link_->join(QString::fromStdString(testKey(1).code()))),
            Case::missing);
  // An empty copy counts as no copy, and not as one that fails to open.
  standIn_.setBlob(tokenOf(testKey()), "");
  EXPECT_EQ(outcome(link_->join(code())), Case::missing);
  // The copy lies under the right token but was sealed with another key, so it cannot be opened.
  standIn_.setBlob(tokenOf(testKey()), testKey(2).seal({.pair = pair("x")}));
  EXPECT_EQ(outcome(link_->join(code())), Case::auth);

  // All of these refusals come before the key is saved, so there is nothing to roll back.
  EXPECT_EQ(keys_->saves, 0);
  EXPECT_EQ(engine_.count("merge"), 0);
  EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
  EXPECT_FALSE(exists(LibraryLink::kSealedFile));
  EXPECT_FALSE(link_->busy());
}

TEST_F(JoinTest, ANewTransactionIsRefusedWhileAJoinWaits) {
  engine_.merged = pair("m1", "combined");
  auto joining = testing::startTask(link_->join(code()));
  // join() has to take its transaction before it first waits, or the two calls below could slip
  // in.
  ASSERT_TRUE(link_->busy());
  EXPECT_EQ(outcome(link_->start()), Case::concurrent);
  EXPECT_EQ(outcome(link_->join(code())), Case::concurrent);
  ASSERT_TRUE(testing::waitUntil([&] { return joining.done(); },
                                 std::chrono::seconds(20)));
  // The refused calls did not disturb the join that was waiting; it still uploads its result.
  EXPECT_TRUE(joining.result().uploaded);
  EXPECT_FALSE(link_->busy());
}

// --- the rejoin review and the join with its choices -----------------------

QByteArray refusal(int status, const char* code) {
  // Builds an error reply in the engine's form. The tests vary the status and the code, and the
  // message is the same for all.
  const nlohmann::json reply = {
      {"status", status},
      {"body", {{"error", {{"code", code}, {"message", "No."}}}}}};
  return QByteArray::fromStdString(reply.dump());
}

class RejoinTest : public JoinTest {
 protected:
  QCoro::Task<RejoinReview> review(SideChoices choices = {}) {
    // The optional arguments left empty here are the preferred side and the rows to give in
    // detail.
    return link_->review(code(), std::nullopt, std::move(choices),
                         std::nullopt);
  }
  // Takes no code: it works on the review the link has kept and asks the engine again with changed
  // choices.
  QCoro::Task<RejoinReview> again() {
    return link_->reviewAgain(RejoinSide::device, {{"t1", RejoinSide::library}},
                              std::vector<std::string>{"t1"});
  }
  // The token must be that of the comparison being answered, which is "tok-1" unless a test
  // changes it.
  QCoro::Task<LinkReceipt> joinChosen() {
    return link_->join(code(),
                       RejoinChoices{.prefer = RejoinSide::library,
                                     .choices = {{"t1", RejoinSide::device}}},
                       "tok-1");
  }
  // Nothing of a link on this device.
  void expectUnlinked() {
    // The background file is not checked here, since a test that needs it looks for itself.
    EXPECT_EQ(keys_->stored, std::nullopt);
    EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
    EXPECT_FALSE(exists(LibraryLink::kSealedFile));
    EXPECT_FALSE(exists(LibraryLink::kCheckedFile));
    EXPECT_FALSE(link_->busy());
  }
  // The two counts of chosen rows, 2 and 3, add up to the 5 that a join's receipt reports.
  static RejoinRecovery record(bool undoAvailable = true) {
    return {.id = "rj-1",
            .created = "2026-12-19T10:00:00Z",
            .localRevision = "d1",
            .libraryRevision = "r4",
            .targetRevision = "m1",
            .deviceChosen = 2,
            .libraryChosen = 3,
            .restored = std::nullopt,
            .undoAvailable = undoAvailable};
  }
};

TEST_F(RejoinTest, AReviewIsKeptForItsLifetimeWithoutAnotherDownload) {
  const absl::Time reviewed = clock_.now();
  EXPECT_EQ(run(review()).token, "tok-1");
  ASSERT_TRUE(link_->reviewing().has_value());
  EXPECT_EQ(link_->reviewing()->blob, shared_);
  EXPECT_EQ(link_->reviewing()->expires, reviewed + absl::Seconds(120));
  EXPECT_FALSE(link_->busy());
  // No choices are sent when there are none.
  EXPECT_EQ(engine_.frames.back(),
            nlohmann::json::parse(
                R"({"body":{"remote":{"archive":null,"live":"shared",)"
                R"("revision":"r4"}},"sync":"review"})"));

  // One second before the review's 120 are over. The engine is asked again, as the new token
  // shows, but the service is not.
  clock_.advance(absl::Seconds(119));
  engine_.comparison["token"] = "tok-2";
  EXPECT_EQ(run(again()).token, "tok-2");
  EXPECT_EQ(engine_.frames.back(),
            nlohmann::json::parse(
                R"({"body":{"remote":{"archive":null,"live":"shared",)"
                R"("revision":"r4"},"choices":{"t1":"library"},)"
                R"("prefer":"device","detail":["t1"]},"sync":"review"})"));
  EXPECT_EQ(methods(), std::vector<QByteArray>{"GET"});
  EXPECT_EQ(keys_->saves, 0);

  // Exactly 120 seconds after the review it is gone. Looking again at 119 seconds did not extend
  // it.
  clock_.advance(absl::Seconds(1));
  EXPECT_FALSE(link_->reviewing().has_value());
  EXPECT_EQ(clock_.sleepers(), 0u);
  // Without a kept review the call is refused by the link itself, so the counts of frames and
  // requests below do not go up.
  EXPECT_EQ(outcome(again()), Case::reviewStale);
  EXPECT_EQ(engine_.count("review"), 2);
  EXPECT_EQ(methods(), std::vector<QByteArray>{"GET"});
  // A review writes nothing but the transaction's lock file.
  EXPECT_EQ(QDir(directory()).entryList(QDir::Files),
            QStringList{QString::fromLatin1(LibraryLink::kLockFile)});
}

TEST_F(RejoinTest, ASecondReviewReplacesTheFirstAndItsTimer) {
  // The expiry of the first review. The second, made 10 seconds later, ends 10 seconds after this.
  const absl::Time first = clock_.now() + absl::Seconds(120);
  (void)run(review());
  clock_.advance(absl::Seconds(10));
  (void)run(review());
  // One timer is waiting, so the first was ended when the second review replaced it.
  EXPECT_EQ(clock_.sleepers(), 1u);
  // The first timer, had it fired anyway, leaves the second review.
  link_->expireReview(first);
  ASSERT_TRUE(link_->reviewing().has_value());
  EXPECT_EQ(link_->reviewing()->expires, first + absl::Seconds(10));
  // Now 120 seconds after the first review but 110 after the second, which is therefore still
  // kept. Ten more seconds end it.
  clock_.advance(absl::Seconds(110));
  EXPECT_TRUE(link_->reviewing().has_value());
  EXPECT_TRUE(run(again()).plan.ok);
  clock_.advance(absl::Seconds(10));
  EXPECT_FALSE(link_->reviewing().has_value());
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"GET", "GET"}));
}

TEST_F(RejoinTest, RefusedReviewsKeepOnlyWhatCameBeforeTheDownload) {
  (void)run(review());
  // Refused before the earlier review is discarded.
  keys_->stored = testKey(9).master();
  // A stored key and a malformed code are both noticed before anything is downloaded, and the
  // earlier review survives both.
  EXPECT_EQ(outcome(review()), Case::alreadyConnected);
  keys_->stored.reset();
  EXPECT_EQ(outcome(link_->review(QStringLiteral("OV1-short"), std::nullopt, {},
                                  std::nullopt)),
            Case::invalidCode);
  EXPECT_TRUE(link_->reviewing().has_value());

  // Refused from the download on: nothing kept, no timer.
  const struct {
    const char* what;
    std::function<void()> arrange;
    Case expected;
  } cases[] = {
      {"engine refuses", [&] { engine_.replies["review"] = refusal(409, "x"); },
       Case::conflict},
      {"no copy", [&] { standIn_.setBlob(tokenOf(testKey()), ""); },
       Case::missing},
      {"another key's copy",
       [&] {
         standIn_.setBlob(tokenOf(testKey()),
                          testKey(2).seal({.pair = pair("x")}));
       },
       Case::auth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the good copy back, since an earlier case may have replaced it. Each case needs a
    // successful review first, so that there is one to be discarded.
    standIn_.setBlob(tokenOf(testKey()), shared_);
    (void)run(review());
    ASSERT_EQ(clock_.sleepers(), 1u);
    c.arrange();
    EXPECT_EQ(outcome(review()), c.expected);
    EXPECT_FALSE(link_->reviewing().has_value());
    // A timer left waiting would mean that the review had been dropped without ending its expiry.
    EXPECT_EQ(clock_.sleepers(), 0u);
    EXPECT_FALSE(link_->busy());
  }
  // The engine refusing a comparison again also forgets the review.
  standIn_.setBlob(tokenOf(testKey()), shared_);
  (void)run(review());
  engine_.replies["review"] = refusal(409, "review_stale");
  EXPECT_EQ(outcome(again()), Case::reviewStale);
  EXPECT_FALSE(link_->reviewing().has_value());
  EXPECT_EQ(clock_.sleepers(), 0u);
  expectUnlinked();
}

TEST_F(RejoinTest, ADroppedLinkWritesNothingAndItsTimerEnds) {
  (void)run(review());
  // Taken after the review, so the lock file it leaves is part of the list and whatever is added
  // later would show.
  const QStringList files = QDir(directory()).entryList(QDir::Files);
  link_.reset();
  EXPECT_EQ(clock_.sleepers(), 0u);
  // Well past the 120 seconds, then the event loop runs once, so a callback still pending from the
  // dropped link would show itself here.
  clock_.advance(absl::Seconds(300));
  QCoreApplication::processEvents();
  EXPECT_EQ(QDir(directory()).entryList(QDir::Files), files);
  // No lock is left held.
  link_ = makeLink();
  // The new link on the same folder can take the transaction only if the old one let go of its
  // file lock. makeLink() also renews keys_.
  link_->endTransaction(link_->beginTransaction());
}

TEST_F(RejoinTest, RefusedChoicesRollBack) {
  const struct {
    QByteArray reply;
    Case expected;
  } cases[] = {
      {refusal(409, "rejoin_blocked"), Case::rejoinBlocked},
      {refusal(409, "review_stale"), Case::reviewStale},
      // The library moved on since the review.
      {kStaleRevision, Case::reviewStale},
      {refusal(409, "sync_detached"), Case::conflict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.toStdString());
    (void)run(review());
    // Prepared after the review and used up by the join, so the next case's review is answered
    // normally.
    engine_.replies["join"] = c.reply;
    EXPECT_EQ(outcome(joinChosen()), c.expected);
    expectUnlinked();
    EXPECT_FALSE(link_->reviewing().has_value());
    EXPECT_EQ(notices_, 0);
  }
  // One save for each of the four cases: the key had been stored each time before the engine
  // refused, and was removed again.
  EXPECT_EQ(keys_->saves, 4);
  EXPECT_EQ(remote(), shared_);
  EXPECT_STREQ(sync::LinkFailure(Case::rejoinBlocked).what(),
               "These choices can\u2019t be combined. Change the rows marked "
               "below, then try again.");
}

TEST_F(RejoinTest, AReviewOfAnEarlierCopyIsStaleBeforeAnythingIsWritten) {
  write(LibraryLink::kBackgroundFile, "\x01");
  (void)run(review());
  // The join downloads the copy afresh and finds other bytes than those reviewed, so the choices
  // may no longer fit.
  upload(5, pair("r5", "elsewhere"));
  EXPECT_EQ(outcome(joinChosen()), Case::reviewStale);
  expectUnlinked();
  EXPECT_EQ(keys_->saves, 0);
  // The check comes before the engine is asked for anything, so not even the device library has
  // been exported.
  EXPECT_EQ(engine_.count("join"), 0);
  EXPECT_EQ(engine_.count("export"), 0);
  EXPECT_FALSE(link_->reviewing().has_value());
  EXPECT_EQ(clock_.sleepers(), 0u);
  // The earlier opt-in is gone even though the join was refused.
  EXPECT_FALSE(exists(LibraryLink::kBackgroundFile));

  // A review kept for another key is no reason.
  standIn_.setBlob(tokenOf(testKey(1)), testKey(1).seal({.pair = pair("o")}));
  // Now the kept review belongs to testKey(1), while joinChosen() uses the code of testKey(). The
  // two are not compared, and the join goes on with the copy that is there.
  EXPECT_TRUE(run(link_->review(QString::fromStdString(testKey(1).code()),
                                std::nullopt, {}, std::nullopt))
                  .plan.ok);
  EXPECT_TRUE(run(joinChosen()).linked);
}

TEST_F(RejoinTest, AJoinToTheSharedCopyUploadsNothingAndCountsTheChoices) {
  (void)run(review());
  // The combination equals the service's copy, so there is nothing to upload, yet the device goes
  // from "d1" to "r4".
  engine_.merged = pair("r4", "shared");
  engine_.record = record();
  const LinkReceipt receipt = run(joinChosen());
  EXPECT_EQ(receipt, (LinkReceipt{.linked = true,
                                  .uploaded = false,
                                  .changedLocally = true,
                                  .checked = clock_.now(),
                                  .rejoin = "rj-1",
                                  .chosen = 5}));
  // In order: the review, the export, the join and the recovery record that is read for the count
  // of choices.
  ASSERT_EQ(engine_.frames.size(), 4u);
  EXPECT_EQ(engine_.frames[2],
            nlohmann::json::parse(
                R"({"body":{"remote":{"archive":null,"live":"shared",)"
                R"("revision":"r4"},"choices":{"t1":"device"},)"
                R"("prefer":"library","token":"tok-1"},"if_match":"d1",)"
                R"("sync":"join"})"));
  EXPECT_EQ(engine_.frames.back().at("sync"), "recovery");
  // One download for the review and one for the join, which compares the two copies.
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"GET", "GET"}));
  EXPECT_EQ(read(LibraryLink::kSealedFile), shared_);
  EXPECT_TRUE(exists(LibraryLink::kCheckedFile));
  EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
  EXPECT_EQ(notices_, 1);
  EXPECT_EQ(keys_->stored, testKey().master());
  EXPECT_FALSE(link_->reviewing().has_value());
}

TEST_F(RejoinTest, AJoinWithoutAKeptReviewUploadsTheCombination) {
  engine_.merged = pair("m1", "combined");
  // The join has succeeded by the time the record is asked for, so this failure may cost no more
  // than the count.
  engine_.replies["recovery"] = refusal(500, "internal");
  // No review was made on this link. The token goes to the engine as given, and its absence here
  // is no reason to refuse.
  const LinkReceipt receipt = run(joinChosen());
  EXPECT_TRUE(receipt.uploaded);
  EXPECT_EQ(receipt.rejoin, "rj-1");
  // The count is unknown; the join stands.
  EXPECT_EQ(receipt.chosen, std::nullopt);
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"GET", "PUT"}));
  EXPECT_EQ(header(1, "if-match"), sync::entityTag(shared_));
  const std::optional<QByteArray> uploaded = remote();
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_EQ(testKey().open(*uploaded),
            (LibraryVersion{.generation = 5, .pair = pair("m1", "combined")}));
  EXPECT_EQ(read(LibraryLink::kSealedFile), uploaded);
  EXPECT_TRUE(run(link_->status()).linked);
}

// --- undo reconnect and disconnect -------------------------------------------

class UnlinkTest : public RejoinTest {
 protected:
  // Linked by a join with choices: the four files and the key.
  void SetUp() override {
    RejoinTest::SetUp();
    // Replaces the copy JoinTest put on the service by a new sealing of the same pair, so that it
    // has the same bytes as last.sealed. The device is at "m1", as after a join.
    linkAt(4, pair("r4", "shared"), pair("m1", "combined"));
    write(LibraryLink::kCheckedFile, "\x01");
    write(LibraryLink::kBackgroundFile, "\x01");
    engine_.record = record();
  }
  // The lock file is left out, since transactions leave it in the folder.
  [[nodiscard]] bool nothingLeft() const {
    return !keys_->stored.has_value() && !exists(LibraryLink::kSealedFile) &&
           !exists(LibraryLink::kJoiningFile) &&
           !exists(LibraryLink::kCheckedFile) &&
           !exists(LibraryLink::kBackgroundFile);
  }
};

TEST_F(UnlinkTest, UndoPutsBackTheLibraryAndUnlinks) {
  // A marker from unfinished work must not prevent an undo, which ends by removing it with the
  // rest.
  write(LibraryLink::kJoiningFile, "\x01");
  const LinkReceipt receipt = run(link_->undoJoin());
  // The conversion to nlohmann::json sorts the keys, so the order differs from the one in
  // ReceiptJson.
  EXPECT_EQ(nlohmann::json(receipt.toJson()).dump(),
            R"({"changedLocally":true,"linked":false,"uploaded":false})");
  // The id comes from the recovery record. if_match is the device's present revision, so a library
  // edited since is not overwritten.
  EXPECT_EQ(engine_.frames.back().dump(),
            R"({"body":{"rejoin":"rj-1"},"if_match":"m1","sync":"restore"})");
  EXPECT_EQ(engine_.device, engine_.before);
  EXPECT_EQ(notices_, 1);
  EXPECT_TRUE(nothingLeft());
  // The undo concerns this device alone; the copy on the service is not touched.
  EXPECT_TRUE(standIn_.requests().empty());
  EXPECT_FALSE(link_->busy());
  EXPECT_EQ(run(link_->status()), LinkReceipt{});
}

TEST_F(UnlinkTest, AnUndoNoLongerPossibleChangesNothing) {
  // Without a record, and with one that says undo is no longer available. Both are refused before
  // a restore is sent and before a marker is written.
  for (const auto& kept : {std::optional<RejoinRecovery>{},
                           std::optional<RejoinRecovery>(record(false))}) {
    engine_.record = kept;
    EXPECT_EQ(outcome(link_->undoJoin()), Case::undoUnavailable);
    EXPECT_EQ(engine_.count("restore"), 0);
    EXPECT_FALSE(exists(LibraryLink::kJoiningFile));
  }
  engine_.record = record();

  // Refused by the engine: a marker of this call goes, an earlier one stays.
  for (const bool wasJoining : {false, true}) {
    for (const char* code : {"stale_revision", "rejoin_missing"}) {
      SCOPED_TRACE(code);
      if (wasJoining) write(LibraryLink::kJoiningFile, "\x01");
      engine_.replies["restore"] =
          refusal(std::string_view(code) == "stale_revision" ? 412 : 404, code);
      EXPECT_EQ(outcome(link_->undoJoin()), Case::undoUnavailable);
      EXPECT_EQ(exists(LibraryLink::kJoiningFile), wasJoining);
    }
  }
  // Failing otherwise leaves the marker.
  QFile::remove(path(LibraryLink::kJoiningFile));
  // Unlike the refusals above, a 500 does not say that the library is unchanged. The marker stays,
  // and with it status() reports interrupted.
  engine_.replies["restore"] = refusal(500, "internal");
  EXPECT_EQ(outcome(link_->undoJoin()), Case::invalid);
  EXPECT_TRUE(exists(LibraryLink::kJoiningFile));

  EXPECT_EQ(notices_, 0);
  EXPECT_EQ(keys_->stored, testKey().master());
  EXPECT_TRUE(exists(LibraryLink::kSealedFile));
  EXPECT_TRUE(exists(LibraryLink::kCheckedFile));
  EXPECT_TRUE(exists(LibraryLink::kBackgroundFile));
  EXPECT_FALSE(link_->busy());
}

TEST_F(UnlinkTest, DisconnectDeletesTheCopyLastSeen) {
  // Read beforehand, since the disconnect removes the file whose bytes the tag is made from.
  const QByteArray seen = *read(LibraryLink::kSealedFile);
  EXPECT_EQ(run(link_->disconnect(true)), LinkReceipt{});
  EXPECT_EQ(methods(), std::vector<QByteArray>{"DELETE"});
  // The deletion is bound to the copy this device last saw, so a newer one from another device
  // would be kept.
  EXPECT_EQ(header(0, "if-match"), sync::entityTag(seen));
  EXPECT_EQ(remote(), std::nullopt);
  EXPECT_TRUE(nothingLeft());
  EXPECT_EQ(notices_, 0);
  EXPECT_TRUE(engine_.frames.empty());
}

TEST_F(UnlinkTest, ADisconnectThatCannotDeleteChangesNothing) {
  // Collects contents and not just presence, so a file rewritten with other bytes would show up in
  // the comparison as well.
  const auto everything = [&] {
    return std::vector{read(LibraryLink::kSealedFile),
                       read(LibraryLink::kJoiningFile),
                       read(LibraryLink::kCheckedFile),
                       read(LibraryLink::kBackgroundFile), keys_->stored};
  };
  // Another device uploaded since.
  const QByteArray newer = upload(5, pair("r5", "elsewhere"));
  const auto before = everything();
  // The service holds generation 5, but the request names the tag of the older bytes in
  // last.sealed and is refused.
  EXPECT_EQ(outcome(link_->disconnect(true)), Case::busy);
  EXPECT_EQ(methods(), std::vector<QByteArray>{"DELETE"});
  EXPECT_EQ(remote(), newer);
  EXPECT_EQ(everything(), before);
  // Another device deleted it already.
  standIn_.failNext({.status = 404});
  EXPECT_EQ(outcome(link_->disconnect(true)), Case::missing);
  EXPECT_EQ(everything(), before);

  // An unfinished join is refused before any request.
  write(LibraryLink::kJoiningFile, "\x01");
  EXPECT_EQ(outcome(link_->disconnect(true)), Case::interrupted);
  EXPECT_EQ(standIn_.requests().size(), 2u);
  // Without deleting, the disconnect is local: it works despite the marker and sends nothing, so
  // the count of requests stays at 2.
  EXPECT_EQ(run(link_->disconnect(false)), LinkReceipt{});
  EXPECT_TRUE(nothingLeft());
  EXPECT_EQ(standIn_.requests().size(), 2u);

  // Nothing to disconnect: without deleting it is no failure.
  EXPECT_EQ(outcome(link_->disconnect(true)), Case::notConnected);
  EXPECT_EQ(run(link_->disconnect(false)), LinkReceipt{});
  EXPECT_FALSE(link_->busy());
}

// --- the sync round ---------------------------------------------------------

class RoundTest : public LibraryLinkTest {
 protected:
  // The hook is empty by default, so the rounds without one also show that the link copes with
  // having none to call.
  QCoro::Task<LinkReceipt> round(LibraryLink::ChangeHook hook = {}) {
    return link_->syncNow(std::move(hook));
  }
};

TEST_F(RoundTest, WithoutKeyOrWithAnUnfinishedJoinNothingIsAsked) {
  // No key: refused before any file is read (there is none to read).
  EXPECT_EQ(outcome(round()), Case::notConnected);
  keys_->stored = testKey().master();
  write(LibraryLink::kJoiningFile, "\x01");
  // A round reports the joining marker as a conflict, where status() would report it as
  // interrupted.
  EXPECT_EQ(outcome(round()), Case::conflict);
  EXPECT_TRUE(engine_.frames.empty());
  EXPECT_TRUE(standIn_.requests().empty());

  ASSERT_TRUE(QFile::remove(path(LibraryLink::kJoiningFile)));
  // The key says linked but the base is missing. The file error is passed on and is not turned
  // into a LinkFailure.
  EXPECT_THROW((void)run(round()), core::PlatformError);  // no last.sealed
  keys_->failing = true;
  EXPECT_EQ(outcome(round()), Case::keychain);
}

TEST_F(RoundTest, NothingNewAsksOnceAndWritesOnlyTheCheck) {
  // The device library equals the base and the service holds the same bytes, so there is nothing
  // to do on either side.
  const QByteArray base = linkAt(3, pair("b3"), pair("b3"));
  const LinkReceipt receipt = run(round());
  EXPECT_EQ(receipt, (LinkReceipt{.linked = true,
                                  .uploaded = false,
                                  .changedLocally = false,
                                  .checked = clock_.now()}));
  EXPECT_EQ(engine_.count("export"), 1);
  EXPECT_EQ(engine_.frames[0].at("body").at("base").at("revision"), "b3");
  EXPECT_EQ(methods(), std::vector<QByteArray>{"GET"});
  // Sending the base's tag lets the service answer that nothing has changed without sending the
  // copy.
  EXPECT_EQ(header(0, "if-none-match"), sync::entityTag(base));
  EXPECT_EQ(read(LibraryLink::kSealedFile), base);
  EXPECT_EQ(read(LibraryLink::kCheckedFile), QByteArray(1, '\x01'));
}

TEST_F(RoundTest, ALocalChangeIsUploadedOverTheBase) {
  // The device has moved from "b3" to "l1" while the service is still at the base.
  const QByteArray base = linkAt(3, pair("b3"), pair("l1", "local"));
  const LinkReceipt receipt = run(round());
  EXPECT_TRUE(receipt.uploaded);
  EXPECT_FALSE(receipt.changedLocally);
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"GET", "PUT"}));
  // The PUT replaces the base and nothing else. If another copy had arrived after the GET, it
  // would be refused.
  EXPECT_EQ(header(1, "if-match"), sync::entityTag(base));
  EXPECT_EQ(header(1, "if-none-match"), "(none)");
  const std::optional<QByteArray> uploaded = remote();
  ASSERT_TRUE(uploaded.has_value());
  // One more than the base's generation 3. The uploaded bytes are then the new base.
  EXPECT_EQ(testKey().open(*uploaded),
            (LibraryVersion{.generation = 4, .pair = pair("l1", "local")}));
  EXPECT_EQ(read(LibraryLink::kSealedFile), uploaded);
  // The service had nothing new, so the engine is not asked to merge and the device library stays
  // as it is.
  EXPECT_EQ(engine_.count("merge"), 0);
  EXPECT_EQ(notices_, 0);

  // The next round finds nothing new.
  EXPECT_FALSE(run(round()).uploaded);
}

TEST_F(RoundTest, ANewerCopyIsMergedAndAdopted) {
  linkAt(3, pair("b3"), pair("l1", "local"));
  const QByteArray newer = upload(5, pair("r5", "remote"));
  int hooks = 0;
  const LinkReceipt receipt = run(round([&hooks]() -> QCoro::Task<> {
    ++hooks;
    co_return;
  }));
  EXPECT_FALSE(receipt.uploaded);
  EXPECT_TRUE(receipt.changedLocally);
  EXPECT_EQ(notices_, 1);
  // The round succeeded, so the hook has no part in it. It is for a change to the device library
  // followed by a refused upload.
  EXPECT_EQ(hooks, 0);
  EXPECT_EQ(methods(), std::vector<QByteArray>{"GET"});
  ASSERT_EQ(engine_.count("merge"), 1);
  // The merge gets all three sides: the base from last.sealed, the remote pair from the download,
  // and the device library through its revision "l1".
  EXPECT_EQ(engine_.frames[1].dump(),
            R"({"body":{"base":{"archive":null,"live":"L","revision":"b3"},)"
            R"("remote":{"archive":null,"live":"remote","revision":"r5"}},)"
            R"("if_match":"l1","sync":"merge"})");
  // The merge came out equal to the remote pair, so the downloaded bytes are adopted as the base
  // without an upload.
  EXPECT_EQ(read(LibraryLink::kSealedFile), newer);
}

TEST_F(RoundTest, AMergeOfBothIsUploadedOverTheNewerCopy) {
  linkAt(3, pair("b3"), pair("l1", "local"));
  const QByteArray newer = upload(5, pair("r5", "remote"));
  engine_.merged = pair("m1", "merged");
  const LinkReceipt receipt = run(round());
  EXPECT_TRUE(receipt.uploaded);
  EXPECT_TRUE(receipt.changedLocally);
  EXPECT_EQ(methods(), (std::vector<QByteArray>{"GET", "PUT"}));
  // The upload is bound to the copy just merged and no longer to the old base.
  EXPECT_EQ(header(1, "if-match"), sync::entityTag(newer));
  const std::optional<QByteArray> uploaded = remote();
  ASSERT_TRUE(uploaded.has_value());
  // Counted from the merged copy's generation, so 5 becomes 6 and not 3 becomes 4.
  EXPECT_EQ(testKey().open(*uploaded),
            (LibraryVersion{.generation = 6, .pair = pair("m1", "merged")}));
  EXPECT_EQ(read(LibraryLink::kSealedFile), uploaded);
  EXPECT_EQ(notices_, 1);
}

TEST_F(RoundTest, ACopyThatIsNoNewerIsAConflict) {
  // Sealing the same version again gives other bytes of one generation.
  const QByteArray base = linkAt(3, pair("b3"), pair("l1", "local"));
  // The tag differs from the base's, so the service sends the copy, but generation 3 is not above
  // the base's 3. Generation 2 further down is refused in the same way.
  upload(3, pair("b3"));
  EXPECT_EQ(outcome(round()), Case::conflict);
  upload(2, pair("b2"));
  EXPECT_EQ(outcome(round()), Case::conflict);
  EXPECT_EQ(engine_.count("merge"), 0);
  EXPECT_EQ(read(LibraryLink::kSealedFile), base);
  EXPECT_FALSE(exists(LibraryLink::kCheckedFile));
}

TEST_F(RoundTest, AnUploadOverTakenByAnotherDeviceRunsTheHook) {
  linkAt(3, pair("b3"), pair("l1", "local"));
  const QByteArray newer = upload(5, pair("r5", "remote"));
  engine_.merged = pair("m1", "merged");
  // Generation 6 replaces the 5 that was downloaded while it is being merged, so the upload over 5
  // is refused.
  engine_.onMerge = [this] { upload(6, pair("r6", "elsewhere")); };
  int hooks = 0;
  bool hookBeforeFailure = false;
  EXPECT_EQ(outcome(round([&]() -> QCoro::Task<> {
              ++hooks;
              // When the hook runs, the copy that was merged is already stored as the base. The
              // merge result is not uploaded, but it is not lost either.
              hookBeforeFailure = read(LibraryLink::kSealedFile) == newer;
              co_return;
            })),
            Case::busy);
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(hookBeforeFailure);
  EXPECT_EQ(read(LibraryLink::kSealedFile), newer);
  EXPECT_FALSE(exists(LibraryLink::kCheckedFile));
  EXPECT_EQ(notices_, 1);

  // The next round: the service's copy is newer again and merged again.
  engine_.onMerge = {};
  // The base is now generation 5 and the service holds 6, so the round merges once more and its
  // upload goes through.
  engine_.merged = pair("m2", "merged again");
  EXPECT_TRUE(run(round()).uploaded);
}

TEST_F(RoundTest, FailuresUpToTheMergeNeitherWriteNorCallTheHook) {
  const QByteArray base = linkAt(3, pair("b3"), pair("l1", "local"));
  upload(5, pair("r5", "remote"));
  int hooks = 0;
  const auto hook = [&hooks]() -> QCoro::Task<> {
    ++hooks;
    co_return;
  };
  engine_.refusal = kStaleRevision;
  EXPECT_EQ(outcome(round(hook)), Case::busy);
  // A refused merge must not move the base, or the changes in the newer copy would pass for
  // already merged.
  EXPECT_EQ(read(LibraryLink::kSealedFile), base);

  // A merge that leaves the library as it was calls no hook either.
  engine_.merged = pair("l1", "local");
  engine_.onMerge = [this] { upload(6, pair("r6", "elsewhere")); };
  EXPECT_EQ(outcome(round(hook)), Case::busy);
  EXPECT_EQ(hooks, 0);
  EXPECT_EQ(notices_, 0);

  standIn_.setBlob(tokenOf(testKey()), {});
  standIn_.failNext({.status = 404});
  EXPECT_EQ(outcome(round(hook)), Case::missing);
  standIn_.failNext({.status = 503});
  EXPECT_EQ(outcome(round(hook)), Case::unavailable);
  EXPECT_EQ(hooks, 0);
  // None of the failed rounds may look like a completed check.
  EXPECT_FALSE(exists(LibraryLink::kCheckedFile));
}

// Damaged copies from the service and a damaged "last.sealed": every round
// ends in a receipt or a refusal, and a refused round leaves the base as it
// was.
TEST_F(RoundTest, DamagedCopiesAreRefused) {
  // A fixed seed, so a failing round comes up again with the same damage.
  std::mt19937 random(120);
  const QByteArray base = linkAt(3, pair("b3"), pair("b3"));
  const QByteArray newer =
      testKey().seal({.generation = 4, .pair = pair("r4")});
  // Even rounds damage the service's copy and keep a good base; odd rounds damage last.sealed and
  // keep a good copy on the service.
  for (int i = 0; i < 120; ++i) {
    QByteArray damaged = i % 2 == 0 ? newer : base;
    switch (random() % 4) {
      case 0:
        // Flips a single bit, which cannot leave the byte as it was.
        damaged[static_cast<qsizetype>(random() % damaged.size())] ^=
            static_cast<char>(1 << (random() % 8));
        break;
      case 1:
        // The new length is between 0 and one less than the old, so something is cut off each
        // time, possibly everything.
        damaged.truncate(static_cast<qsizetype>(random() % damaged.size()));
        break;
      case 2:
        // Adds 1 to 40 bytes behind an otherwise intact copy.
        damaged.append(QByteArray(1 + random() % 40, 'x'));
        break;
      default:
        for (char& byte : damaged) byte = static_cast<char>(random());
    }
    write(LibraryLink::kSealedFile, i % 2 == 0 ? base : damaged);
    standIn_.setBlob(tokenOf(testKey()), i % 2 == 0 ? damaged : base);
    engine_.device = pair("b3");
    try {
      (void)run(round());
      ADD_FAILURE() << "round " << i << " took a damaged copy";
    } catch (const sync::LinkFailure& e) {
      // A copy that cannot be opened is auth. Missing is allowed too, because a copy cut to
      // nothing counts as none.
      EXPECT_TRUE(e.failureCase() == Case::auth ||
                  e.failureCase() == Case::missing)
          << i << ": " << e.code().toStdString();
    }
    // In odd rounds this is the damaged file itself: the link refuses it but neither repairs nor
    // removes it.
    EXPECT_EQ(read(LibraryLink::kSealedFile), i % 2 == 0 ? base : damaged);
  }
  // No damaged copy got as far as the engine's merge, so the device library was not put at risk in
  // any round.
  EXPECT_EQ(engine_.count("merge"), 0);
  EXPECT_EQ(notices_, 0);
}

}  // namespace
}  // namespace orvanta::synclink

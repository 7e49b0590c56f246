// One snapshot model shared by the requests over a snapshot: a request
// over a model that earlier requests, at another instant, in another zone
// and with other options, asked everything of answers as it would over a
// model of its own.
#include "taskquery/model.h"

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "atomic/test_util.h"
#include "gtest/gtest.h"
#include "store/store.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

using testing::Answers;
using testing::At;
using testing::ContextAt;
using testing::Section;
using testing::Task;

constexpr char kModelInbox[] = "00000001";

// Two requests far enough apart for dates, gates and buckets to differ.
temporal::Context ModelMay10() {
  return ContextAt(At("Europe/Paris", 2024, 5, 10, 9, 0), "Europe/Paris");
}
// At this instant it is already the 21st in UTC and in Paris, so an answer worked out in the wrong
// zone would get the wrong day.
temporal::Context ModelMay20() {
  return ContextAt(At("America/New_York", 2024, 5, 20, 23, 30),
                   "America/New_York");
}

// The two requests also differ in their urgent days, 1 against 6, and only the second has link
// settings, so options kept in the model would show up as well.
std::vector<Option> OptionsOfFirst() { return {WithUrgentDays(1)}; }
std::vector<Option> OptionsOfSecond() {
  return {WithUrgentDays(6), WithLinkConfig({{"gh", "https://gh/%s"}}, {}),
          WithDocLinkPatterns({"*.md"})};
}

// Asks everything over the snapshot's shared model at one instant, then
// again at another: the second answers as a model of its own would.
void ExpectSharedAnswersAsOwn(const std::shared_ptr<const store::Snapshot>& s,
                              const std::vector<std::string>& ids,
                              const std::string& name) {
  // The first request asks everything before the second exists, so the shared parts are already
  // filled when the later one reads them.
  std::unique_ptr<Queries> first = New(s, ModelMay10(), OptionsOfFirst());
  const std::string first_answers = Answers(*first, ids);
  std::unique_ptr<Queries> later = New(s, ModelMay20(), OptionsOfSecond());
  // Without this check the comparison could pass simply because each request had a model to
  // itself.
  EXPECT_EQ(later->Model(), first->Model()) << name;
  // Handing in a model explicitly bypasses the one kept with the snapshot. It has the same clock
  // and options as the later request, so only the sharing differs.
  std::unique_ptr<Queries> own =
      New(s, std::make_shared<const SnapshotModel>(*s), ModelMay20(),
          OptionsOfSecond());
  EXPECT_NE(own->Model(), later->Model()) << name;
  const std::string own_answers = Answers(*own, ids);
  EXPECT_EQ(Answers(*later, ids), own_answers) << name;
  // The same questions of the earlier request again, after the later one.
  EXPECT_EQ(Answers(*first, ids), first_answers) << name;
}

struct ModelCase {
  const char* Name;
  std::string Live;
  std::string Archive;
};

// The first case turns on dates: a task scheduled for 15 May is closed at the first instant and
// open at the second, and deadlines on the 11th and 12th go from ahead to past. The second turns
// on structure: nested projects, areas, and archived tasks whose origin is a live section, a gone
// one or the top.
std::vector<ModelCase> ModelCases() {
  const std::string inbox = Section(kModelInbox, "", "Inbox");
  return {
      {"holds, gates and dates",
       inbox + Task("0000000a", kModelInbox, "TODO", "Now") +
           Task("0000000b", kModelInbox, "NEXT", "Held",
                R"(,"tags":["defer"],"scheduled":"2024-05-17")") +
           Task("0000000c", "0000000b", "WAITING", "Below held") +
           Task("0000000d", kModelInbox, "INBOX", "Opens between",
                R"(,"scheduled":"2024-05-15")") +
           Task("0000000e", "0000000d", "TODO", "Below it",
                R"(,"deadline":"2024-05-21","priority":"A")") +
           Task("0000000f", kModelInbox, "PROPOSED", "Proposal",
                R"(,"deadline":"2024-05-11")") +
           Task("00000010", kModelInbox, "DONE", "Done",
                R"(,"closed":"2024-05-01")") +
           Task("00000011", kModelInbox, "WAITING", "Due soon",
                R"(,"deadline":"2024-05-12","tags":["@home","urgent"])") +
           Task("00000012", kModelInbox, "CANCELLED", "Rejected once",
                R"(,"rejected":"2024-05-09","closed":"2024-05-09")"),
       Task("00000020", "", "DONE", "Archived",
            R"(,"closed":"2024-04-01","archived":"2024-04-02")")},
      {"projects, areas, lists and archived origins",
       inbox + Task("0000000a", kModelInbox, "TODO", "Loose") +
           Section("00000002", "", "Projects") +
           Section("00000003", "00000002", "Garden") +
           Task("00000004", "00000003", "NEXT", "Dig",
                R"(,"deadline":"2024-05-19")") +
           Task("00000005", "00000004", "TODO", "Deeper",
                R"(,"scheduled":"2024-05-14")") +
           Section("0000000d", "00000002", "Stuck") +
           Task("0000000e", "0000000d", "TODO", "Held",
                R"(,"tags":["defer"])") +
           Section("00000006", "", "Home") +
           Section("00000007", "00000006", "Kitchen", R"(,"role":"project")") +
           Task("00000008", "00000007", "TODO", "Paint") +
           Task("00000009", "00000006", "WAITING", "Call") +
           Section("0000000b", "", "Someday") +
           Task("0000000c", "0000000b", "TODO", "Learn"),
       Task(
           "00000020", "", "DONE", "From the garden",
           R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"00000003")") +
           Task("00000021", "00000020", "DONE", "Below it",
                R"(,"closed":"2024-04-01")") +
           Task(
               "00000022", "", "DONE", "From a gone section",
               R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"0000dead")") +
           Task(
               "00000023", "", "DONE", "From the top",
               R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"root")")},
  };
}

TEST(SnapshotModelTest, SharedModelAnswersAsOwnModel) {
  for (const ModelCase& c : ModelCases()) {
    testing::Library lib;
    std::unique_ptr<Queries> read = lib.Read(c.Live, c.Archive, ModelMay10());
    ASSERT_NE(read, nullptr) << c.Name;
    // Holding the snapshot itself keeps it alive once the request that read it is dropped.
    const std::shared_ptr<const store::Snapshot> s = read->Snapshot();
    read.reset();
    // The fixtures answer differently at the two instants, or a model that
    // kept one request's answers for the next would go unseen.
    std::unique_ptr<Queries> own_first =
        New(s, std::make_shared<const SnapshotModel>(*s), ModelMay10(),
            OptionsOfFirst());
    std::unique_ptr<Queries> own_later =
        New(s, std::make_shared<const SnapshotModel>(*s), ModelMay20(),
            OptionsOfSecond());
    EXPECT_NE(Answers(*own_first), Answers(*own_later)) << c.Name;
    // Both ids are sections in the second case and are missing from the first, so lookups that
    // find nothing are compared too.
    ExpectSharedAnswersAsOwn(s, {"00000003", "00000006"}, c.Name);
  }
}

// Damaged snapshots bring in structures that the written cases lack, and here the two ways of
// answering need only agree with each other.
TEST(SnapshotModelTest, SharedModelAnswersAsOwnModelOverDamagedFiles) {
  // The seed is fixed, so a failing round comes back the same on the next run.
  std::mt19937 rng(20261221);
  for (int round = 0; round < 100; ++round) {
    // Gives 2 to 25, so the remainder below never divides by zero.
    const int count = 2 + static_cast<int>(rng() % 24);
    const std::shared_ptr<const store::Snapshot> s =
        testing::DamagedSnapshot(rng, count);
    std::vector<std::string> ids;
    for (int k = 0; k < 3; ++k) {
      // The number is below the count used to build the snapshot; the same id may be drawn twice.
      ids.push_back(testing::DamagedID(static_cast<int>(rng() % count)));
    }
    ExpectSharedAnswersAsOwn(s, ids, "round " + std::to_string(round));
  }
}

// A model is kept with its snapshot, so one model for two reads means that the store gave back the
// same snapshot for unchanged files.
TEST(SnapshotModelTest, ReadsOfUnchangedFilesShareOneModel) {
  atomic::testing::TempDir dir;
  const std::string live = testing::kMeta + Section(kModelInbox, "", "Inbox") +
                           Task("0000000a", kModelInbox, "TODO", "One");
  atomic::testing::WriteFile(dir / "tasks.jsonl", live);
  const store::Store s(dir / "tasks.jsonl", dir / "archive.jsonl", {});
  // Reads the files anew and returns the model of that read. A failed read gives null, which the
  // assertions below stop at before it is used.
  const auto model_of_read = [&s] {
    absl::StatusOr<store::CheckedRead> read = s.CheckedReadSnapshot();
    EXPECT_TRUE(read.ok() && read->OK());
    return read.ok() && read->OK()
               ? New(read->Snapshot, ModelMay10(), {})->Model()
               : nullptr;
  };
  const std::shared_ptr<const SnapshotModel> first = model_of_read();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(model_of_read(), first);
  atomic::testing::WriteFile(
      dir / "tasks.jsonl", live + Task("0000000b", kModelInbox, "TODO", "Two"));
  // The file now holds one more task, so the old model would be out of date and a new one is
  // needed.
  const std::shared_ptr<const SnapshotModel> changed = model_of_read();
  ASSERT_NE(changed, nullptr);
  EXPECT_NE(changed, first);
  // The three nodes are the inbox and its two tasks, which shows that the new model was built from
  // the changed file.
  EXPECT_EQ(changed->Tree().Nodes().size(), 3u);
}

// If the model held its snapshot, the two would keep each other alive and neither would ever be
// freed.
TEST(SnapshotModelTest, ModelGoesWithItsSnapshot) {
  std::mt19937 rng(7);
  std::shared_ptr<const store::Snapshot> s = testing::DamagedSnapshot(rng, 12);
  std::unique_ptr<Queries> q = New(s, ModelMay10(), {});
  (void)Answers(*q);
  // A weak pointer watches the model without keeping it alive.
  const std::weak_ptr<const SnapshotModel> model = q->Model();
  q.reset();
  // The request is gone, but the snapshot still holds the model for later requests.
  EXPECT_FALSE(model.expired());
  // This drops the last reference held here, and the model should go with the snapshot.
  s.reset();
  // The snapshot's parts are freed on a pool thread.
  for (int waited = 0; waited < 10000 && !model.expired(); ++waited) {
    // Waits in steps of one millisecond, at most 10000 of them, and stops as soon as the model is
    // gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(model.expired());
}

}  // namespace
}  // namespace zorvil::taskquery

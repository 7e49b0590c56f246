// Requests on several threads at once over one snapshot, whose shared
// model none has built yet: each answers as a model of its own would. Run
// under the thread sanitizer too.
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "taskquery/model.h"
#include "taskquery/queries.h"
#include "taskquery/test_util.h"

namespace zorvil::taskquery {
namespace {

using testing::Answers;
using testing::At;
using testing::ContextAt;
using testing::Section;
using testing::Task;

constexpr int kThreads = 8;

const temporal::Context& ContextOf(int thread) {
  static const temporal::Context contexts[2] = {
      ContextAt(At("Europe/Paris", 2024, 5, 10, 9, 0), "Europe/Paris"),
      ContextAt(At("Asia/Tokyo", 2024, 5, 16, 8, 0), "Asia/Tokyo")};
  return contexts[thread % 2];
}

// Each thread's answers over the snapshot's shared model, all asked at
// once, against what a model of its own answers in that thread's context.
void ExpectThreadsAnswerAsOwn(const std::shared_ptr<const store::Snapshot>& s,
                              const std::vector<std::string>& ids) {
  std::string own[2];
  for (int c = 0; c < 2; ++c) {
    own[c] = Answers(
        *New(s, std::make_shared<const SnapshotModel>(*s), ContextOf(c), {}),
        ids);
  }
  std::vector<std::string> answers(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::unique_ptr<Queries> q = New(s, ContextOf(t), {});
      // Half the threads ask the model itself first, each a different part.
      const SnapshotModel& model = *q->Model();
      switch (t % 4) {
        case 0:
          (void)model.KindOfID(ids.front());
          break;
        case 1:
          (void)model.RecordWithID(store::kSourceArchive, ids.front());
          break;
        default:
          break;
      }
      answers[t] = Answers(*q, ids);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(answers[t], own[t % 2]) << "thread " << t;
  }
}

TEST(SnapshotModelThreadsTest, RequestsAtOnceShareOneModel) {
  const std::string inbox = Section("00000001", "", "Inbox");
  testing::Library lib;
  std::unique_ptr<Queries> read = lib.Read(
      inbox +
          Task("0000000a", "00000001", "TODO", "Opens later",
               R"(,"scheduled":"2024-05-14")") +
          Section("00000002", "", "Projects") +
          Section("00000003", "00000002", "Garden") +
          Task("00000004", "00000003", "NEXT", "Dig",
               R"(,"deadline":"2024-05-12")") +
          Task("00000005", "00000004", "TODO", "Held", R"(,"tags":["defer"])") +
          Section("00000006", "", "Home") +
          Task("00000007", "00000006", "WAITING", "Call"),
      Task(
          "00000020", "", "DONE", "From the garden",
          R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"00000003")") +
          Task(
              "00000021", "", "DONE", "From nowhere",
              R"(,"closed":"2024-04-01","archived":"2024-04-02","archived_parent":"0000dead")"),
      ContextOf(0));
  ASSERT_NE(read, nullptr);
  const std::shared_ptr<const store::Snapshot> s = read->Snapshot();
  read.reset();
  ExpectThreadsAnswerAsOwn(s, {"00000003", "00000006"});

  std::mt19937 rng(1221);
  for (int round = 0; round < 10; ++round) {
    const int count = 4 + static_cast<int>(rng() % 20);
    ExpectThreadsAnswerAsOwn(
        testing::DamagedSnapshot(rng, count),
        {testing::DamagedID(static_cast<int>(rng() % count)),
         testing::DamagedID(static_cast<int>(rng() % count))});
  }
}

}  // namespace
}  // namespace zorvil::taskquery

#include "api/shared_reads.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/time/time.h"
#include "api/test_library.h"
#include "application/application.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Get;
using testing::TestLibrary;

// 2024-03-10 12:00 UTC.
const absl::Time kNoon = absl::FromUnixSeconds(1710072000);

// Open work with what changes with the instant and the day: a task that
// opens at 14:00, one whose three-hour lead opens at 13:00 before a 16:00
// deadline, one due in four days (urgent from tomorrow on), a hold, and
// closed work.
std::string library() {
  return std::string(testing::kEmptyLibrary) +
         Section("000000f1", "", "Inbox") +
         Task("00000011", "000000f1", "NEXT", "Call",
              R"(,"priority":"A","tags":["@phone","x"])") +
         Task(
             "00000012", "000000f1", "TODO", "At two",
             R"(,"scheduled":"2024-03-10","scheduled_time":{"local":"14:00"})") +
         Task(
             "00000013", "000000f1", "TODO", "Lead",
             R"(,"deadline":"2024-03-10","deadline_time":{"local":"16:00"},"lead":"3h")") +
         Task("00000014", "000000f1", "TODO", "Due Thursday",
              R"(,"deadline":"2024-03-14")") +
         Task("00000015", "000000f1", "DONE", "Done",
              R"(,"closed":"2024-03-01")") +
         Section("000000f2", "", "Projects") +
         Section("000000f3", "000000f2", "Garden") +
         Task("0000000a", "000000f3", "TODO", "Dig",
              R"(,"tags":["@home","defer"])") +
         Task("0000000b", "0000000a", "TODO", "Seed",
              R"(,"body":["see https://example.com/seed"])");
}

// A server over the library whose clock the test moves, and whose request
// ids repeat, so that two servers' answers compare whole. As in the engine,
// every request's store is a copy of one handle, so that reads of the same
// bytes find the same kept read. With a model maker (`models` counts what
// it makes), read answers are shared.
std::unique_ptr<Server> newServer(const store::Store& library,
                                  std::atomic<int64_t>& now_seconds,
                                  ModelMaker model = nullptr) {
  const StoreFactory factory = [library] { return library; };
  Options o;
  o.TemporalContext = [&now_seconds] {
    temporal::Context c;
    c.Now = absl::FromUnixSeconds(now_seconds.load());
    c.Timezone = absl::UTCTimeZone();
    c.TimezoneID = "Etc/UTC";
    return c;
  };
  o.RequestIDs = [] { return std::string("req_test"); };
  auto app = application::New(
      [factory] {
        return std::make_unique<application::StoreHandle>(factory());
      },
      o.TemporalContext, "", nullptr, {}, {}, {}, {}, {});
  EXPECT_TRUE(app.ok()) << app.status();
  o.App = std::move(*app);
  o.Read = NewStoreReader(factory, o.TemporalContext, {});
  o.Check = NewStoreChecker(factory);
  o.Ready = NewStoreReadiness(factory);
  o.Model = std::move(model);
  auto s = New(std::move(o));
  EXPECT_TRUE(s.ok()) << s.status();
  return std::move(*s);
}

ModelMaker counted(std::atomic<int>& models) {
  return [&models, made = NewReadModel({})](
             std::shared_ptr<const store::Snapshot> snapshot,
             temporal::Context context) {
    ++models;
    return made(std::move(snapshot), std::move(context));
  };
}

void expectSame(const Response& shared, const Response& alone,
                const std::string& target) {
  EXPECT_EQ(shared.Status, alone.Status) << target;
  EXPECT_EQ(shared.Headers, alone.Headers) << target;
  EXPECT_EQ(shared.Body, alone.Body) << target;
}

// The library above on disk, a clock the test moves, and a server over it
// that answers every request alone; each test makes the sharing server it
// needs over the same handle.
class SharedReadsOverALibrary : public ::testing::Test {
 protected:
  static store::Store written(TestLibrary& lib) {
    lib.Write("tasks.jsonl", library());
    return lib.Store();
  }

  TestLibrary lib;
  const store::Store handle = written(lib);
  std::atomic<int64_t> now{absl::ToUnixSeconds(kNoon)};
  std::atomic<int> models{0};
  const std::unique_ptr<Server> alone = newServer(handle, now);
};

TEST_F(SharedReadsOverALibrary, AnswersAsARequestAloneWould) {
  const std::unique_ptr<Server> shared =
      newServer(handle, now, counted(models));
  struct ask {
    std::string Target;
    // Models made by three requests: two for a shared answer (the first
    // answer is not kept, the second is), one each for a refusal made over
    // the read, none for one made before it.
    int Made;
  };
  const ask asks[] = {
      {"/api/v1/tasks", 2},
      {"/api/v1/tasks?scope=open", 2},
      {"/api/v1/tasks?scope=all", 2},
      {"/api/v1/tasks?scope=done", 2},
      {"/api/v1/tasks?scope=archived", 2},
      {"/api/v1/tasks?available=true", 2},
      {"/api/v1/tasks?available=false", 2},
      {"/api/v1/tasks?scope=open&tag=x", 2},
      {"/api/v1/tasks?context=home", 2},
      {"/api/v1/tasks?project=000000f3", 2},
      {"/api/v1/tasks?link=https://example.com/seed", 2},
      {"/api/v1/tasks?text=seed&body=true", 2},
      {"/api/v1/tasks?project=000000ff", 3},
      {"/api/v1/tasks?scope=bogus", 0},
      {"/api/v1/tasks?nonsense=1", 0},
      {"/api/v1/sections", 2},
      {"/api/v1/projects", 2},
      {"/api/v1/projects?closed=include&order=file", 2},
      {"/api/v1/projects?order=bogus", 0},
      {"/api/v1/projects/000000f3", 2},
      {"/api/v1/projects/000000ee", 3},
      {"/api/v1/tasks/00000012", 2},
      {"/api/v1/tasks/00000012?source=live", 2},
      {"/api/v1/tasks/000000ee", 3},
      {"/api/v1/views/agenda", 2},
      {"/api/v1/views/next?include_unavailable=true", 2},
      {"/api/v1/views/quadrants", 2},
      {"/api/v1/views/inbox", 2},
      {"/api/v1/views/outline", 2},
      {"/api/v1/views/outline?include_closed=true", 2},
      {"/api/v1/views/nowhere", 0},
  };
  for (const ask& a : asks) {
    const int made_before = models.load();
    const Response first = Get(*shared, a.Target);
    const Response second = Get(*shared, a.Target);
    // The third is the kept answer for the same question.
    const Response third = Get(*shared, a.Target);
    const Response own = Get(*alone, a.Target);
    expectSame(first, own, a.Target);
    expectSame(second, own, a.Target);
    expectSame(third, own, a.Target);
    EXPECT_EQ(models.load() - made_before, a.Made) << a.Target;
  }
}

TEST_F(SharedReadsOverALibrary, AChangedByteDayOrInstantGivesAnAnswerOfItsOwn) {
  const std::unique_ptr<Server> shared =
      newServer(handle, now, counted(models));
  const std::string target = "/api/v1/tasks?scope=open";
  const auto ask = [&](std::string_view what) {
    const Response got = Get(*shared, target);
    expectSame(got, Get(*alone, target), std::string(what));
    return got;
  };
  const Response noon = ask("noon");
  ASSERT_EQ(noon.Status, 200);
  // Asked a second time, the answer is kept.
  ask("noon again");
  EXPECT_EQ(models.load(), 2);

  struct step {
    const char* What;
    absl::Duration After;  // since noon
    bool Made;             // whether a new answer is made
    bool Changes;          // whether it differs from the one before
  };
  // Gates at 13:00 (the lead) and 14:00; the day ends at midnight, and the
  // task due on Thursday is urgent from the next day on.
  const step steps[] = {
      {"same minute", absl::Seconds(30), false, false},
      {"before the lead opens", absl::Minutes(59) + absl::Seconds(59), false,
       false},
      {"the lead opens", absl::Hours(1), true, true},
      {"between the gates", absl::Hours(1) + absl::Minutes(30), false, false},
      {"the last second before two", absl::Hours(2) - absl::Seconds(1), false,
       false},
      {"the schedule opens", absl::Hours(2), true, true},
      {"late that day", absl::Hours(11) + absl::Minutes(59), false, false},
      {"the next day", absl::Hours(12), true, true},
      {"the day after", absl::Hours(36), true, false},
  };
  std::string before = *noon.Body;
  for (const step& s : steps) {
    now = absl::ToUnixSeconds(kNoon + s.After);
    const int made_before = models.load();
    const Response got = ask(s.What);
    EXPECT_EQ(models.load() - made_before, s.Made ? 1 : 0) << s.What;
    EXPECT_EQ(*got.Body != before, s.Changes) << s.What;
    before = *got.Body;
  }

  // One byte of the file changed: a new read, a new answer.
  std::string text = library();
  text.replace(text.find("\"Call\""), 6, "\"Cell\"");
  lib.Write("tasks.jsonl", text);
  const int made_before = models.load();
  const Response changed = ask("changed byte");
  EXPECT_EQ(models.load() - made_before, 1);
  EXPECT_NE(changed.Body->find("\"Cell\""), std::string::npos);
}

TEST_F(SharedReadsOverALibrary, ConcurrentIdenticalRequestsMakeOneAnswer) {
  constexpr int kRequests = 8;
  // The first model is made only once every other request waits for it.
  const ModelMaker made = NewReadModel({});
  std::atomic<bool> all_waited{false};
  const std::unique_ptr<Server> shared =
      newServer(handle, now,
                [&](std::shared_ptr<const store::Snapshot> snapshot,
                    temporal::Context context) {
                  if (++models == 1) {
                    const std::shared_ptr<internal::answerShelf> shelf =
                        snapshot->Attached<internal::answerShelf>();
                    const auto until = std::chrono::steady_clock::now() +
                                       std::chrono::seconds(60);
                    while (shelf->Waiting() < kRequests - 1 &&
                           std::chrono::steady_clock::now() < until) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                    all_waited = shelf->Waiting() == kRequests - 1;
                  }
                  return made(std::move(snapshot), std::move(context));
                });

  const std::string target = "/api/v1/tasks?scope=open";
  std::vector<Response> answers(kRequests);
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] { answers[i] = Get(*shared, target); });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_TRUE(all_waited.load());
  EXPECT_EQ(models.load(), 1);
  const Response own = Get(*alone, target);
  for (const Response& r : answers) expectSame(r, own, target);
}

TEST(SharedReadsTest, WaitersOfAnAnswerThatCannotBeSharedMakeTheirOwn) {
  internal::answerShelf shelf;
  internal::answerKey key;
  key.Target = "/x";
  std::atomic<int> made{0};
  std::shared_ptr<const internal::answerShelf::made> second;
  std::thread first([&] {
    const auto got = shelf.Answer(key, kNoon, [&] {
      ++made;
      while (shelf.Waiting() < 1) std::this_thread::yield();
      return std::shared_ptr<const internal::answerShelf::made>();
    });
    EXPECT_EQ(got, nullptr);
  });
  std::thread waiter([&] {
    while (made.load() == 0) std::this_thread::yield();
    second = shelf.Answer(key, kNoon, [&] {
      ++made;
      return std::make_shared<internal::answerShelf::made>();
    });
  });
  first.join();
  waiter.join();
  // The waiter was told to answer alone rather than make one for others.
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(made.load(), 1);

  // Made for one span, asked outside it: made again, then kept.
  internal::answerKey other;
  other.Target = "/y";
  const auto until_two = [] {
    auto m = std::make_shared<internal::answerShelf::made>();
    m->Until = kNoon + absl::Hours(2);
    return std::shared_ptr<const internal::answerShelf::made>(m);
  };
  // Asked once, not kept; asked again, kept.
  const auto once = shelf.Answer(other, kNoon, until_two);
  const auto a = shelf.Answer(other, kNoon, until_two);
  EXPECT_NE(a, once);
  EXPECT_EQ(shelf.Answer(other, kNoon + absl::Hours(1), until_two), a);
  const auto b = shelf.Answer(other, kNoon + absl::Hours(2), until_two);
  EXPECT_NE(b, a);
}

TEST(SharedReadsTest, KeepsAFewAnswers) {
  internal::answerShelf shelf;
  const auto fresh = [] {
    return std::shared_ptr<const internal::answerShelf::made>(
        std::make_shared<internal::answerShelf::made>());
  };
  const auto key = [](size_t i) {
    internal::answerKey k;
    k.Target = "/" + std::to_string(i);
    return k;
  };
  // Each asked twice, so that the second is kept.
  std::vector<std::shared_ptr<const internal::answerShelf::made>> kept;
  const size_t asked = internal::answerShelf::kKept + 2;
  for (size_t i = 0; i < asked; ++i) {
    const auto first = shelf.Answer(key(i), kNoon, fresh);
    kept.push_back(shelf.Answer(key(i), kNoon, fresh));
    EXPECT_NE(kept.back(), first) << i;
  }
  // The oldest went; the latest are still the ones kept. Newest first, so
  // that making a dropped one again drops none asked yet.
  for (size_t i = asked; i-- > 0;) {
    const bool still = i >= asked - internal::answerShelf::kKept;
    EXPECT_EQ(shelf.Answer(key(i), kNoon, fresh) == kept[i], still) << i;
  }
  // An answer larger than the bound is handed out but never kept.
  internal::answerKey big;
  big.Target = "/big";
  const auto large = [] {
    auto m = std::make_shared<internal::answerShelf::made>();
    m->Bytes = internal::answerShelf::kKeptBytes + 1;
    return std::shared_ptr<const internal::answerShelf::made>(m);
  };
  const auto first = shelf.Answer(big, kNoon, large);
  const auto second = shelf.Answer(big, kNoon, large);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(shelf.Answer(big, kNoon, large), second);
}

}  // namespace
}  // namespace zorvil::api

// Requests with damaged texts reach the task commands as the API hands them
// over: every command answers an outcome, never reads out of bounds, and
// what reaches the store keeps the shape the command promises.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "application/command_test_util.h"
#include "application/create.h"
#include "application/delegation.h"
#include "application/followups.h"
#include "application/tasks.h"
#include "atomic/test_util.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using testing::AppOver;
using testing::FactoryOf;
using testing::FullFake;
using testing::Script;

// Pieces a damaged request is made of: edges of the formats the commands
// read, broken UTF-8 and control bytes.
constexpr std::string_view kPieces[] = {"",
                                        " ",
                                        "\t",
                                        "\n",
                                        "\r",
                                        "\xff",
                                        "\xc3",
                                        "\xe2\x80",
                                        "\xe2\x86\x92",
                                        "@",
                                        "@office",
                                        "https://",
                                        "https://example.com/a",
                                        "gh:",
                                        "gh:1",
                                        "http://[",
                                        "2024-02-30",
                                        "2024-02-29",
                                        "9999-12-31",
                                        "0000-01-01",
                                        "24:00",
                                        "09:30",
                                        "Europe/Paris",
                                        "Nowhere/Zone",
                                        "none",
                                        "NONE",
                                        "off",
                                        "pool",
                                        "proposed",
                                        "PROPOSED",
                                        "human",
                                        "agent",
                                        "open",
                                        std::string_view("\0", 1),
                                        "\"",
                                        "\\",
                                        "{",
                                        "}",
                                        "-",
                                        "a",
                                        "Z",
                                        "\xf0\x9f\x98\x80",
                                        "1",
                                        "0000000a"};

// Joins zero to five pieces with nothing between them, so they can form texts the table does not
// hold: "@" and "a" give "@a", "gh:" and "1" give "gh:1". The result may be empty. The generator
// is taken by reference, so each call moves it on.
std::string damaged(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 5);
  // Both bounds of the distribution are inclusive, hence the size less one.
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  for (int n = count(rng); n > 0; --n) {
    out += kPieces[pick(rng)];
  }
  return out;
}

// Runs 3000 rounds of random requests through four commands. Only creation and delegation have
// their answers checked; for the other two it is enough that the call returns.
TEST(DamagedRequests, EveryCommandAnswersAndKeepsItsPromises) {
  // A fixed seed repeats the same texts from run to run. The standard leaves the algorithm of the
  // distributions open, so another standard library may draw other texts from the same seed.
  std::mt19937 rng(28);
  auto s = std::make_shared<Script>();
  // Reads see a small library, so that follow-ups find their task.
  atomic::testing::TempDir dir;
  atomic::testing::WriteFile(dir / "tasks.jsonl", R"({"type":"meta","version":2}
{"type":"section","id":"00000001","title":"Inbox"}
{"type":"task","id":"0000000a","parent":"00000001","state":"WAITING","title":"T","body":"b","delegation":{"kind":"human","assignee":"a@b.c"}}
)");
  // A real store reads the files once and the fakes hand out that snapshot from then on. Their
  // writes only reach the script, so the library is the same in each round.
  s->Snapshot = *store::Store(dir / "tasks.jsonl", dir / "archive.jsonl",
                              store::Options{})
                     .ReadSnapshot(false);
  std::unique_ptr<Application> app =
      AppOver(FactoryOf<FullFake>(s), "@office", nullptr,
              {{"gh", "https://git.example.com/%s"}});
  for (int round = 0; round < 3000; ++round) {
    // Cleared so that the size check below counts this round's write alone. The call log is not
    // cleared and grows over the whole run.
    s->Created.clear();
    CreateCommand c;
    c.Title = damaged(rng);
    c.State = damaged(rng);
    // The host context is among the request's own tags in each round, which gives the duplicate
    // check below something to find.
    c.Tags = {damaged(rng), damaged(rng), "@office"};
    c.Body = damaged(rng);
    // About half the rounds have a note. Together with a non-empty body it makes CreateTask refuse
    // the request.
    if (rng() % 2) c.Notes = {damaged(rng)};
    c.Scheduled = damaged(rng);
    c.Deadline = damaged(rng);
    c.Links = {{damaged(rng), damaged(rng)}};
    // About one round in three sends a time object, which takes the place of the scheduled text.
    // Its day is valid, so what varies is the time, the zone and a fold from 0 to 2.
    if (rng() % 3 == 0) {
      temporal::Value v;
      v.Date = temporal::Date{2024, 3, 31};
      v.LocalTime = damaged(rng);
      v.Timezone = damaged(rng);
      v.Fold = static_cast<int>(rng() % 3);
      c.ScheduledTime = v;
    }
    const Outcome made = CreateTask(*app, nullptr, c);
    // The script's answer stays ok throughout, so any other status was decided before the store
    // was asked. That is why the other branch demands that nothing was created and that a reason
    // is given.
    if (made.Status == store::MutationStatus::kOK) {
      ASSERT_EQ(s->Created.size(), 1u);
      const store::CreateCommand& sent = s->Created[0];
      // Asked of the request as sent: preparing leaves the state as it is, so CreateTask came to
      // the same choice.
      if (c.appliesHostContext()) {
        ASSERT_FALSE(sent.Tags.empty());
        EXPECT_EQ(sent.Tags[0], "@office");
        EXPECT_EQ(std::count(sent.Tags.begin(), sent.Tags.end(), "@office"), 1);
      }
      // The request has one link whatever its address looks like, so a damaged address may not
      // make it vanish.
      EXPECT_FALSE(sent.Links.empty());
    } else {
      EXPECT_TRUE(s->Created.empty());
      EXPECT_FALSE(made.Errors.empty());
    }

    DelegationCommand d;
    // About one round in four names the task in the snapshot on purpose, since random pieces
    // rarely spell its id alone.
    d.TaskID = rng() % 4 ? damaged(rng) : "0000000a";
    const char* actions[] = {"release", "delegate", "work_ref"};
    // Six rounds in seven use a known action, so that most requests get past the choice of action.
    // The seventh tries a damaged one.
    d.Action = rng() % 7 ? actions[rng() % 3] : damaged(rng);
    d.Kind = damaged(rng);
    d.Agent = damaged(rng);
    d.SetAgent = rng() % 2;
    d.Note = damaged(rng);
    d.WorkRef = damaged(rng);
    const Outcome delegated = internal::runDelegation(*app, nullptr, d);
    // Refusals have to name their task too, so this holds for any status. It is an assertion
    // because the next line follows the pointer.
    ASSERT_NE(delegated.Delegation, nullptr);
    EXPECT_EQ(delegated.Delegation->TaskID, d.TaskID);

    // The braces draw their texts from left to right. In the call of ChangeFollowups below, the
    // order in which the arguments are drawn is left to the compiler.
    ProposalDecision p{damaged(rng), damaged(rng), damaged(rng), {}, {}};
    (void)DecideProposal(*app, nullptr, p);
    (void)ChangeFollowups(*app, damaged(rng), damaged(rng), damaged(rng),
                          damaged(rng));
  }
}

}  // namespace
}  // namespace zorvil::application

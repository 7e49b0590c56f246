// Delegation writes and proposal decisions on damaged delegation objects and
// odd request texts: whatever they answer, a write that is not "ok" leaves
// the file as it was, and one that is leaves a library that validates.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "store/delegation.h"
#include "store/proposal.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::kMeta;
using testing::Library;

// The eight keys the writer knows plus "x", an unknown key that the engine has to carry along
// rather than interpret.
const std::vector<std::string> kKeys = {"kind",     "mode",  "status",
                                        "assignee", "at",    "work_ref",
                                        "note",     "agent", "x"};
// Raw JSON texts, quotes included, since they are pasted behind a key without encoding. Fitting
// texts are mixed with null, a number, a boolean and containers, so a key often gets a value of
// the wrong type or meaning.
const std::vector<std::string> kValues = {R"("agent")",
                                          R"("human")",
                                          R"("ready")",
                                          R"("claimed")",
                                          R"("delegated")",
                                          R"("open")",
                                          R"("research")",
                                          R"("bot/1")",
                                          R"("a@b.co")",
                                          R"("2025-01-01T00:00:00Z")",
                                          "null",
                                          "5",
                                          R"("")",
                                          R"("scout")",
                                          R"("\u0000")",
                                          "{}",
                                          "[1]",
                                          "true",
                                          R"("Scout/run-1")"};
// Request texts per field: mostly plausible, some broken.
const std::vector<std::string> kKinds = {"agent", "human", "agent", "Agent",
                                         ""};
// " refine " is a known mode once trimmed, "dance" is well-formed but unknown, and the last entry
// is a single byte that is not valid UTF-8.
const std::vector<std::string> kModes = {"",         "open",  "research",
                                         " refine ", "dance", "\xff"};
// "pool" is a reserved word that delegate refuses as an agent name; "Scout" differs from "scout"
// only in case.
const std::vector<std::string> kAgents = {"",     "scout", "scout",
                                          "pool", "Scout", "a b"};
// The empty text is listed twice, so two draws in five spare an agent delegation the assignee it
// would be refused for.
const std::vector<std::string> kAssignees = {"", "", "local@domain.tld", "x y",
                                             "\x01@a.b"};
const std::vector<std::string> kWorkers = {
    "bot/1", "Scout/run-7", "", " bot/1 ", "a b", std::string(201, 'w')};
const std::vector<std::string> kNotes = {"", "call", "x\x01",
                                         std::string(2100, 'n'), "\xff"};
const std::vector<std::string> kRefs = {"", "PR-1", "a\nb",
                                        std::string(600, 'r')};
// Stored objects that validate, as the verbs leave them.
const std::vector<std::string> kValid = {
    R"({"kind":"agent","mode":"research","status":"ready","at":"2025-01-01T00:00:00Z"})",
    R"({"kind":"agent","mode":"open","status":"ready","at":"2025-01-01T00:00:00Z","agent":"scout"})",
    R"({"kind":"agent","mode":"refine","status":"claimed","assignee":"bot/1","at":"2025-01-01T00:00:00Z","work_ref":"PR-9"})",
    R"({"kind":"human","status":"delegated","assignee":"local@domain.tld","at":"2025-01-01T00:00:00Z","note":"n"})",
    R"({ "note":"n", "kind":"agent", "x":5, "status":"ready", "mode":"research", "at":"2025-01-01T00:00:00Z"})"};
const std::vector<std::string> kStates = {
    "TODO", "TODO", "TODO", "DONE", "PROPOSED", "PROPOSED", "WAITING"};
// The six verbs WriteDelegation accepts, and "bogus", which it refuses as unknown.
const std::vector<std::string> kVerbs = {
    "delegate", "claim",           "release", "undelegate",
    "work_ref", "delegation_note", "bogus"};

// Draws one entry evenly. `from` must not be empty, because size() - 1 would wrap around; the
// result refers into the list, so the list has to outlive it.
template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// Builds JSON that is well-formed but whose members are drawn without regard to each other: a key
// may repeat, required keys may be absent, and zero members give "{}".
std::string damagedObject(std::mt19937& rng) {
  std::string out = "{";
  const int members = std::uniform_int_distribution<int>(0, 6)(rng);
  for (int i = 0; i < members; ++i) {
    if (i > 0) out += ",";
    out += "\"" + pick(rng, kKeys) + "\":" + pick(rng, kValues);
  }
  out += "}";
  // One result in ten is an array around the object. Its first character is '[', so
  // delegationMembers reads it as no delegation at all.
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
    return "[" + out + "]";
  return out;
}

TEST(DelegationDamageTest, WritesLeaveTheFileWholeOrValid) {
  // The fixed seed makes a failing round repeat in the same build. Adding, removing or reordering
  // a draw changes the rounds after it.
  std::mt19937 rng(20250301);
  Library lib;
  lib.options().Now = [] { return absl::FromUnixSeconds(1740823200); };
  // Each round overwrites the live file, so the task one round leaves is not the input of the
  // next.
  for (int round = 0; round < 400; ++round) {
    // The object stays open here; its closing brace is added on writing, so that the delegation
    // and archived members can still be appended.
    std::string task = R"({"type":"task","id":"0000000a","state":")" +
                       pick(rng, kStates) + R"(","title":"T")";
    // One round in four has no delegation, one a damaged one, and the remaining two, through
    // default, a valid one.
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
      case 0:
        break;
      case 1:
        task += ",\"delegation\":" + damagedObject(rng);
        break;
      default:
        task += ",\"delegation\":" + pick(rng, kValid);
    }
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
      task += R"(,"archived":"2025-01-01")";
    }
    lib.WriteLive(std::string(kMeta) + task + "}\n");
    // Read back from the file, so the later comparison is with the stored bytes, not with the text
    // composed above.
    const std::string before = *lib.Live();

    MutationResult result;
    // One round in four approves a proposal and delegates it in one call; the others go through
    // WriteDelegation.
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
      ProposalDelegation delegation{pick(rng, kKinds),  pick(rng, kModes),
                                    pick(rng, kAgents), pick(rng, kAssignees),
                                    pick(rng, kNotes),  round % 2 == 0};
      result = ApproveAndDelegateProposal(lib.store(), "0000000a", "",
                                          delegation, "2025-03-01");
    } else {
      DelegationRequest request;
      request.ID = "0000000a";
      request.Verb = pick(rng, kVerbs);
      request.Kind = pick(rng, kKinds);
      request.Mode = pick(rng, kModes);
      request.Assignee = pick(rng, kAssignees);
      request.Agent = pick(rng, kAgents);
      request.Note = pick(rng, kNotes);
      request.Worker = pick(rng, kWorkers);
      request.WorkRef = pick(rng, kRefs);
      // The flags follow the round number, not the generator. As 2, 3 and 5 share no factor, any
      // 30 rounds in a row meet all eight combinations; all three are set at rounds 0, 30, 60 and
      // so on.
      request.SetAgent = round % 2 == 0;
      request.SetNote = round % 3 == 0;
      request.Force = round % 5 == 0;
      result = WriteDelegation(lib.store(), request);
    }
    if (result.Status == MutationStatus::kOK) {
      // The status tells whether the library could be read, and OK() whether what was read
      // validates, so both are checked.
      absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
      ASSERT_TRUE(read.ok()) << read.status();
      EXPECT_TRUE(read->OK()) << before << " -> " << *lib.Live();
    } else {
      // This branch covers "no_change" as well as refusals, so a write that changes nothing may
      // not even reformat the object.
      EXPECT_EQ(*lib.Live(), before) << StatusText(result.Status);
    }
  }
}

}  // namespace
}  // namespace zorvil::store

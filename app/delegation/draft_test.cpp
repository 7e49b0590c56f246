/*
 * Tests the delegation draft's stored form and the texts shown about a delegation. The draft tests
 * go from plain JSON, through saving to an in-memory store, to thousands of randomly damaged byte
 * strings, which must read either as none or as a draft that survives another round trip. The text
 * tests compare whole sentences, so a change of a single word or quote mark in the wording has to
 * be made here too. Each test builds its own data; the one value they share, a fully filled draft,
 * is constant.
 */
#include "delegation/draft.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orvanta::delegation {
namespace {

using Json = nlohmann::json;
using Draft = core::SheetDraft<DelegateDraft>;

// Sets nothing but the titles. That is enough here, since the subject reads only titles and the
// number of items, and the effect only their number.
std::vector<engine::Item> proposalsTitled(std::vector<std::string> titles) {
  std::vector<engine::Item> items(titles.size());
  for (std::size_t i = 0; i < titles.size(); ++i) items[i].title = titles[i];
  return items;
}

// Every field differs from its default, so a key lost in writing or reading makes a comparison
// fail.
const DelegateDraft kFull{"agent:claude", "typed", "research",
                          "Brief",        "PR 12", true};

TEST(DelegateDraft, JsonForm) {
  // The ordered JSON is converted to the plain kind before comparing, which makes the order of the
  // keys irrelevant.
  EXPECT_EQ(Json(kFull.toJson()),
            Json::parse(R"({"to":"agent:claude","other":"typed",
              "mode":"research","note":"Brief","reference":"PR 12",
              "keepState":true})"));
  // All six keys even for an empty draft.
  EXPECT_EQ(DelegateDraft{}.toJson().size(), 6u);
  EXPECT_EQ(DelegateDraft::fromJson(Json(kFull.toJson())), kFull);

  // Covers both stored forms. The second entry mixes them, and "to" wins over "person" and
  // "agent"; later "other" without "to" is ignored in favour of "person". A null member reads like
  // a missing one.
  const struct {
    const char* json;
    DelegateDraft draft;
  } stored[] = {
      {"{}", {}},
      {R"({"to":"pool","other":"x","person":"p@q.de","agent":false})",
       {"pool", "x", "", "", "", false}},
      {R"({"to":"","mode":null,"keepState":null})", {}},
      // The earlier form.
      {R"({"person":"a@b.co","agent":false})",
       {"", "a@b.co", "", "", "", false}},
      {R"({"agent":true,"person":"a@b.co","note":"n"})",
       {"pool", "", "", "n", "", false}},
      {R"({"other":"ignored without to","person":"p"})",
       {"", "p", "", "", "", false}},
  };
  for (const auto& c : stored) {
    EXPECT_EQ(DelegateDraft::fromJson(Json::parse(c.json)), c.draft) << c.json;
  }
  // A value of the wrong kind is an error and not a default, even where the meaning could be read
  // from it, as in "true" given as a string. The last two are valid JSON but not objects.
  for (const char* bad : {R"({"to":1})", R"({"keepState":"yes"})",
                          R"({"agent":"true"})", R"([])", R"("draft")"}) {
    EXPECT_THROW((void)DelegateDraft::fromJson(Json::parse(bad)),
                 core::DecodingError)
        << bad;
  }
}

TEST(DelegateDraft, SavedOnlyWhenItDiffersFromItsBase) {
  core::MemoryDefaults store;
  const QString key =
      QStringLiteral("0123abcd0123abcd0123abcd.delegate.0a1b2c3d");
  const DelegateDraft base{"pool", "", "draft", "", "", false};

  saveDelegateDraft(key, store, Draft{kFull, base, "v1"});
  const std::optional<QByteArray> bytes = store.bytesValue(key);
  ASSERT_TRUE(bytes);
  // Compared as parsed JSON, so that spacing and key order in the stored bytes do not matter.
  EXPECT_EQ(Json::parse(bytes->toStdString()),
            Json::parse(R"({"value":)" + kFull.toJson().dump() + R"(,"base":)" +
                        base.toJson().dump() + R"(,"revision":"v1"})"));
  EXPECT_EQ(core::readSheetDraft<DelegateDraft>(*bytes),
            (Draft{kFull, base, "v1"}));

  // Back to the base, whatever the revision: the stored draft goes.
  saveDelegateDraft(key, store, Draft{base, base, "v2"});
  EXPECT_EQ(store.value(key), std::nullopt);
  // The key is already gone at this point: saving an unchanged draft again, now without a
  // revision, must leave the store as it is.
  saveDelegateDraft(key, store, Draft{base, base, std::nullopt});
  EXPECT_EQ(store.value(key), std::nullopt);
}

TEST(DelegationTexts, Subjects) {
  engine::Item task;
  task.title = "  Write report  ";
  const auto five =
      proposalsTitled({"Write report", "Call bank", "Three", "Four", "Five"});
  // A task's title is passed through untouched, with its outer spaces and without quotes. The next
  // check shows that a task takes precedence when proposals are given as well.
  EXPECT_EQ(delegationSubject(&task, nullptr), "  Write report  ");
  EXPECT_EQ(delegationSubject(&task, &five), "  Write report  ");
  EXPECT_EQ(delegationSubject(nullptr, &five),
            "5 proposals: “Write report”, “Call bank” and 3 more");
  const auto two = proposalsTitled({"A", "B"});
  EXPECT_EQ(delegationSubject(nullptr, &two), "2 proposals: “A” and “B”");
  const auto three = proposalsTitled({"A", "B", "C"});
  EXPECT_EQ(delegationSubject(nullptr, &three),
            "3 proposals: “A”, “B” and 1 more");
  const auto one = proposalsTitled({"Only"});
  EXPECT_EQ(delegationSubject(nullptr, &one), "“Only”");
  EXPECT_EQ(delegationSubject(nullptr, nullptr), "");

  // 40 characters are shown whole, 41 are cut to 38 and "…"; characters as
  // the user sees them, and the cut text loses its spaces and tabs.
  const std::string forty(40, 'x');
  // Each "e" with U+0301 is one displayed character but two code points and three bytes. The 41 of
  // them take 123 bytes, and the expected text keeps 38 × 3 = 114; counting bytes or code points
  // would cut elsewhere.
  const std::string accented = [] {
    std::string s;
    for (int i = 0; i < 41; ++i) s += "e\u0301";
    return s;
  }();
  // In the last two titles the space and tab fall inside the 38 characters kept, once at the end
  // and once at the start. They use up two of the 38 before they are trimmed, which leaves 36
  // letters.
  const struct {
    std::string title;
    std::string shown;
  } titles[] = {
      {forty, "“" + forty + "”"},
      {forty + "y", "“" + std::string(38, 'x') + "…”"},
      {accented, "“" + accented.substr(0, 38 * 3) + "…”"},
      {std::string(36, 'x') + " \t" + "tail-end",
       "“" + std::string(36, 'x') + "…”"},
      {" \t" + std::string(40, 'y'), "“" + std::string(36, 'y') + "…”"},
  };
  for (const auto& t : titles) {
    const auto single = proposalsTitled({t.title});
    EXPECT_EQ(delegationSubject(nullptr, &single), t.shown) << t.title;
  }
}

TEST(DelegationTexts, Effects) {
  const DelegateTo claude = AgentTarget{"claude"};
  const DelegateTo pool = PoolTarget{};
  const DelegateTo ann = PersonTarget{"ann@x.de"};
  const auto one = proposalsTitled({"a"});
  const auto two = proposalsTitled({"a", "b"});
  const auto three = proposalsTitled({"a", "b", "c"});
  // The agent is listed with keepState off and on and the same text both times, while for a person
  // the flag switches between Waiting and To Do. The counts one, two and three each have a wording
  // of their own.
  const struct {
    std::optional<DelegateTo> target;
    const std::vector<engine::Item>* proposals;
    bool keepState;
    const char* effect;
  } cases[] = {
      {std::nullopt, nullptr, false, "Choose who takes it."},
      {std::nullopt, &one, true, "Choose who takes it."},
      {ann, nullptr, false, "This records who has the task. No email is sent."},
      {ann, nullptr, true, "This records who has the task. No email is sent."},
      {pool, nullptr, true,
       "An available task may be claimed by a connected agent."},
      {claude, nullptr, false,
       "Reserved for Claude: only Claude can claim it."},
      {claude, &one, false,
       "This task leaves For Review and waits in Claude’s queue until Claude "
       "claims it. Saved as one undo step."},
      {claude, &one, true,
       "This task leaves For Review and waits in Claude’s queue until Claude "
       "claims it. Saved as one undo step."},
      {pool, &three, false,
       "These 3 tasks leave For Review and wait in the agent queue until an "
       "agent claims them. Saved as one undo step."},
      {pool, &two, false,
       "Both tasks leave For Review and wait in the agent queue until an "
       "agent claims them. Saved as one undo step."},
      {ann, &one, false,
       "This task leaves For Review and waits in Waiting for ann@x.de. No "
       "email is sent. Saved as one undo step."},
      {ann, &one, true,
       "This task leaves For Review and goes to To Do, delegated to "
       "ann@x.de. No email is sent. Saved as one undo step."},
      {ann, &two, false,
       "Both tasks leave For Review and wait in Waiting for ann@x.de. No "
       "email is sent. Saved as one undo step."},
      {ann, &three, true,
       "These 3 tasks leave For Review and go to To Do, delegated to "
       "ann@x.de. No email is sent. Saved as one undo step."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delegationEffect(c.target, c.proposals, c.keepState), c.effect);
  }
  EXPECT_EQ(queuePhrase(AgentTarget{"research-bot"}),
            "Research-bot’s queue until Research-bot claims");
  EXPECT_EQ(queuePhrase(ann), "");
}

// Stored drafts are outside input: damaged bytes read as a draft or as none.
TEST(DelegateDraft, DamagedStoredBytes) {
  const std::string good =
      core::writeJson(Draft{kFull, DelegateDraft{}, "v1"}.toJson());
  // JSON punctuation, digits, the letters of its literals and the two bytes of "é". Bytes are
  // drawn one at a time, so half of that pair can land alone and make the UTF-8 invalid.
  const std::string alphabet =
      "{}[]\":,0123456789.eE+-truefalsenull\\u\xC3\xA9 ";
  // The fixed seed makes each run try the same 3000 inputs, so a failure can be repeated.
  std::mt19937 random(89);
  int read = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    const int edits = 1 + int(random() % 6);
    // Erasing can empty the string, and the loop has to stop then, since a remainder by a size of
    // zero is undefined.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          // May ask for more bytes than are left; erase stops at the end of the string.
          bytes.erase(at, 1 + random() % 8);
          break;
        case 2:
          bytes.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        default:
          bytes[at] = char(random() % 256);
      }
    }
    const auto draft =
        core::readSheetDraft<DelegateDraft>(QByteArray::fromStdString(bytes));
    // Unreadable bytes pass without a further check: what is asked of them is that the read
    // returns none and does not throw.
    if (draft) {
      ++read;
      // What was read writes back and reads again as the same draft.
      EXPECT_EQ(core::readSheetDraft<DelegateDraft>(QByteArray::fromStdString(
                    core::writeJson(draft->toJson()))),
                draft);
    }
  }
  // Some damage leaves a readable draft (a changed letter in a text).
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace orvanta::delegation

#include "record/proposer.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::record {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// value() does not return normally on a decode error, so D takes well-formed JSON only; broken
// text is tried through ProposerFromRaw instead.
json::Decoded D(std::string_view json) { return json::Decode(json).value(); }

TEST(ProposedByErrors, FixtureTable) {
  const std::string kKind = "proposed_by.kind must be agent or human";
  const std::string kEmpty = "proposed_by.name must be a non-empty string";
  // The names of 200 and 201 letters sit on either side of the length limit, and "Agent" shows
  // that the kind is matched by case.
  struct Case {
    std::string JSON;
    std::vector<std::string> Want;
  } cases[] = {
      {R"({"name":"claude"})", {}},
      {R"({"name":"x","kind":"human","via":"api"})", {}},
      {R"({"name":" claude"})",
       {"proposed_by.name must not start or end with whitespace"}},
      {"{\"name\":\"claude\xC2\xA0\"}",
       {"proposed_by.name must not start or end with whitespace"}},
      {R"({"name":"   "})", {kEmpty}},
      {R"({"name":7})", {kEmpty}},
      {R"({"kind":"agent"})", {kEmpty}},
      {R"({"name":"a\nb"})",
       {"proposed_by.name must be a single line without control characters"}},
      {R"({"name":"a\u2028b"})",
       {"proposed_by.name must be a single line without control characters"}},
      {R"({"name":"x","kind":"bot"})", {kKind}},
      {R"({"name":"x","kind":null})", {kKind}},
      {R"({"name":"","kind":"Agent"})", {kEmpty, kKind}},
      {"null", {"proposed_by must be an object"}},
      {"[]", {"proposed_by must be an object"}},
      {"{\"name\":\"" + std::string(200, 'n') + "\"}", {}},
      {"{\"name\":\"" + std::string(201, 'n') + "\"}",
       {"proposed_by.name must be at most 200 characters (got 201)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProposedByErrors(D(c.JSON)), c.Want) << c.JSON;
  }
}

TEST(ProposerErrors, EmptyKindIsLeftOut) {
  EXPECT_THAT(ProposerErrors("claude", ""), IsEmpty());
  EXPECT_THAT(ProposerErrors("claude", "agent"), IsEmpty());
  EXPECT_THAT(ProposerErrors("claude", "bot"),
              ElementsAre("proposed_by.kind must be agent or human"));
  EXPECT_THAT(ProposerErrors("", ""),
              ElementsAre("proposed_by.name must be a non-empty string"));
  // A JSON null is not a string, so it gets the same message as an empty name.
  EXPECT_EQ(ProposerNameErrors(D("null")),
            "proposed_by.name must be a non-empty string");
}

TEST(ProposedByUnknownKeys, SortedOthers) {
  EXPECT_THAT(ProposedByUnknownKeys(D(R"({"name":"x","via":"api","by":"y"})")),
              ElementsAre("by", "via"));
  EXPECT_THAT(ProposedByUnknownKeys(D(R"({"name":"x","kind":"agent"})")),
              IsEmpty());
  // A value that is not an object has no keys to report, so the result is empty rather than an
  // error.
  EXPECT_THAT(ProposedByUnknownKeys(D(R"("x")")), IsEmpty());
}

TEST(ProposerRaw, StoredText) {
  EXPECT_EQ(ProposerRaw("x", ""), R"({"name":"x"})");
  EXPECT_EQ(ProposerRaw("x", "agent"), R"({"name":"x","kind":"agent"})");
  // ProposerRaw escapes but does not validate: the trailing tab breaks the name rule and is still
  // written.
  EXPECT_EQ(ProposerRaw("say \"hi\"\t", "human"),
            R"({"name":"say \"hi\"\t","kind":"human"})");
}

TEST(ProposerFromRaw, ReadsValidValuesOnly) {
  const std::optional<Proposer> p = ProposerFromRaw(R"({"name":"claude"})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Name, "claude");
  EXPECT_EQ(p->Kind, "");
  EXPECT_EQ(ProposerJSON(p), R"({"name":"claude","kind":null})");
  EXPECT_EQ(p->Label(), "claude");

  // Outer spaces, another key order and the unknown key x are all accepted. x does not reach the
  // output, because Proposer holds only a name and a kind.
  const std::optional<Proposer> h =
      ProposerFromRaw(R"( {"kind":"human","name":"Ann","x":1} )");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Kind, "human");
  EXPECT_EQ(ProposerJSON(h), R"({"name":"Ann","kind":"human"})");
  EXPECT_EQ(h->Label(), "Ann (human)");

  // " null " and "" stop at the check on the trimmed text, "{" fails in the decoder, and the
  // others decode but are refused by ProposedByErrors.
  for (const char* raw : {" null ", "", R"({"name":""})", "{", R"("claude")",
                          R"({"name":"x","kind":"bot"})"}) {
    EXPECT_FALSE(ProposerFromRaw(raw).has_value()) << raw;
  }
  EXPECT_EQ(ProposerJSON(std::nullopt), "null");
}

}  // namespace
}  // namespace zorvil::record

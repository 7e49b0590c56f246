#include <string>
#include <string_view>
#include <vector>

#include "checklist/checklist.h"
#include "gtest/gtest.h"
#include "links/links.h"
#include "store/handlers.h"
#include "store/handlers_test_util.h"
#include "store/patch.h"

namespace zorvil::store::internal {
namespace {

using testing::Line;
using testing::RecordsOf;
using Strings = std::vector<std::string>;

Records Task(std::string_view extra) {
  return RecordsOf(R"({"type":"task","id":"aaaaaaa1","title":"T")" +
                   std::string(extra) + "}");
}

PatchValue List(Strings list) {
  PatchValue v;
  v.kind = PatchValue::Kind::kList;
  v.list = std::move(list);
  return v;
}

PatchValue Links(std::vector<links::FormalLink> links) {
  PatchValue v;
  v.kind = PatchValue::Kind::kLinks;
  v.links = std::move(links);
  return v;
}

TEST(PatchTitle, TrimsAndRefusesBlank) {
  Records r = Task("");
  EXPECT_EQ(patchTitle(r, 0, PatchValue::OfText(" \t\v")).errors,
            Strings{"title cannot be blank"});
  EXPECT_EQ(patchTitle(r, 0, PatchValue::None()).errors,
            Strings{"title must be text"});
  ASSERT_EQ(patchTitle(r, 0, PatchValue::OfText("\n New  title\r\n")).status,
            "ok");
  EXPECT_EQ(r[0].String("title"), "New  title");
}

TEST(PatchBody, StoresRemovesAndAppends) {
  Records r = Task("");
  EXPECT_EQ(patchBodyAppend(r, 0, PatchValue::OfText("")).errors,
            Strings{"note cannot be empty"});
  EXPECT_EQ(patchBodyAppend(r, 0, PatchValue::None()).errors,
            Strings{"note must be text"});
  ASSERT_EQ(patchBodyAppend(r, 0, PatchValue::OfText("one")).status, "ok");
  ASSERT_EQ(patchBodyAppend(r, 0, PatchValue::OfText("two")).status, "ok");
  EXPECT_EQ(r[0].String("body"), "one\ntwo");
  ASSERT_EQ(patchBody(r, 0, PatchValue::OfText(" ")).status, "ok");
  EXPECT_EQ(r[0].String("body"), " ");
  ASSERT_EQ(patchBody(r, 0, PatchValue::OfText("")).status, "ok");
  EXPECT_FALSE(r[0].Has("body"));
  EXPECT_EQ(patchBody(r, 0, List({})).errors, Strings{"body must be text"});
}

TEST(MergeOwnedSlice, ReplacesOwnedEntriesInPlace) {
  struct Case {
    Strings current, wanted, want;
  } cases[] = {
      {{"work", "@home", "defer"},
       {"work", "urgent"},
       {"work", "urgent", "@home", "defer"}},
      {{"@home", "work", "defer", "home"},
       {"errand"},
       {"@home", "errand", "defer"}},
      {{"@home", "defer"}, {"errand"}, {"@home", "defer", "errand"}},
      {{"work", "@home"}, {}, {"@home"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mergeOwnedSlice(c.current, c.wanted, ownsPlainTag), c.want);
  }
  EXPECT_EQ(mergeOwnedSlice({"@a", "x", "@b"}, {"@c", "@d", "@e"}, ownsContext),
            (Strings{"@c", "x", "@d", "@e"}));
}

TEST(PatchTagSlice, ValidatesThenMerges) {
  struct Refusal {
    const char* field;
    Strings list;
    std::string message;
  } refusals[] = {
      {"contexts", {"@"}, "invalid contexts tag"},
      {"tags", {"@home"}, "invalid tags tag"},
      {"tags", {"defer"}, "invalid tags tag"},
      {"tags", {""}, "invalid tags tag"},
      {"tags", {"a", "a", "@b"}, "invalid tags tag"},
      {"contexts", {"@a", "@a"}, "duplicate contexts tag"},
  };
  for (const Refusal& c : refusals) {
    Records r = Task("");
    EXPECT_EQ(patchTagSlice(r, 0, c.field, List(c.list)).errors,
              Strings{c.message});
  }
  Records r = Task("");
  EXPECT_EQ(patchTagSlice(r, 0, "tags", PatchValue::OfText("a")).errors,
            Strings{"tags must be a list of tags"});

  // The same plain tags in the same order leave the array as it was, number
  // included; another order rewrites it and drops what is not a string.
  r = Task(R"(,"tags":["b",7,"@home","a"])");
  ASSERT_EQ(patchTagSlice(r, 0, "tags", List({"b", "a"})).status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["b",7,"@home","a"])");
  ASSERT_EQ(patchTagSlice(r, 0, "tags", List({"a", "b"})).status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["a","@home","b"])");
  ASSERT_EQ(patchTagSlice(r, 0, "contexts", List({})).status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["a","b"])");
}

TEST(PatchTagDelta, AddsAndRemovesAnyKind) {
  Records r = Task(R"(,"tags":["x","@home","x"])");
  PatchValue delta;
  delta.kind = PatchValue::Kind::kDelta;
  delta.add = {"defer", "x", "y", "y"};
  delta.remove = {"@home"};
  ASSERT_EQ(patchTagDelta(r, 0, delta).status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["x","x","defer","y"])");
  delta.add = {};
  delta.remove = {"x", "y", "defer"};
  ASSERT_EQ(patchTagDelta(r, 0, delta).status, "ok");
  EXPECT_FALSE(r[0].Has("tags"));
  EXPECT_EQ(patchTagDelta(r, 0, List({})).errors,
            Strings{"tag changes must contain add and remove lists"});
}

TEST(PatchLinks, ValidatesEncodesAndClears) {
  Records r = Task("");
  ASSERT_EQ(patchLinks(r, 0,
                       Links({{"https://a.example/x", "Docs"},
                              {"https://A.example/x", ""}}))
                .status,
            "ok");
  EXPECT_EQ(
      r[0].Get("links").value_or(""),
      R"([{"url":"https://a.example/x","label":"Docs"},{"url":"https://A.example/x"}])");
  ASSERT_EQ(patchLinks(r, 0, Links({})).status, "ok");
  EXPECT_FALSE(r[0].Has("links"));

  std::vector<links::FormalLink> many(51, {"not a url", ""});
  struct Case {
    PatchValue value;
    std::string message;
  } cases[] = {
      {PatchValue::None(), "links must be a list of formal links"},
      {Links(many), "links may contain at most 50 entries"},
      {Links({{"ftp://a.example", ""}}),
       "link URL must be an http or https URL with a host"},
      {Links({{"https://a.example", " x"}}),
       "link label must be non-empty, trimmed single-line text"},
      {Links({{"https://a.example", ""}, {"https://a.example", "b"}}),
       "duplicate formal link URL: https://a.example"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patchLinks(r, 0, c.value).errors, Strings{c.message});
  }
}

TEST(PatchChecklist, StoresUpToTheLimit) {
  Records r = Task("");
  PatchValue v;
  v.kind = PatchValue::Kind::kChecklist;
  v.checklist.resize(checklist::kMaxItems, checklist::Item{.Title = "step"});
  ASSERT_EQ(patchChecklist(r, 0, v).status, "ok");
  EXPECT_TRUE(r[0].Has("checklist"));
  v.checklist.push_back(checklist::Item{.Title = "one more"});
  EXPECT_EQ(patchChecklist(r, 0, v).errors,
            Strings{"checklist has 501 items (maximum 500)"});
  ASSERT_EQ(patchChecklist(r, 0, PatchValue::None()).status, "ok");
  EXPECT_FALSE(r[0].Has("checklist"));
  EXPECT_EQ(patchChecklist(r, 0, List({})).errors,
            Strings{"checklist must be a list of entries and headings"});
}

}  // namespace
}  // namespace zorvil::store::internal

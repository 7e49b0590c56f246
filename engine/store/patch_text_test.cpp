/*
 * Tests the patch functions for text, tags, links and checklists by calling them directly on a
 * parsed list with one task at index 0. A case builds a value of some kind, applies it, then
 * checks either the exact error text or the field as it is stored, often as raw JSON. Several
 * tests apply patches one after another to the same records, so the order of those calls matters.
 */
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

// `extra` is pasted in front of the closing brace, so it must be empty or start with a comma, as
// in `,"tags":["b"]`. There is no meta line before the task, which is why the tests patch index 0.
Records Task(std::string_view extra) {
  return RecordsOf(R"({"type":"task","id":"aaaaaaa1","title":"T")" +
                   std::string(extra) + "}");
}

// The kind is set even for an empty list, so List({}) is a list with nothing in it and differs
// from PatchValue::None(). Tests of non-list fields also use it as a value of the wrong kind.
PatchValue List(Strings list) {
  PatchValue v;
  v.Kind = ValueKind::kList;
  v.List = std::move(list);
  return v;
}

PatchValue Links(std::vector<links::FormalLink> links) {
  PatchValue v;
  v.Kind = ValueKind::kLinks;
  v.Links = std::move(links);
  return v;
}

TEST(PatchTitle, TrimsAndRefusesBlank) {
  Records r = Task("");
  EXPECT_EQ(patchTitle(r, 0, PatchValue::OfText(" \t\v")).Errors,
            Strings{"title cannot be blank"});
  EXPECT_EQ(patchTitle(r, 0, PatchValue::None()).Errors,
            Strings{"title must be text"});
  ASSERT_EQ(patchTitle(r, 0, PatchValue::OfText("\n New  title\r\n")).Status,
            "ok");
  EXPECT_EQ(r[0].String("title"), "New  title");
}

TEST(PatchBody, StoresRemovesAndAppends) {
  Records r = Task("");
  EXPECT_EQ(patchBodyAppend(r, 0, PatchValue::OfText("")).Errors,
            Strings{"note cannot be empty"});
  EXPECT_EQ(patchBodyAppend(r, 0, PatchValue::None()).Errors,
            Strings{"note must be text"});
  // The first append has no body to join and stores "one" alone; the second puts a newline
  // between.
  ASSERT_EQ(patchBodyAppend(r, 0, PatchValue::OfText("one")).Status, "ok");
  ASSERT_EQ(patchBodyAppend(r, 0, PatchValue::OfText("two")).Status, "ok");
  EXPECT_EQ(r[0].String("body"), "one\ntwo");
  // Bodies are not trimmed as titles are: one space is kept as text, and it takes the empty string
  // to remove the field.
  ASSERT_EQ(patchBody(r, 0, PatchValue::OfText(" ")).Status, "ok");
  EXPECT_EQ(r[0].String("body"), " ");
  ASSERT_EQ(patchBody(r, 0, PatchValue::OfText("")).Status, "ok");
  EXPECT_FALSE(r[0].Has("body"));
  EXPECT_EQ(patchBody(r, 0, List({})).Errors, Strings{"body must be text"});
}

// Wanted tags fill the slots of owned ones in order. Spare wanted tags go right after the last
// owned slot, or at the end when there is none, and spare owned slots vanish. In the second case
// "errand" takes the slot of "work", and "home" is dropped.
TEST(MergeOwnedSlice, ReplacesOwnedEntriesInPlace) {
  struct Case {
    Strings Current, Wanted, Want;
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
    EXPECT_EQ(mergeOwnedSlice(c.Current, c.Wanted, ownsPlainTag), c.Want);
  }
  EXPECT_EQ(mergeOwnedSlice({"@a", "x", "@b"}, {"@c", "@d", "@e"}, ownsContext),
            (Strings{"@c", "x", "@d", "@e"}));
}

TEST(PatchTagSlice, ValidatesThenMerges) {
  struct Refusal {
    const char* Field;
    Strings List;
    std::string Message;
  } refusals[] = {
      {"contexts", {"@"}, "invalid contexts tag"},
      {"tags", {"@home"}, "invalid tags tag"},
      {"tags", {"defer"}, "invalid tags tag"},
      {"tags", {""}, "invalid tags tag"},
      {"tags", {"a", "a", "@b"}, "invalid tags tag"},
      {"contexts", {"@a", "@a"}, "duplicate contexts tag"},
  };
  // {"a", "a", "@b"} holds both faults and must report the invalid tag, so the validity of the
  // whole list is checked ahead of duplicates.
  for (const Refusal& c : refusals) {
    Records r = Task("");
    EXPECT_EQ(patchTagSlice(r, 0, c.Field, List(c.List)).Errors,
              Strings{c.Message});
  }
  Records r = Task("");
  EXPECT_EQ(patchTagSlice(r, 0, "tags", PatchValue::OfText("a")).Errors,
            Strings{"tags must be a list of tags"});

  // The same plain tags in the same order leave the array as it was, number
  // included; another order rewrites it and drops what is not a string.
  r = Task(R"(,"tags":["b",7,"@home","a"])");
  ASSERT_EQ(patchTagSlice(r, 0, "tags", List({"b", "a"})).Status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["b",7,"@home","a"])");
  ASSERT_EQ(patchTagSlice(r, 0, "tags", List({"a", "b"})).Status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["a","@home","b"])");
  // Contexts and plain tags share the "tags" array, so an empty contexts list takes out "@home"
  // and leaves the rest.
  ASSERT_EQ(patchTagSlice(r, 0, "contexts", List({})).Status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["a","b"])");
}

TEST(PatchTagDelta, AddsAndRemovesAnyKind) {
  Records r = Task(R"(,"tags":["x","@home","x"])");
  PatchValue delta;
  delta.Kind = ValueKind::kDelta;
  // "x" is already there and "y" is given twice, so the additions come to "defer" and one "y"; the
  // two stored copies of "x" stay.
  delta.Add = {"defer", "x", "y", "y"};
  delta.Remove = {"@home"};
  ASSERT_EQ(patchTagDelta(r, 0, delta).Status, "ok");
  EXPECT_EQ(r[0].Get("tags").value_or(""), R"(["x","x","defer","y"])");
  delta.Add = {};
  delta.Remove = {"x", "y", "defer"};
  ASSERT_EQ(patchTagDelta(r, 0, delta).Status, "ok");
  EXPECT_FALSE(r[0].Has("tags"));
  EXPECT_EQ(patchTagDelta(r, 0, List({})).Errors,
            Strings{"tag changes must contain add and remove lists"});
}

TEST(PatchLinks, ValidatesEncodesAndClears) {
  Records r = Task("");
  // The two URLs differ in the case of one letter and count as different links; an empty label is
  // left out of the JSON.
  ASSERT_EQ(patchLinks(r, 0,
                       Links({{"https://a.example/x", "Docs"},
                              {"https://A.example/x", ""}}))
                .Status,
            "ok");
  EXPECT_EQ(
      r[0].Get("links").value_or(""),
      R"([{"url":"https://a.example/x","label":"Docs"},{"url":"https://A.example/x"}])");
  ASSERT_EQ(patchLinks(r, 0, Links({})).Status, "ok");
  EXPECT_FALSE(r[0].Has("links"));

  // These entries are also bad URLs, so the expected message proves that the count is checked
  // first.
  std::vector<links::FormalLink> many(51, {"not a url", ""});
  struct Case {
    PatchValue Value;
    std::string Message;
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
    EXPECT_EQ(patchLinks(r, 0, c.Value).Errors, Strings{c.Message});
  }
}

TEST(PatchChecklist, StoresUpToTheLimit) {
  Records r = Task("");
  PatchValue v;
  v.Kind = ValueKind::kChecklist;
  v.Checklist.resize(checklist::kMaxItems, checklist::Item{.Title = "step"});
  ASSERT_EQ(patchChecklist(r, 0, v).Status, "ok");
  EXPECT_TRUE(r[0].Has("checklist"));
  v.Checklist.push_back(checklist::Item{.Title = "one more"});
  EXPECT_EQ(patchChecklist(r, 0, v).Errors,
            Strings{"checklist has 501 items (maximum 500)"});
  ASSERT_EQ(patchChecklist(r, 0, PatchValue::None()).Status, "ok");
  EXPECT_FALSE(r[0].Has("checklist"));
  EXPECT_EQ(patchChecklist(r, 0, List({})).Errors,
            Strings{"checklist must be a list of entries and headings"});
}

}  // namespace
}  // namespace zorvil::store::internal

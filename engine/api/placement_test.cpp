/*
 * Drives the move, place and place_all routes through a whole engine holding a small outline. One
 * test sends requests that must change nothing and checks the status, message and details of each
 * refusal. The other makes accepted changes in sequence and reads the results back, watching the
 * returned ETag, the order of projects and the undo depth. Both start from the same library text,
 * each with an engine of its own.
 */
#include "api/placement.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/test_write.h"
#include "gtest/gtest.h"
#include "taskquery/test_util.h"

namespace zorvil::api {
namespace {

using taskquery::testing::Section;
using taskquery::testing::Task;
using testing::Compact;
using testing::LineReply;
using testing::TextAt;
using testing::WriteEngine;

// The request bodies and expected answers below repeat these ids as literals, so an id changed
// here has to be changed there too.
constexpr char kInbox[] = "000000f1";
constexpr char kRoot[] = "000000f2";
constexpr char kGarden[] = "000000a1";
constexpr char kEmpty[] = "000000a2";
constexpr char kWork[] = "000000e1";     // an area
constexpr char kReports[] = "000000e2";  // a plain list of Work
constexpr char kLaunch[] = "000000e3";   // a project of Work
constexpr char kSide[] = "000000e4";     // an area whose list clashes
// Starts with a comma because it is joined on behind a section's other JSON members.
constexpr char kRole[] = R"(,"role":"project")";

// The order of the sections matters: Garden stands before Empty, which the move test reverses. The
// list under Side is also called Garden, so turning it into a project clashes with the project of
// that name.
std::string library() {
  return std::string(testing::kEmptyLibrary) + Section(kInbox, "", "Inbox") +
         Section(kRoot, "", "Projects") + Section(kGarden, kRoot, "Garden") +
         Task("0000000a", kGarden, "TODO", "Dig") +
         Section(kEmpty, kRoot, "Empty") + Section(kWork, "", "Work") +
         Section(kReports, kWork, "Reports") +
         Task("0000000c", kReports, "TODO", "Plan") +
         Section(kLaunch, kWork, "Launch", kRole) + Section(kSide, "", "Side") +
         Section("000000e5", kSide, "Garden");
}

std::string path(std::string_view id, std::string_view suffix) {
  return "/api/v1/projects/" + std::string(id) + std::string(suffix);
}

class PlacementRoutes : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so writes in one test are not seen by the
  // other.
  WriteEngine engine_{library()};

  // Asks the running engine each time, so the result is the revision at the moment of the call.
  std::string storeRevision() {
    return TextAt(engine_.Request("GET", "/api/v1/meta").JSON,
                  {"meta", "store_revision"});
  }
  // By default no revision is given, and the write is then not tied to one.
  LineReply post(std::string_view id, std::string_view suffix,
                 std::string_view body, std::string_view if_match = "") {
    return engine_.Request("POST", path(id, suffix), if_match, body);
  }
};

TEST_F(PlacementRoutes, RefusalsLeaveTheLibraryAlone) {
  // Taken before the rename below, which makes it out of date; the rows that expect 412 send it.
  // The rename also explains why a2 appears as "Blank" in an expected message.
  const std::string older = storeRevision();
  ASSERT_EQ(engine_
                .Request("PATCH", "/api/v1/projects/000000a2", "",
                         R"({"title":"Blank"})")
                .Status,
            200);
  const std::string fields = "One or more fields are invalid.";
  struct row {
    std::string Name;
    std::string ID;
    std::string Suffix;
    std::string Body;
    std::string IfMatch;
    int Status;
    std::string Message;
    std::string Details;
  };
  // No row may change the library, so the rows do not depend on one another and can be added in
  // any order. The last one is not a refusal but a dry run answered with 200, listed here because
  // it too must leave the library alone.
  const std::vector<row> rows = {
      {"move with both", kGarden, "/move",
       R"({"before":"000000a2","after":"000000a2"})", "", 422, fields,
       R"({"fields":{"before":["give exactly one of before or after"]}})"},
      {"move with neither", kGarden, "/move", "{}", "", 422, fields,
       R"({"fields":{"before":["give exactly one of before or after"]}})"},
      {"move after null", kGarden, "/move", R"({"after":null})", "", 422,
       fields, R"({"fields":{"after":["must be a section id"]}})"},
      {"move before a number", kGarden, "/move", R"({"before":7})", "", 422,
       fields, R"({"fields":{"before":["must be a section id"]}})"},
      {"move with another member", kGarden, "/move",
       R"({"before":"000000a2","x":1})", "", 422, fields,
       R"({"fields":{"unknown":["unknown request field x"]}})"},
      {"move the Inbox", kInbox, "/move", R"({"after":"000000a2"})", "", 409,
       "The Inbox is where unfiled captures land; it cannot be renamed, "
       "moved, removed, closed, or archived.",
       R"({"id":"000000f1","kind":"inbox"})"},
      {"move from an older revision", kGarden, "/move",
       R"({"after":"000000a2"})", older, 412,
       "The task list changed. Review the project before trying again.", "{}"},
      {"move an unknown section", "0000dead", "/move",
       R"({"after":"000000a2"})", "", 404, "No project with that id.", "{}"},
      {"place without area_id", kGarden, "/place", "{}", "", 400,
       "area_id is required: an area id, or null for the Projects heading.",
       "{}"},
      {"place with a bad area_id", kGarden, "/place", R"({"area_id":"Work"})",
       "", 422, fields,
       R"({"fields":{"area_id":["must be an area id or null"]}})"},
      {"place the Projects heading", kRoot, "/place", R"({"area_id":null})", "",
       409,
       "The Projects heading holds every project; it cannot be renamed, "
       "moved, removed, closed, or archived.",
       R"({"id":"000000f2","kind":"projects_root"})"},
      {"place in a project", kGarden, "/place", R"({"area_id":"000000a2"})", "",
       422, fields, R"({"fields":{"area_id":["\"Blank\" is not an area"]}})"},
      {"place_all with a string", kWork, "/place_all", R"({"dry_run":"yes"})",
       "", 422, fields, R"({"fields":{"dry_run":["must be true or false"]}})"},
      {"place_all without a body", kWork, "/place_all", "", "", 400,
       "The request body is not valid JSON.", "{}"},
      {"place_all on a project", kGarden, "/place_all", "{}", "", 422, fields,
       R"({"fields":{"area_id":["\"Garden\" is not an area"]}})"},
      {"place_all from an older revision", kWork, "/place_all", "{}", older,
       412, "The task list changed. Review the project before trying again.",
       "{}"},
      {"dry run from an older revision", kWork, "/place_all",
       R"({"dry_run":true})", older, 412, "", "{}"},
      {"place_all on a clashing list", kSide, "/place_all", "{}", "", 409,
       "nothing was changed: a project or area named \"Garden\" already "
       "exists",
       R"({"id":"000000e4"})"},
      {"a dry run writes nothing", kWork, "/place_all", R"({"dry_run":true})",
       "", 200, "", ""},
  };
  // Counted after the rename, so that only the rows themselves are measured; a refused request
  // must not leave an undo step behind.
  const int undo = engine_.UndoDepth();
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    // The request is passed as a callable so that the helper itself runs it and can compare the
    // library around it.
    const LineReply got = engine_.ExpectUnchanged(
        [&] { return post(r.ID, r.Suffix, r.Body, r.IfMatch); });
    testing::ExpectError(got, r.Status, "", r.Message, r.Details);
  }
  EXPECT_EQ(engine_.UndoDepth(), undo);
}

// The steps build on each other: Garden goes into Work, is placed there again, returns to the
// Projects heading, and then Work's plain list becomes a project. A step moved or removed changes
// what the later ones find.
TEST_F(PlacementRoutes, MovePlaceAndPlaceAll) {
  const LineReply moved =
      post(kEmpty, "/move", R"({"before":"000000a1"})", storeRevision());
  ASSERT_EQ(moved.Status, 200) << moved.Body;
  EXPECT_EQ(TextAt(moved.JSON, {"data", "id"}), kEmpty);
  // The ETag has to be the revision after the write, so that a client can send it with its next
  // change.
  EXPECT_EQ(moved.ETag, storeRevision());
  const LineReply order = engine_.Request("GET", "/api/v1/projects?order=file");
  std::vector<std::string> ids;
  for (const json::Decoded& p : testing::At(order.JSON, {"data"})->List) {
    ids.push_back(TextAt(p, {"id"}));
  }
  // An id's position in the list; a missing id gives the length of the list, so a lost kEmpty
  // fails the comparison below.
  const auto at = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) - ids.begin();
  };
  EXPECT_LT(at(kEmpty), at(kGarden));

  const LineReply placed = post(kGarden, "/place", R"({"area_id":"000000e1"})");
  ASSERT_EQ(placed.Status, 200) << placed.Body;
  EXPECT_EQ(TextAt(placed.JSON, {"data", "parent_id"}), kWork);
  EXPECT_EQ(TextAt(placed.JSON, {"data", "kind"}), "project");
  const int undo = engine_.UndoDepth();
  // Garden already stands in Work, so the same request succeeds without a write: the library stays
  // the same and no undo step is added.
  const LineReply again = engine_.ExpectUnchanged(
      [&] { return post(kGarden, "/place", R"({"area_id":"000000e1"})"); });
  ASSERT_EQ(again.Status, 200) << again.Body;
  EXPECT_EQ(TextAt(again.JSON, {"data", "parent_id"}), kWork);
  EXPECT_EQ(engine_.UndoDepth(), undo);
  // Null puts the project back under the Projects heading; the spaces around it must not matter.
  const LineReply back = post(kGarden, "/place", R"({"area_id": null })");
  ASSERT_EQ(back.Status, 200) << back.Body;
  EXPECT_EQ(TextAt(back.JSON, {"data", "parent_id"}), kRoot);

  // Only Reports is named: Launch, the other section in Work, is a project already.
  const LineReply dry = post(kWork, "/place_all", R"({"dry_run":true})");
  ASSERT_EQ(dry.Status, 200) << dry.Body;
  EXPECT_EQ(
      Compact(testing::At(dry.JSON, {"data"})),
      R"({"area_id":"000000e1","dry_run":true,"placed_ids":["000000e2"]})");
  EXPECT_EQ(dry.ETag, storeRevision());
  // Sent with the current revision and expected to place exactly the id the dry run announced.
  const LineReply all = post(kWork, "/place_all", "{}", storeRevision());
  ASSERT_EQ(all.Status, 200) << all.Body;
  EXPECT_EQ(
      Compact(testing::At(all.JSON, {"data"})),
      R"({"area_id":"000000e1","dry_run":false,"placed_ids":["000000e2"]})");
  EXPECT_EQ(all.ETag, storeRevision());
  // Read back through its own route to show that the list really became a project, beyond what the
  // write's answer says.
  EXPECT_EQ(
      TextAt(engine_.Request("GET", path(kReports, "")).JSON, {"data", "kind"}),
      "project");
  // Nothing is left to place by now, so the answer is a 200 with an empty list. A null dry_run is
  // accepted, unlike the string refused in the other test.
  const LineReply none = post(kWork, "/place_all", R"({"dry_run":null})");
  ASSERT_EQ(none.Status, 200) << none.Body;
  EXPECT_EQ(Compact(testing::At(none.JSON, {"data", "placed_ids"})), "[]");
}

}  // namespace
}  // namespace zorvil::api

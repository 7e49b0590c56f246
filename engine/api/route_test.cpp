/*
 * Pins the route table, the route names of the request log and the target parser by running tables
 * of inputs through match, routeName and parseTarget. For the route table, matched flattens a
 * result into one line of text and h builds the expected line, so every outcome is compared as a
 * plain string. The two helpers must therefore write the same form: the handler's number, then id,
 * word, step and apply in that order. No handler is called, so a passing case says where a request
 * would go and nothing of its answer.
 */
#include "api/route.h"

#include <string>
#include <variant>

#include "gtest/gtest.h"

namespace zorvil::api::internal {
namespace {

// "404", "400 <message>" or the handler and its arguments.
std::string matched(std::string_view method, std::string_view path) {
  const auto m = match(method, path);
  if (const httpError* e = std::get_if<httpError>(&m)) {
    // The 404 text is checked here once, so the table can write a bare "404". Any other error
    // keeps its message in the returned string and is compared there.
    if (e->Status == 404) {
      EXPECT_EQ(e->Message, "No endpoint matches that method and path.");
      return "404";
    }
    return std::to_string(e->Status) + " " + e->Message;
  }
  // An error has already returned above, so the variant can only hold a routeCall here and
  // std::get does not throw.
  const routeCall& c = std::get<routeCall>(m);
  // An enumerator has no printable name, so failures show its position in handlerName, counted
  // from 0: health is 0 and listTasks is 5. Both sides take the number from the enum, so adding a
  // handler does not upset the table.
  std::string out = std::to_string(static_cast<int>(c.Handler));
  // Arguments at their default are left out. One that is set unexpectedly adds text and fails the
  // comparison, and undo reads "9 word=undo step=-1".
  if (!c.ID.empty()) out += " id=" + c.ID;
  if (!c.Word.empty()) out += " word=" + c.Word;
  if (c.Step != 0) out += " step=" + std::to_string(c.Step);
  if (c.Apply) out += " apply";
  return out;
}

// The rest must be spelled exactly as matched would write it, without the leading space, which is
// added here.
std::string h(handlerName name, std::string_view rest = "") {
  std::string out = std::to_string(static_cast<int>(name));
  if (!rest.empty()) out += " " + std::string(rest);
  return out;
}

TEST(RouteTest, Table) {
  // Expected wherever the router itself tests the id: "XYZ" has the wrong length and letters, and
  // "0123ABCD" fails for its upper case alone.
  const std::string bad_id = "400 The task id is malformed.";
  // Want owns its text because h builds it at run time; a pointer into that temporary string would
  // dangle. Method and Path point at literals.
  struct Case {
    const char* Method;
    const char* Path;
    std::string Want;
  };
  // Neighbouring rows pin the order of the checks. GET on chains/XYZ is 404 but PUT is 400, so the
  // method is compared before the id there; PUT on tasks/XYZ is 400 although PUT on a well-formed
  // id is 404, so the id comes first there. Swapping the two checks in match would change the
  // status clients see.
  const std::vector<Case> cases = {
      {"GET", "/healthz", h(handlerName::health)},
      {"HEAD", "/healthz", "404"},
      {"OPTIONS", "/api/v1/meta", "404"},
      {"get", "/api/v1/meta", "404"},
      {"PUT", "/api/v1/meta", "404"},
      {"GET", "/api/v1/meta/", "404"},
      {"POST", "/api/v1/events", "404"},
      {"GET", "/api/v1/tasks", h(handlerName::listTasks)},
      {"POST", "/api/v1/tasks", h(handlerName::createTask)},
      {"POST", "/api/v1/history/undo",
       h(handlerName::historyStep, "word=undo step=-1")},
      {"POST", "/api/v1/history/redo",
       h(handlerName::historyStep, "word=redo step=1")},
      {"POST", "/api/v1/migrations/cancelled-checklist-items",
       h(handlerName::runMigration, "word=cancelled-checklist-items")},
      {"POST", "/api/v1/imports/preview", h(handlerName::importTasks)},
      {"POST", "/api/v1/imports", h(handlerName::importTasks, "apply")},
      // Ids the router does not test are left to the handler.
      {"GET", "/api/v1/archive/XYZ/restore",
       h(handlerName::restoreArchived, "id=XYZ")},
      {"GET", "/api/v1/archive/sections", h(handlerName::archiveSections)},
      {"POST", "/api/v1/archive/sections/restore",
       h(handlerName::restoreArchived, "id=sections")},
      {"DELETE", "/api/v1/flows/nope",
       h(handlerName::changeFollowups, "id=nope")},
      {"GET", "/api/v1/flows/0123abcd", "404"},
      {"POST", "/api/v1/tasks/XYZ/weather_ready",
       h(handlerName::changeFollowups, "id=XYZ word=weather_ready")},
      {"PUT", "/api/v1/chains/0123abcd",
       h(handlerName::changeChain, "id=0123abcd")},
      {"PUT", "/api/v1/chains/XYZ", bad_id},
      {"GET", "/api/v1/chains/XYZ", "404"},
      // /api/v1/tasks/{id} tests the id for every method.
      {"GET", "/api/v1/tasks/0123abcd", h(handlerName::getTask, "id=0123abcd")},
      {"PATCH", "/api/v1/tasks/0123abcd",
       h(handlerName::updateTask, "id=0123abcd")},
      {"DELETE", "/api/v1/tasks/0123abcd",
       h(handlerName::deleteTask, "id=0123abcd")},
      {"PUT", "/api/v1/tasks/0123abcd", "404"},
      {"PUT", "/api/v1/tasks/XYZ", bad_id},
      {"HEAD", "/api/v1/tasks/0123ABCD", bad_id},
      {"GET", "/api/v1/tasks/", "404"},
      {"GET", "/api/v1/tasks//approve", "404"},
      // Suffix routes test the id only with their own method.
      {"GET", "/api/v1/tasks/0123abcd/activate", "404"},
      {"GET", "/api/v1/tasks/XYZ/activate", "404"},
      {"POST", "/api/v1/tasks/0123ABCD/activate", bad_id},
      {"POST", "/api/v1/tasks/0123abcd/activate",
       h(handlerName::activateTask, "id=0123abcd")},
      {"POST", "/api/v1/tasks/0123abcd/unreject",
       h(handlerName::decideProposal, "id=0123abcd word=unreject")},
      {"POST", "/api/v1/tasks/0123abcd/claim",
       h(handlerName::delegationAction, "id=0123abcd word=claim")},
      {"PUT", "/api/v1/tasks/0123abcd/work_ref",
       h(handlerName::putWorkRef, "id=0123abcd")},
      {"POST", "/api/v1/tasks/0123abcd/work_ref", "404"},
      {"PUT", "/api/v1/tasks/0123abcd/delegation_note",
       h(handlerName::putDelegationNote, "id=0123abcd")},
      {"POST", "/api/v1/tasks/0123abcd/approve/x", "404"},
      {"GET", "/api/v1/views/today", h(handlerName::view, "id=today")},
      {"POST", "/api/v1/views/today", "404"},
      {"POST", "/api/v1/views/today/order",
       h(handlerName::orderView, "id=today")},
      {"DELETE", "/api/v1/views/today/order",
       h(handlerName::clearViewOrder, "id=today")},
      {"GET", "/api/v1/views/today/order", "404"},
      {"GET", "/api/v1/projects", h(handlerName::listProjects)},
      {"POST", "/api/v1/projects", h(handlerName::createProject)},
      {"GET", "/api/v1/projects/", "404"},
      // /api/v1/projects/{id} tests the id for every method and suffix.
      {"GET", "/api/v1/projects/0123abcd",
       h(handlerName::getProject, "id=0123abcd")},
      {"PATCH", "/api/v1/projects/0123abcd",
       h(handlerName::renameProject, "id=0123abcd")},
      {"DELETE", "/api/v1/projects/0123abcd",
       h(handlerName::removeProject, "id=0123abcd")},
      {"PUT", "/api/v1/projects/0123abcd", "404"},
      {"POST", "/api/v1/projects/0123abcd/place_all",
       h(handlerName::placeAllInArea, "id=0123abcd")},
      {"POST", "/api/v1/projects/0123abcd/drop",
       h(handlerName::dropProject, "id=0123abcd")},
      {"GET", "/api/v1/projects/0123abcd/drop", "404"},
      {"POST", "/api/v1/projects/0123abcd/other", "404"},
      {"GET", "/api/v1/projects/XYZ/anything/else", bad_id},
      {"OPTIONS", "/api/v1/projects/XYZ", bad_id},
      {"GET", "/nothing", "404"},
      {"GET", "*", "404"},
      {"GET", "", "404"},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the streamed method and path tell
  // which row it was.
  for (const Case& c : cases) {
    EXPECT_EQ(matched(c.Method, c.Path), c.Want) << c.Method << " " << c.Path;
  }
}

// Ids are replaced by a placeholder, so requests for different tasks share one log name. The id is
// not tested for this: "x" and "XYZ" are named like a well-formed one. The placeholder's spelling
// counts too, {name} for a view but {view} for its order.
TEST(RouteTest, Names) {
  struct Case {
    const char* Path;
    const char* Name;
  };
  // The list type is spelled out because a nested braced list has no type that a range-for could
  // deduce.
  for (const Case& c : std::initializer_list<Case>{
           {"/api/v1/meta", "/api/v1/meta"},
           {"/api/v1/events", "/api/v1/events"},
           {"/api/v1/migrations/checklists", "/api/v1/migrations/checklists"},
           {"/api/v1/tasks/0123abcd/approve", "/api/v1/tasks/{id}/approve"},
           {"/api/v1/tasks/XYZ/delegation_note",
            "/api/v1/tasks/{id}/delegation_note"},
           {"/api/v1/tasks/x/weather_ready",
            "/api/v1/tasks/{id}/weather_ready"},
           {"/api/v1/tasks/x/other", "unmatched"},
           {"/api/v1/tasks/x", "/api/v1/tasks/{id}"},
           {"/api/v1/tasks/", "unmatched"},
           {"/api/v1/archive/x/restore", "/api/v1/archive/{id}/restore"},
           {"/api/v1/flows/x", "/api/v1/flows/{id}"},
           {"/api/v1/chains/x", "/api/v1/chains/{id}"},
           {"/api/v1/projects/x/place_all", "/api/v1/projects/{id}/place_all"},
           {"/api/v1/projects/x", "/api/v1/projects/{id}"},
           {"/api/v1/projects/x/y/z", "unmatched"},
           {"/api/v1/views/today", "/api/v1/views/{name}"},
           {"/api/v1/views/today/order", "/api/v1/views/{view}/order"},
           {"/nothing", "unmatched"},
           {"/healthz/", "unmatched"},
       }) {
    EXPECT_EQ(routeName(c.Path), c.Name) << c.Path;
  }
}

// Each good target is asserted before it is read, since dereferencing an empty optional is
// undefined; the bad ones come last and only need to be refused.
TEST(RouteTest, Targets) {
  // The escape %61 is "a", so the path arrives decoded. The query is kept raw, and its broken
  // escape %zz does not make the target fail.
  auto t = parseTarget("GET", "/api/v1/tasks/0123%61bcd?x=%zz&y");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Path, "/api/v1/tasks/0123abcd");
  EXPECT_EQ(t->RawQuery, "x=%zz&y");
  EXPECT_FALSE(t->Absolute);

  // The scheme is accepted in any case here, while the host keeps its case and its port; folding
  // the host is left to the caller.
  t = parseTarget("GET", "HTTP://LocalHost:4747/healthz");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Host, "LocalHost:4747");
  EXPECT_EQ(t->Path, "/healthz");
  EXPECT_TRUE(t->Absolute);

  // An absolute URL without a path gives an empty path, not "/".
  t = parseTarget("GET", "http://127.0.0.1:4747");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Path, "");

  // For CONNECT a bare host and port is a valid target; the same text under GET is among the
  // refused ones below.
  t = parseTarget("CONNECT", "127.0.0.1:4747");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Host, "127.0.0.1:4747");

  t = parseTarget("OPTIONS", "*");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Path, "*");

  // In order: empty, no leading slash, an escape cut short, an escape with a non-hex digit, a
  // space, a control character, and a bare authority with a method other than CONNECT.
  for (const char* bad : {"", "api/v1/meta", "/a%2", "/a%g0", "/a b", "/a\x01",
                          "127.0.0.1:4747"}) {
    EXPECT_FALSE(parseTarget("GET", bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zorvil::api::internal

#include "api/route.h"

#include <array>
#include <vector>

#include "json/text.h"
#include "record/schema.h"

namespace zorvil::api::internal {
namespace {

struct literalRoute {
  std::string_view Method;
  std::string_view Path;
  handlerName Handler;
  std::string_view Word = "";
  int Step = 0;
  bool Apply = false;
};

// Routes without a path segment of their own; none of them shares a path
// with a pattern route, so they are looked at first.
constexpr std::array<literalRoute, 23> kLiteralRoutes = {{
    {"GET", "/healthz", handlerName::health},
    {"GET", "/readyz", handlerName::readiness},
    {"GET", "/api/v1/meta", handlerName::meta},
    {"GET", "/api/v1/snapshot", handlerName::snapshot},
    {"GET", "/api/v1/sections", handlerName::sections},
    {"GET", "/api/v1/tasks", handlerName::listTasks},
    {"POST", "/api/v1/tasks", handlerName::createTask},
    {"GET", "/api/v1/recurrence/explain", handlerName::explainRecurrence},
    {"GET", "/api/v1/history", handlerName::getHistory},
    {"POST", "/api/v1/history/undo", handlerName::historyStep, "undo", -1},
    {"POST", "/api/v1/history/redo", handlerName::historyStep, "redo", 1},
    {"GET", "/api/v1/archive/sections", handlerName::archiveSections},
    {"GET", "/api/v1/archive-preview", handlerName::archivePreview},
    {"POST", "/api/v1/archive-sweeps", handlerName::archiveSweep},
    {"POST", "/api/v1/migrations/checklists", handlerName::runMigration,
     "checklists"},
    {"POST", "/api/v1/migrations/cancelled-checklist-items",
     handlerName::runMigration, "cancelled-checklist-items"},
    {"POST", "/api/v1/proposals/decisions", handlerName::decideProposals},
    {"POST", "/api/v1/imports/preview", handlerName::importTasks, "", 0, false},
    {"POST", "/api/v1/imports", handlerName::importTasks, "", 0, true},
    {"GET", "/api/v1/dates/parse", handlerName::parseDate},
    {"GET", "/api/v1/lead/explain", handlerName::explainLead},
    {"GET", "/api/v1/projects", handlerName::listProjects},
    {"POST", "/api/v1/projects", handlerName::createProject},
}};

constexpr std::array<std::string_view, 22> kNamedPaths = {
    "/healthz",
    "/readyz",
    "/api/v1/meta",
    "/api/v1/sections",
    "/api/v1/snapshot",
    "/api/v1/tasks",
    "/api/v1/projects",
    "/api/v1/recurrence/explain",
    "/api/v1/history",
    "/api/v1/history/undo",
    "/api/v1/history/redo",
    "/api/v1/archive/sections",
    "/api/v1/archive-preview",
    "/api/v1/archive-sweeps",
    "/api/v1/events",
    "/api/v1/migrations/checklists",
    "/api/v1/migrations/cancelled-checklist-items",
    "/api/v1/dates/parse",
    "/api/v1/lead/explain",
    "/api/v1/imports/preview",
    "/api/v1/imports",
    "/api/v1/proposals/decisions",
};

constexpr std::array<std::string_view, 10> kTaskActionNames = {
    "delegate",        "undelegate", "claim",   "release", "work_ref",
    "delegation_note", "activate",   "approve", "reject",  "unreject",
};

constexpr std::array<std::string_view, 7> kProjectActions = {
    "complete", "drop", "reopen", "archive", "move", "place", "place_all",
};

constexpr std::string_view kPrefix = "/api/v1/";

// The segments of a path under /api/v1/; empty when it is not under it.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.substr(0, kPrefix.size()) != kPrefix) return out;
  std::string_view rest = path.substr(kPrefix.size());
  for (;;) {
    const size_t slash = rest.find('/');
    out.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

template <size_t N>
bool oneOf(std::string_view word,
           const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

httpError noRoute() {
  return errorOf("not_found", "No endpoint matches that method and path.");
}

routeCall call(handlerName handler, std::string_view id,
               std::string_view word = "") {
  return routeCall{handler, std::string(id), std::string(word)};
}

// The call, unless the id it carries is malformed.
std::variant<routeCall, httpError> tested(routeCall c) {
  if (std::optional<httpError> bad = validTaskID(c.ID)) return *bad;
  return c;
}

handlerName projectAction(std::string_view word) {
  if (word == "complete") return handlerName::completeProject;
  if (word == "drop") return handlerName::dropProject;
  if (word == "reopen") return handlerName::reopenProject;
  if (word == "archive") return handlerName::archiveProject;
  if (word == "move") return handlerName::moveProject;
  if (word == "place") return handlerName::placeProject;
  return handlerName::placeAllInArea;
}

}  // namespace

std::variant<routeCall, httpError> match(std::string_view method,
                                         std::string_view path) {
  for (const literalRoute& r : kLiteralRoutes) {
    if (r.Path == path && r.Method == method) {
      routeCall c = call(r.Handler, "", r.Word);
      c.Step = r.Step;
      c.Apply = r.Apply;
      return c;
    }
  }
  const std::vector<std::string_view> seg = segmentsOf(path);
  if (seg.size() < 2 || seg[1].empty()) return noRoute();
  const std::string_view kind = seg[0];
  const std::string_view id = seg[1];
  const bool get = method == "GET";
  const bool post = method == "POST";
  const bool put = method == "PUT";
  const bool patch = method == "PATCH";
  const bool del = method == "DELETE";

  if (seg.size() == 3 && kind == "archive" && seg[2] == "restore" &&
      (get || post)) {
    return call(handlerName::restoreArchived, id);
  }
  if (seg.size() == 2 && kind == "flows" && (put || del)) {
    return call(handlerName::changeFollowups, id);
  }
  if (seg.size() == 3 && kind == "tasks" && seg[2] == "weather_ready" && post) {
    return call(handlerName::changeFollowups, id, "weather_ready");
  }
  if (seg.size() == 2 && kind == "chains" && (put || del)) {
    return tested(call(handlerName::changeChain, id));
  }
  if (seg.size() == 2 && kind == "tasks") {
    // The id is tested whatever the method.
    if (std::optional<httpError> bad = validTaskID(id)) return *bad;
    if (get) return call(handlerName::getTask, id);
    if (patch) return call(handlerName::updateTask, id);
    if (del) return call(handlerName::deleteTask, id);
    return noRoute();
  }
  if (seg.size() == 3 && kind == "tasks") {
    const std::string_view word = seg[2];
    if (post && (word == "approve" || word == "reject" || word == "unreject")) {
      return tested(call(handlerName::decideProposal, id, word));
    }
    if (post && word == "activate") {
      return tested(call(handlerName::activateTask, id));
    }
    if (post && (word == "delegate" || word == "undelegate" ||
                 word == "claim" || word == "release")) {
      return tested(call(handlerName::delegationAction, id, word));
    }
    if (put && word == "work_ref") {
      return tested(call(handlerName::putWorkRef, id));
    }
    if (put && word == "delegation_note") {
      return tested(call(handlerName::putDelegationNote, id));
    }
    return noRoute();
  }
  if (seg.size() == 2 && kind == "views" && get) {
    return call(handlerName::view, id);
  }
  if (seg.size() == 3 && kind == "views" && seg[2] == "order") {
    if (post) return call(handlerName::orderView, id);
    if (del) return call(handlerName::clearViewOrder, id);
    return noRoute();
  }
  if (kind == "projects") {
    // The id is tested whatever the method and whatever follows it.
    if (std::optional<httpError> bad = validTaskID(id)) return *bad;
    if (seg.size() == 2) {
      if (get) return call(handlerName::getProject, id);
      if (patch) return call(handlerName::renameProject, id);
      if (del) return call(handlerName::removeProject, id);
    } else if (seg.size() == 3 && post && oneOf(seg[2], kProjectActions)) {
      return call(projectAction(seg[2]), id);
    }
  }
  return noRoute();
}

std::string routeName(std::string_view path) {
  if (oneOf(path, kNamedPaths)) return std::string(path);
  const std::vector<std::string_view> seg = segmentsOf(path);
  if (seg.size() < 2 || seg[1].empty()) return "unmatched";
  const std::string_view kind = seg[0];
  const std::string prefix(kPrefix);
  if (seg.size() == 3 && kind == "tasks" && oneOf(seg[2], kTaskActionNames)) {
    return prefix + "tasks/{id}/" + std::string(seg[2]);
  }
  if (seg.size() == 3 && kind == "archive" && seg[2] == "restore") {
    return prefix + "archive/{id}/restore";
  }
  if (seg.size() == 2 && kind == "flows") return prefix + "flows/{id}";
  if (seg.size() == 3 && kind == "tasks" && seg[2] == "weather_ready") {
    return prefix + "tasks/{id}/weather_ready";
  }
  if (seg.size() == 2 && kind == "chains") return prefix + "chains/{id}";
  if (seg.size() == 2 && kind == "tasks") return prefix + "tasks/{id}";
  if (seg.size() == 3 && kind == "projects" && oneOf(seg[2], kProjectActions)) {
    return prefix + "projects/{id}/" + std::string(seg[2]);
  }
  if (seg.size() == 2 && kind == "projects") return prefix + "projects/{id}";
  if (seg.size() == 2 && kind == "views") return prefix + "views/{name}";
  if (seg.size() == 3 && kind == "views" && seg[2] == "order") {
    return prefix + "views/{view}/order";
  }
  return "unmatched";
}

std::optional<httpError> validTaskID(std::string_view id) {
  if (record::IsRecordID(id)) return std::nullopt;
  return errorOf("malformed_request", "The task id is malformed.");
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a path; nullopt for a bad escape. Bytes that are not
// UTF-8 read as U+FFFD, as in a body: answers echo path segments.
std::optional<std::string> unescapePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    const int hi = hexValue(raw[i + 1]);
    const int lo = hexValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!json::ValidUTF8(out)) return json::ToValidUTF8(out);
  return out;
}

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<target> parseTarget(std::string_view method,
                                  std::string_view raw) {
  for (char c : raw) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == ' ') return std::nullopt;
  }
  target t;
  if (raw == "*") {
    t.Path = "*";
    return t;
  }
  std::string_view rest = raw;
  if (hasPrefixFold(raw, "http://") || hasPrefixFold(raw, "https://")) {
    rest.remove_prefix(raw.find("://") + 3);
    const size_t end = rest.find_first_of("/?");
    t.Host = std::string(rest.substr(0, end));
    t.Absolute = true;
    rest =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
  } else if (raw.empty() || raw[0] != '/') {
    if (method != "CONNECT" || raw.empty()) return std::nullopt;
    t.Host = std::string(raw);
    t.Absolute = true;
    return t;
  }
  const size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    t.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  std::optional<std::string> path = unescapePath(rest);
  if (!path) return std::nullopt;
  t.Path = std::move(*path);
  return t;
}

}  // namespace zorvil::api::internal

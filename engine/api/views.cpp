/*
 * Answers reads of the named task views and of the outline as JSON. The outline has a handler of
 * its own, to which the general one passes that name before it looks others up. Each handler
 * settles its one query flag first, then does its querying and writing inside a shared read. The
 * revision of that read goes into both the body and the ETag, so the two agree.
 */
#include <string>
#include <utility>

#include "api/envelope.h"
#include "api/reads.h"
#include "api/shared_reads.h"

namespace zorvil::api::internal {
namespace {

// The not-found answer below spells out its own list of names, so a view added here must be added
// there too. The outline is missing here because it is dispatched earlier.
constexpr std::string_view kNamedViews[] = {"agenda", "next", "quadrants",
                                            "inbox"};

// The one boolean the route allows, default false.
checked<bool> flag(const Request& request, std::string_view name) {
  // Only the one name is allowed, so a flag that belongs to the other handler is refused, not
  // ignored.
  checked<queryValues> parsed = queryParams(request, {name});
  if (httpError* e = std::get_if<httpError>(&parsed)) return *e;
  checked<std::optional<bool>> value =
      booleanQuery(std::get<queryValues>(parsed), name, false);
  if (httpError* e = std::get_if<httpError>(&value)) return *e;
  return std::get<std::optional<bool>>(value).value_or(false);
}

routeResult tagged(jsonout::Writer w, const std::string& revision) {
  routeResult r;
  r.Body = std::move(w);
  r.Headers["ETag"] = "\"" + revision + "\"";
  return r;
}

}  // namespace

// Groups carry ids only; the view handler writes the tasks themselves once, under its tasks
// member.
void writeViewGroups(jsonout::Writer& w,
                     const std::vector<taskquery::ViewGroup>& groups) {
  w.BeginArray();
  for (const taskquery::ViewGroup& g : groups) {
    w.BeginObject();
    w.KeyStrOrNull("block", g.Block);
    w.KeyStr("key", g.Key);
    w.KeyStr("label", g.Label);
    w.Key("task_ids");
    w.BeginArray();
    // Items are dereferenced unchecked, so a group must not hold a null pointer.
    for (const store::Item* item : g.Items) w.Str(item->ID);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

void writeOutlineSection(jsonout::Writer& w,
                         const taskquery::OutlineNode& node) {
  w.BeginObject();
  // The section's members go straight into the object opened above, beside the counts, and not
  // into a nested one.
  writeSectionMembers(w, node.Section);
  w.KeyInt("task_count", node.Counts.Shown);
  w.KeyInt("open_task_count", node.Counts.Open);
  w.KeyInt("closed_task_count", node.Counts.Closed);
  w.KeyInt("hidden_closed_count", node.Counts.HiddenClosed);
  w.EndObject();
}

routeResult view(const Server& server, const Request& request,
                 std::string_view name) {
  // This must precede the lookup, which would answer not_found for the outline.
  if (name == "outline") return outlineView(server, request);
  bool known = false;
  for (std::string_view n : kNamedViews) known = known || n == name;
  if (!known) {
    httpError e = errorOf("not_found", "No view with that name.");
    e.Details = pairDetails(
        {{"name", std::string(name)},
         {"views", valueWriter{[](jsonout::Writer& w) {
            w.Strings({"agenda", "next", "quadrants", "inbox", "outline"});
          }}}});
    return fail(std::move(e));
  }
  // The flag is read before the shared read starts, so a bad query is refused without running the
  // view.
  checked<bool> include = flag(request, "include_unavailable");
  if (httpError* e = std::get_if<httpError>(&include)) return fail(*e);
  const bool include_unavailable = std::get<bool>(include);

  return sharedRead(server, request, [&](CheckedRead& read) -> routeResult {
    taskquery::Queries& q = *read.Queries;
    const taskquery::NamedViewResult result =
        q.NamedView(name, 0, include_unavailable).first;
    resourceContext rc(q);
    jsonout::Writer w;
    writeSuccess(
        w,
        [&](jsonout::Writer& out) {
          out.BeginObject();
          out.KeyStr("name", name);
          out.KeyStr("today", q.Today().ISO());
          out.KeyBool("include_unavailable", include_unavailable);
          out.Key("tasks");
          rc.writeTasks(out, result.Items);
          out.Key("groups");
          writeViewGroups(out, result.Groups);
          out.EndObject();
        },
        read.Revision);
    return tagged(std::move(w), read.Revision);
  });
}

routeResult outlineView(const Server& server, const Request& request) {
  checked<bool> include = flag(request, "include_closed");
  if (httpError* e = std::get_if<httpError>(&include)) return fail(*e);
  const bool include_closed = std::get<bool>(include);

  return sharedRead(server, request, [&](CheckedRead& read) -> routeResult {
    taskquery::Queries& q = *read.Queries;
    const std::vector<taskquery::OutlineNode> nodes = q.Outline(include_closed);
    resourceContext rc(q);
    jsonout::Writer w;
    writeSuccess(
        w,
        [&](jsonout::Writer& out) {
          out.BeginObject();
          out.KeyStr("name", "outline");
          out.KeyStr("today", q.Today().ISO());
          out.KeyBool("include_closed", include_closed);
          out.Key("nodes");
          // Nodes form one flat array; parent_id and depth carry the tree, so a client can rebuild
          // it without nested objects.
          out.BeginArray();
          for (const taskquery::OutlineNode& node : nodes) {
            out.BeginObject();
            out.KeyStr("kind", node.Kind);
            out.KeyStrOrNull("id", node.ID);
            out.KeyStrOrNull("parent_id", node.ParentID);
            out.KeyInt("depth", node.Depth);
            out.Key("section");
            // Both section and task are written for every node, with null for the one that does
            // not apply, so the shape stays the same whatever the kind.
            if (node.Kind == "section") {
              writeOutlineSection(out, node);
            } else {
              out.Null();
            }
            out.Key("task");
            // The pointer decides here, not the kind, so a node without an item gives null instead
            // of a null dereference.
            if (node.Item != nullptr) {
              rc.writeTask(out, *node.Item);
            } else {
              out.Null();
            }
            out.EndObject();
          }
          out.EndArray();
          out.EndObject();
        },
        read.Revision);
    return tagged(std::move(w), read.Revision);
  });
}

}  // namespace zorvil::api::internal

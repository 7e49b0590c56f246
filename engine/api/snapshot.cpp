#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "api/envelope.h"
#include "api/meta.h"
#include "api/reads.h"
#include "pool/pool.h"

namespace zorvil::api::internal {
namespace {

constexpr std::string_view kViewNames[] = {"agenda", "next", "quadrants",
                                           "inbox"};

bool closedState(std::string_view state) {
  return state == "DONE" || state == "CANCELLED";
}

}  // namespace

taskquery::ItemRefs withoutClosed(
    const std::vector<store::Item>& items,
    const std::vector<const taskquery::NamedViewResult*>& views,
    std::string_view today) {
  // Ids are kept by the place of the item that holds them last, as flags
  // rather than a set of texts; the empty id apart.
  absl::flat_hash_map<std::string_view, size_t> by_id;
  by_id.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].ID.empty()) by_id.insert_or_assign(items[i].ID, i);
  }
  std::vector<char> kept(items.size(), 0);
  bool kept_empty = false;
  const auto is_kept = [&](std::string_view id) {
    return id.empty() ? kept_empty : kept[by_id.find(id)->second] != 0;
  };
  const auto keep = [&](std::string_view id) {
    for (;;) {
      const auto it = by_id.find(id);
      if (it == by_id.end() || kept[it->second] != 0) return;
      kept[it->second] = 1;
      const store::Item& item = items[it->second];
      if (item.Parent.empty()) return;
      id = item.Parent;
    }
  };
  for (const store::Item& item : items) {
    if (!closedState(item.State) || (!today.empty() && item.Closed >= today)) {
      keep(item.ID);
    }
  }
  for (const taskquery::NamedViewResult* view : views) {
    for (const store::Item* item : view->Items) keep(item->ID);
  }
  for (const store::Item& item : items) {
    if (item.Parent.empty() || is_kept(item.ID)) continue;
    const auto parent = by_id.find(item.Parent);
    if (parent != by_id.end() && !closedState(items[parent->second].State)) {
      if (item.ID.empty()) {
        kept_empty = true;
      } else {
        kept[by_id.find(item.ID)->second] = 1;
      }
    }
  }
  taskquery::ItemRefs out;
  for (const store::Item& item : items) {
    if (is_kept(item.ID)) out.push_back(&item);
  }
  return out;
}

void writeClosedCounts(resourceContext& rc, jsonout::Writer& w,
                       const std::vector<store::Item>& items) {
  std::vector<std::pair<const record::Record*, int64_t>> counts;
  absl::flat_hash_map<const record::Record*, size_t> at;
  treeIndex& index = rc.live();
  for (const store::Item& item : items) {
    if (!closedState(item.State)) continue;
    const record::Record* section = index.section(item.ID);
    if (section == nullptr) continue;
    const auto [it, fresh] = at.try_emplace(section, counts.size());
    if (fresh) counts.emplace_back(section, 0);
    ++counts[it->second].second;
  }
  w.BeginObject();
  for (const auto& [section, count] : counts) {
    w.KeyInt(section->String("id"), count);
  }
  w.EndObject();
}

void writeDelegationTargets(
    jsonout::Writer& w,
    const std::vector<application::DelegationTarget>& targets) {
  w.BeginArray();
  for (const application::DelegationTarget& t : targets) {
    w.BeginObject();
    w.KeyStr("kind", t.Kind);
    w.KeyStrOrNull("agent", t.Agent);
    w.KeyStrOrNull("assignee", t.Assignee);
    w.KeyStrOrNull("mode", t.Mode);
    w.KeyStr("at", t.At);
    w.EndObject();
  }
  w.EndArray();
}

routeResult snapshot(const Server& server, const Request& request) {
  checked<queryValues> parsed = queryParams(request, {"archive", "closed"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const queryValues& query = std::get<queryValues>(parsed);
  checked<std::optional<bool>> archive = booleanQuery(query, "archive", false);
  if (httpError* e = std::get_if<httpError>(&archive)) return fail(*e);
  const bool with_archive =
      std::get<std::optional<bool>>(archive).value_or(false);
  std::string closed = "all";
  if (const auto it = query.find("closed"); it != query.end()) {
    closed = it->second.empty() ? "" : it->second.front();
    if (closed != "all" && closed != "none" && closed != "today") {
      httpError e = errorOf("validation_failed");
      e.Details = fieldDetails({{"closed", {"must be all, none or today"}}});
      return fail(std::move(e));
    }
  }

  checked<CheckedRead> got = readLibrary(server);
  if (httpError* e = std::get_if<httpError>(&got)) return fail(*e);
  CheckedRead& read = std::get<CheckedRead>(got);
  taskquery::Queries& q = *read.Queries;
  const std::shared_ptr<const store::Snapshot>& snap = q.Snapshot();
  resourceContext rc(q);
  // What needs no read model is worked out beside the views.
  rc.buildIndexesAside(with_archive);
  const std::vector<store::Item>& live = snap->items();
  const std::vector<const std::vector<store::Item>*> both = {
      &live, &snap->archive_items()};
  pool::Background<std::vector<application::DelegationTarget>> targets(
      [&both] { return application::DelegationTargetsFrom(both); });
  pool::Background<std::string> archive_sections([&snap, with_archive] {
    std::string sections;
    if (!with_archive) return sections;
    sections = "[";
    for (const store::ArchivedSection& s : snap->ArchiveSections()) {
      if (sections.size() > 1) sections += ",";
      sections += s.JSON();
    }
    return sections + "]";
  });

  std::vector<taskquery::NamedViewResult> views;
  views.reserve(std::size(kViewNames));
  for (std::string_view name : kViewNames) {
    views.push_back(q.NamedView(name, 0, false).first);
  }
  const std::string today = q.Today().ISO();
  taskquery::ItemRefs tasks;
  if (closed == "all") {
    tasks.reserve(live.size());
    for (const store::Item& item : live) tasks.push_back(&item);
  } else {
    tasks = withoutClosed(live, {&views[0], &views[1], &views[2], &views[3]},
                          closed == "today" ? today : "");
  }

  const application::Application& app = *server.options().App;
  const std::vector<std::string> modes = app.DelegationModes()->Modes();
  std::string meta_etag;
  if (!read.Revision.empty()) {
    meta_etag = read.Revision + "." + metaDigest(metaDocument(server, modes));
  }

  taskquery::ItemRefs archived;
  if (with_archive) {
    archived.reserve(snap->archive_items().size());
    for (const store::Item& item : snap->archive_items()) {
      archived.push_back(&item);
    }
  }
  // Both lists of task objects are written together, so the pool shares
  // them out at once, and the answer is sized for them before it is begun.
  const writtenTasks written = with_archive
                                   ? rc.writeTasksAhead({&tasks, &archived})
                                   : rc.writeTasksAhead({&tasks});
  jsonout::Writer w;
  w.Reserve(written.bytes() + written.bytes() / 8 + 65536);
  writeSuccess(
      w,
      [&](jsonout::Writer& out) {
        out.BeginObject();
        out.KeyStr("today", today);
        out.KeyStr("timezone", q.Context().TimezoneID);
        out.KeyInt("time_format", q.Context().TimeFormat == 24 ? 24 : 12);
        out.Key("delegation_modes");
        out.Strings(modes);
        out.Key("delegation_agents");
        out.Strings(app.DelegationAgents());
        out.Key("delegation_targets");
        writeDelegationTargets(out, targets.Get());
        out.KeyStr("meta_etag", meta_etag);
        out.Key("tasks");
        rc.joinTasks(out, written, 0);
        out.Key("closed_counts");
        writeClosedCounts(rc, out, live);
        out.Key("sections");
        out.BeginArray();
        for (const taskquery::SectionInfo& s : q.Sections()) {
          writeSection(out, s);
        }
        out.EndArray();
        out.Key("projects");
        out.BeginArray();
        for (const taskquery::ProjectView& p : q.ProjectsInFileOrder()) {
          writeProject(out, p);
        }
        out.EndArray();
        out.Key("views");
        out.BeginObject();
        for (size_t i = 0; i < views.size(); ++i) {
          out.Key(kViewNames[i]);
          out.BeginObject();
          out.Key("task_ids");
          out.BeginArray();
          for (const store::Item* item : views[i].Items) out.Str(item->ID);
          out.EndArray();
          out.Key("groups");
          writeViewGroups(out, views[i].Groups);
          out.EndObject();
        }
        out.EndObject();
        if (with_archive) {
          out.Key("archive");
          rc.joinTasks(out, written, 1);
          out.Key("archive_sections");
          out.Raw(archive_sections.Get());
        }
        out.EndObject();
      },
      read.Revision);
  routeResult r;
  r.Body = std::move(w);
  return r;
}

}  // namespace zorvil::api::internal

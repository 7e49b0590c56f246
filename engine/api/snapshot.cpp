/*
 * Answers a request for the library's state as one JSON object: live tasks, named views, sections,
 * projects and, when asked, the archive. The handler checks the query, reads the library once, and
 * leaves views, delegation targets and archive sections to the pool while it writes the task
 * objects itself. A selection over the parent links decides which closed tasks are listed. The
 * views are joined only after the tasks are written, so if one lists a task the selection left
 * out, the selection is widened and the answer written again. Results that rest on the records
 * alone are attached to the snapshot and shared between answers.
 */
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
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

// The views are worked out and written in this order.
constexpr std::string_view kViewNames[] = {"agenda", "next", "quadrants",
                                           "inbox"};

// The match is exact, so any other state, an empty one included, counts as open.
bool closedState(std::string_view state) {
  return state == "DONE" || state == "CANCELLED";
}

// What the answer shows that is made of the snapshot's records alone,
// worked out by the first answer over it that asks and read by the later
// ones: the delegation targets, with the archive's items or its traces,
// and the archive's sections.
struct snapshotFacts {
  // Each flag guards one vector below. The two target lists come from different inputs, so an
  // answer with the archive does not fill the list for answers without it.
  std::once_flag TargetsWithArchive, TargetsWithTraces, SectionsOnce;
  std::vector<application::DelegationTarget> WithArchive, WithTraces;
  std::vector<store::ArchivedSection> Sections;
};

}  // namespace

// Marks the open items and their ancestors. A non-empty today also marks items closed on that day
// or later; an empty one marks no closed item for its own sake.
closedSelection::closedSelection(const std::vector<store::Item>& items,
                                 std::string_view today)
    : items_(items),
      idAt_(items.size(), kNone),
      parentAt_(items.size(), kNone),
      kept_(items.size(), 0) {
  byID_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].ID.empty()) {
      // With a repeated ID the last item wins: for IDs A, B, A the place of A is 2, idAt_ becomes
      // 2, 1, 2, and one flag in kept_ speaks for both items named A.
      byID_.insert_or_assign(items[i].ID, static_cast<int32_t>(i));
    }
  }
  // Each item's own and parent place, looked up once.
  for (size_t i = 0; i < items.size(); ++i) {
    const store::Item& item = items[i];
    if (!item.ID.empty()) idAt_[i] = byID_.find(item.ID)->second;
    // A parent ID that matches no item leaves kNone, so the walk upwards ends there.
    if (!item.Parent.empty()) {
      const auto parent = byID_.find(item.Parent);
      if (parent != byID_.end()) parentAt_[i] = parent->second;
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const store::Item& item = items[i];
    // Days compare as text, which works for ISO dates: with today 2025-06-15, an item closed on
    // 2025-06-15 is kept and one closed on 2025-06-14 is not. A closed item with an empty Closed
    // sorts before any day and is not kept either.
    if (!closedState(item.State) || (!today.empty() && item.Closed >= today)) {
      keepFrom(idAt_[i]);
    }
  }
}

// Gives the place whose flag stands for the item, or kNone. Both ways lead to the same place for a
// repeated ID; the first spares the hash lookup.
int32_t closedSelection::placeOf(const store::Item& item) const {
  if (const std::optional<size_t> at = taskquery::PlaceIn(items_, item)) {
    return idAt_[*at];
  }
  if (item.ID.empty()) return kNone;
  const auto it = byID_.find(item.ID);
  return it == byID_.end() ? kNone : it->second;
}

// Marks a place and its ancestors. Marks are set only here, so a marked place has its ancestors
// marked or being marked, and the walk can stop. Marking before stepping up also ends a loop of
// parents. If C lies under B under A, starting at C marks all three; starting later at D under B
// marks D and stops at B.
void closedSelection::keepFrom(int32_t at) {
  while (at != kNone && kept_[static_cast<size_t>(at)] == 0) {
    kept_[static_cast<size_t>(at)] = 1;
    at = parentAt_[static_cast<size_t>(at)];
  }
}

bool closedSelection::adds(const taskquery::NamedViewResult& view) const {
  for (const store::Item* item : view.Items) {
    const int32_t at = placeOf(*item);
    if (at != kNone && kept_[static_cast<size_t>(at)] == 0) return true;
  }
  return false;
}

void closedSelection::keep(const taskquery::NamedViewResult& view) {
  for (const store::Item* item : view.Items) keepFrom(placeOf(*item));
}

// Lists the marked items in file order, plus closed items directly under an open parent. These
// extras go into a copy, so adds() and keep() still work from the walked marks alone.
taskquery::ItemRefs closedSelection::kept() const {
  std::vector<char> kept = kept_;
  bool kept_empty = false;
  const auto is_kept = [&](size_t i) {
    // Items without an ID have no flag of their own and share this one: when one of them is found
    // under an open parent, all of them are listed.
    return items_[i].ID.empty() ? kept_empty
                                : kept[static_cast<size_t>(idAt_[i])] != 0;
  };
  for (size_t i = 0; i < items_.size(); ++i) {
    const store::Item& item = items_[i];
    if (item.Parent.empty() || is_kept(i)) continue;
    const int32_t parent = parentAt_[i];
    // The parent's state is tested, not its flag, so this reaches one level only: with A open, B
    // done under A and C done under B, B is added and C is not.
    if (parent != kNone &&
        !closedState(items_[static_cast<size_t>(parent)].State)) {
      if (item.ID.empty()) {
        kept_empty = true;
      } else {
        kept[static_cast<size_t>(idAt_[i])] = 1;
      }
    }
  }
  taskquery::ItemRefs out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (is_kept(i)) out.push_back(&items_[i]);
  }
  return out;
}

taskquery::ItemRefs withoutClosed(
    const std::vector<store::Item>& items,
    const std::vector<const taskquery::NamedViewResult*>& views,
    std::string_view today) {
  closedSelection selection(items, today);
  for (const taskquery::NamedViewResult* view : views) selection.keep(*view);
  return selection.kept();
}

// Counts closed items by section, in the order sections are first met: items in S, T, S give S 2
// and T 1. Sections without closed items are absent.
void writeClosedCounts(resourceContext& rc, jsonout::Writer& w,
                       const std::vector<store::Item>& items) {
  std::vector<std::pair<const record::Record*, int64_t>> counts;
  absl::flat_hash_map<const record::Record*, size_t> at;
  treeIndex& index = rc.live();
  for (const store::Item& item : items) {
    if (!closedState(item.State)) continue;
    const record::Record* section = index.section(item.ID);
    if (section == nullptr) continue;
    // The new section's index is the size before it is appended, so the map and the vector stay in
    // step.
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

// Views carry task IDs only, so a reader needs the matching objects from the tasks member; this is
// why the selection must cover what the views list.
void writeNamedViews(jsonout::Writer& w,
                     const std::vector<taskquery::NamedViewResult>& views) {
  w.BeginObject();
  for (const taskquery::NamedViewResult& view : views) {
    w.Key(view.Name);
    w.BeginObject();
    w.Key("task_ids");
    w.BeginArray();
    for (const store::Item* item : view.Items) w.Str(item->ID);
    w.EndArray();
    w.Key("groups");
    writeViewGroups(w, view.Groups);
    w.EndObject();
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
    // Only an absent parameter means all; one given without a value becomes empty text and is
    // refused below.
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
  // Kept parts are tied to this server and time zone, as both can change what a task object shows.
  // This comes before archiveKept() is asked.
  rc.keepParts({server.Instance(), q.Context().TimezoneID,
                q.Context().Timezone.has_value()});
  // What needs no read model is worked out beside the views; task objects
  // written from kept parts need no index of the archive.
  rc.buildIndexesAside(with_archive && !rc.archiveKept());
  const std::vector<store::Item>& live = snap->items();
  // Without the archive in the answer, it is read for its delegations
  // alone, with no item made of it.
  const std::shared_ptr<snapshotFacts> facts = snap->Attached<snapshotFacts>();
  // The pool work refers to locals declared above it, so those must stay declared first and
  // outlive it.
  pool::Background<std::vector<application::DelegationTarget>> targets(
      [&live, &snap, &facts, with_archive] {
        if (with_archive) {
          // Answers arriving together over one snapshot wait here for the first to finish, then
          // each returns its own copy.
          std::call_once(facts->TargetsWithArchive, [&] {
            facts->WithArchive = application::DelegationTargetsFrom(
                {&live, &snap->archive_items()});
          });
          return facts->WithArchive;
        }
        std::call_once(facts->TargetsWithTraces, [&] {
          facts->WithTraces = application::DelegationTargetsFrom(
              {&live}, snap->archive_traces());
        });
        return facts->WithTraces;
      });
  pool::Background<std::string> archive_sections([&snap, &facts, with_archive] {
    std::string sections;
    if (!with_archive) return sections;
    std::call_once(facts->SectionsOnce,
                   [&] { facts->Sections = snap->ArchiveSections(); });
    sections = "[";
    for (const store::ArchivedSection& s : facts->Sections) {
      // A size of 1 means only the opening bracket is there, so the first section gets no comma.
      if (sections.size() > 1) sections += ",";
      sections += s.JSON();
    }
    return sections + "]";
  });

  // The views and the task objects ask about every item, the views sort by
  // the same dates several times.
  q.WorkOutAvailability();
  q.WorkOutSortKeys();
  const std::string today = q.Today().ISO();
  // The closed-work selection is taken before the views, whose items are
  // open work it keeps already, so that the task objects are written
  // straight into the answer while the views are worked out on the pool.
  std::optional<closedSelection> selection;
  taskquery::ItemRefs tasks;
  if (closed == "all") {
    tasks.reserve(live.size());
    for (const store::Item& item : live) tasks.push_back(&item);
  } else {
    // The choice makes a temporary string that lives to the end of this statement, which is enough
    // because the constructor only compares with it.
    selection.emplace(live, closed == "today" ? today : "");
    tasks = selection->kept();
  }
  taskquery::ItemRefs archived;
  if (with_archive) {
    archived.reserve(snap->archive_items().size());
    for (const store::Item& item : snap->archive_items()) {
      archived.push_back(&item);
    }
  }
  rc.prepareToWrite(tasks);
  rc.prepareToWrite(archived);
  pool::Background<std::vector<taskquery::NamedViewResult>> views_aside([&q] {
    std::vector<taskquery::NamedViewResult> views;
    views.reserve(std::size(kViewNames));
    for (std::string_view name : kViewNames) {
      views.push_back(q.NamedView(name, 0, false).first);
    }
    return views;
  });

  const application::Application& app = *server.options().App;
  const std::vector<std::string> modes = app.DelegationModes()->Modes();
  std::string meta_etag;
  if (!read.Revision.empty()) {
    // The tag joins both sources, so it changes with the library or the meta document: revision r7
    // and digest ab give r7.ab. Without a revision it stays empty.
    meta_etag = read.Revision + "." + metaDigest(metaDocument(server, modes));
  }
  jsonout::Writer delegation_targets;
  writeDelegationTargets(delegation_targets, targets.Get());

  // Until the views are in, only the task objects are written, which ask
  // the read model nothing the views may still be working out.
  const std::vector<taskquery::NamedViewResult>* views = nullptr;
  const auto write = [&](jsonout::Writer& w) {
    // Room for the whole answer at once, so that it is not copied as it
    // grows; room never written to is never faulted in.
    w.Reserve((tasks.size() + archived.size()) * kTaskBytes + live.size() * 64 +
              archive_sections.Get().size() + 65536);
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
          out.Written(delegation_targets);
          out.KeyStr("meta_etag", meta_etag);
          out.Key("tasks");
          rc.writeTasks(out, tasks);
          // The wait belongs after the tasks and before the members below, which question the read
          // model. A second run finds the pointer set.
          if (views == nullptr) views = &views_aside.Get();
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
          writeNamedViews(out, *views);
          if (with_archive) {
            out.Key("archive");
            rc.writeTasks(out, archived);
            out.Key("archive_sections");
            out.Raw(archive_sections.Get());
          }
          out.EndObject();
        },
        read.Revision);
  };
  jsonout::Writer w;
  // An answer that may be written again is held whole until it is known.
  if (!selection && request.Pieces != nullptr) {
    // Only closed=all gets here; it has no selection, so write runs once and no piece has to be
    // taken back.
    w.SpillTo(request.Pieces, kAnswerPiece);
  }
  write(w);
  // The write above has set views, so it can be read here.
  if (selection && std::any_of(views->begin(), views->end(),
                               [&](const taskquery::NamedViewResult& v) {
                                 return selection->adds(v);
                               })) {
    // A view listed work the selection left out: the answer is written
    // again with it.
    for (const taskquery::NamedViewResult& v : *views) selection->keep(v);
    tasks = selection->kept();
    // The fresh writer drops the first answer, and write sees the new tasks because it captures
    // them by reference.
    w = jsonout::Writer();
    write(w);
  }
  rc.finishKeepingParts();
  routeResult r;
  r.Body = std::move(w);
  return r;
}

}  // namespace zorvil::api::internal

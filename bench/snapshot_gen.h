// The engine's snapshot document as benchmarks generate it: sections,
// projects, the four views, dates with times, delegations, checklists,
// ranks, links, chains and flows, shaped like the engine's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orvanta::bench {

// Multiplying by an odd constant in 32 bits gives distinct ids for distinct n; hexId(1) is
// 9e3779b1. The same digits serve as varying text in revisions and ranks.
inline std::string hexId(std::uint32_t n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x",
                static_cast<std::uint32_t>(n * 2654435761u));
  return buffer;
}

// For 64 this gives 2026-05-09. Days end at 28, so every month has them; n must not be negative.
inline std::string day(std::int64_t n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d",
                static_cast<int>(2025 + n % 3), static_cast<int>(1 + n % 12),
                static_cast<int>(1 + n % 28));
  return buffer;
}

// Nothing is escaped, so the text must hold no quote, backslash or control character. The ids,
// dates and zone names passed here hold none.
inline std::string jsonText(const std::string& text) {
  return "\"" + text + "\"";
}

inline std::string idList(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += jsonText(ids[i]);
  }
  return out + "]";
}

// An odd i names its zone and an even one writes null, while effective_timezone is filled for
// both: 1 gives 09:07 in America/New_York.
inline std::string timeObject(const std::string& date, int i) {
  static const char* kZones[] = {"Europe/Paris", "America/New_York",
                                 "Asia/Tokyo"};
  char buffer[256];
  // The temporary string from jsonText lives until this call ends, so its c_str() is still valid
  // while it is formatted.
  std::snprintf(buffer, sizeof buffer,
                R"({"local":"%02d:%02d","timezone":%s,"fold":0,)"
                R"("effective_timezone":"%s","instant":"%sT%02d:%02d:00Z"})",
                8 + i % 10, (i * 7) % 60,
                i % 2 ? jsonText(kZones[i % 3]).c_str() : "null", kZones[i % 3],
                date.c_str(), 7 + i % 10, (i * 7) % 60);
  return buffer;
}

// Writes the document in one pass over the tasks. The loop appends each task and gathers the ids
// and counts from which the parts after the task array are written: closed counts, sections,
// projects and views. All of it follows from the task number, so equal arguments give equal text.
inline std::string generateSnapshot(int tasks) {
  static const char* kStates[] = {"TODO",    "TODO", "NEXT",      "INBOX",
                                  "WAITING", "DONE", "CANCELLED", "PROPOSED",
                                  "TODO",    "DONE"};
  // There are at least two of each, so the remainders taken with them have a divisor; 10,000 tasks
  // give 7 areas and 102 projects.
  const int areas = 2 + tasks / 2000;
  const int projects = 2 + tasks / 100;
  // Sections draw from this counter first and tasks after them, so no two records share an id.
  std::uint32_t next = 1;

  // Sections: the inbox, the projects root, areas, projects and headings.
  struct Section {
    std::string ID, Parent, Kind, Title;
  };
  std::vector<Section> sections;
  // Later code finds sections by position: the inbox at 0, the projects root at 1 and the areas
  // from 2. Another section must not be put before the end of the areas.
  sections.push_back({hexId(next++), "", "inbox", "Inbox"});
  sections.push_back({hexId(next++), "", "projects_root", "Projects"});
  for (int a = 0; a < areas; ++a) {
    sections.push_back(
        {hexId(next++), sections[1].ID, "area", "Area " + std::to_string(a)});
  }
  // Positions of the projects in sections. The heading of a project is pushed straight after it,
  // so the next position is that heading.
  std::vector<std::size_t> projectIndexes;
  for (int p = 0; p < projects; ++p) {
    projectIndexes.push_back(sections.size());
    sections.push_back({hexId(next++), sections[2 + p % areas].ID, "project",
                        "Project " + std::to_string(p)});
    sections.push_back({hexId(next++), sections.back().ID, "subsection",
                        "Heading " + std::to_string(p)});
  }

  // The raw literals keep the backslashes in meta_etag as JSON escapes. The text ends with the
  // task array still open; it is closed after the loop.
  std::string out = R"({"today":"2026-03-05","timezone":"Europe/Paris",)"
                    R"("time_format":24,"delegation_modes":["review","draft"],)"
                    R"("delegation_agents":["scout","writer"],)"
                    R"("delegation_targets":[)"
                    R"({"kind":"agent","agent":"scout","assignee":null,)"
                    R"("mode":"review","at":"2026-03-01T08:00:00Z"},)"
                    R"({"kind":"human","agent":null,"assignee":"Ana",)"
                    R"("mode":null,"at":"2026-02-27T17:30:00Z"}],)"
                    R"("meta_etag":"\"s1.0123456789abcdef.0123\"","tasks":[)";
  std::vector<std::string> agenda, nextIds, quadrant, inbox, approvals;
  std::map<std::string, std::vector<std::string>> projectTasks;
  std::map<std::string, int> closedCounts;
  // The latest top-level task and its section, kept for the subtask that may follow.
  std::string parentTask;
  std::string parentSection;
  for (int i = 0; i < tasks; ++i) {
    const std::string id = hexId(next++);
    const std::string state = kStates[i % 10];
    const bool closed = state == "DONE" || state == "CANCELLED";
    // Every fifth task is a subtask of the one before it.
    const bool subtask = i % 5 == 4 && !parentTask.empty();
    std::string section;
    if (subtask) {
      // A subtask takes its parent's section whatever its own state: task 4 is WAITING but sits in
      // the inbox, because its parent, task 3, is INBOX.
      section = parentSection;
    } else if (state == "INBOX" || state == "PROPOSED") {
      section = sections[0].ID;
    } else {
      const std::size_t p = projectIndexes[i % projectIndexes.size()];
      // Every third number goes under the project's heading, the others directly into the project.
      section = sections[p + (i % 3 == 0 ? 1 : 0)].ID;
    }
    const std::string scheduled = day(i);
    if (i > 0) out += ',';
    out += R"({"id":")" + id + R"(","revision":"v1.)" + hexId(i) + "." +
           hexId(i + 7) + "." + hexId(i + 13) + R"(","source":"live",)";
    out += R"("parent_id":)" + (subtask ? jsonText(parentTask) : "null") + ",";
    out += R"("section_id":)" + jsonText(section) + ",";
    out += R"("depth":)" + std::string(subtask ? "1" : "0") + ",";
    out += R"("state":")" + state + R"(","priority":)" +
           (i % 4 == 0 ? "\"A\"" : "null") + ",";
    out += R"("title":"Task number )" + std::to_string(i) +
           R"( with a title of ordinary length",)";
    out += R"("contexts":)" + std::string(i % 3 ? "[]" : R"(["@home"])") + ",";
    out +=
        R"("tags":)" + std::string(i % 2 ? R"(["work","later"])" : "[]") + ",";
    // A task without a flow, chain or ranks leaves those fields out, whereas other fields a task
    // may lack are written as null or empty.
    if (i % 50 == 0) {
      out += R"("flow":{"current_id":"a","steps":[{"id":"a","title":"A",)"
             R"("max_open":0,"next":[{"id":"b","delay_days":2,"weather":)"
             R"({"city":"2988507","condition":"dry"}}]},{"id":"b",)"
             R"("title":"B","checklist":["x","y"],"next":[]}]},)"
             R"("flow_origin":{"flow_id":")" +
             id + R"(","step_id":"a"},)";
    }
    if (i % 40 == 1) {
      // The counter has already moved past this task, so this is the id the following task will
      // take.
      out += R"("chain":{"next_id":")" + hexId(next) +
             R"(","delay_days":1,"active":true,"repeating":false},)";
    }
    out += R"("deferred":false,)";
    out += R"("scheduled":)" + (i % 3 ? jsonText(scheduled) : "null") + ",";
    // A number with remainder 1 by 6 also has remainder 1 by 3, so a time always comes with its
    // date. Likewise each multiple of 14 below is a multiple of 7 and has a deadline.
    out += R"("scheduled_time":)" +
           (i % 6 == 1 ? timeObject(scheduled, i) : "null") + ",";
    out +=
        R"("deadline":)" + (i % 7 == 0 ? jsonText(day(i + 3)) : "null") + ",";
    out += R"("deadline_time":)" +
           (i % 14 == 0 ? timeObject(day(i + 3), i) : "null") + ",";
    out += R"("available":)" + std::string(closed ? "false" : "true") +
           R"(,"availability_reason":")" +
           (closed                ? "closed"
            : state == "PROPOSED" ? "proposed"
                                  : "available") +
           R"(","availability_blocker_id":null,"available_at":null,)";
    out += R"("quadrant":)" + std::string(closed ? "null" : "\"Q2\"") + ",";
    out += R"("recurrence":)" +
           std::string(i % 25 == 0 ? R"("every week")" : "null") +
           R"(,"recur_anchor":null,"recurrence_human":)" +
           std::string(i % 25 == 0 ? R"("every week")" : "null") +
           R"(,"lead":null,"lead_human":null,"lead_opens":null,)"
           R"("lead_opens_at":null,)";
    out += R"("body":)" +
           std::string(i % 2 ? R"(["Captured [2026-01-02].","A note line"])"
                             : "[]") +
           R"(,"created":)" + (i % 2 ? "\"2026-01-02\"" : "null") +
           R"(,"updated":"2026-03-01T10:11:12Z",)";
    out += R"("closed":)" + (closed ? jsonText(day(i)) : "null") +
           R"(,"rejected":null,"archived":false,"archived_on":null,)";
    out += R"("project":"Project )" + std::to_string(i % projects) + R"(",)";
    out += R"("child_count":0,"descendant_count":0,)";
    out +=
        R"("checklist":)" +
        std::string(i % 8 == 0 ? R"([{"heading":"Prep"},{"title":"one",)"
                                 R"("done":true},{"title":"two","note":"n"}])"
                               : "[]") +
        ",";
    if (i % 3 == 0) out += R"("ranks":{"today":"m)" + hexId(i) + R"("},)";
    out += R"("formal_links":)" +
           std::string(i % 10 == 0
                           ? R"([{"url":"https://example.org/x","label":"X"}])"
                           : "[]") +
           R"(,"links":)" +
           std::string(i % 10 == 0
                           ? R"([{"system":null,"url":"https://example.org/x",)"
                             R"("label":"X","source":"formal"}])"
                           : "[]") +
           ",";
    // These are the last fields, so the object closes without a comma; the separator is written
    // before each later task instead.
    out +=
        R"("delegation":)" +
        std::string(i % 9 == 0
                        ? R"({"kind":"agent","mode":"review","status":"ready",)"
                          R"("at":"2026-03-01T08:00:00Z","agent":"scout"})"
                        : "null") +
        R"(,"agent_ready":false,"proposed_by":)" +
        std::string(state == "PROPOSED" ? R"({"name":"scout","kind":"agent"})"
                                        : "null") +
        "}";

    // These lists have to agree with the fields written above: the agenda uses the same remainder
    // by 3 that gave a task its scheduled date.
    if (!closed && state != "PROPOSED") {
      if (i % 3) agenda.push_back(id);
      if (state == "NEXT") nextIds.push_back(id);
      quadrant.push_back(id);
      if (state == "INBOX") inbox.push_back(id);
      // The key is the exact section, so tasks under a heading are kept apart from those directly
      // in its project.
      projectTasks[section].push_back(id);
    }
    if (state == "PROPOSED") approvals.push_back(id);
    if (closed) ++closedCounts[section];
    // Subtasks never become parents, which keeps the depth at 0 or 1.
    if (!subtask) {
      parentTask = id;
      parentSection = section;
    }
  }
  out += R"(],"closed_counts":{)";
  bool first = true;
  // The map yields the sections in order of id, and a section without closed tasks has no entry.
  for (const auto& [section, count] : closedCounts) {
    if (!first) out += ',';
    first = false;
    out += jsonText(section) + ":" + std::to_string(count);
  }
  out += R"(},"sections":[)";
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (s > 0) out += ',';
    out +=
        R"({"id":")" + sections[s].ID + R"(","title":")" + sections[s].Title +
        R"(","parent_id":)" +
        (sections[s].Parent.empty() ? "null" : jsonText(sections[s].Parent)) +
        R"(,"kind":")" + sections[s].Kind + R"(","body":null,"state":null})";
  }
  out += R"(],"projects":[)";
  first = true;
  for (const Section& s : sections) {
    if (s.Kind != "project" && s.Kind != "area") continue;
    if (!first) out += ',';
    first = false;
    // Areas hold no task directly, so for them the lookup creates an empty list, and the open
    // count is 0.
    const std::vector<std::string>& ids = projectTasks[s.ID];
    out += R"({"id":")" + s.ID + R"(","title":")" + s.Title +
           R"(","parent_id":)" + jsonText(s.Parent) + R"(,"kind":")" + s.Kind +
           R"(","open_count":)" + std::to_string(ids.size()) +
           R"(,"next_count":0,"next_date":"2026-03-06","next_time":null,)"
           R"("next_at":null,"stuck":true,"held_count":0,"body":null,)"
           R"("state":null,"closed":null,"task_ids":)" +
           idList(ids) + "}";
  }
  // Builds a view with a single group, so the same ids are written twice. The block goes in
  // unquoted, which lets callers pass a JSON null; the key also serves as the label.
  auto view = [](const std::vector<std::string>& ids, const char* block,
                 const char* key) {
    return R"({"task_ids":)" + idList(ids) + R"(,"groups":[{"block":)" +
           std::string(block) + R"(,"key":")" + key + R"(","label":")" + key +
           R"(","task_ids":)" + idList(ids) + "}]}";
  };
  // Proposals come first, matching the order of the two groups written below.
  std::vector<std::string> inboxView = approvals;
  inboxView.insert(inboxView.end(), inbox.begin(), inbox.end());
  // The inbox is spelled out here because it has two groups and the helper makes only one.
  out += R"(],"views":{"agenda":)" + view(agenda, "null", "2026-03-06") +
         R"(,"next":)" + view(nextIds, "null", "next") + R"(,"quadrants":)" +
         view(quadrant, "null", "Q2") + R"(,"inbox":{"task_ids":)" +
         idList(inboxView) +
         R"(,"groups":[{"block":"approvals","key":"approvals",)"
         R"("label":"Proposals","task_ids":)" +
         idList(approvals) +
         R"(},{"block":"inbox","key":"inbox","label":"Inbox","task_ids":)" +
         idList(inbox) + "}]}}}";
  return out;
}

}  // namespace orvanta::bench

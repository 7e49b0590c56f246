// Generated libraries for benchmarks: a live file shaped like a real one
// (an inbox, areas holding projects and subsections, task trees nested to
// the depth limit, dated and timed tasks in several zones, repeat rules,
// leads, links, checklists, delegations, proposals, ranks and update
// stamps) and an archive of about the same number of tasks (archived task
// trees and archived projects). Both files validate without findings.
#ifndef ZORVIL_BENCH_LIBRARY_GEN_H_
#define ZORVIL_BENCH_LIBRARY_GEN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace zorvil::bench {

// The counts cover task lines only, not the meta line or sections. For a positive number of tasks
// MakeLibrary brings both to exactly that number.
struct GeneratedLibrary {
  std::string Live;
  std::string Archive;
  int LiveTasks = 0;
  int ArchiveTasks = 0;
  std::vector<std::string> OpenLeafIDs;  // open live tasks without children
};

namespace gen_internal {

// Distinct, scattered 8-digit ids: n times an odd constant is a bijection
// modulo 2^32.
inline std::string ID(uint32_t n) {
  // The product wraps as unsigned arithmetic: ID(1) is 9e3779b1 and ID(2) is 3c6ef362.
  return absl::StrFormat("%08x", static_cast<uint32_t>(n * 2654435761u));
}

// Each part turns over on its own, so a larger n need not give a later date: Date(2) is 2026-03-03
// and Date(3) is 2024-04-04. Days stop at 28 so that every month has them; n must not be negative.
inline std::string Date(int64_t n) {
  return absl::StrFormat("%04d-%02d-%02d", 2024 + n % 3, 1 + n % 12,
                         1 + n % 28);
}

// Appends one JSON object a line to a growing text. Ids come from a counter, so the order of the
// NewID calls decides which id a record gets. Strings go in unescaped, so callers must pass text
// that is already valid inside a JSON string.
class Writer {
 public:
  explicit Writer(uint32_t first_id) : nextID_(first_id) {}

  std::string NewID() { return ID(nextID_++); }
  std::string& out() { return out_; }
  int tasks() const { return tasks_; }

  void Meta() { out_ += "{\"type\":\"meta\",\"version\":2}\n"; }

  // The extra text is spliced in before the closing brace, so it is either empty or whole fields
  // that start with a comma.
  void Section(const std::string& id, const std::string& parent,
               const std::string& title, const std::string& extra) {
    absl::StrAppend(&out_, R"({"type":"section","id":")", id, "\"");
    if (!parent.empty()) absl::StrAppend(&out_, R"(,"parent":")", parent, "\"");
    absl::StrAppend(&out_, R"(,"title":")", title, "\"", extra, "}\n");
  }

  // One task line. `i` picks the variety; `state` is already chosen.
  void Task(const std::string& id, const std::string& parent, int64_t i,
            const std::string& state, const std::string& extra) {
    static const char* kZones[] = {"Europe/Paris", "America/New_York",
                                   "Asia/Tokyo", "Australia/Sydney", "UTC"};
    static const char* kRules[] = {"+1w",       ".+2d", "++1m",
                                   "w:mon,fri", "m:15", "y:07-04"};
    const bool open = state == "INBOX" || state == "TODO" || state == "NEXT" ||
                      state == "WAITING";
    const bool proposed = state == "PROPOSED";
    const bool closed = state == "DONE" || state == "CANCELLED";
    ++tasks_;
    absl::StrAppend(&out_, R"({"type":"task","id":")", id, "\"");
    if (!parent.empty()) absl::StrAppend(&out_, R"(,"parent":")", parent, "\"");
    absl::StrAppend(&out_, R"(,"state":")", state, "\"");
    // Multiples of 3 go without a priority; the others get B or C, never A: task 4 gets B.
    if (i % 3 != 0) {
      absl::StrAppend(&out_, R"(,"priority":")",
                      std::string(1, static_cast<char>('A' + i % 3)), "\"");
    }
    absl::StrAppend(&out_, R"(,"title":"Task )", i,
                    " \\u2014 review the quarterly figures with the team\"");
    absl::StrAppend(&out_, R"(,"tags":["work","t)", i % 17, "\"");
    if (i % 5 == 0) out_ += R"(,"@office")";
    if (open && i % 23 == 0) out_ += R"(,"defer")";
    out_ += "]";

    // Dates follow i: an even one is scheduled, and gains a deadline too when it ends in 4; an odd
    // multiple of 3 has a deadline only; the rest have neither. A time is written only beside its
    // date. Thus 24 has both dates, 9 has a deadline at 17:30 in UTC, and 5 has nothing.
    const bool dated = !proposed && i % 2 == 0;
    bool scheduled = false, deadline = false;
    if (dated) {
      scheduled = true;
      absl::StrAppend(&out_, R"(,"scheduled":")", Date(i), "\"");
      if (i % 6 == 0) {
        absl::StrAppend(&out_, R"(,"scheduled_time":{"local":")",
                        absl::StrFormat("%02d:%02d", 8 + i % 10, i % 60),
                        R"(","timezone":")", kZones[i % 5], "\"}");
      }
      if (i % 10 == 4) {
        deadline = true;
        absl::StrAppend(&out_, R"(,"deadline":")", Date(i + 40), "\"");
      }
    } else if (!proposed && i % 3 == 0) {
      deadline = true;
      absl::StrAppend(&out_, R"(,"deadline":")", Date(i), "\"");
      if (i % 9 == 0) {
        absl::StrAppend(&out_,
                        R"(,"deadline_time":{"local":"17:30","timezone":")",
                        kZones[i % 5], "\"}");
      }
    }
    if (open && (scheduled || deadline) && i % 8 == 0) {
      // Only multiples of 8 get here, so i / 8 is what steps through all six rules; i % 6 would
      // reach just three of them. Task 24 takes the rule at index 3, w:mon,fri, and as it has both
      // dates it also names its anchor.
      absl::StrAppend(&out_, R"(,"recur":")", kRules[(i / 8) % 6], "\"");
      if (scheduled && deadline) out_ += R"(,"recur_anchor":"scheduled")";
    }
    // A lead goes only with exactly one date, which the inequality tests. Task 10 is scheduled
    // without a deadline and gets 2m.
    if (open && scheduled != deadline && i % 7 == 3) {
      absl::StrAppend(&out_, R"(,"lead":")", 1 + i % 9,
                      std::string(1, "dwmy"[i % 4]), "\"");
    }
    if (closed) {
      absl::StrAppend(&out_, R"(,"closed":")", Date(i + 3), "\"");
      if (state == "CANCELLED" && i % 2 == 0) {
        absl::StrAppend(&out_, R"(,"rejected":")", Date(i + 3), "\"");
      }
    }
    if (open && i % 11 == 1) {
      out_ +=
          R"(,"delegation":{"kind":"agent","mode":"research","status":"ready","at":"2024-05-01T10:00:00Z","note":"look into it"})";
    } else if (open && i % 11 == 2) {
      out_ +=
          R"(,"delegation":{"kind":"agent","mode":"implement","status":"claimed","assignee":"worker-7","at":"2024-05-02T08:15:00Z","work_ref":"pr-12"})";
    } else if (open && i % 11 == 3) {
      out_ +=
          R"(,"delegation":{"kind":"human","status":"delegated","assignee":"sam@example.org","at":"2024-05-01T10:00:00Z"})";
    }
    if (proposed) {
      out_ += i % 2 == 0 ? R"(,"proposed_by":{"name":"planner","kind":"agent"})"
                         : R"(,"proposed_by":{"name":"Dana"})";
    }
    if (i % 3 == 1) {
      absl::StrAppend(
          &out_, R"(,"links":[{"url":"https://example.org/issue/)", i,
          R"(","label":"Issue"},{"url":"https://docs.example.com/p?q=)", i,
          "\"}]");
    }
    if (i % 4 == 2) {
      out_ +=
          R"(,"checklist":[{"heading":"Steps"},{"title":"gather the numbers","done":true},{"title":"write the summary","note":"keep it short"},{"title":"send it round"}])";
    }
    if (i % 2 == 1) {
      absl::StrAppend(&out_, R"(,"ranks":{"inbox":"V)", i % 9 + 1,
                      R"(","today":"k)", i % 7 + 1, "\"}");
    }
    // The line break inside the raw literal stays a two-character JSON escape; only the last one
    // written ends the line, so a record never spans two lines.
    absl::StrAppend(&out_, extra,
                    R"(,"body":"Captured [2024-04-30].\nSome notes about )",
                    "this task, with a second line of detail.\",",
                    R"("updated":"2024-05-01T10:00:00Z#bench"})", "\n");
  }

 private:
  std::string out_;
  uint32_t nextID_;
  int tasks_ = 0;
};

// One tree of `size` tasks under `parent`: a root, and below it a chain
// down to depth 4 and flat siblings. Returns the ids of open leaves.
inline void Tree(Writer& w, const std::string& parent, int64_t& i, int size,
                 bool closed_only, std::vector<std::string>* open_leaves) {
  static const char* kOpen[] = {"TODO", "NEXT", "WAITING", "TODO", "INBOX"};
  // Chooses the state from the task's number. The proposal test comes before the closed one, so
  // leaf 31, which meets both, is PROPOSED, while leaf 4 is DONE and leaf 13 CANCELLED.
  auto pick = [&](int64_t n, bool leaf) -> std::string {
    if (closed_only) return n % 3 == 0 ? "CANCELLED" : "DONE";
    // Proposals and closed work only as leaves, so no open task sits
    // below a proposed or closed one.
    if (leaf && n % 13 == 5) return "PROPOSED";
    if (leaf && n % 9 == 4) return n % 2 == 0 ? "DONE" : "CANCELLED";
    return kOpen[n % 5];
  };
  // The entry at index d is the parent of a task at depth d, with the caller's parent at 0. In a
  // tree of six, tasks 0 to 3 go one under the other; then task 4 cuts the chain back to two
  // entries and hangs below task 0, as does task 5.
  std::vector<std::string> chain{parent};
  for (int k = 0; k < size; ++k) {
    // Positions 0..3 form the chain to depth 4; the rest hang off the root.
    const int depth = k < 4 ? k : 1;
    chain.resize(depth + 1);
    // A tree cut short ends in a leaf too: with size 2, the second task has no child although it
    // is on the chain.
    const bool leaf = (k >= 3) || (k == size - 1);
    const std::string id = w.NewID();
    const std::string state = pick(i, leaf);
    w.Task(id, chain[depth], i, state, "");
    if (leaf && open_leaves != nullptr &&
        (state == "TODO" || state == "NEXT" || state == "WAITING" ||
         state == "INBOX")) {
      open_leaves->push_back(id);
    }
    chain.push_back(id);
    ++i;
  }
}

}  // namespace gen_internal

// A library of `tasks` live tasks and about as many archived ones.
inline GeneratedLibrary MakeLibrary(int tasks) {
  using gen_internal::Tree;
  using gen_internal::Writer;
  GeneratedLibrary lib;
  constexpr int kTreeSize = 6;
  constexpr int kTreesPerProject = 7;
  constexpr int kProjectsPerArea = 5;

  // Live ids count from 1 and archive ids from 0x40000000, so the files share none as long as the
  // live file uses fewer ids than that.
  Writer live(1);
  live.Meta();
  // This number runs on through both files, so no two tasks share a title and the archive
  // continues the variety where the live file stopped.
  int64_t i = 0;
  const std::string inbox = live.NewID();
  live.Section(inbox, "", "Inbox", "");
  // The inbox has id 1 and its tasks follow, 101 of them for 10,000. The first area is therefore
  // ID(3 + tasks / 100), here ID(103). The benchmark that lists one area computes it the same way,
  // so another NewID call before the areas would make it ask for the wrong record.
  const int inbox_tasks = tasks / 100 + 1;
  for (int k = 0; k < inbox_tasks; ++k, ++i) {
    const std::string id = live.NewID();
    live.Task(id, inbox, i, "INBOX", "");
    lib.OpenLeafIDs.push_back(id);
  }
  int area = 0;
  // A full area holds 5 projects of 7 trees of 6 tasks, plus one reference tree under projects 0,
  // 2 and 4: 228 tasks. Each loop tests the count again and the last tree is cut to what remains,
  // so the total is met exactly and no section is left without a task.
  while (live.tasks() < tasks) {
    const std::string area_id = live.NewID();
    live.Section(area_id, "", absl::StrCat("Area ", area++), "");
    for (int p = 0; p < kProjectsPerArea && live.tasks() < tasks; ++p) {
      const std::string project = live.NewID();
      live.Section(project, area_id, absl::StrCat("Project ", area, ".", p),
                   R"(,"role":"project")");
      for (int t = 0; t < kTreesPerProject && live.tasks() < tasks; ++t) {
        Tree(live, project, i, std::min(kTreeSize, tasks - live.tasks()), false,
             &lib.OpenLeafIDs);
      }
      if (p % 2 == 0 && live.tasks() < tasks) {
        const std::string sub = live.NewID();
        live.Section(sub, project, "Reference", "");
        Tree(live, sub, i, std::min(kTreeSize, tasks - live.tasks()), false,
             &lib.OpenLeafIDs);
      }
    }
  }
  lib.LiveTasks = live.tasks();
  lib.Live = std::move(live.out());

  // Archived trees hang from "root" or a former project; every third
  // group is an archived project with its work below it.
  Writer archive(0x40000000u);
  archive.Meta();
  int group = 0;
  while (archive.tasks() < tasks) {
    const std::string date = gen_internal::Date(group);
    if (group % 3 == 0) {
      const std::string project = archive.NewID();
      archive.Section(
          project, "", absl::StrCat("Old project ", group),
          absl::StrCat(R"(,"role":"project","state":"DONE",)", R"("closed":")",
                       date, R"(","archived":")", date,
                       R"(","archived_parent":")", gen_internal::ID(2), "\""));
      for (int t = 0; t < 3 && archive.tasks() < tasks; ++t) {
        Tree(archive, project, i, std::min(kTreeSize, tasks - archive.tasks()),
             true, nullptr);
      }
    } else {
      const std::string root = archive.NewID();
      // Only the top record of a group carries the archived fields; Tree passes no extra text for
      // the tasks below it. The root counts as a task itself, so when it meets the total no tree
      // follows.
      archive.Task(
          root, "", i++, group % 2 == 0 ? "DONE" : "CANCELLED",
          absl::StrCat(
              R"(,"archived":")", date, R"(","archived_parent":")",
              group % 4 == 1 ? std::string("root") : gen_internal::ID(3),
              "\""));
      for (int t = 0; t < 2 && archive.tasks() < tasks; ++t) {
        Tree(archive, root, i, std::min(kTreeSize, tasks - archive.tasks()),
             true, nullptr);
      }
    }
    ++group;
  }
  lib.ArchiveTasks = archive.tasks();
  lib.Archive = std::move(archive.out());
  return lib;
}

}  // namespace zorvil::bench

#endif  // ZORVIL_BENCH_LIBRARY_GEN_H_

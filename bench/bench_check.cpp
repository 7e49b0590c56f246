// Whole-file validation of generated libraries of varied tasks. The cost per
// task must stay flat as the library grows.
#include <cstdint>
#include <map>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "benchmark/benchmark.h"
#include "check/check.h"
#include "record/record.h"

namespace {

// Times the validation of a library's text in two ways: CheckText over the whole text, and Parse
// with CheckParsedWith after it. Library writes the text as one JSON record a line and picks each
// field by the task's index, with no random source, so a size always gives the same bytes. Cached
// keeps the text by size, so both benchmarks read the same string and its making is not timed.
// BM_CheckText first makes sure that the text gives neither errors nor warnings.
std::string ID(int64_t n) { return absl::StrFormat("%08x", n); }

// The day stays within 1 to 28, so that it exists in each month: 30 gives 2024-07-03.
std::string Date(int64_t n) {
  return absl::StrFormat("%04d-%02d-%02d", 2024 + n % 3, 1 + n % 12,
                         1 + n % 28);
}

// One section per 40 tasks; every fourth task has two subtasks, so parents
// are resolved through the open-ancestor path as well as at the root.
std::string Library(int tasks) {
  static const char* kZones[] = {"Europe/Paris", "America/New_York",
                                 "Asia/Tokyo", "Australia/Sydney"};
  static const char* kRules[] = {"+1w",       ".+2d", "++1m",
                                 "w:mon,fri", "m:15", "y:07-04"};
  static const char* kStates[] = {"TODO", "NEXT", "WAITING", "INBOX", "DONE"};
  std::string out = "{\"type\":\"meta\",\"version\":2}\n";
  // Sections and tasks draw on one counter, so no id occurs twice: the first section is 00000001
  // and its first task 00000002.
  int64_t next_id = 1;
  std::string section, parent;
  for (int i = 0; i < tasks; ++i) {
    if (i % 40 == 0) {
      section = ID(next_id++);
      absl::StrAppend(&out, R"({"type":"section","id":")", section,
                      R"(","title":"Area )", i / 40, "\"}\n");
    }
    std::string id = ID(next_id++);
    // Tasks 1 to 3 hang under task 0, tasks 5 to 7 under task 4. As 40 is a multiple of 4, a
    // section's first task is never a child, so no task gets a parent from the section before.
    bool child = i % 4 != 0;
    if (!child) parent = id;
    const char* state = kStates[i % 5];
    absl::StrAppend(&out, R"({"type":"task","id":")", id, R"(","parent":")",
                    child ? parent : section, R"(","state":")", state,
                    R"(","priority":")",
                    std::string(1, static_cast<char>('A' + i % 3)),
                    R"(","title":"Task number )", i, R"( for the bench")",
                    R"(,"tags":["work","t)", i % 17, "\"]");
    // Task 24 passes all three tests: it is scheduled on 2024-01-25 at 12:24 in Europe/Paris and
    // recurs by "+1w".
    if (i % 2 == 0) {
      absl::StrAppend(&out, R"(,"scheduled":")", Date(i), "\"");
      if (i % 6 == 0) {
        absl::StrAppend(&out, R"(,"scheduled_time":{"local":")",
                        absl::StrFormat("%02d:%02d", 8 + i % 10, i % 60),
                        R"(","timezone":")", kZones[i % 4], "\"}");
      }
      if (i % 8 == 0) {
        absl::StrAppend(&out, R"(,"recur":")", kRules[i % 6], "\"");
      }
    } else if (i % 3 == 0) {
      // Reached by odd multiples of 3 only: task 15 gets the deadline 2024-04-16 and the lead
      // "7d".
      absl::StrAppend(&out, R"(,"deadline":")", Date(i), R"(","lead":")",
                      1 + i % 9, std::string(1, "dwmyh"[i % 5]), "\"");
    }
    // The std::string makes this compare the text; two char pointers would compare addresses.
    if (std::string(state) == "DONE") {
      absl::StrAppend(&out, R"(,"closed":")", Date(i + 3), "\"");
    }
    // The state is chosen by i % 5 too, so agent delegations fall on NEXT tasks and human ones on
    // WAITING tasks. A new order or number of states changes that pairing.
    if (i % 5 == 1) {
      absl::StrAppend(
          &out,
          R"(,"delegation":{"kind":"agent","mode":"research","status":"ready","at":"2024-05-01T10:00:00Z","note":"look into it"})");
    } else if (i % 5 == 2) {
      absl::StrAppend(
          &out,
          R"(,"delegation":{"kind":"human","status":"delegated","assignee":"sam@example.org","at":"2024-05-01T10:00:00Z"})");
    }
    if (i % 3 == 1) {
      absl::StrAppend(
          &out, R"(,"links":[{"url":"https://example.org/issue/)", i,
          R"(","label":"Issue"},{"url":"https://docs.example.com/p?q=)", i,
          "\"}]");
    }
    if (i % 4 == 2) {
      absl::StrAppend(
          &out,
          R"(,"checklist":[{"heading":"Steps"},{"title":"first","done":true},{"title":"second","note":"a longer note"}])");
    }
    // In the raw string \n is a JSON escape of two characters, so the body doesn't break the
    // record's line; the "\n" at the end is the real line break that closes it.
    absl::StrAppend(&out, R"(,"ranks":{"inbox":"V)", i % 9 + 1,
                    R"("},"body":"Some notes about this task.\nSecond line.")",
                    R"(,"updated":"2024-05-01T10:00:00Z#bench"})", "\n");
  }
  return out;
}

// References handed out earlier stay valid when another size is added, since a std::map doesn't
// move its entries.
const std::string& Cached(int tasks) {
  static std::map<int, std::string>* cache = new std::map<int, std::string>();
  auto it = cache->find(tasks);
  if (it == cache->end()) it = cache->emplace(tasks, Library(tasks)).first;
  return it->second;
}

void BM_CheckText(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  const std::string& text = Cached(tasks);
  zorvil::check::Result first = zorvil::check::CheckText(text);
  // Runs before the timed loop, so that a generator change the checker objects to stops the
  // benchmark instead of timing error reports. If first.OK() holds here, there is a warning, so
  // Warnings[0] exists.
  if (!first.OK() || !first.Warnings.empty()) {
    state.SkipWithError(
        absl::StrCat(
            "generated library does not validate cleanly: ",
            first.OK() ? first.Warnings[0].Message : first.Errors[0].Message)
            .c_str());
    return;
  }
  for (auto _ : state) {
    zorvil::check::Result r = zorvil::check::CheckText(text);
    benchmark::DoNotOptimize(r);
  }
  // Counts tasks only: the 250 section lines among 10,000 tasks and the meta line are left out,
  // though their bytes count below.
  state.SetItemsProcessed(state.iterations() * tasks);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  // Time per task: flat between the two sizes.
  state.counters["per_task"] =
      benchmark::Counter(tasks, benchmark::Counter::kIsIterationInvariantRate |
                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckText)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same library parsed and then checked, the two passes apart: what
// CheckText's checking of each run of records as it is read saves.
void BM_ParseThenCheck(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  const std::string& text = Cached(tasks);
  for (auto _ : state) {
    // Both results live inside the loop, so freeing the records is part of the time as well.
    zorvil::record::Result parsed = zorvil::record::Parse(text);
    zorvil::check::Result r =
        zorvil::check::CheckParsedWith(parsed.Records, parsed.Errors, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  // The inverted rate is time divided by iterations and tasks: 100,000 tasks in 50 ms show as 500
  // ns.
  state.counters["per_task"] =
      benchmark::Counter(tasks, benchmark::Counter::kIsIterationInvariantRate |
                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseThenCheck)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

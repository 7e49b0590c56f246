// Reading and writing a whole library of about 10,000 lines, as every change
// to the library does.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "json/json.h"
#include "library_gen.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

std::string Id(uint32_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(8, '0');
  for (int i = 7; i >= 0; --i, n >>= 4) id[i] = kHex[n & 0xF];
  return id;
}

// A library in canonical form: sections with tasks of varied shapes.
std::string Library(int lines) {
  std::mt19937 rng(1);
  const auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const char* states[] = {"TODO", "NEXT", "WAITING", "DONE"};
  const char* words[] = {"write", "the",   "quarterly", "report", "call",
                         "Ana",   "about", "café",      "plans",  "review"};
  std::string text = "{\"type\":\"meta\",\"version\":2}\n";
  std::string section;
  for (int n = 1; n < lines; ++n) {
    if (n % 50 == 1) {
      section = Id(n);
      text += "{\"type\":\"section\",\"id\":\"" + section +
              "\",\"title\":\"Area " + std::to_string(n) + "\"}\n";
      continue;
    }
    std::string title;
    for (int w = 0, k = 2 + pick(6); w < k; ++w) {
      title += (w ? " " : "") + std::string(words[pick(10)]);
    }
    std::string line = "{\"type\":\"task\",\"id\":\"" + Id(n) +
                       "\",\"parent\":\"" + section + "\",\"state\":\"" +
                       states[pick(4)] + "\",\"title\":\"" + title + "\"";
    if (pick(2)) line += ",\"tags\":[\"work\",\"defer\"]";
    if (pick(3) == 0) {
      line +=
          ",\"scheduled\":\"2024-06-01\",\"scheduled_time\":{\"local\":"
          "\"09:00\",\"timezone\":\"Europe/Paris\",\"fold\":0}";
    }
    if (pick(10) == 0) {
      line +=
          ",\"delegation\":{\"kind\":\"agent\",\"mode\":\"research\","
          "\"status\":\"ready\",\"at\":\"2024-05-01T08:00:00Z\"}";
    }
    if (pick(8) == 0) {
      line +=
          ",\"links\":[{\"url\":\"https://example.org/x\",\"label\":\"doc\"}]";
    }
    if (pick(6) == 0) {
      line +=
          ",\"checklist\":[{\"title\":\"first\",\"done\":true},{\"title\":"
          "\"second\"}]";
    }
    if (pick(4) == 0) line += ",\"ranks\":{\"inbox\":\"V\",\"today\":\"G1\"}";
    if (pick(3) == 0) {
      line += ",\"body\":\"Notes line one\\nline two with \\\"quotes\\\"\"";
    }
    line += ",\"updated\":\"2024-05-30T10:00:00Z#laptop\"";
    if (pick(5) == 0) line += ",\"estimate\":1.5";
    line += "}\n";
    text += line;
  }
  return text;
}

const std::string& Text() {
  static const auto* const text = new std::string(Library(10000));
  return *text;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    Result r = Parse(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Parse)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Dump(benchmark::State& state) {
  const std::string& text = Text();
  const Result parsed = Parse(text);
  if (!parsed.OK() || *Dump(parsed.Records) != text) {
    state.SkipWithError("library is not canonical");
    return;
  }
  for (auto _ : state) {
    absl::StatusOr<std::string> out = Dump(parsed.Records);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Dump)->UseRealTime()->Unit(benchmark::kMillisecond);

// The live file of a generated library of 10,000 tasks: longer lines with
// every kind of field, about 4.4 MB.
const std::string& LiveText() {
  static const auto* const text =
      new std::string(bench::MakeLibrary(10000).Live);
  return *text;
}

// Arg 1: spread over the pool as Parse does; arg 0: the caller's thread.
void BM_ParseLive(benchmark::State& state) {
  const std::string& text = LiveText();
  for (auto _ : state) {
    Result r = state.range(0) ? Parse(text) : ParseOnOneThread(text);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();  // freeing the records is not the reading's cost
    r = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
// Timed by the clock: pooled work runs on other threads.
BENCHMARK(BM_ParseLive)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_DumpLive(benchmark::State& state) {
  // The generated file spells some characters as escapes; what the writer
  // reads back in is its own output.
  const std::string text = *Dump(Parse(LiveText()).Records);
  const Result parsed = Parse(text);
  if (!parsed.OK() || *Dump(parsed.Records) != text) {
    state.SkipWithError("library is not canonical");
    return;
  }
  for (auto _ : state) {
    absl::StatusOr<std::string> out =
        state.range(0) ? Dump(parsed.Records) : DumpOnOneThread(parsed.Records);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DumpLive)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CloneAllLive(benchmark::State& state) {
  const Result parsed = Parse(LiveText());
  for (auto _ : state) {
    std::vector<Record> copy = CloneAll(parsed.Records);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();  // freeing the copy is not the copy's cost
    copy = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * parsed.Records.size());
}
BENCHMARK(BM_CloneAllLive)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvil::record

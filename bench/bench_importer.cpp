// Reading an import file's rows and cleaning its texts: both run over every
// byte of files up to 8 MiB, so they must stay linear and cheap per byte.
#include <random>
#include <string>

#include "benchmark/benchmark.h"
#include "importer/internal.h"

namespace {

using namespace zorvil::importer::internal;

// A task list of about `bytes` bytes: plain fields, quoted ones with
// delimiters, doubled quotes and line breaks, and CR LF line ends.
std::string TaskFile(size_t bytes) {
  std::mt19937 random(1);
  std::string out = "title,notes,due,tags,priority\r\n";
  int n = 0;
  while (out.size() < bytes) {
    out += "Task number " + std::to_string(n++) + ",";
    if (random() % 3 == 0) {
      out += "\"Notes, with \"\"quotes\"\"\r\nand a second line\",";
    } else {
      out += "short note,";
    }
    out += "2025-03-04,\"home,work\",A\r\n";
  }
  return out;
}

void BM_RowLimits(benchmark::State& state) {
  const std::string data = TaskFile(state.range(0));
  for (auto _ : state) {
    auto refused = rowLimits(data, ',');
    benchmark::DoNotOptimize(refused);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_RowLimits)->Arg(64 << 10)->Arg(8 << 20);

void BM_ReadRows(benchmark::State& state) {
  const std::string data = TaskFile(state.range(0));
  for (auto _ : state) {
    newRowsResult made = newRows(data, ',');
    size_t fields = 0;
    for (;;) {
      rowReader::row r = made.Rows->next();
      if (!r.OK) break;
      fields += r.Fields->size();
    }
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ReadRows)->Arg(64 << 10)->Arg(8 << 20);

const char* const kTitles[] = {
    "Call the bank about the mortgage",
    "  Renew passport\tbefore\nthe trip  ",
    "R\xC3\xA9server l'h\xC3\xB4tel \xE2\x80\x8B\xE2\x80\x8Bpour juillet",
    "\xE6\x9C\x88\xE6\x9B\x9C\xE6\x97\xA5\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0",
};

void BM_CleanTitle(benchmark::State& state) {
  const char* title = kTitles[state.range(0)];
  for (auto _ : state) {
    std::string cleaned = cleanTitle(title);
    benchmark::DoNotOptimize(cleaned);
  }
}
BENCHMARK(BM_CleanTitle)->DenseRange(0, 3);

void BM_NormalTitle(benchmark::State& state) {
  const char* title = kTitles[state.range(0)];
  for (auto _ : state) {
    std::string normal = normalTitle(title);
    benchmark::DoNotOptimize(normal);
  }
}
BENCHMARK(BM_NormalTitle)->DenseRange(0, 3);

void BM_SetTitleTagsNotes(benchmark::State& state) {
  const std::string notes(4000, 'n');
  for (auto _ : state) {
    node item;
    item.setTitle(kTitles[1]);
    item.addNotes(notes);
    eachPart("#home;errands;two words|x", ",;|",
             [&](std::string_view tag) { item.addTag("tags", tag); });
    benchmark::DoNotOptimize(item.Tags);
  }
}
BENCHMARK(BM_SetTitleTagsNotes);

}  // namespace

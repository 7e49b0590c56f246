// Reading an import file's rows, cleaning its texts and reading whole
// calendars and interchange documents: all run over every byte of files up
// to 8 MiB, so they must stay linear and cheap per byte.
#include <iterator>
#include <random>
#include <string>
#include <variant>

#include "benchmark/benchmark.h"
#include "importer/importer.h"
#include "importer/internal.h"

namespace {

using namespace zorvil::importer::internal;
using zorvil::importer::Environment;
using zorvil::importer::Options;

// A task list of about `bytes` bytes: plain fields, quoted ones with
// delimiters, doubled quotes and line breaks, and CR LF line ends.
std::string TaskFile(size_t bytes) {
  // The fixed seed gives the same file on each run, so timings can be compared.
  std::mt19937 random(1);
  std::string out = "title,notes,due,tags,priority\r\n";
  int n = 0;
  // The size is tested between rows, so no row is cut short and the file may end slightly above
  // `bytes`.
  while (out.size() < bytes) {
    out += "Task number " + std::to_string(n++) + ",";
    if (random() % 3 == 0) {
      // This is a single field: its comma, doubled quotes and CR LF sit inside the quotes, so the
      // file has more line breaks than rows.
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
  // Counts the bytes actually generated, since TaskFile may overshoot the argument.
  state.SetBytesProcessed(state.iterations() * data.size());
}
// 64 KiB against 8 MiB: a linear scan shows about the same bytes per second for both, and a drop
// at the larger size hints at growth worse than linear.
BENCHMARK(BM_RowLimits)->Arg(64 << 10)->Arg(8 << 20);

void BM_ReadRows(benchmark::State& state) {
  const std::string data = TaskFile(state.range(0));
  for (auto _ : state) {
    // next() uses the reader up, so each pass needs a new one, and its construction is part of the
    // measured time.
    newRowsResult made = newRows(data, ',');
    size_t fields = 0;
    for (;;) {
      rowReader::row r = made.Rows->next();
      // Must come before Fields is dereferenced on the next line.
      if (!r.OK) break;
      fields += r.Fields->size();
    }
    benchmark::DoNotOptimize(fields);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_ReadRows)->Arg(64 << 10)->Arg(8 << 20);

// The benchmarks pick a title by index: plain ASCII, stray whitespace inside and at both ends,
// then two with multi-byte UTF-8. A new entry is measured only once both DenseRange(0, 3) calls
// below are widened.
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
    // A new node for each pass keeps tags and notes from piling up across iterations.
    node item;
    item.setTitle(kTitles[1]);
    item.addNotes(notes);
    eachPart("#home;errands;two words|x", ",;|",
             [&](std::string_view tag) { item.addTag("tags", tag); });
    benchmark::DoNotOptimize(item.Tags);
  }
}
BENCHMARK(BM_SetTitleTagsNotes);

// ---- Calendars and interchange documents ----

Environment BenchEnv() {
  // Date and zone are set by hand, so the input to the parsers does not depend on the day or the
  // machine.
  Environment env;
  env.Today = zorvil::temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  env.MaxDepth = 10;
  return env;
}

// Notes of about `bytes` bytes in words.
std::string Words(std::mt19937& random, size_t bytes) {
  static const char* const words[] = {
      "call",   "the",     "bank",     "about",   "loan",
      "before", "Friday,", "réserver", "l'hôtel", "月曜日"};
  std::string out;
  // Stops at the first word that reaches `bytes`. With a space and at most 9 bytes of UTF-8 per
  // word, 450 asked for gives 450 to 459.
  while (out.size() < bytes) {
    if (!out.empty()) out += ' ';
    out += words[random() % std::size(words)];
  }
  return out;
}

// Notes of this size make 9000 items some 7 MB, near the largest import.
constexpr size_t kNoteBytes = 450;

// A calendar of `todos` to-dos: folded long descriptions, zoned deadlines,
// repeats, categories, alarms and parent links.
std::string Calendar(int todos) {
  std::mt19937 random(2);
  const size_t notes = kNoteBytes;
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//b//b\r\n";
  for (int i = 0; i < todos; ++i) {
    out += "BEGIN:VTODO\r\nUID:todo-" + std::to_string(i) + "\r\n";
    out += "SUMMARY:Task number " + std::to_string(i) +
           " with a title\\, long\r\n";
    std::string description = "DESCRIPTION:" + Words(random, notes);
    // Folded at 75 bytes as writers do, between characters.
    for (size_t at = 0; at < description.size();) {
      // 74 bytes leave room for the leading space that continuation lines carry, which brings them
      // to 75.
      size_t take = std::min<size_t>(74, description.size() - at);
      // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back to that
      // character's first byte. If é has its second byte at offset 74, take becomes 73 and é goes
      // whole to the next line. The bound check keeps the last piece from reading past the end,
      // and as these characters have at most 3 bytes, take stays at 72 or more there and the loop
      // advances.
      while (at + take < description.size() &&
             (description[at + take] & 0xC0) == 0x80) {
        --take;
      }
      out += at == 0 ? "" : " ";
      out += description.substr(at, take) + "\r\n";
      at += take;
    }
    // Builds months 06 to 08 and days 10 to 19, so the date is valid for any i: i = 5 gives
    // 20240815T093000.
    out += "DUE;TZID=Europe/Berlin:20240" + std::to_string(6 + i % 3) + "1" +
           std::to_string(i % 10) + "T093000\r\n";
    if (i % 3 == 0) out += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n";
    out +=
        "PRIORITY:" + std::to_string(i % 10) + "\r\nCATEGORIES:home,work\r\n";
    if (i % 4 != 0) {
      out += "RELATED-TO:todo-" + std::to_string(i - i % 4) + "\r\n";
    }
    out += "BEGIN:VALARM\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VTODO\r\n";
  }
  return out + "END:VCALENDAR\r\n";
}

// An interchange document of `items` items with lists, dates, alarms,
// checklists and repeats.
std::string Interchange(int items) {
  std::mt19937 random(3);
  const size_t notes = kNoteBytes;
  std::string out =
      R"({"format":"zorvil-import/1","source":{"app":"Bench"},"items":[)";
  for (int i = 0; i < items; ++i) {
    // The separator goes before each item but the first, as JSON allows no trailing comma.
    if (i > 0) out += ",\n";
    out +=
        R"({"id":"item-)" + std::to_string(i) + R"(","title":"Task )" +
        std::to_string(i) + R"( \u00e9t\u00e9","notes":")" +
        Words(random, notes) + R"(","list":"List )" + std::to_string(i % 20) +
        R"(","priority":)" + std::to_string(i % 10) +
        R"(,"tags":["home","two words"],"due":{"date":"2024-06-1)" +
        std::to_string(i % 10) +
        R"(","time":"09:30","timezone":"Europe/Berlin"},)" +
        R"("alarms":[{"offset_seconds":-900}],)" +
        R"("checklist":[{"title":"one","completed":true},{"heading":"h"},{"title":"two","note":"n"}],)" +
        R"("recurrence":[{"frequency":"weekly","days_of_week":[{"day":"monday","week":0}]}],)" +
        R"("created_at":"2024-01-01T10:00:00Z"})";
  }
  return out + "]}";
}

void BM_ParseICS(benchmark::State& state) {
  const std::string data = Calendar(state.range(0));
  for (auto _ : state) {
    // A new parser per pass carries nothing over from the last one; the document is built once,
    // outside the timed loop.
    parser p(Options{}, BenchEnv());
    readResult r = p.parseICS(data);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
  // The argument counts to-dos, so the real document size is reported separately.
  state.counters["bytes"] = static_cast<double>(data.size());
}
// Both counts stay below the 10,000 item limit, so the whole calendar is read.
BENCHMARK(BM_ParseICS)->Arg(1000)->Arg(9000)->Unit(benchmark::kMillisecond);

void BM_ParseInterchange(benchmark::State& state) {
  const std::string data = Interchange(state.range(0));
  for (auto _ : state) {
    parser p(Options{}, BenchEnv());
    readResult r = p.parseInterchange(data);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_ParseInterchange)
    ->Arg(1000)
    ->Arg(9000)
    ->Unit(benchmark::kMillisecond);

// The whole frame on an undeclared file: size, digest, UTF-8, detection,
// the reader and the container lines.
void BM_Read(benchmark::State& state) {
  const std::string data =
      state.range(0) == 0 ? Calendar(9000) : Interchange(9000);
  for (auto _ : state) {
    auto read = zorvil::importer::Read(data, BenchEnv(), Options{});
    // Reports a refusal as an error, so that its time is not taken for that of a full read.
    if (std::holds_alternative<zorvil::importer::Refusal>(read)) {
      state.SkipWithError("the file was refused");
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
  state.SetLabel(state.range(0) == 0 ? "ics" : "json");
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A file past the item limit: the read stops at the 10001st item.
void BM_ParseICSPastTheItemLimit(benchmark::State& state) {
  std::string data = "BEGIN:VCALENDAR\r\n";
  // Each to-do takes 35 bytes, so the 64 byte margin keeps the text under 8 MiB. That makes some
  // 240,000 to-dos, of which the first 10,001 fill only about 350 KB.
  while (data.size() < (8u << 20) - 64) {
    data += "BEGIN:VTODO\r\nSUMMARY:t\r\nEND:VTODO\r\n";
  }
  for (auto _ : state) {
    parser p(Options{}, BenchEnv());
    readResult r = p.parseICS(data);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseICSPastTheItemLimit)->Unit(benchmark::kMillisecond);

}  // namespace

#include "store/known.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "journal/journal.h"
#include "pool/pool.h"
#include "pool/spare.h"
#include "record/field_values.h"
#include "store/create.h"
#include "store/outline.h"
#include "store/read_memo.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store::internal {

// What is known of one text's bytes that is small enough to keep between
// calls. Set once each, under `Mu`.
struct TextFacts {
  std::mutex Mu;
  std::optional<std::string> Digest;
  std::shared_ptr<const check::Result> Validation;
  std::optional<absl::Status> Rendering;  // of record::Dump of the records
  bool RendersAsText = false;             // with an OK rendering
  std::shared_ptr<const std::vector<std::string>> IDs;

  // The heap these take, allocator overhead included, to the nearest few
  // bytes.
  int64_t Bytes() {
    constexpr int64_t kBlock = 32;  // a block's header and rounding
    auto text = [](const std::string& s) -> int64_t {
      return s.capacity() > 15 ? static_cast<int64_t>(s.capacity()) + kBlock
                               : 0;
    };
    std::lock_guard<std::mutex> lock(Mu);
    int64_t bytes = static_cast<int64_t>(sizeof(TextFacts)) + kBlock;
    if (Digest) bytes += text(*Digest);
    if (Validation) {
      bytes += static_cast<int64_t>(sizeof(check::Result)) + kBlock;
      for (const auto* list : {&Validation->Errors, &Validation->Warnings}) {
        bytes += static_cast<int64_t>(list->capacity() * sizeof(check::Entry)) +
                 kBlock;
        for (const check::Entry& e : *list) bytes += text(e.Message);
      }
    }
    if (Rendering && !Rendering->ok()) {
      bytes += static_cast<int64_t>(Rendering->message().size()) + kBlock;
    }
    if (IDs) {
      bytes += static_cast<int64_t>(IDs->capacity() * sizeof(std::string)) +
               2 * kBlock;
      for (const std::string& id : *IDs) bytes += text(id);
    }
    return bytes;
  }
};

// The state a store's KnownTexts and its entries share.
struct KnownState {
  // Entries findable while in hand, the most recently made or found first.
  static constexpr size_t kInHand = 4;
  // Texts and facts kept between calls, at most this many; during a call,
  // every text it met, up to kKeptInCall.
  static constexpr size_t kKept = 4;
  static constexpr size_t kKeptInCall = 8;
  // What one pair's revision costs to keep, roughly.
  static constexpr int64_t kPairBytes = 512;

  struct KeptText {
    std::shared_ptr<const std::string> Text;  // null once let go
    bool Own = false;  // whether `Text` is the store's own copy
    std::shared_ptr<TextFacts> Facts;
    // Other buffers found to hold the same bytes during the call, such as
    // the files as a write read them: a later lookup of them is found by
    // where they are, without comparing the bytes again. Let go of when
    // the call ends.
    std::vector<std::shared_ptr<const std::string>> Aliases;
  };
  // One pair's revision; whoever asks while it is worked out waits for it.
  struct Slot {
    std::mutex Mu;
    std::optional<std::string> Revision;
  };
  struct Pair {
    std::weak_ptr<KnownText> Live;
    std::weak_ptr<KnownText> Archive;
    bool LiveAbsent;
    bool ArchiveAbsent;
    // The texts' facts, by which the pair is found again in a later call.
    std::shared_ptr<TextFacts> LiveFacts;
    std::shared_ptr<TextFacts> ArchiveFacts;
    std::shared_ptr<KnownState::Slot> Slot;
  };

  ReadMemo Reads;
  std::mutex Mu;
  int64_t Budget = 0;
  int Calls = 0;  // calls under way
  std::list<std::weak_ptr<KnownText>> InHand;
  std::list<KeptText> Kept;
  std::list<Pair> Pairs;

  // What a trim lets go of.
  struct Dropped {
    std::vector<KeptText> Kept;
    std::vector<std::shared_ptr<const std::string>> Texts;
    std::vector<Pair> Pairs;
    bool Empty() const {
      return Kept.empty() && Texts.empty() && Pairs.empty();
    }
  };

  // Outside calls, drops what does not fit in the budget: the texts of the
  // least recently used first, then whole facts. During a call, only what
  // is past kKeptInCall. Under `Mu`. What it lets go of is freed on the
  // pool: the texts and ids of large files take a while to free.
  void Trim() {
    Dropped dropped;
    TrimInto(dropped);
    if (!dropped.Empty()) pool::FreeLater(std::move(dropped));
  }

  void TrimInto(Dropped& dropped) {
    if (Calls > 0) {
      while (Kept.size() > kKeptInCall) {
        dropped.Kept.push_back(std::move(Kept.back()));
        Kept.pop_back();
      }
      return;
    }
    for (KeptText& kept : Kept) {
      for (std::shared_ptr<const std::string>& alias : kept.Aliases) {
        dropped.Texts.push_back(std::move(alias));
      }
      kept.Aliases.clear();
    }
    int64_t used = static_cast<int64_t>(Pairs.size()) * kPairBytes;
    size_t n = 0;
    for (auto it = Kept.begin(); it != Kept.end();) {
      const int64_t facts = it->Facts->Bytes();
      // A block of its own, with its header and the page it ends in.
      const int64_t text =
          it->Text ? static_cast<int64_t>(it->Text->capacity()) + 4096 : 0;
      if (n < kKept && it->Own && used + facts + text <= Budget) {
        used += facts + text;
      } else if (n < kKept && it->Text && !it->Own && used + facts <= Budget &&
                 Reads.Holds(it->Text.get())) {
        // The last checked read keeps these very bytes: keeping them here
        // too costs nothing, and the next call finds them without a digest.
        used += facts;
      } else if (n < kKept && used + facts <= Budget) {
        if (it->Text) dropped.Texts.push_back(std::move(it->Text));
        used += facts;
      } else {
        dropped.Kept.push_back(std::move(*it));
        it = Kept.erase(it);
        continue;
      }
      ++n;
      ++it;
    }
    // A pair is found by its texts' facts; without them it is of no use.
    for (auto it = Pairs.begin(); it != Pairs.end();) {
      auto known = [this](const std::shared_ptr<TextFacts>& facts) {
        if (facts == nullptr) return true;
        return std::any_of(Kept.begin(), Kept.end(),
                           [&](const KeptText& k) { return k.Facts == facts; });
      };
      if (it->Live.expired() && it->Archive.expired() &&
          !(known(it->LiveFacts) && known(it->ArchiveFacts))) {
        dropped.Pairs.push_back(std::move(*it));
        it = Pairs.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Whether an entry keeps facts without their text, which only a digest
  // finds.
  bool FactsApart() {
    std::lock_guard<std::mutex> lock(Mu);
    return std::any_of(Kept.begin(), Kept.end(),
                       [](const KeptText& k) { return k.Text == nullptr; });
  }

  void Remember(const std::shared_ptr<KnownText>& entry) {
    InHand.push_front(entry);
    if (InHand.size() > kInHand) InHand.pop_back();
  }

  // What the store knows of the text whose facts are `facts` under another
  // entry with the same digest, taken into `facts`; the other entry goes
  // unless it holds the text.
  void Adopt(const std::shared_ptr<TextFacts>& facts,
             const std::string& digest) {
    std::shared_ptr<TextFacts> other;
    {
      std::lock_guard<std::mutex> lock(Mu);
      for (auto it = Kept.begin(); it != Kept.end(); ++it) {
        if (it->Facts == facts) continue;
        {
          std::lock_guard<std::mutex> facts_lock(it->Facts->Mu);
          if (it->Facts->Digest != digest) continue;
        }
        other = it->Facts;
        if (it->Text == nullptr) {
          Kept.erase(it);
          for (Pair& pair : Pairs) {
            if (pair.LiveFacts == other) pair.LiveFacts = facts;
            if (pair.ArchiveFacts == other) pair.ArchiveFacts = facts;
          }
        }
        break;
      }
    }
    if (other == nullptr) return;
    std::scoped_lock lock(facts->Mu, other->Mu);
    if (!facts->Validation) facts->Validation = other->Validation;
    if (!facts->Rendering && other->Rendering) {
      facts->Rendering = other->Rendering;
      facts->RendersAsText = other->RendersAsText;
    }
    if (!facts->IDs) facts->IDs = other->IDs;
  }

  // Keeps what fits after an entry learnt something.
  void Learnt() {
    std::lock_guard<std::mutex> lock(Mu);
    Trim();
  }
};

std::pair<absl::Status, bool> renderingOf(
    const std::vector<record::Record>& records, std::string_view text,
    std::optional<std::string>& rendering) {
  std::vector<std::string_view> lines;
  lines.reserve(records.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.clear();
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  const size_t n = records.size();
  if (n == 0 || lines.size() != n) {
    // No line stands for its record: the rendering is made whole.
    absl::StatusOr<std::string> whole = record::Dump(records);
    if (!whole.ok()) return {whole.status(), false};
    if (*whole == text) return {absl::OkStatus(), true};
    rendering = *std::move(whole);
    return {absl::OkStatus(), false};
  }
  // Runs of records as record::Dump writes them, each compared with its
  // lines. A run that differs is copied to where its lines stand in `text`,
  // in one buffer of the text's size, when it is no longer than they are
  // (a text the writer did not write renders as a rule no longer); a longer
  // one is kept apart. The runs are then moved up together: the rendering
  // is made in that one buffer instead of in pieces beside it.
  constexpr size_t kRun = 64;
  constexpr size_t kMaxRuns = 128;
  const size_t runs = std::clamp<size_t>(n / kRun, 1, kMaxRuns);
  std::vector<char> differs(runs, 0);
  std::vector<size_t> sizes(runs, 0);
  std::vector<std::optional<std::string>> apart(runs);
  std::vector<absl::Status> errors(runs);
  // The lines of run `k` in `text`, each with its line feed.
  const auto lines_of = [&](size_t k) -> std::string_view {
    const size_t begin = n * k / runs;
    const size_t end = n * (k + 1) / runs;
    const char* from = lines[begin].data();
    return {from, static_cast<size_t>(lines[end - 1].data() +
                                      lines[end - 1].size() + 1 - from)};
  };
  const auto offset_of = [&](size_t k) {
    return static_cast<size_t>(lines_of(k).data() - text.data());
  };
  // Made at the first run that differs, with room for the lines a write
  // puts in: a new text made of this rendering is made in place.
  std::string out;
  std::once_flag made;
  const auto make_out = [&] {
    out.resize(text.size() + text.size() / 256 + 4096);
  };
  // The first run that failed: the error is its first failing record's.
  std::atomic<size_t> failed{runs};
  pool::ParallelFor(
      runs,
      [&](size_t k) {
        if (k > failed.load(std::memory_order_relaxed)) return;
        const size_t begin = n * k / runs;
        const size_t end = n * (k + 1) / runs;
        // One buffer per thread, given away only by a run longer than its
        // lines.
        thread_local std::string run;
        run.clear();
        for (size_t i = begin; i < end; ++i) {
          if (absl::Status s = record::AppendRecordLine(run, records[i]);
              !s.ok()) {
            errors[k] = std::move(s);
            size_t seen = failed.load(std::memory_order_relaxed);
            while (k < seen && !failed.compare_exchange_weak(seen, k)) {
            }
            return;
          }
        }
        const std::string_view was = lines_of(k);
        if (std::string_view(run) != was) {
          differs[k] = 1;
          sizes[k] = run.size();
          if (run.size() <= was.size()) {
            std::call_once(made, make_out);
            std::memcpy(out.data() + offset_of(k), run.data(), run.size());
          } else {
            apart[k] = std::move(run);
            run = std::string();
          }
        }
        if (run.capacity() > (1 << 20)) {
          // A rare long run does not keep its room on every thread.
          std::string().swap(run);
        }
      },
      /*per_thread=*/1, /*chunk=*/1);
  if (const size_t k = failed.load(); k < runs) return {errors[k], false};
  if (std::none_of(differs.begin(), differs.end(),
                   [](char d) { return d != 0; })) {
    return {absl::OkStatus(), true};
  }
  // Moved up in order, a run ends before the end of where its lines stood
  // as long as the runs up to it render no longer than their lines all
  // told; where they do not, the runs are copied into a buffer of their own.
  bool in_place = true;
  size_t total = 0;
  for (size_t k = 0; k < runs; ++k) {
    if (!differs[k]) sizes[k] = lines_of(k).size();
    total += sizes[k];
    if (total > offset_of(k) + lines_of(k).size()) in_place = false;
  }
  const auto run_text = [&](size_t k) -> std::string_view {
    if (!differs[k]) return lines_of(k);
    if (apart[k]) return *apart[k];
    return {out.data() + offset_of(k), sizes[k]};
  };
  if (in_place) {
    if (out.empty()) make_out();
    size_t at = 0;
    for (size_t k = 0; k < runs; ++k) {
      const std::string_view from = run_text(k);
      std::memmove(out.data() + at, from.data(), from.size());
      apart[k].reset();
      at += from.size();
    }
    out.resize(at);
  } else {
    std::string joined;
    joined.reserve(total + total / 256 + 4096);
    for (size_t k = 0; k < runs; ++k) {
      joined += run_text(k);
      apart[k].reset();
    }
    out = std::move(joined);
  }
  rendering = std::move(out);
  return {absl::OkStatus(), false};
}

namespace {

// renderingOf of a text the writer made of `records`, where only the
// records at `indices` (ascending) may render otherwise than their lines.
std::pair<absl::Status, bool> renderingOfSome(
    const std::vector<record::Record>& records, std::string_view text,
    const std::vector<size_t>& indices) {
  bool same = true;
  size_t line = 0;
  size_t pos = 0;
  std::string rendered;
  for (size_t i : indices) {
    for (; line < i; ++line) pos = text.find('\n', pos) + 1;
    rendered.clear();
    if (absl::Status s = record::AppendRecord(rendered, records[i]); !s.ok()) {
      return {s, false};
    }
    if (rendered != text.substr(pos, text.find('\n', pos) - pos)) same = false;
  }
  return {absl::OkStatus(), same};
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kNoRecord = check::Reuse::kNone;

// Where line `at` (from 0) of `text` starts; none when it has fewer lines.
std::optional<size_t> lineStart(std::string_view text, size_t at) {
  size_t pos = 0;
  for (size_t i = 0; i < at; ++i) {
    const void* end = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (end == nullptr) return std::nullopt;
    pos = static_cast<size_t>(static_cast<const char*>(end) - text.data()) + 1;
  }
  return pos;
}

// The lines of `text` as Parse numbers them, without their line feeds.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// A text read earlier and its records, which a text written over it shares
// most lines with.
struct EarlierText {
  std::string_view Text;
  const std::vector<record::Record>* Records = nullptr;
};

// For each line of `text`, the index of the record of `was` read from a
// line with the same bytes; kNoRecord where there is none. A line reads
// alike wherever it stands but first, where a byte order mark is dropped:
// first lines are left out.
std::vector<size_t> sameLineRecords(
    const EarlierText& was, const std::vector<std::string_view>& lines) {
  std::vector<size_t> out(lines.size(), kNoRecord);
  const std::vector<std::string_view> was_lines = linesOf(was.Text);
  std::vector<size_t> record_at(was_lines.size(), kNoRecord);
  for (size_t k = 0; k < was.Records->size(); ++k) {
    const int64_t line = (*was.Records)[k].Line;
    if (line > 1 && static_cast<size_t>(line) <= was_lines.size()) {
      record_at[static_cast<size_t>(line - 1)] = k;
    }
  }
  // Lines mostly stand in the same order, some left out or put in: each is
  // looked for just after the last one found, then a little further on,
  // and only then among all lines. A line put in is found nowhere, so the
  // index of all lines is built only once more lines were missed than a
  // write puts in as a rule (a sixteenth of the file); a line missed before
  // then is read anew, which costs at most that share of a whole read.
  constexpr size_t kAhead = 64;
  const size_t misses_before_index =
      std::max<size_t>(64, was_lines.size() / 16);
  absl::flat_hash_map<std::string_view, size_t> by_bytes;
  bool indexed = false;
  size_t misses = 0;
  size_t next = 1;
  for (size_t j = 1; j < lines.size(); ++j) {
    const std::string_view line = lines[j];
    size_t found = kNoRecord;
    const size_t stop = std::min(was_lines.size(), next + kAhead);
    for (size_t i = std::max<size_t>(next, 1); i < stop; ++i) {
      if (was_lines[i] == line) {
        found = i;
        break;
      }
    }
    if (found == kNoRecord) {
      if (!indexed && ++misses <= misses_before_index) continue;
      if (!indexed) {
        indexed = true;
        by_bytes.reserve(was_lines.size());
        for (size_t i = 1; i < was_lines.size(); ++i) {
          by_bytes.try_emplace(was_lines[i], i);
        }
      }
      auto it = by_bytes.find(line);
      if (it == by_bytes.end()) continue;
      found = it->second;
    }
    out[j] = record_at[found];
    next = found + 1;
  }
  return out;
}

// record::Parse(text) where `text` is what the writer made of `records`.
// Runs of lines are read on their own, as Parse reads them on several
// threads; a record read back with the same fields as the one written is
// kept in place of the one read. A line `was` holds too is not read again:
// it reads as it read there. Anything else, a line that does not read as
// one record or a count that differs, is left to Parse.
// The lines of a text written over an earlier one, and for each the
// earlier record read from the same bytes (kNoRecord: none).
struct SharedLines {
  const std::vector<record::Record>* Was = nullptr;
  std::vector<std::string_view> Lines;
  std::vector<size_t> Records;
};

// `read_back` receives, when the records are read as the writer's, the
// places of those whose fields were taken from the text instead: every
// other record is the writer's own, read back from the line it rendered.
record::Result parseAsWritten(const std::string& text,
                              std::vector<record::Record> records,
                              const SharedLines* was,
                              std::optional<std::vector<size_t>>& read_back) {
  read_back.reset();
  constexpr size_t kRun = 64;
  std::vector<size_t> starts;  // the offset of every kRun-th line
  starts.reserve(records.size() / kRun + 2);
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size(); ++lines) {
    if (lines % kRun == 0) starts.push_back(pos);
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) return record::Parse(text);
    pos = end + 1;
  }
  if (lines != records.size()) return record::Parse(text);
  starts.push_back(text.size());
  static const SharedLines kNone;
  const std::vector<std::string_view>& line_list = (was ? *was : kNone).Lines;
  const std::vector<size_t>& shared = (was ? *was : kNone).Records;
  std::atomic<bool> differs{false};
  std::mutex taken_mu;
  std::vector<size_t> taken;  // records whose fields are the text's
  auto take = [&](size_t j) {
    std::lock_guard<std::mutex> lock(taken_mu);
    taken.push_back(j);
  };
  // Reads one line alone: one record, numbered as it stands in the text.
  auto readLine = [&](size_t j) {
    const std::string_view line = line_list[j];
    record::Record& kept = records[j];
    if (shared[j] != kNoRecord) {
      const record::Record& read = (*was->Was)[shared[j]];
      if (!sameFields(read, kept)) {
        kept.Fields = read.Fields;
        take(j);
      }
    } else {
      if (line.starts_with(kByteOrderMark)) return false;
      record::Result read = record::ParseOnOneThread(line);
      if (!read.Errors.empty() || read.Records.size() != 1 ||
          read.Records[0].Line != 1) {
        return false;
      }
      if (!sameFields(read.Records[0], kept)) {
        kept.Fields = std::move(read.Records[0].Fields);
        take(j);
      }
    }
    kept.Line = static_cast<int64_t>(j + 1);
    return true;
  };
  pool::ParallelFor(
      starts.size() - 1,
      [&](size_t k) {
        if (differs.load(std::memory_order_relaxed)) return;
        if (was != nullptr && k > 0) {
          const size_t first = k * kRun;
          const size_t count = std::min(kRun, records.size() - first);
          const bool any = std::any_of(
              shared.begin() + static_cast<ptrdiff_t>(first),
              shared.begin() + static_cast<ptrdiff_t>(first + count),
              [](size_t i) { return i != kNoRecord; });
          if (any) {
            for (size_t j = first; j < first + count; ++j) {
              if (!readLine(j)) {
                differs.store(true, std::memory_order_relaxed);
                return;
              }
            }
            return;
          }
        }
        const std::string_view run =
            std::string_view(text).substr(starts[k], starts[k + 1] - starts[k]);
        // Parse drops a byte order mark at the start of the file only.
        if (k > 0 && run.starts_with(kByteOrderMark)) {
          differs.store(true, std::memory_order_relaxed);
          return;
        }
        record::Result read = record::ParseOnOneThread(run);
        const size_t first = k * kRun;
        const size_t count = std::min(kRun, records.size() - first);
        if (!read.Errors.empty() || read.Records.size() != count) {
          differs.store(true, std::memory_order_relaxed);
          return;
        }
        for (size_t j = 0; j < count; ++j) {
          record::Record& got = read.Records[j];
          record::Record& kept = records[first + j];
          if (got.Line != static_cast<int64_t>(j + 1)) {
            differs.store(true, std::memory_order_relaxed);
            return;
          }
          if (!sameFields(got, kept)) {
            kept.Fields = std::move(got.Fields);
            take(first + j);
          }
          kept.Line = static_cast<int64_t>(first + j + 1);
        }
      },
      /*per_thread=*/4, /*chunk=*/1);
  if (differs.load()) return record::Parse(text);
  std::sort(taken.begin(), taken.end());
  read_back = std::move(taken);
  record::Result out;
  out.Records = std::move(records);
  return out;
}

// The records `was` holds, moved out when nothing else holds them, else
// copied. Every parse is made mutable and handed out as const, so a parse
// no one else holds is this caller's to take apart.
std::vector<record::Record> takeRecords(
    std::shared_ptr<const std::vector<record::Record>> was) {
  if (was.use_count() != 1) return *was;
  // What the last other holder did with the records happens before this.
  std::atomic_thread_fence(std::memory_order_acquire);
  return std::move(const_cast<std::vector<record::Record>&>(*was));
}

// record::Parse(text) where `text` is the text `was` was read from, one
// line per record, with the lines the writer made of `added` put in place
// of the `replaced` records from `at` on. The lines they share read as they
// read there, so only the new lines are read; anything else than one record
// on each is left to Parse. `read_back` as parseAsWritten gives it. The
// records of `was` move over when nothing else holds them.
record::Result parseInserted(
    const std::string& text,
    std::shared_ptr<const std::vector<record::Record>> was, size_t at,
    size_t replaced, std::vector<record::Record> added,
    std::optional<std::vector<size_t>>& read_back) {
  read_back.reset();
  if (at > was->size() || replaced > was->size() - at) {
    return record::Parse(text);
  }
  const std::optional<size_t> start = lineStart(text, at);
  if (!start) return record::Parse(text);
  size_t pos = *start;
  std::vector<size_t> taken;
  for (size_t k = 0; k < added.size(); ++k) {
    std::optional<record::Record> read = lineRecordAt(text, pos);
    if (!read) return record::Parse(text);
    if (!sameFields(*read, added[k])) {
      added[k].Fields = std::move(read->Fields);
      taken.push_back(at + k);
    }
  }
  record::Result out;
  std::vector<record::Record>& records = out.Records;
  records = takeRecords(std::move(was));
  const auto first = records.begin() + static_cast<std::ptrdiff_t>(at);
  records.erase(first, first + static_cast<std::ptrdiff_t>(replaced));
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(at),
                 std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
  for (size_t j = 0; j < records.size(); ++j) {
    records[j].Line = static_cast<int64_t>(j + 1);
  }
  read_back = std::move(taken);
  return out;
}

// The same of a text whose records the writer hands over whole: `records`
// are those of `was_records` records with a new one before the record
// places[k] of them, at records[places[k] + k]. They are kept as they are,
// only the new lines read, instead of copying the records around them.
record::Result parseSpliced(const std::string& text, size_t was_records,
                            const std::vector<size_t>& places,
                            std::vector<record::Record> records,
                            std::optional<std::vector<size_t>>& read_back) {
  read_back.reset();
  if (!std::is_sorted(places.begin(), places.end()) ||
      (!places.empty() && places.back() > was_records) ||
      records.size() != was_records + places.size()) {
    return record::Parse(text);
  }
  std::vector<size_t> taken;
  size_t copied = 0;
  size_t pos = 0;
  for (size_t k = 0; k < places.size(); ++k) {
    const std::optional<size_t> skipped =
        lineStart(std::string_view(text).substr(pos), places[k] - copied);
    if (!skipped) return record::Parse(text);
    pos += *skipped;
    copied = places[k];
    std::optional<record::Record> read = lineRecordAt(text, pos);
    if (!read) return record::Parse(text);
    record::Record& added = records[places[k] + k];
    if (!sameFields(*read, added)) {
      added.Fields = std::move(read->Fields);
      taken.push_back(places[k] + k);
    }
  }
  for (size_t j = 0; j < records.size(); ++j) {
    records[j].Line = static_cast<int64_t>(j + 1);
  }
  read_back = std::move(taken);
  record::Result out;
  out.Records = std::move(records);
  return out;
}

// sameLineRecords of such a text: each line the text shares with `was` is
// the line of the record it was read from; the first line is left out.
std::vector<size_t> insertedLineRecords(size_t was_records, size_t at,
                                        size_t replaced, size_t count) {
  std::vector<size_t> out(was_records - replaced + count, kNoRecord);
  for (size_t j = 1; j < out.size(); ++j) {
    if (j < at) {
      out[j] = j;
    } else if (j >= at + count) {
      out[j] = j - count + replaced;
    }
  }
  return out;
}

// The same of lines put in at `places`, as parseInserted takes them.
std::vector<size_t> insertedLineRecords(size_t was_records,
                                        const std::vector<size_t>& places) {
  std::vector<size_t> out(was_records + places.size(), kNoRecord);
  size_t k = 0;
  for (size_t j = 0, w = 0; j < out.size(); ++j) {
    if (k < places.size() && places[k] == w) {
      ++k;
      continue;
    }
    if (j > 0) out[j] = w;
    ++w;
  }
  return out;
}

// The records of `parsed`, a parse of `text`; none for an empty text or
// one that is not UTF-8. Shares ownership with the parse.
std::shared_ptr<const std::vector<record::Record>> recordsOf(
    const std::string& text, std::shared_ptr<const record::Result> parsed) {
  if (text.empty() ||
      (!parsed->Errors.empty() && parsed->Errors.front().Line == 0)) {
    return nullptr;
  }
  const record::Result* result = parsed.get();
  return std::shared_ptr<const std::vector<record::Record>>(std::move(parsed),
                                                            &result->Records);
}

// idsOf(record::Parse(text).Records) without the records: each line's id
// is read where it stands. One thread does it: without the records to make
// there is too little work to share.
std::vector<std::string> idsOfText(std::string_view text) {
  std::vector<std::string> out;
  const bool utf8 =
      record::ForEachFieldValue(text, "id", [&out](std::string_view raw) {
        std::string id = decodeString(raw).value_or("");
        if (!id.empty()) out.push_back(std::move(id));
      });
  if (!utf8) return {};
  return out;
}

}  // namespace

std::optional<record::Record> lineRecordAt(std::string_view text, size_t& pos) {
  const size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(pos, end - pos);
  if (line.starts_with(kByteOrderMark)) return std::nullopt;
  record::Result read = record::ParseOnOneThread(line);
  if (!read.Errors.empty() || read.Records.size() != 1 ||
      read.Records[0].Line != 1) {
    return std::nullopt;
  }
  pos = end + 1;
  return std::move(read.Records[0]);
}

KnownText::KnownText(std::string text)
    : KnownText(std::make_shared<const std::string>(std::move(text)),
                std::make_shared<TextFacts>(), nullptr) {}

KnownText::KnownText(std::shared_ptr<const std::string> text,
                     std::shared_ptr<TextFacts> facts,
                     std::shared_ptr<KnownState> state)
    : text_(std::move(text)),
      facts_(std::move(facts)),
      state_(std::move(state)) {}

namespace {

// Lets go of `parse`. Freeing a parse of a large file takes a while, so the
// last holder frees it on the pool; another only lets go, at once: the pool
// would hold it meanwhile, and a write takes over only records nothing else
// holds.
template <typename T>
void letGo(std::shared_ptr<T>& parse) {
  if (parse.use_count() == 1) {
    pool::FreeLater(std::move(parse));
  } else {
    parse.reset();
  }
}

}  // namespace

KnownText::~KnownText() {
  if (parsed_) letGo(parsed_);
  if (written_) pool::FreeLater(*std::move(written_));
  if (inserted_) letGo(inserted_->Was);
  if (findings_) pool::FreeLater(std::move(findings_));
}

TextFacts& KnownText::Facts(bool digested) {
  std::lock_guard<std::mutex> lock(factsMu_);
  // Facts found by digest serve later calls, and this one only when an
  // entry kept them apart from its text: a process that makes no later
  // call digests a text only when asked then.
  if (!lookedUp_ && (digested || !pool::SpareWorkSkipped() ||
                     (state_ != nullptr && state_->FactsApart()))) {
    lookedUp_ = true;
    std::optional<std::string> digest;
    {
      std::lock_guard<std::mutex> facts_lock(facts_->Mu);
      digest = facts_->Digest;
    }
    if (!digest) {
      digest = journal::Digest(*text_);
      std::lock_guard<std::mutex> facts_lock(facts_->Mu);
      facts_->Digest = digest;
    }
    if (state_ != nullptr) state_->Adopt(facts_, *digest);
  }
  return *facts_;
}

std::shared_ptr<const record::Result> KnownText::Parsed() {
  std::lock_guard<std::mutex> lock(parseMu_);
  if (!parsed_) {
    if (inserted_) {
      Insertion inserted = *std::move(inserted_);
      inserted_.reset();
      const size_t count =
          inserted.Whole ? inserted.Places.size() : inserted.Added.size();
      const size_t was_records = inserted.Was->size();
      parsed_ = std::make_shared<record::Result>(
          inserted.Whole ? parseSpliced(*text_, was_records, inserted.Places,
                                        std::move(inserted.Added), readBack_)
                         : parseInserted(*text_, std::move(inserted.Was),
                                         inserted.At, inserted.Replaced,
                                         std::move(inserted.Added), readBack_));
      // The check of this text asks the same.
      if (readBack_) {
        sharedLines_ = inserted.Places.empty()
                           ? insertedLineRecords(was_records, inserted.At,
                                                 inserted.Replaced, count)
                           : insertedLineRecords(was_records, inserted.Places);
      }
    } else if (written_) {
      // The earlier text's parse, when it is still in hand and was read.
      std::shared_ptr<KnownText> was = was_.lock();
      std::shared_ptr<const std::vector<record::Record>> was_records =
          was ? was->RecordsIfParsed() : nullptr;
      std::unique_ptr<SharedLines> shared;
      if (was_records) {
        shared = std::make_unique<SharedLines>();
        shared->Was = was_records.get();
        shared->Lines = linesOf(*text_);
        shared->Records =
            sameLineRecords({was->text(), was_records.get()}, shared->Lines);
      }
      parsed_ = std::make_shared<record::Result>(parseAsWritten(
          *text_, *std::move(written_), shared.get(), readBack_));
      written_.reset();
      // The check of this text asks the same.
      if (shared) sharedLines_ = std::move(shared->Records);
    } else {
      // The bytes the last checked read parsed are not parsed again.
      if (state_ != nullptr) parsed_ = state_->Reads.ParseOf(*text_);
      if (!parsed_) {
        parsed_ = std::make_shared<record::Result>(record::Parse(*text_));
      }
    }
  }
  return parsed_;
}

void KnownText::Written(std::vector<record::Record> records) {
  Written(std::move(records), nullptr);
}

void KnownText::Written(std::vector<record::Record> records,
                        const std::shared_ptr<KnownText>& was) {
  std::lock_guard<std::mutex> lock(parseMu_);
  if (parsed_) {
    pool::FreeLater(std::move(records));
  } else {
    written_ = std::move(records);
    if (was.get() != this) was_ = was;
  }
}

void KnownText::WrittenSpliced(const std::shared_ptr<KnownText>& was, size_t at,
                               size_t replaced,
                               std::vector<record::Record> added) {
  std::shared_ptr<const std::vector<record::Record>> records =
      was != nullptr && was.get() != this ? was->RecordsIfParsed() : nullptr;
  std::unique_lock<std::mutex> lock(parseMu_);
  // Without the earlier records the text is parsed as any other.
  if (parsed_ || records == nullptr || at > records->size() ||
      replaced > records->size() - at) {
    return;
  }
  inserted_ =
      Insertion{std::move(records), at, replaced, std::move(added), {}, false};
  written_.reset();
  was_ = was;
  lock.unlock();
  // Its records go over to this text's parse instead of being copied, once
  // nothing else holds them.
  letGoOfReplaced(*was);
}

void KnownText::letGoOfReplaced(KnownText& was) {
  if (state_ != nullptr) state_->Reads.LetLiveParseGo(*was.text_);
  std::shared_ptr<const record::Result> parse;
  {
    std::lock_guard<std::mutex> lock(was.parseMu_);
    parse = std::move(was.parsed_);
  }
  {
    std::lock_guard<std::mutex> lock(was.canonicalMu_);
    was.canonical_.reset();
  }
  // Let go of here, not on the pool, which would hold the parse a while:
  // a text made of its records takes them over only once no one holds them.
  parse.reset();
}

void KnownText::WrittenSpliced(const std::shared_ptr<KnownText>& was,
                               std::vector<size_t> places,
                               std::vector<record::Record> records) {
  std::shared_ptr<const std::vector<record::Record>> was_records =
      was != nullptr && was.get() != this ? was->RecordsIfParsed() : nullptr;
  std::lock_guard<std::mutex> lock(parseMu_);
  if (parsed_ || was_records == nullptr ||
      records.size() != was_records->size() + places.size()) {
    pool::FreeLater(std::move(records));
    return;
  }
  inserted_ = Insertion{std::move(was_records), 0,   0, std::move(records),
                        std::move(places),      true};
  written_.reset();
  was_ = was;
}

void KnownText::WrittenOver(const std::shared_ptr<KnownText>& was) {
  if (was == nullptr || was.get() == this) return;
  // The lines shared with `was` are matched while its records are in hand,
  // for the check of this text, which then needs no more of them.
  std::vector<size_t> shared;
  if (std::shared_ptr<const std::vector<record::Record>> records =
          was->RecordsIfParsed()) {
    shared = sameLineRecords({was->text(), records.get()}, linesOf(*text_));
  }
  {
    std::lock_guard<std::mutex> lock(parseMu_);
    if (parsed_) return;
    was_ = was;
    sharedLines_ = std::move(shared);
  }
  letGoOfReplaced(*was);
}

void KnownText::KeepFindings() {
  std::lock_guard<std::mutex> lock(checkMu_);
  keepFindings_ = true;
}

std::shared_ptr<const std::vector<record::Record>> KnownText::Records() {
  return recordsOf(*text_, Parsed());
}

std::shared_ptr<const std::vector<record::Record>>
KnownText::RecordsIfParsed() {
  {
    std::lock_guard<std::mutex> lock(parseMu_);
    if (!parsed_) return nullptr;
  }
  return Records();
}

const check::Result& KnownText::Validation(
    const record::ModeVocabulary& modes) {
  std::lock_guard<std::mutex> lock(checkMu_);
  if (validation_) return *validation_;
  // Bytes the last checked read checked need neither a digest nor a check,
  // unless a text written over them needs what the check finds on each
  // record.
  if (state_ != nullptr) {
    std::shared_ptr<const check::RecordMemo> findings;
    if (keepFindings_) findings = state_->Reads.FindingsOf(*text_);
    if (!keepFindings_ || findings != nullptr) {
      if (std::optional<check::Result> found = state_->Reads.CheckOf(*text_)) {
        validation_ = *std::move(found);
        findings_ = std::move(findings);
        return *validation_;
      }
    }
  }
  TextFacts& facts = Facts();
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    if (facts.Validation) {
      validation_ = *facts.Validation;
      return *validation_;
    }
  }
  std::shared_ptr<const record::Result> parsed = Parsed();
  // Bytes that are not UTF-8 give that one finding and no other.
  if (!parsed->Errors.empty() && parsed->Errors.front().Line == 0) {
    validation_.emplace();
    validation_->Errors.push_back({0, parsed->Errors.front().Message});
  } else {
    // Records read from lines the earlier text holds too are checked as
    // they were there, when it kept what its check found.
    check::Reuse reuse;
    reuse.Keep = keepFindings_;
    std::shared_ptr<KnownText> was;
    {
      std::lock_guard<std::mutex> parse_lock(parseMu_);
      was = was_.lock();
    }
    std::shared_ptr<const check::RecordMemo> was_findings;
    if (was != nullptr) {
      std::lock_guard<std::mutex> was_lock(was->checkMu_);
      was_findings = was->findings_;
    }
    // The last checked read may have kept them though `was` was not checked.
    if (was != nullptr && was_findings == nullptr && state_ != nullptr) {
      was_findings = state_->Reads.FindingsOf(was->text());
    }
    std::vector<size_t> shared;
    if (was_findings) {
      std::lock_guard<std::mutex> parse_lock(parseMu_);
      shared = std::move(sharedLines_);
    }
    // Without the lines matched by the parse, they are matched here, when
    // the earlier records are still in hand: a spliced write hands them on.
    if (was_findings && shared.empty()) {
      if (std::shared_ptr<const std::vector<record::Record>> was_records =
              was->RecordsIfParsed()) {
        shared =
            sameLineRecords({was->text(), was_records.get()}, linesOf(*text_));
      }
    }
    if (!shared.empty()) {
      reuse.Prior = std::move(was_findings);
      reuse.From.resize(parsed->Records.size(), kNoRecord);
      for (size_t i = 0; i < parsed->Records.size(); ++i) {
        const int64_t line = parsed->Records[i].Line;
        if (line >= 1 && static_cast<size_t>(line) <= shared.size()) {
          reuse.From[i] = shared[static_cast<size_t>(line - 1)];
        }
      }
    }
    validation_ = check::CheckParsedReusing(parsed->Records, parsed->Errors,
                                            &modes, reuse, &findings_);
  }
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    facts.Validation = std::make_shared<const check::Result>(*validation_);
  }
  if (state_ != nullptr) state_->Learnt();
  return *validation_;
}

std::shared_ptr<const check::RecordMemo> KnownText::Findings() {
  std::lock_guard<std::mutex> lock(checkMu_);
  return findings_;
}

absl::Status KnownText::CanonicalStatus() {
  TextFacts& facts = Facts();
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    if (facts.Rendering) return *facts.Rendering;
  }
  std::lock_guard<std::mutex> lock(canonicalMu_);
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    if (facts.Rendering) return *facts.Rendering;
  }
  std::shared_ptr<const std::vector<record::Record>> records = Records();
  std::optional<std::vector<size_t>> read_back;
  {
    std::lock_guard<std::mutex> parse_lock(parseMu_);
    read_back = readBack_;
  }
  // No records render to no bytes; of the writer's own records, only those
  // read back otherwise are rendered again.
  // A rendering that differs is kept: every caller that asks whether the
  // records render goes on to write them.
  std::optional<std::string> differing;
  std::pair<absl::Status, bool> rendering =
      !records ? std::pair<absl::Status, bool>{absl::OkStatus(), text_->empty()}
      : read_back ? renderingOfSome(*records, *text_, *read_back)
                  : renderingOf(*records, *text_, differing);
  if (differing && !canonical_) canonical_ = std::move(differing);
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    if (!facts.Rendering) {
      facts.Rendering = rendering.first;
      facts.RendersAsText = rendering.second;
    }
  }
  if (state_ != nullptr) state_->Learnt();
  return rendering.first;
}

absl::StatusOr<std::string_view> KnownText::CanonicalText() {
  if (absl::Status status = CanonicalStatus(); !status.ok()) return status;
  TextFacts& facts = Facts();
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    if (facts.RendersAsText) return std::string_view(*text_);
  }
  std::lock_guard<std::mutex> lock(canonicalMu_);
  if (!canonical_) {
    std::shared_ptr<const std::vector<record::Record>> records = Records();
    absl::StatusOr<std::string> text =
        records ? record::Dump(*records) : std::string();
    if (!text.ok()) return text.status();
    canonical_ = *std::move(text);
  }
  return std::string_view(*canonical_);
}

std::optional<std::string> KnownText::TakeRendering() {
  std::lock_guard<std::mutex> lock(canonicalMu_);
  std::optional<std::string> out = std::move(canonical_);
  canonical_.reset();
  return out;
}

std::shared_ptr<const absl::StatusOr<std::string>> KnownText::Canonical() {
  absl::StatusOr<std::string_view> text = CanonicalText();
  if (!text.ok()) {
    return std::make_shared<const absl::StatusOr<std::string>>(text.status());
  }
  return std::make_shared<const absl::StatusOr<std::string>>(
      std::string(*text));
}

std::shared_ptr<const std::vector<std::string>> KnownText::IDs() {
  TextFacts& facts = Facts();
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    if (facts.IDs) return facts.IDs;
  }
  // A text parsed already, here or by the last checked read, gives them
  // from its records, as does an archive whose records that read let go of
  // before a write; another is read a run of lines at a time rather than
  // parsed whole for them.
  bool parsed;
  {
    std::lock_guard<std::mutex> lock(parseMu_);
    parsed = parsed_ != nullptr;
  }
  std::shared_ptr<const record::Result> kept;
  std::shared_ptr<const std::vector<std::string>> read;
  if (!parsed && state_ != nullptr) {
    kept = state_->Reads.ParseOf(*text_);
    if (kept == nullptr) read = state_->Reads.ArchiveIDsOf(*text_);
  }
  if (read != nullptr) {
    {
      std::lock_guard<std::mutex> facts_lock(facts.Mu);
      if (!facts.IDs) facts.IDs = read;
    }
    state_->Learnt();
    return read;
  }
  std::vector<std::string> list;
  if (parsed || kept != nullptr) {
    if (std::shared_ptr<const std::vector<record::Record>> records =
            kept != nullptr ? recordsOf(*text_, std::move(kept)) : Records()) {
      // idsOf, each record's id read on the pool.
      std::vector<std::string> all(records->size());
      pool::ParallelFor(records->size(), [&](size_t i) {
        all[i] = stringField((*records)[i], "id");
      });
      list.reserve(all.size());
      for (std::string& id : all) {
        if (!id.empty()) list.push_back(std::move(id));
      }
    }
  } else if (!text_->empty()) {
    list = idsOfText(*text_);
  }
  auto ids = std::make_shared<const std::vector<std::string>>(std::move(list));
  {
    std::lock_guard<std::mutex> facts_lock(facts.Mu);
    if (!facts.IDs) facts.IDs = ids;
  }
  if (state_ != nullptr) state_->Learnt();
  return ids;
}

const std::string& KnownText::Digest() {
  TextFacts& facts = Facts(true);
  std::lock_guard<std::mutex> facts_lock(facts.Mu);
  return *facts.Digest;
}

void KnownText::Shed() {
  std::shared_ptr<const record::Result> parsed;
  {
    std::lock_guard<std::mutex> lock(parseMu_);
    parsed = std::move(parsed_);
    parsed_.reset();
  }
  {
    std::lock_guard<std::mutex> lock(canonicalMu_);
    canonical_.reset();
  }
  if (parsed) letGo(parsed);
}

std::shared_ptr<KnownTexts> NewKnownTexts() {
  return std::make_shared<KnownTexts>();
}

KnownTexts::KnownTexts() : state_(std::make_shared<KnownState>()) {}
KnownTexts::~KnownTexts() { forgetCreateQueue(this); }

// Texts of one library differ in length or early bytes, so a plain
// comparison finds an entry faster than hashing the text would; bytes in a
// buffer met before are found by where they are. Under the state's lock.
std::shared_ptr<KnownText> KnownTexts::Find(
    std::string_view text, const std::shared_ptr<const std::string>* owner) {
  auto at = [text](const std::string& known) {
    return known.data() == text.data() && known.size() == text.size();
  };
  auto same = [text, &at](const std::string& known) {
    return at(known) ||
           (known.size() == text.size() &&
            std::memcmp(known.data(), text.data(), text.size()) == 0);
  };
  auto& in_hand = state_->InHand;
  auto& kept = state_->Kept;
  // The entry in hand on the kept text `it`'s buffer, or a new one.
  auto entryOn = [&](std::list<KnownState::KeptText>::iterator it) {
    kept.splice(kept.begin(), kept, it);
    for (auto h = in_hand.begin(); h != in_hand.end(); ++h) {
      std::shared_ptr<KnownText> entry = h->lock();
      if (entry == nullptr || entry->text_ != it->Text) continue;
      in_hand.splice(in_hand.begin(), in_hand, h);
      return entry;
    }
    auto entry = std::make_shared<KnownText>(it->Text, it->Facts, state_);
    state_->Remember(entry);
    return entry;
  };
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->Text == nullptr) continue;
    if (at(*it->Text) ||
        std::any_of(it->Aliases.begin(), it->Aliases.end(),
                    [&](const std::shared_ptr<const std::string>& alias) {
                      return at(*alias);
                    })) {
      return entryOn(it);
    }
  }
  // `owner`'s buffer holds the bytes of `known`'s: kept beside it.
  auto alias = [&](const std::shared_ptr<const std::string>& known) {
    if (owner == nullptr || *owner == nullptr || owner->get() == known.get()) {
      return;
    }
    for (KnownState::KeptText& k : kept) {
      if (k.Text == known) {
        k.Aliases.push_back(*owner);
        return;
      }
    }
  };
  for (auto it = in_hand.begin(); it != in_hand.end(); ++it) {
    std::shared_ptr<KnownText> entry = it->lock();
    if (entry == nullptr || !same(entry->text())) continue;
    in_hand.splice(in_hand.begin(), in_hand, it);
    alias(entry->text_);
    return entry;
  }
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->Text == nullptr || !same(*it->Text)) continue;
    alias(it->Text);
    return entryOn(it);
  }
  return nullptr;
}

std::shared_ptr<KnownText> KnownTexts::Add(
    std::shared_ptr<const std::string> text, bool own) {
  auto facts = std::make_shared<TextFacts>();
  auto entry = std::make_shared<KnownText>(text, facts, state_);
  state_->Kept.push_front({std::move(text), own, std::move(facts), {}});
  state_->Remember(entry);
  state_->Trim();
  return entry;
}

std::shared_ptr<KnownText> KnownTexts::AddNew(
    std::string_view bytes,
    absl::FunctionRef<std::shared_ptr<const std::string>()> text, bool own) {
  if (std::shared_ptr<const std::string> kept = state_->Reads.TextLike(bytes)) {
    return Add(std::move(kept), false);
  }
  return Add(text(), own);
}

std::shared_ptr<KnownText> KnownTexts::Of(std::string_view text) {
  std::lock_guard<std::mutex> lock(state_->Mu);
  if (std::shared_ptr<KnownText> found = Find(text)) return found;
  return AddNew(
      text, [text] { return std::make_shared<const std::string>(text); }, true);
}

std::shared_ptr<KnownText> KnownTexts::Of(std::string&& text) {
  std::lock_guard<std::mutex> lock(state_->Mu);
  if (std::shared_ptr<KnownText> found = Find(text)) return found;
  return AddNew(
      text,
      [&text] { return std::make_shared<const std::string>(std::move(text)); },
      true);
}

std::shared_ptr<KnownText> KnownTexts::Shared(
    std::shared_ptr<const std::string> text) {
  std::lock_guard<std::mutex> lock(state_->Mu);
  if (std::shared_ptr<KnownText> found = Find(*text, &text)) return found;
  return AddNew(
      *text, [&text] { return std::move(text); }, false);
}

KnownTexts::Call::Call(KnownTexts& known) : state_(known.state_) {
  std::lock_guard<std::mutex> lock(state_->Mu);
  ++state_->Calls;
}

KnownTexts::Call::~Call() {
  std::lock_guard<std::mutex> lock(state_->Mu);
  --state_->Calls;
  state_->Trim();
}

std::shared_ptr<KnownText> KnownTexts::OfOptional(
    const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return Of(std::string_view(*text));
}

std::shared_ptr<KnownText> KnownTexts::OfOptional(
    const journal::FileText& text) {
  if (!text) return nullptr;
  return Shared(text.shared());
}

ReadMemo& KnownTexts::Reads() { return state_->Reads; }

void KnownTexts::Budget(int64_t bytes) {
  KnownState::Dropped dropped;
  {
    std::lock_guard<std::mutex> lock(state_->Mu);
    state_->Budget = bytes;
    state_->TrimInto(dropped);
  }
  if (dropped.Empty()) return;
  // Letting go of everything is for an idle store, which hands the memory
  // back right after: freed here, not later on the pool.
  if (bytes > 0) pool::FreeLater(std::move(dropped));
}

std::string KnownTexts::StoreRevision(
    const std::shared_ptr<KnownText>& live,
    const std::shared_ptr<KnownText>& archive) {
  // Facts whose digest is known; none when it is not.
  auto factsOf = [](const std::shared_ptr<KnownText>& entry)
      -> std::shared_ptr<TextFacts> {
    if (entry == nullptr) return nullptr;
    return entry->facts_;
  };
  auto same = [](const std::weak_ptr<KnownText>& kept,
                 const std::shared_ptr<TextFacts>& kept_facts, bool absent,
                 const std::shared_ptr<KnownText>& want) {
    if (want == nullptr) return absent;
    return !absent && (kept.lock() == want || kept_facts == want->facts_);
  };
  std::shared_ptr<KnownState::Slot> slot;
  {
    std::lock_guard<std::mutex> lock(state_->Mu);
    auto& pairs = state_->Pairs;
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
      if (same(it->Live, it->LiveFacts, it->LiveAbsent, live) &&
          same(it->Archive, it->ArchiveFacts, it->ArchiveAbsent, archive)) {
        pairs.splice(pairs.begin(), pairs, it);
        slot = it->Slot;
        break;
      }
    }
    if (slot == nullptr) {
      slot = std::make_shared<KnownState::Slot>();
      pairs.push_front({live, archive, live == nullptr, archive == nullptr,
                        factsOf(live), factsOf(archive), slot});
      if (pairs.size() > KnownState::kKept) pairs.pop_back();
      state_->Trim();
    }
  }
  std::lock_guard<std::mutex> lock(slot->Mu);
  if (!slot->Revision) {
    StoreRevisionHasher digest;
    digest.Add(live ? std::optional<std::string_view>(live->text())
                    : std::nullopt);
    digest.Add(archive ? std::optional<std::string_view>(archive->text())
                       : std::nullopt);
    slot->Revision = digest.Finish();
  }
  return *slot->Revision;
}

std::string KnownTexts::StoreRevision(std::optional<std::string_view> live,
                                      std::optional<std::string_view> archive) {
  std::shared_ptr<KnownText> live_entry;
  std::shared_ptr<KnownText> archive_entry;
  {
    std::lock_guard<std::mutex> lock(state_->Mu);
    live_entry = live ? Find(*live) : nullptr;
    archive_entry = archive ? Find(*archive) : nullptr;
  }
  if ((live && live_entry == nullptr) ||
      (archive && archive_entry == nullptr)) {
    return StoreRevisionForContents(live, archive);
  }
  return StoreRevision(live_entry, archive_entry);
}

bool sameFields(const record::Record& a, const record::Record& b) {
  if (a.Fields.size() != b.Fields.size()) return false;
  for (size_t i = 0; i < a.Fields.size(); ++i) {
    if (a.Fields[i].Key != b.Fields[i].Key ||
        a.Fields[i].Value != b.Fields[i].Value) {
      return false;
    }
  }
  return true;
}

namespace {

// One line per record, each ending in a line feed; none when `text` is not
// the rendering of `count` records.
std::optional<std::vector<std::string_view>> recordLines(std::string_view text,
                                                         size_t count) {
  std::vector<std::string_view> lines;
  lines.reserve(count);
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(pos, end + 1 - pos));
    pos = end + 1;
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

}  // namespace

absl::StatusOr<std::string> renderInserted(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned, size_t at, size_t count) {
  if (at > was.size() || planned.size() != was.size() + count) {
    return renderAgainst(was, was_text, planned, nullptr);
  }
  const std::optional<std::vector<std::string_view>> lines =
      recordLines(was_text, was.size());
  if (!lines) return record::Dump(planned);
  std::string inserted;
  for (size_t i = at; i < at + count; ++i) {
    if (absl::Status line = record::AppendRecordLine(inserted, planned[i]);
        !line.ok()) {
      return line;
    }
  }
  // The kept lines before and after the new ones, as they stand in the text.
  const size_t head =
      at == 0 ? 0
              : static_cast<size_t>((*lines)[at - 1].end() - was_text.data());
  std::string out;
  out.reserve(was_text.size() + inserted.size());
  out.append(was_text.substr(0, head))
      .append(inserted)
      .append(was_text.substr(head));
  return out;
}

namespace {

// The lines of `added` and where in `was_text` they go, before its line
// `at`.
struct insertion {
  size_t Head = 0;
  std::string Lines;
};

absl::StatusOr<insertion> insertionInto(
    std::string_view was_text, size_t at,
    const std::vector<record::Record>& added) {
  const std::optional<size_t> start = lineStart(was_text, at);
  if (!start) {
    return absl::InternalError("the text holds fewer records than planned");
  }
  insertion out{*start, {}};
  for (const record::Record& r : added) {
    if (absl::Status line = record::AppendRecordLine(out.Lines, r);
        !line.ok()) {
      return line;
    }
  }
  return out;
}

}  // namespace

absl::StatusOr<std::string> renderInserted(
    std::string_view was_text, size_t at,
    const std::vector<record::Record>& added) {
  absl::StatusOr<insertion> in = insertionInto(was_text, at, added);
  if (!in.ok()) return in.status();
  std::string out;
  out.reserve(was_text.size() + in->Lines.size());
  out.append(was_text.substr(0, in->Head))
      .append(in->Lines)
      .append(was_text.substr(in->Head));
  return out;
}

absl::StatusOr<std::string> renderInserted(
    std::string&& was_text, size_t at,
    const std::vector<record::Record>& added) {
  absl::StatusOr<insertion> in = insertionInto(was_text, at, added);
  if (!in.ok()) return in.status();
  std::string out = std::move(was_text);
  out.insert(in->Head, in->Lines);
  return out;
}

absl::StatusOr<std::string> renderReplaced(std::string_view was_text, size_t at,
                                           const record::Record& r) {
  const std::optional<size_t> start = lineStart(was_text, at);
  const std::optional<size_t> end =
      start ? lineStart(was_text.substr(*start), 1) : std::nullopt;
  if (!end) {
    return absl::InternalError("the text holds fewer records than planned");
  }
  std::string line;
  if (absl::Status written = record::AppendRecordLine(line, r); !written.ok()) {
    return written;
  }
  std::string out;
  out.reserve(was_text.size() - *end + line.size());
  out.append(was_text.substr(0, *start))
      .append(line)
      .append(was_text.substr(*start + *end));
  return out;
}

absl::StatusOr<std::string> renderAgainst(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned) {
  return renderAgainst(was, was_text, planned, nullptr);
}

absl::StatusOr<std::string> renderAgainst(
    const std::vector<record::Record>& was, std::string_view was_text,
    const std::vector<record::Record>& planned, const std::vector<char>* same) {
  constexpr size_t kNew = std::string_view::npos;
  std::optional<std::vector<std::string_view>> split =
      recordLines(was_text, was.size());
  if (!split) return record::Dump(planned);
  const std::vector<std::string_view>& lines = *split;

  // The line of `was` each planned record keeps, matched at the same place,
  // or counted from the end when records were added or removed.
  const size_t n = planned.size();
  const size_t m = was.size();
  const size_t common = std::min(n, m);
  std::vector<size_t> from(n, kNew);
  if (n == m) {
    if (same != nullptr && same->size() != n) same = nullptr;
    std::vector<char> head(n, 0);
    pool::ParallelFor(n, [&](size_t k) {
      head[k] =
          (same != nullptr && (*same)[k]) || sameFields(planned[k], was[k]);
    });
    for (size_t i = 0; i < n; ++i) {
      if (head[i]) from[i] = i;
    }
  } else {
    // Only the runs from either end up to the first record that differs
    // keep their lines: each record is compared once, and no further.
    size_t p = 0;
    for (; p < common && sameFields(planned[p], was[p]); ++p) from[p] = p;
    for (size_t k = 0;
         k + p < common && sameFields(planned[n - 1 - k], was[m - 1 - k]);
         ++k) {
      from[n - 1 - k] = m - 1 - k;
    }
  }

  std::vector<std::optional<absl::StatusOr<std::string>>> fresh(n);
  pool::ParallelFor(
      n,
      [&](size_t i) {
        if (from[i] == kNew) fresh[i] = record::DumpRecord(planned[i]);
      },
      64, 16);
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    if (from[i] != kNew) {
      size += lines[from[i]].size();
    } else if (!fresh[i]->ok()) {
      return fresh[i]->status();
    } else {
      size += (*fresh[i])->size() + 1;
    }
  }
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < n; ++i) {
    if (from[i] != kNew) {
      out.append(lines[from[i]]);
    } else {
      out.append(**fresh[i]).push_back('\n');
    }
  }
  return out;
}

}  // namespace zorvil::store::internal

#include "api/focus.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"
#include "record/record.h"

namespace zorvil::api::internal {
namespace {

constexpr size_t kNowhere = std::numeric_limits<size_t>::max();
// Passes over the file before the whole read model is left to answer.
constexpr int kPasses = 4;
// Records ahead of a pass whose type, id and parent are fetched early.
constexpr size_t kFieldsAhead = 16;

enum class kind : uint8_t { kOther, kTask, kSection, kMeta };

// The type, id and parent of a record: the first field of each, as texts
// when they are strings without escapes, which every reader of the library
// decodes alike; "" for any other value or none.
struct texts {
  std::string_view Type;
  std::string_view ID;
  std::string_view Parent;
  bool Escaped = false;  // one of them is a string with escapes
};

std::string_view plainText(std::optional<std::string_view> raw, bool& escaped) {
  if (!raw || raw->size() < 2 || raw->front() != '"') return {};
  const std::string_view inner = raw->substr(1, raw->size() - 2);
  // Mostly a few bytes: a loop, not a library call, for each.
  for (const char c : inner) {
    if (c == '\\') {
      escaped = true;
      break;
    }
  }
  return inner;
}

texts textsOf(const record::Record& r) {
  std::optional<std::string_view> type, id, parent;
  for (const json::Field& f : r.Fields) {
    const std::string_view key = f.Key;
    std::optional<std::string_view>* slot = nullptr;
    if (key == "type") {
      slot = &type;
    } else if (key == "id") {
      slot = &id;
    } else if (key == "parent") {
      slot = &parent;
    } else {
      continue;
    }
    if (!*slot) *slot = f.Value;
    if (type && id && parent) break;
  }
  texts t;
  t.Type = plainText(type, t.Escaped);
  t.ID = plainText(id, t.Escaped);
  t.Parent = plainText(parent, t.Escaped);
  return t;
}

// A text's key; 0 for the empty text, which names nothing.
uint64_t keyOf(std::string_view text) {
  return text.empty() ? 0 : absl::HashOf(text) | 1;
}

// What the passes over the file read of each record, small enough that a
// pass over a large library stays in the cache. Two texts with one key are
// told apart by their records.
struct brief {
  uint64_t ID = 0;
  uint64_t Parent = 0;
  kind Type = kind::kOther;
};

// The texts looked for, by key, with the last place each id text is found.
struct sought {
  std::string_view Text;
  size_t Last = kNowhere;
};

class focus {
 public:
  explicit focus(const std::vector<record::Record>& records)
      : records_(records), briefs_(records.size()) {}

  // Fills the briefs; false when some record's texts have escapes.
  bool read() {
    std::atomic<bool> escaped{false};
    for (size_t i = 0; i < records_.size(); ++i) {
      // The fields of each record lie apart on the heap: the pass waits on
      // memory, not on the compares, unless the ones ahead are on the way.
      if (i + kFieldsAhead < records_.size()) {
        const std::vector<json::Field>& ahead =
            records_[i + kFieldsAhead].Fields;
        const char* first = reinterpret_cast<const char*>(ahead.data());
        const size_t fields = std::min<size_t>(ahead.size(), 3);
        for (size_t at = 0; at < fields * sizeof(json::Field); at += 64) {
          __builtin_prefetch(first + at);
        }
      }
      const texts t = textsOf(records_[i]);
      brief& b = briefs_[i];
      b.ID = keyOf(t.ID);
      b.Parent = keyOf(t.Parent);
      b.Type = t.Type == "task"      ? kind::kTask
               : t.Type == "section" ? kind::kSection
               : t.Type == "meta"    ? kind::kMeta
                                     : kind::kOther;
      if (t.Escaped) escaped.store(true, std::memory_order_relaxed);
    }
    return !escaped.load();
  }

  // The first task record with the id, as the live items list them.
  size_t firstTask(std::string_view id) const {
    const uint64_t key = keyOf(id);
    for (size_t i = 0; i < briefs_.size(); ++i) {
      const brief& b = briefs_[i];
      if (b.Type == kind::kTask && b.ID == key &&
          textsOf(records_[i]).ID == id) {
        return i;
      }
    }
    return kNowhere;
  }

  // The record and the records above it in the outline, nearest first: the
  // outline hangs a record below the last record before it that carries its
  // parent's id, any record but the meta record.
  std::vector<size_t> outlineAbove(size_t at) const {
    std::vector<size_t> out = {at};
    for (size_t j = at; j-- > 0;) {
      const size_t below = out.back();
      const uint64_t parent = briefs_[below].Parent;
      if (parent == 0) break;
      const brief& b = briefs_[j];
      if (b.Type == kind::kMeta || b.ID != parent) continue;
      if (textsOf(records_[j]).ID != textsOf(records_[below]).Parent) continue;
      out.push_back(j);
    }
    return out;
  }

  // Marks, in `in`, the records the live index climbs through from the
  // id: the last record with the id, then the last record with its
  // parent's id, wherever it is in the file, until the top or a loop.
  // `guess` holds records whose parents are likely on the way. False when
  // the climb needs too many passes or two texts share a key.
  bool markClimb(std::string_view id, const std::vector<size_t>& guess,
                 std::vector<char>& in) const {
    absl::flat_hash_map<uint64_t, sought> wanted;
    wanted.try_emplace(keyOf(id), sought{id});
    for (size_t at : guess) {
      const std::string_view parent = textsOf(records_[at]).Parent;
      if (!parent.empty()) wanted.try_emplace(keyOf(parent), sought{parent});
    }
    for (int pass = 0; pass < kPasses; ++pass) {
      for (size_t i = 0; i < briefs_.size(); ++i) {
        const uint64_t key = briefs_[i].ID;
        if (key == 0) continue;
        const auto it = wanted.find(key);
        if (it == wanted.end()) continue;
        if (textsOf(records_[i]).ID != it->second.Text) return false;
        it->second.Last = i;
      }
      absl::flat_hash_set<size_t> climbed;
      bool unread = false;
      for (size_t at = wanted.at(keyOf(id)).Last;
           at != kNowhere && climbed.insert(at).second;) {
        const std::string_view parent = textsOf(records_[at]).Parent;
        if (parent.empty()) break;
        const auto [it, fresh] =
            wanted.try_emplace(keyOf(parent), sought{parent});
        if (fresh) {
          unread = true;
          break;
        }
        if (it->second.Text != parent) return false;
        at = it->second.Last;
      }
      if (!unread) {
        for (size_t at : climbed) in[at] = 1;
        return true;
      }
    }
    return false;
  }

  // Marks, in `in`, the records the live index counts below the id: those
  // whose parent is the id or the id of a task below it, wherever they are
  // in the file. False as for markClimb.
  bool markBelow(std::string_view id, std::vector<char>& in) const {
    std::vector<char> below_id(briefs_.size(), 0);
    absl::flat_hash_map<uint64_t, std::string_view> parents;
    parents.try_emplace(keyOf(id), id);
    for (int pass = 0; pass < kPasses; ++pass) {
      bool grew = false;
      for (size_t i = 0; i < briefs_.size(); ++i) {
        const brief& b = briefs_[i];
        if (b.Parent == 0 || below_id[i]) continue;
        const auto it = parents.find(b.Parent);
        if (it == parents.end()) continue;
        const texts t = textsOf(records_[i]);
        if (t.Parent != it->second) return false;
        below_id[i] = 1;
        in[i] = 1;
        grew = true;
        if (b.Type != kind::kTask || b.ID == 0) continue;
        const auto [at, fresh] = parents.try_emplace(b.ID, t.ID);
        if (!fresh && at->second != t.ID) return false;
      }
      if (!grew) return true;
    }
    return false;
  }

 private:
  const std::vector<record::Record>& records_;
  std::vector<brief> briefs_;
};

}  // namespace

std::unique_ptr<resourceContext> focusedTask::context() {
  auto out = std::make_unique<resourceContext>(*Queries);
  out->takeLiveIndex(std::move(Index));
  out->revisionsFrom(Library);
  return out;
}

std::optional<focusedTask> focusOn(
    std::shared_ptr<const store::Snapshot> library, std::string_view id,
    temporal::Context context, const std::vector<taskquery::Option>& options) {
  if (id.empty()) return std::nullopt;
  const std::vector<record::Record>& records = library->live_records();
  focus f(records);
  if (!f.read()) return std::nullopt;
  focusedTask out;
  out.Library = std::move(library);
  const size_t task = f.firstTask(id);
  if (task == kNowhere) return out;

  // The read model holds the task and what lies above it, and answers for
  // it as the whole outline would.
  const std::vector<size_t> above = f.outlineAbove(task);
  std::vector<record::Record> own;
  own.reserve(above.size());
  for (auto it = above.rbegin(); it != above.rend(); ++it) {
    own.push_back(records[*it]);
  }
  auto part = std::make_shared<const store::Snapshot>(
      store::Snapshot::Deferred(),
      std::make_shared<const std::vector<record::Record>>(std::move(own)));
  const std::vector<store::Item>& items = part->items();
  if (items.empty() || items.back().Line != records[task].Line) {
    return std::nullopt;
  }

  // The index over the records its walks from the id reach gives the
  // answers of an index over the whole file.
  std::vector<char> in(records.size(), 0);
  if (!f.markClimb(id, above, in) || !f.markBelow(id, in)) return std::nullopt;
  std::vector<const record::Record*> reached;
  for (size_t i = 0; i < records.size(); ++i) {
    if (in[i]) reached.push_back(&records[i]);
  }
  out.Index = std::make_unique<treeIndex>(reached);
  out.Task = &items.back();
  out.Queries = taskquery::New(std::move(part), std::move(context), options);
  return out;
}

}  // namespace zorvil::api::internal

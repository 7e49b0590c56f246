// The revisions of every task of a file at once. Each record's texts are
// computed once and shared by the tasks above it, each key is hashed once,
// the subtree ends come from one walk backwards, and the texts and digests,
// the bulk of the work, are spread over threads. The result equals
// taskRevisionReference of every task, errors included.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/hash/hash.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/revision_texts.h"
#include "store/sha256.h"
#include "store/snapshot.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

using enum record::Key;

// One run over one file's records, in phases that each read what the ones
// before left. For a single use.
class FileRevisions {
 public:
  explicit FileRevisions(const std::vector<record::Record>& records)
      : records_(records), n_(records.size()) {}

  absl::StatusOr<RevisionMap> Run() {
    PrepareRecords();
    IndexKeys();
    HashSiblingPrefixes();
    FindSubtreeEnds();
    return CollectRevisions();
  }

 private:
  // A key with its hash, worked out on the threads that read the record.
  struct Hashed {
    std::string_view text;
    size_t hash = 0;
    bool operator==(const Hashed& other) const { return text == other.text; }
  };
  struct HashOf {
    size_t operator()(const Hashed& key) const { return key.hash; }
  };
  static Hashed HashedKey(std::string_view text) {
    return Hashed{text, absl::Hash<absl::string_view>()(
                            absl::string_view(text.data(), text.size()))};
  }

  // What one record gives the revisions, independent of the others.
  struct Prepared {
    bool task = false;
    bool listed = false;      // an id, not null: a sibling of its parent's
    bool has_parent = false;  // a parent, not unset
    bool has_id = false;      // an id, not unset
    Raw ranks;
    std::optional<std::string> id_key;
    absl::StatusOr<std::string> parent_key;
    Hashed id_hashed, parent_hashed;
    absl::StatusOr<std::string> location;   // its entry
    absl::StatusOr<std::string> lifecycle;  // its entry; tasks only
    absl::StatusOr<std::string> semantic;   // the digest; tasks only
  };

  // One entry per key: the records listing it as their parent (a sibling
  // list in file order, as siblingIDsByParent has it, chained through
  // `next_`) and the last record so far with it as id.
  struct KeyEntry {
    std::string_view key;
    int64_t last_seen = -1;
    int64_t first = -1, last = -1;
    bool prefix_needed = false;
  };

  // Each record's own texts, on threads.
  void PrepareRecords() {
    prepared_.resize(n_);
    pool::ParallelFor(
        n_,
        [&](size_t i) {
          const View view(records_[i]);
          Prepared& p = prepared_[i];
          p.task = view.IsTask();
          Raw id = view[kID];
          p.id_key = canonicalIfAny(id);
          p.parent_key = canonical(view[kParent]);
          p.listed = id && *id != "null" && p.id_key && p.parent_key.ok();
          p.has_parent = !unset(view[kParent]) && p.parent_key.ok();
          p.has_id = !unset(id);
          if (p.id_key) p.id_hashed = HashedKey(*p.id_key);
          if (p.parent_key.ok()) p.parent_hashed = HashedKey(*p.parent_key);
          p.ranks = view[kRanks];
          p.location = locationEntry(view);
          if (p.task) {
            const std::vector<std::string> tags = tagsOf(view[kTags]);
            p.lifecycle = lifecycleEntry(view, tags);
            absl::StatusOr<std::string> text = semanticText(view, tags);
            if (text.ok()) {
              p.semantic = sha256Hex(*text);
            } else {
              p.semantic = text.status();
            }
          }
        },
        /*per_thread=*/32, /*chunk=*/8);
  }

  KeyEntry& EntryOf(const Hashed& key) {
    auto [it, added] =
        entry_of_.try_emplace(key, static_cast<uint32_t>(entries_.size()));
    if (added) entries_.push_back(KeyEntry{key.text});
    return entries_[it->second];
  }

  // In file order: each record's parent entry and where that parent last
  // stood, and the sibling lists.
  void IndexKeys() {
    entry_of_.reserve(n_);
    entries_.reserve(2 * n_);
    next_.assign(n_, -1);
    parent_at_.assign(n_, -1);
    parent_entry_.assign(n_, 0);
    for (size_t i = 0; i < n_; ++i) {
      const Prepared& p = prepared_[i];
      const int64_t at = static_cast<int64_t>(i);
      if (p.parent_key.ok()) {
        KeyEntry& parent = EntryOf(p.parent_hashed);
        parent_entry_[i] = static_cast<uint32_t>(&parent - entries_.data());
        if (p.has_parent) parent_at_[i] = parent.last_seen;
        if (p.listed) {
          (parent.last < 0 ? parent.first : next_[parent.last]) = at;
          parent.last = at;
        }
        parent.prefix_needed = parent.prefix_needed || p.task;
      }
      if (p.id_key) EntryOf(p.id_hashed).last_seen = at;
    }
  }

  // The digest state after each sibling list a task needs, hashed once per
  // parent key, on threads.
  void HashSiblingPrefixes() {
    std::vector<uint32_t> needed;
    for (uint32_t e = 0; e < entries_.size(); ++e) {
      if (entries_[e].prefix_needed) needed.push_back(e);
    }
    prefixes_.resize(entries_.size());
    pool::ParallelFor(
        needed.size(),
        [&](size_t k) {
          const KeyEntry& e = entries_[needed[k]];
          std::string text = "[";
          text += e.key;
          text += ",[";
          for (int64_t j = e.first; j >= 0; j = next_[j]) {
            if (j != e.first) text += ',';
            text += *prepared_[j].id_key;
          }
          text += "],";
          prefixes_[needed[k]].emplace().Update(text);
        },
        /*per_thread=*/64, /*chunk=*/16);
  }

  // A record belongs to the subtree at i while its parent stood at i or
  // later; a subtree inside it is skipped whole.
  void FindSubtreeEnds() {
    end_.resize(n_);
    for (size_t i = n_; i-- > 0;) {
      size_t j = i + 1;
      while (j < n_ && parent_at_[j] >= static_cast<int64_t>(i)) j = end_[j];
      end_[i] = j;
    }
  }

  // The revision of the task at i from the prepared parts.
  absl::StatusOr<std::string> RevisionAt(size_t i) const {
    const Prepared& p = prepared_[i];
    if (!p.semantic.ok()) return p.semantic.status();
    absl::StatusOr<std::string> where = locationDigest(
        p.ranks, p.parent_key,
        [&](const std::string&) -> const Sha256& {
          return *prefixes_[parent_entry_[i]];
        },
        [&](auto add) -> absl::Status {
          for (size_t j = i; j < end_[i]; ++j) {
            if (!prepared_[j].location.ok()) {
              return prepared_[j].location.status();
            }
            add(*prepared_[j].location);
          }
          return absl::OkStatus();
        });
    if (!where.ok()) return where.status();
    absl::StatusOr<std::string> life =
        lifecycleDigest([&](auto add) -> absl::Status {
          for (size_t j = i; j < end_[i]; ++j) {
            if (!prepared_[j].task) continue;
            if (!prepared_[j].lifecycle.ok()) {
              return prepared_[j].lifecycle.status();
            }
            add(*prepared_[j].lifecycle);
          }
          return absl::OkStatus();
        });
    if (!life.ok()) return life.status();
    std::string out;
    out.reserve(3 + 3 * 65);
    out += "v1.";
    out += *p.semantic;
    out += '.';
    out += *where;
    out += '.';
    out += *life;
    return out;
  }

  // The revisions of the tasks with an id, on threads, by id key; a later
  // task with the same id wins. The first error in file order fails all.
  absl::StatusOr<RevisionMap> CollectRevisions() {
    std::vector<size_t> tasks;
    for (size_t i = 0; i < n_; ++i) {
      if (prepared_[i].task && prepared_[i].has_id) tasks.push_back(i);
    }
    std::vector<absl::StatusOr<std::string>> revisions(tasks.size());
    pool::ParallelFor(
        tasks.size(), [&](size_t k) { revisions[k] = RevisionAt(tasks[k]); },
        /*per_thread=*/64, /*chunk=*/16);

    RevisionMap out;
    out.reserve(tasks.size());
    for (size_t k = 0; k < tasks.size(); ++k) {
      Prepared& p = prepared_[tasks[k]];
      if (!p.id_key) return canonical(View(records_[tasks[k]])[kID]).status();
      if (!revisions[k].ok()) return revisions[k].status();
      out.insert_or_assign(*std::move(p.id_key), *std::move(revisions[k]));
    }
    return out;
  }

  const std::vector<record::Record>& records_;
  const size_t n_;
  std::vector<Prepared> prepared_;
  absl::flat_hash_map<Hashed, uint32_t, HashOf> entry_of_;
  std::vector<KeyEntry> entries_;
  std::vector<int64_t> next_;       // the next sibling of each record
  std::vector<int64_t> parent_at_;  // where the parent last stood
  std::vector<uint32_t> parent_entry_;
  std::vector<std::optional<Sha256>> prefixes_;  // by entry
  std::vector<size_t> end_;                      // just past each subtree
};

}  // namespace

namespace {
std::atomic<uint64_t> runs{0};
}  // namespace

uint64_t wholeFileRevisionRuns() { return runs.load(); }

absl::StatusOr<RevisionMap> taskRevisions(
    const std::vector<record::Record>& records) {
  runs.fetch_add(1, std::memory_order_relaxed);
  return FileRevisions(records).Run();
}

}  // namespace zorvil::store::internal

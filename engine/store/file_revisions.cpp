// The revisions of every task of a file at once. Each record's texts are
// computed once and shared by the tasks above it, each key is hashed once,
// the subtree ends come from one walk backwards, and the texts and digests,
// the bulk of the work, are spread over threads. The result equals
// taskRevisionReference of every task, errors included.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    std::string_view Text;
    size_t Hash = 0;
    bool operator==(const Hashed& other) const { return Text == other.Text; }
  };
  struct HashOf {
    size_t operator()(const Hashed& key) const { return key.Hash; }
  };
  static Hashed HashedKey(std::string_view text) {
    return Hashed{text, absl::Hash<absl::string_view>()(
                            absl::string_view(text.data(), text.size()))};
  }

  // What one record gives the revisions, independent of the others.
  struct Prepared {
    bool Task = false;
    bool Listed = false;     // an id, not null: a sibling of its parent's
    bool HasParent = false;  // a parent, not unset
    bool HasID = false;      // an id, not unset
    Raw Ranks;
    std::optional<std::string> IDKey;
    absl::StatusOr<std::string> ParentKey;
    Hashed IDHashed, ParentHashed;
    absl::StatusOr<std::string> Location;   // its entry
    absl::StatusOr<std::string> Lifecycle;  // its entry; tasks only
    absl::StatusOr<std::string> Semantic;   // the digest; tasks only
  };

  // One entry per key: the records listing it as their parent (a sibling
  // list in file order, as siblingIDsByParent has it, chained through
  // `next_`) and the last record so far with it as id.
  struct KeyEntry {
    std::string_view Key;
    int64_t LastSeen = -1;
    int64_t First = -1, Last = -1;
    bool PrefixNeeded = false;
  };

  // Each record's own texts, on threads.
  void PrepareRecords() {
    prepared_.resize(n_);
    pool::ParallelFor(
        n_,
        [&](size_t i) {
          const View view(records_[i]);
          Prepared& p = prepared_[i];
          p.Task = view.IsTask();
          Raw id = view[kID];
          p.IDKey = canonicalIfAny(id);
          p.ParentKey = canonical(view[kParent]);
          p.Listed = id && *id != "null" && p.IDKey && p.ParentKey.ok();
          p.HasParent = !unset(view[kParent]) && p.ParentKey.ok();
          p.HasID = !unset(id);
          if (p.IDKey) p.IDHashed = HashedKey(*p.IDKey);
          if (p.ParentKey.ok()) p.ParentHashed = HashedKey(*p.ParentKey);
          p.Ranks = view[kRanks];
          p.Location = locationEntry(view);
          if (p.Task) {
            const std::vector<std::string> tags = tagsOf(view[kTags]);
            p.Lifecycle = lifecycleEntry(view, tags);
            absl::StatusOr<std::string> text = semanticText(view, tags);
            if (text.ok()) {
              p.Semantic = sha256Hex(*text);
            } else {
              p.Semantic = text.status();
            }
          }
        },
        /*per_thread=*/32, /*chunk=*/8);
  }

  KeyEntry& EntryOf(const Hashed& key) {
    auto [it, added] =
        entryOf_.try_emplace(key, static_cast<uint32_t>(entries_.size()));
    if (added) entries_.push_back(KeyEntry{key.Text});
    return entries_[it->second];
  }

  // In file order: each record's parent entry and where that parent last
  // stood, and the sibling lists.
  void IndexKeys() {
    entryOf_.reserve(n_);
    entries_.reserve(2 * n_);
    next_.assign(n_, -1);
    parentAt_.assign(n_, -1);
    parentEntry_.assign(n_, 0);
    for (size_t i = 0; i < n_; ++i) {
      const Prepared& p = prepared_[i];
      const int64_t at = static_cast<int64_t>(i);
      if (p.ParentKey.ok()) {
        KeyEntry& parent = EntryOf(p.ParentHashed);
        parentEntry_[i] = static_cast<uint32_t>(&parent - entries_.data());
        if (p.HasParent) parentAt_[i] = parent.LastSeen;
        if (p.Listed) {
          (parent.Last < 0 ? parent.First : next_[parent.Last]) = at;
          parent.Last = at;
        }
        parent.PrefixNeeded = parent.PrefixNeeded || p.Task;
      }
      if (p.IDKey) EntryOf(p.IDHashed).LastSeen = at;
    }
  }

  // The digest state after each sibling list a task needs, hashed once per
  // parent key, on threads.
  void HashSiblingPrefixes() {
    std::vector<uint32_t> needed;
    for (uint32_t e = 0; e < entries_.size(); ++e) {
      if (entries_[e].PrefixNeeded) needed.push_back(e);
    }
    prefixes_.resize(entries_.size());
    pool::ParallelFor(
        needed.size(),
        [&](size_t k) {
          const KeyEntry& e = entries_[needed[k]];
          std::string text = "[";
          text += e.Key;
          text += ",[";
          for (int64_t j = e.First; j >= 0; j = next_[j]) {
            if (j != e.First) text += ',';
            text += *prepared_[j].IDKey;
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
      while (j < n_ && parentAt_[j] >= static_cast<int64_t>(i)) j = end_[j];
      end_[i] = j;
    }
  }

  // The revision of the task at i from the prepared parts.
  absl::StatusOr<std::string> RevisionAt(size_t i) const {
    const Prepared& p = prepared_[i];
    if (!p.Semantic.ok()) return p.Semantic.status();
    absl::StatusOr<std::string> where = locationDigest(
        p.Ranks, p.ParentKey,
        [&](const std::string&) -> const Sha256& {
          return *prefixes_[parentEntry_[i]];
        },
        [&](auto add) -> absl::Status {
          for (size_t j = i; j < end_[i]; ++j) {
            if (!prepared_[j].Location.ok()) {
              return prepared_[j].Location.status();
            }
            add(*prepared_[j].Location);
          }
          return absl::OkStatus();
        });
    if (!where.ok()) return where.status();
    absl::StatusOr<std::string> life =
        lifecycleDigest([&](auto add) -> absl::Status {
          for (size_t j = i; j < end_[i]; ++j) {
            if (!prepared_[j].Task) continue;
            if (!prepared_[j].Lifecycle.ok()) {
              return prepared_[j].Lifecycle.status();
            }
            add(*prepared_[j].Lifecycle);
          }
          return absl::OkStatus();
        });
    if (!life.ok()) return life.status();
    std::string out;
    out.reserve(3 + 3 * 65);
    out += "v1.";
    out += *p.Semantic;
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
      if (prepared_[i].Task && prepared_[i].HasID) tasks.push_back(i);
    }
    std::vector<absl::StatusOr<std::string>> revisions(tasks.size());
    pool::ParallelFor(
        tasks.size(), [&](size_t k) { revisions[k] = RevisionAt(tasks[k]); },
        /*per_thread=*/64, /*chunk=*/16);

    RevisionMap out;
    out.reserve(tasks.size());
    for (size_t k = 0; k < tasks.size(); ++k) {
      Prepared& p = prepared_[tasks[k]];
      if (!p.IDKey) return canonical(View(records_[tasks[k]])[kID]).status();
      if (!revisions[k].ok()) return revisions[k].status();
      out.insert_or_assign(*std::move(p.IDKey), *std::move(revisions[k]));
    }
    return out;
  }

  const std::vector<record::Record>& records_;
  const size_t n_;
  std::vector<Prepared> prepared_;
  absl::flat_hash_map<Hashed, uint32_t, HashOf> entryOf_;
  std::vector<KeyEntry> entries_;
  std::vector<int64_t> next_;      // the next sibling of each record
  std::vector<int64_t> parentAt_;  // where the parent last stood
  std::vector<uint32_t> parentEntry_;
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
  auto run = std::make_unique<FileRevisions>(records);
  absl::StatusOr<RevisionMap> revisions = run->Run();
  // The texts and digests of every record take a while to free: not on the
  // time of the read that waits for the revisions.
  pool::FreeLater(std::move(run));
  return revisions;
}

}  // namespace zorvil::store::internal

// The revisions of one file's tasks, each worked out when first asked
// for. One pass over the records finds each record's id and parent keys,
// the sibling lists and where each subtree ends; a task's revision then
// costs its own semantic text and the entries of its subtree, each record's
// entries made once and kept. The results equal taskRevisionReference of
// every task, errors included.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "pool/spare.h"
#include "record/record.h"
#include "store/revision_texts.h"
#include "store/sha256.h"
#include "store/snapshot.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

using enum record::Key;

// A key with its hash, worked out once per record.
struct Hashed {
  std::string_view Text;
  size_t Hash = 0;
  bool operator==(const Hashed& other) const { return Text == other.Text; }
};
struct HashOf {
  size_t operator()(const Hashed& key) const { return key.Hash; }
};
Hashed hashedKey(std::string_view text) {
  return Hashed{text, absl::Hash<absl::string_view>()(
                          absl::string_view(text.data(), text.size()))};
}

// A task revision's three digests; its text is made when asked for.
struct RevisionDigests {
  Digest Semantic, Location, Lifecycle;
};

std::string revisionText(const RevisionDigests& d) {
  std::string out;
  out.reserve(3 + 3 * (2 * sizeof(Digest) + 1));
  out += "v1.";
  appendHex(out, d.Semantic);
  out += '.';
  appendHex(out, d.Location);
  out += '.';
  appendHex(out, d.Lifecycle);
  return out;
}

std::atomic<uint64_t> runs{0};
std::atomic<uint64_t> workedOut{0};

// A write asks for the revisions of the few tasks it writes; a read that
// shows a list of tasks asks for more.
constexpr size_t kAskedFew = 16;

}  // namespace

struct FileRevisionIndex::State {
  // What the index needs of one record, read once for every record.
  struct Keys {
    bool Task = false;
    bool Listed = false;     // an id, not null: a sibling of its parent's
    bool HasParent = false;  // a parent, not unset
    bool HasID = false;      // an id, not unset
    Raw Ranks;
    std::optional<std::string> IDKey;
    absl::StatusOr<std::string> ParentKey;
  };
  // A record's own entries, made when a subtree holding it is first
  // digested.
  struct Entries {
    absl::StatusOr<std::string> Location;
    absl::StatusOr<std::string> Lifecycle;  // tasks only
  };
  // One entry per key: the records listing it as their parent (a sibling
  // list in file order, chained through `Next`), the last record so far
  // with it as id and the last task with it as id.
  struct KeyEntry {
    std::string_view Key;
    int64_t LastSeen = -1;
    int64_t LastTask = -1;
    int64_t First = -1, Last = -1;
    // The sibling list's digest state in `prefixes`, -1 until asked: few
    // keys are ever asked, and a digest state is larger than the rest of
    // an entry.
    int32_t Prefix = -1;
  };

  State(const std::vector<record::Record>& records, bool one_pass)
      : Records(records), N(records.size()), OnePass(one_pass) {
    ReadKeys();
    IndexKeys();
    FindSubtreeEnds();
  }

  void ReadKeys() {
    keys.resize(N);
    for (size_t i = 0; i < N; ++i) {
      const View view(Records[i]);
      Keys& k = keys[i];
      k.Task = view.IsTask();
      Raw id = view[kID];
      k.IDKey = canonicalIfAny(id);
      k.ParentKey = canonical(view[kParent]);
      k.Listed = id && *id != "null" && k.IDKey && k.ParentKey.ok();
      k.HasParent = !unset(view[kParent]) && k.ParentKey.ok();
      k.HasID = !unset(id);
      k.Ranks = view[kRanks];
    }
  }

  KeyEntry& EntryOf(std::string_view key) {
    const Hashed hashed = hashedKey(key);
    auto [it, added] =
        entryOf.try_emplace(hashed, static_cast<uint32_t>(entries.size()));
    if (added) {
      KeyEntry entry;
      entry.Key = key;
      entries.push_back(std::move(entry));
    }
    return entries[it->second];
  }

  // In file order: each record's parent entry and where that parent last
  // stood, the sibling lists and the last task of each id.
  void IndexKeys() {
    entryOf.reserve(N);
    entries.reserve(2 * N);
    next.assign(N, -1);
    parentAt.assign(N, -1);
    parentEntry.assign(N, 0);
    ownEntry.assign(N, 0);
    for (size_t i = 0; i < N; ++i) {
      const Keys& k = keys[i];
      const int64_t at = static_cast<int64_t>(i);
      if (k.ParentKey.ok()) {
        KeyEntry& parent = EntryOf(*k.ParentKey);
        parentEntry[i] = static_cast<uint32_t>(&parent - entries.data());
        if (k.HasParent) parentAt[i] = parent.LastSeen;
        if (k.Listed) {
          (parent.Last < 0 ? parent.First : next[parent.Last]) = at;
          parent.Last = at;
        }
      }
      if (k.IDKey) {
        KeyEntry& own = EntryOf(*k.IDKey);
        ownEntry[i] = static_cast<uint32_t>(&own - entries.data());
        own.LastSeen = at;
        if (k.Task && k.HasID) own.LastTask = at;
      }
    }
  }

  // A record belongs to the subtree at i while its parent stood at i or
  // later; a subtree inside it is skipped whole.
  void FindSubtreeEnds() {
    end.resize(N);
    for (size_t i = N; i-- > 0;) {
      size_t j = i + 1;
      while (j < N && parentAt[j] >= static_cast<int64_t>(i)) j = end[j];
      end[i] = j;
    }
  }

  // The caches of each record's texts, made at their first use: an index
  // that works out every revision in one pass never needs them.
  void KeepTexts() {
    if (entries_of.size() != N) entries_of.resize(N);
    if (semantic.size() != N) semantic.resize(N);
  }

  const Entries& EntriesOf(size_t j) {
    KeepTexts();
    std::optional<Entries>& slot = entries_of[j];
    if (!slot) {
      const View view(Records[j]);
      slot.emplace();
      slot->Location = locationEntry(view);
      if (keys[j].Task)
        slot->Lifecycle = lifecycleEntry(view, tagsOf(view[kTags]));
    }
    return *slot;
  }

  const absl::StatusOr<Digest>& SemanticOf(size_t i) {
    KeepTexts();
    std::optional<absl::StatusOr<Digest>>& slot = semantic[i];
    if (!slot) {
      const View view(Records[i]);
      absl::StatusOr<std::string> text =
          semanticText(view, tagsOf(view[kTags]));
      slot = text.ok() ? absl::StatusOr<Digest>(sha256Bytes(*text))
                       : absl::StatusOr<Digest>(text.status());
    }
    return *slot;
  }

  // The digest state after "[" + parent key + ",[" + sibling list + "],".
  const Sha256& PrefixOf(uint32_t e) {
    KeyEntry& entry = entries[e];
    if (entry.Prefix < 0) {
      std::string text = "[";
      text += entry.Key;
      text += ",[";
      for (int64_t j = entry.First; j >= 0; j = next[j]) {
        if (j != entry.First) text += ',';
        text += *keys[j].IDKey;
      }
      text += "],";
      entry.Prefix = static_cast<int32_t>(prefixes.size());
      prefixes.emplace_back().Update(text);
    }
    return prefixes[static_cast<size_t>(entry.Prefix)];
  }

  absl::StatusOr<RevisionDigests> RevisionAt(size_t i) {
    workedOut.fetch_add(1, std::memory_order_relaxed);
    const Keys& k = keys[i];
    const absl::StatusOr<Digest>& semantic_digest = SemanticOf(i);
    if (!semantic_digest.ok()) return semantic_digest.status();
    absl::StatusOr<Digest> where = locationDigestBytes(
        k.Ranks, k.ParentKey,
        [&](const std::string&) -> const Sha256& {
          return PrefixOf(parentEntry[i]);
        },
        [&](auto add) -> absl::Status {
          for (size_t j = i; j < end[i]; ++j) {
            const Entries& e = EntriesOf(j);
            if (!e.Location.ok()) return e.Location.status();
            add(*e.Location);
          }
          return absl::OkStatus();
        });
    if (!where.ok()) return where.status();
    absl::StatusOr<Digest> life =
        lifecycleDigestBytes([&](auto add) -> absl::Status {
          for (size_t j = i; j < end[i]; ++j) {
            if (!keys[j].Task) continue;
            const Entries& e = EntriesOf(j);
            if (!e.Lifecycle.ok()) return e.Lifecycle.status();
            add(*e.Lifecycle);
          }
          return absl::OkStatus();
        });
    if (!life.ok()) return life.status();
    return RevisionDigests{*semantic_digest, *where, *life};
  }

  // A task's revision digests part way: the digest states of its subtree's
  // entries so far, or the first entry that could not be written.
  struct Open {
    size_t At = 0;
    size_t End = 0;
    Digest Semantic{};
    Sha256 Location, Lifecycle;
    size_t LocationBytes = 0, LifecycleBytes = 0;
    absl::Status LocationError, LifecycleError;
  };

  static void AddEntry(Sha256& digest, size_t& bytes, absl::Status& error,
                       const absl::StatusOr<std::string>& entry) {
    if (!error.ok()) return;
    if (!entry.ok()) {
      error = entry.status();
      return;
    }
    if (bytes > 0) digest.Update(",");
    digest.Update(*entry);
    bytes += entry->size();
  }

  absl::StatusOr<RevisionDigests> Finished(const Open& open) const {
    if (!open.LocationError.ok()) return open.LocationError;
    std::string tail = "]";
    if (absl::Status s = appendRanksPart(tail, keys[open.At].Ranks); !s.ok()) {
      return s;
    }
    tail += ']';
    const Digest where = open.Location.BytesAfter(tail);
    if (!open.LifecycleError.ok()) return open.LifecycleError;
    return RevisionDigests{open.Semantic, where,
                           open.Lifecycle.BytesAfter("]")};
  }

  // Every task's revision in one pass over the file, as RevisionAt works
  // each out: each record's entries are made once and go into the digests
  // of the tasks whose subtrees hold it, which nest, and are not kept.
  void WorkOutAll() {
    std::vector<Open> open;
    for (size_t j = 0;; ++j) {
      while (!open.empty() && open.back().End <= j) {
        revisions[open.back().At] = Finished(open.back());
        open.pop_back();
      }
      if (j == N) break;
      const Keys& k = keys[j];
      const View view(Records[j]);
      if (k.Task && k.HasID && k.IDKey) {
        workedOut.fetch_add(1, std::memory_order_relaxed);
        absl::StatusOr<std::string> text =
            semanticText(view, tagsOf(view[kTags]));
        if (!text.ok()) {
          revisions[j] = text.status();
        } else if (!k.ParentKey.ok()) {
          revisions[j] = k.ParentKey.status();
        } else {
          Open& o = open.emplace_back();
          o.At = j;
          o.End = end[j];
          o.Semantic = sha256Bytes(*text);
          o.Location = PrefixOf(parentEntry[j]);
          o.Location.Update("[");
          o.Lifecycle.Update("[");
        }
      }
      if (open.empty()) continue;
      const absl::StatusOr<std::string> location = locationEntry(view);
      absl::StatusOr<std::string> lifecycle;
      if (k.Task) lifecycle = lifecycleEntry(view, tagsOf(view[kTags]));
      for (Open& o : open) {
        AddEntry(o.Location, o.LocationBytes, o.LocationError, location);
        if (k.Task) {
          AddEntry(o.Lifecycle, o.LifecycleBytes, o.LifecycleError, lifecycle);
        }
      }
    }
    // The sibling lists' digest states served that pass alone.
    for (KeyEntry& entry : entries) entry.Prefix = -1;
    std::deque<Sha256>().swap(prefixes);
  }

  const absl::StatusOr<RevisionDigests>& Revision(size_t i) {
    std::optional<absl::StatusOr<RevisionDigests>>& slot = revisions[i];
    if (slot) return *slot;
    // A write asks for the few revisions it compares; past those, a request
    // shows a list of tasks.
    if (OnePass && !workedOutAll && ++asked > kAskedAlone) {
      workedOutAll = true;
      std::vector<std::optional<Entries>>().swap(entries_of);
      std::vector<std::optional<absl::StatusOr<Digest>>>().swap(semantic);
      WorkOutAll();
      if (slot) return *slot;
    }
    slot = RevisionAt(i);
    return *slot;
  }

  // The error the revisions of every task give first in file order, from
  // each record's own texts: a subtree's entries are looked through, not
  // digested.
  absl::Status FirstError() {
    // The first record from each index on whose location entry, and the
    // first task whose lifecycle entry, cannot be written.
    std::vector<size_t> bad_location(N + 1, N), bad_lifecycle(N + 1, N);
    for (size_t j = N; j-- > 0;) {
      const Entries& e = EntriesOf(j);
      bad_location[j] = e.Location.ok() ? bad_location[j + 1] : j;
      bad_lifecycle[j] =
          !keys[j].Task || e.Lifecycle.ok() ? bad_lifecycle[j + 1] : j;
    }
    for (size_t i = 0; i < N; ++i) {
      const Keys& k = keys[i];
      if (!k.Task || !k.HasID) continue;
      if (!k.IDKey) return canonical(View(Records[i])[kID]).status();
      if (const auto& s = SemanticOf(i); !s.ok()) return s.status();
      if (!k.ParentKey.ok()) return k.ParentKey.status();
      if (bad_location[i] < end[i]) {
        return EntriesOf(bad_location[i]).Location.status();
      }
      std::string scratch;
      if (absl::Status s = appendRanksPart(scratch, k.Ranks); !s.ok()) {
        return s;
      }
      if (bad_lifecycle[i] < end[i]) {
        return EntriesOf(bad_lifecycle[i]).Lifecycle.status();
      }
    }
    return absl::OkStatus();
  }

  // Takes over from `was`, an index of records these replaced, what it
  // worked out of each record kept as it was: its own texts, and the
  // revision of a task whose every input is unchanged. A revision reads
  // the task's own fields, its parent's list of children and the entries
  // of its subtree, so it is taken only when the subtree is kept records
  // in the same order, as long as it was, and the list of children of its
  // parent key holds the same ids.
  void TakeOver(const State& was) {
    const std::vector<int64_t> from = KeptFrom(was);
    KeepTexts();
    // One that worked out every revision in one pass kept no texts.
    const bool texts = was.semantic.size() == was.N;
    for (size_t i = 0; texts && i < N; ++i) {
      if (from[i] < 0) continue;
      const size_t m = static_cast<size_t>(from[i]);
      if (was.semantic[m]) semantic[i] = was.semantic[m];
      if (was.entries_of[m]) entries_of[i] = was.entries_of[m];
    }
    // Where the run of records kept in order from each record on ends.
    std::vector<size_t> run(N);
    for (size_t i = N; i-- > 0;) {
      if (from[i] < 0) {
        run[i] = i;
      } else if (i + 1 < N && from[i + 1] == from[i] + 1) {
        run[i] = run[i + 1];
      } else {
        run[i] = i + 1;
      }
    }
    // The tasks of changed records are asked for again where the earlier
    // index was asked for most of its tasks.
    size_t tasks = 0, worked_out = 0;
    for (size_t m = 0; m < was.N; ++m) {
      if (!was.keys[m].Task || !was.keys[m].HasID) continue;
      ++tasks;
      worked_out += was.revisions[m] ? 1 : 0;
    }
    const bool most = 2 * worked_out > tasks;
    std::vector<int8_t> same_children(entries.size(), -1);
    for (size_t i = 0; i < N; ++i) {
      const int64_t m_at = from[i];
      const size_t m = static_cast<size_t>(std::max<int64_t>(m_at, 0));
      if (m_at < 0 || !was.revisions[m] || end[i] > run[i] ||
          was.end[m] - m != end[i] - i) {
        if (keys[i].Task && keys[i].HasID && keys[i].IDKey &&
            (m_at < 0 ? most : was.revisions[m].has_value())) {
          ahead.push_back(i);
        }
        continue;
      }
      if (keys[i].ParentKey.ok()) {
        int8_t& same = same_children[parentEntry[i]];
        if (same < 0) {
          same = SameChildren(entries[parentEntry[i]], was,
                              was.entries[was.parentEntry[m]]);
        }
        if (!same) {
          ahead.push_back(i);
          continue;
        }
      }
      revisions[i] = was.revisions[m];
    }
  }

  // The place in `was` of each record with the fields of a record there:
  // the unchanged start and end of the file, and between them the records
  // at the same place when the count did not change. -1 for the others.
  std::vector<int64_t> KeptFrom(const State& was) const {
    auto same = [](const record::Record& a, const record::Record& b) {
      if (a.Fields.size() != b.Fields.size()) return false;
      for (size_t k = 0; k < a.Fields.size(); ++k) {
        if (a.Fields[k].Key != b.Fields[k].Key ||
            a.Fields[k].Value != b.Fields[k].Value) {
          return false;
        }
      }
      return true;
    };
    const size_t M = was.N;
    std::vector<int64_t> from(N, -1);
    size_t start = 0;
    while (start < N && start < M && same(Records[start], was.Records[start])) {
      from[start] = static_cast<int64_t>(start);
      ++start;
    }
    size_t tail = 0;
    while (tail < N - start && tail < M - start &&
           same(Records[N - 1 - tail], was.Records[M - 1 - tail])) {
      from[N - 1 - tail] = static_cast<int64_t>(M - 1 - tail);
      ++tail;
    }
    if (N == M) {
      for (size_t i = start; i < N - tail; ++i) {
        if (same(Records[i], was.Records[i])) from[i] = static_cast<int64_t>(i);
      }
    }
    return from;
  }

  // Whether the children listed under `own` are those listed under
  // `earlier` in `was`, by id key and in order.
  bool SameChildren(const KeyEntry& own, const State& was,
                    const KeyEntry& earlier) const {
    int64_t a = own.First, b = earlier.First;
    for (; a >= 0 && b >= 0; a = next[a], b = was.next[b]) {
      if (*keys[a].IDKey != *was.keys[b].IDKey) return false;
    }
    return a < 0 && b < 0;
  }

  const std::vector<record::Record>& Records;
  const size_t N;
  // For a process that ends after its request: the first ask works out
  // every revision at once and no record's texts are kept.
  const bool OnePass;
  static constexpr int kAskedAlone = 16;
  int asked = 0;
  bool workedOutAll = false;
  std::vector<Keys> keys;
  absl::flat_hash_map<Hashed, uint32_t, HashOf> entryOf;
  std::vector<KeyEntry> entries;
  std::deque<Sha256> prefixes;
  std::vector<int64_t> next;      // the next sibling of each record
  std::vector<int64_t> parentAt;  // where the parent last stood
  std::vector<uint32_t> parentEntry;
  std::vector<uint32_t> ownEntry;  // of the id key, for records with one
  std::vector<size_t> end;  // just past each subtree
  std::vector<std::optional<Entries>> entries_of;
  std::vector<std::optional<absl::StatusOr<Digest>>> semantic;
  std::vector<std::optional<absl::StatusOr<RevisionDigests>>> revisions =
      std::vector<std::optional<absl::StatusOr<RevisionDigests>>>(N);
  // The tasks whose revisions an earlier index worked out and this one did
  // not take over, until TakeOverAhead works them out.
  std::vector<size_t> ahead;
};

FileRevisionIndex::FileRevisionIndex(const std::vector<record::Record>& records)
    : records_(records) {}

FileRevisionIndex::FileRevisionIndex(const std::vector<record::Record>& records,
                                     OnePass)
    : records_(records), onePass_(true) {}

FileRevisionIndex::FileRevisionIndex(
    const std::vector<record::Record>& records,
    std::shared_ptr<const EarlierIndex> earlier)
    : records_(records) {
  if (earlier == nullptr || earlier->Index == nullptr) return;
  // One that was never asked hands on its own earlier index, so that a
  // series of writes without a read holds one earlier index, not a chain.
  const FileRevisionIndex& index = *earlier->Index;
  const std::lock_guard<std::mutex> hold(index.mu_);
  earlierAskedMany_ = index.asks_ > kAskedFew;
  earlier_ = index.state_ ? std::move(earlier) : index.earlier_;
}

FileRevisionIndex::~FileRevisionIndex() {
  if (state_) pool::FreeLater(std::move(state_));
  if (earlier_) pool::FreeLater(std::move(earlier_));
}

FileRevisionIndex::State& FileRevisionIndex::Indexed() const {
  if (!state_) {
    // What a process that ends after its request works out serves that
    // request alone.
    state_ = std::make_unique<State>(
        records_,
        onePass_ || (earlier_ == nullptr && pool::SpareWorkSkipped()));
    if (earlier_ != nullptr) {
      const FileRevisionIndex& index = *earlier_->Index;
      {
        const std::lock_guard<std::mutex> hold(index.mu_);
        if (index.state_) state_->TakeOver(*index.state_);
      }
      pool::FreeLater(std::move(earlier_));
    }
  }
  return *state_;
}

std::optional<std::string> FileRevisionIndex::ForKey(
    std::string_view id_key) const {
  return ForKeyNear(id_key, records_.size());
}

std::optional<std::string> FileRevisionIndex::ForKeyNear(
    std::string_view id_key, size_t at) const {
  const std::lock_guard<std::mutex> hold(mu_);
  ++asks_;
  State& state = Indexed();
  uint32_t entry = 0;
  if (at < state.N && state.keys[at].IDKey && *state.keys[at].IDKey == id_key) {
    entry = state.ownEntry[at];
  } else {
    auto it = state.entryOf.find(hashedKey(id_key));
    if (it == state.entryOf.end()) return std::nullopt;
    entry = it->second;
  }
  const int64_t task = state.entries[entry].LastTask;
  if (task < 0) return std::nullopt;
  const absl::StatusOr<RevisionDigests>& revision =
      state.Revision(static_cast<size_t>(task));
  if (!revision.ok()) return std::nullopt;
  return revisionText(*revision);
}

bool FileRevisionIndex::Asked() const {
  const std::lock_guard<std::mutex> hold(mu_);
  return state_ != nullptr || earlier_ != nullptr;
}

bool FileRevisionIndex::Built() const {
  const std::lock_guard<std::mutex> hold(mu_);
  return state_ != nullptr;
}

void FileRevisionIndex::TakeOverAhead() const {
  std::vector<size_t> ahead;
  {
    const std::lock_guard<std::mutex> hold(mu_);
    if (earlier_ == nullptr || !earlierAskedMany_) return;
    ahead = std::exchange(Indexed().ahead, {});
  }
  // One at a time, so that a caller asking meanwhile waits for one only.
  for (size_t i : ahead) {
    const std::lock_guard<std::mutex> hold(mu_);
    (void)state_->Revision(i);
  }
}

std::shared_ptr<const EarlierIndex> FileRevisionIndex::HandedOn(
    std::shared_ptr<const EarlierIndex> index) {
  if (index == nullptr || index->Index == nullptr) return index;
  const FileRevisionIndex& own = *index->Index;
  const std::lock_guard<std::mutex> hold(own.mu_);
  if (own.state_ || own.earlier_ == nullptr) return index;
  // The successor tells from the index it is given whether to take over
  // ahead; this one, never asked, says no, and so must the one handed on.
  const FileRevisionIndex& earlier = *own.earlier_->Index;
  const std::lock_guard<std::mutex> hold_earlier(earlier.mu_);
  return earlier.asks_ > kAskedFew ? index : own.earlier_;
}

absl::Status FileRevisionIndex::FirstError() const {
  const std::lock_guard<std::mutex> hold(mu_);
  return Indexed().FirstError();
}

absl::StatusOr<RevisionMap> FileRevisionIndex::All() const {
  runs.fetch_add(1, std::memory_order_relaxed);
  const std::lock_guard<std::mutex> hold(mu_);
  asks_ += kAskedFew + 1;  // every task's
  State& state = Indexed();
  RevisionMap out;
  for (size_t i = 0; i < state.N; ++i) {
    State::Keys& k = state.keys[i];
    if (!k.Task || !k.HasID) continue;
    if (!k.IDKey) return canonical(View(records_[i])[kID]).status();
    const absl::StatusOr<RevisionDigests>& revision = state.Revision(i);
    if (!revision.ok()) return revision.status();
    out.insert_or_assign(*k.IDKey, revisionText(*revision));
  }
  return out;
}

uint64_t wholeFileRevisionRuns() { return runs.load(); }
uint64_t revisionsWorkedOut() { return workedOut.load(); }

absl::StatusOr<RevisionMap> taskRevisions(
    const std::vector<record::Record>& records) {
  return FileRevisionIndex(records).All();
}

}  // namespace zorvil::store::internal

// Task revisions one task at a time, and the store revision. The
// revisions of a whole file at once are in file_revisions.cpp.
#include "store/revision.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/outline.h"
#include "store/revision_texts.h"
#include "store/sha256.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store {
namespace internal {
namespace {

using enum record::Key;
using record::Record;

// Entries of records[index, end) computed on the spot.
auto freshLocationEntries(const std::vector<Record>& records, size_t index,
                          size_t end) {
  // Records are held by reference and the bounds by value, so the walk must run while the vector
  // lives. Entries reach add in file order, and the first one that can't be written ends the walk,
  // leaving add with only the earlier ones.
  return [&records, index, end](auto add) -> absl::Status {
    for (size_t j = index; j < end; ++j) {
      absl::StatusOr<std::string> entry = locationEntry(View(records[j]));
      if (!entry.ok()) return entry.status();
      add(*entry);
    }
    return absl::OkStatus();
  };
}

// Works like freshLocationEntries, but records that aren't tasks are skipped. A section inside the
// subtree therefore counts towards the location part and not towards the lifecycle part.
auto freshLifecycleEntries(const std::vector<Record>& records, size_t index,
                           size_t end) {
  return [&records, index, end](auto add) -> absl::Status {
    for (size_t j = index; j < end; ++j) {
      const View r(records[j]);
      if (!r.IsTask()) continue;
      absl::StatusOr<std::string> entry = lifecycleEntry(r, tagsOf(r[kTags]));
      if (!entry.ok()) return entry.status();
      add(*entry);
    }
    return absl::OkStatus();
  };
}

// The revision of records[index] whose subtree ends at `end`; `prefix`
// gives the digest state of the siblings of a parent key.
template <typename Prefix>
absl::StatusOr<std::string> revisionOf(const std::vector<Record>& records,
                                       size_t index, size_t end,
                                       Prefix prefix) {
  // The three parts are worked out in the order they appear in the result, and the first failure
  // is returned in place of a revision. The semantic text is hashed here, while the other two
  // helpers already return finished digests.
  const View task(records[index]);
  absl::StatusOr<std::string> semantic =
      semanticText(task, tagsOf(task[kTags]));
  if (!semantic.ok()) return semantic.status();
  absl::StatusOr<std::string> where =
      locationDigest(task[kRanks], canonical(task[kParent]), prefix,
                     freshLocationEntries(records, index, end));
  if (!where.ok()) return where.status();
  absl::StatusOr<std::string> life =
      lifecycleDigest(freshLifecycleEntries(records, index, end));
  if (!life.ok()) return life.status();
  return "v1." + sha256Hex(*semantic) + "." + *where + "." + *life;
}

// Lists a record under its parent: records without an id (or with a null
// one) and records whose id or parent cannot be written are left out.
void addSibling(SiblingMap& map, Raw id,
                const std::optional<std::string>& id_key,
                const absl::StatusOr<std::string>& parent_key) {
  if (!id || *id == "null" || !id_key || !parent_key.ok()) return;
  // Ids are appended in call order, so a list keeps file order and an id that occurs twice is
  // listed twice. The list is hashed as it stands, so reordering siblings changes their location
  // part.
  map.Children[*parent_key].push_back(*id_key);
}

bool isLowerHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// The special members are defined here because destroying the unique_ptr<Sha256> values needs the
// complete type.
SiblingMap::SiblingMap() = default;
SiblingMap::~SiblingMap() = default;
SiblingMap::SiblingMap(SiblingMap&&) noexcept = default;
SiblingMap& SiblingMap::operator=(SiblingMap&&) noexcept = default;

// Builds the digest state for a parent on first request and keeps it in prefixes_. Children must
// be complete by then, since a later addition would not reach a state already built. The state
// lives on the heap, so the returned reference does not depend on where the map keeps its slot.
const Sha256& SiblingMap::LocationPrefix(const std::string& parent_key) const {
  std::unique_ptr<Sha256>& slot = prefixes_[parent_key];
  if (slot == nullptr) {
    std::string prefix = "[" + parent_key + ",";
    auto it = Children.find(parent_key);
    // A parent without listed children still gets an empty array, as the loop in taskRevisionAt
    // also yields. For parent "p" with children "a" and "b" the hashed text is ["p",["a","b"],
    // with the comma left open for what follows.
    prefix += it == Children.end() ? "[]" : jsonArray(it->second);
    prefix += ',';
    slot = std::make_unique<Sha256>();
    slot->Update(prefix);
  }
  return *slot;
}

SiblingMap siblingIDsByParent(const std::vector<record::Record>& records) {
  SiblingMap map;
  for (const Record& r : records) {
    // Two keys near the front of a record: a scan finds them sooner than an
    // index of all its keys is built.
    Raw id = rawField(r, "id");
    // addSibling would drop these records too; leaving early spares writing their id and parent
    // canonically.
    if (!id || *id == "null") continue;
    addSibling(map, id, canonicalIfAny(id), canonical(rawField(r, "parent")));
  }
  return map;
}

// Gives the same value as the location part in revisionOf, without working out the other two. The
// siblings must have been built from these same records.
absl::StatusOr<std::string> locationFingerprint(
    const std::vector<record::Record>& records, size_t index,
    const SiblingMap& siblings) {
  const View task(records[index]);
  return locationDigest(
      task[kRanks], canonical(task[kParent]),
      [&](const std::string& key) -> const Sha256& {
        return siblings.LocationPrefix(key);
      },
      freshLocationEntries(records, index, subtreeEnd(records, index)));
}

absl::StatusOr<std::string> lifecycleFingerprint(
    const std::vector<record::Record>& records, size_t index) {
  return lifecycleDigest(
      freshLifecycleEntries(records, index, subtreeEnd(records, index)));
}

// Takes sibling lists from a map built once, so it suits asking for many tasks, where
// taskRevisionAt scans the records on each call.
absl::StatusOr<std::string> taskRevisionReference(
    const std::vector<record::Record>& records, size_t index,
    const SiblingMap& siblings) {
  return revisionOf(records, index, subtreeEnd(records, index),
                    [&](const std::string& key) -> const Sha256& {
                      return siblings.LocationPrefix(key);
                    });
}

// The sibling list of one parent key is read from the parent of every
// record, compared as written with the task's own; only a spelling that
// could still name the same value is written canonically to be sure. A
// large file is scanned in blocks on several threads.
absl::StatusOr<std::string> taskRevisionAt(
    const std::vector<record::Record>& records, size_t index) {
  const Raw own_parent = rawField(records[index], "parent");
  const auto prefix = [&](const std::string& parent_key) {
    // A string of printable ASCII without escapes is its own canonical
    // text.
    const auto plain = [](std::string_view raw) {
      // The size test comes first because a lone quote character would otherwise pass as both the
      // opening and the closing one.
      return raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
             std::all_of(raw.begin() + 1, raw.end() - 1, [](char c) {
               return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
             });
    };
    const auto sibling = [&](const Record& r) {
      const Raw parent = rawField(r, "parent");
      if (parent != own_parent) {
        if (parent && plain(*parent)) {
          if (*parent != parent_key) return false;
        } else {
          absl::StatusOr<std::string> key = canonical(parent);
          if (!key.ok() || *key != parent_key) return false;
        }
      }
      Raw id = rawField(r, "id");
      return id && *id != "null";
    };
    constexpr size_t kBlock = 2048;
    // Rounds up: 5000 records give 7047 / 2048 = 3 blocks, the last covering 4096 to 4999. No
    // records give no blocks.
    std::vector<std::vector<size_t>> found((records.size() + kBlock - 1) /
                                           kBlock);
    // Each call writes only its own found[b], so the threads need no lock. The loop below relies
    // on all blocks being done when this returns.
    pool::ParallelFor(
        found.size(),
        [&](size_t b) {
          const size_t end = std::min(records.size(), (b + 1) * kBlock);
          for (size_t j = b * kBlock; j < end; ++j) {
            if (sibling(records[j])) found[b].push_back(j);
          }
        },
        /*per_thread=*/2, /*chunk=*/1);
    // This text must match the one LocationPrefix hashes byte for byte, or the two ways of asking
    // would give different revisions for one task.
    std::string text = "[" + parent_key + ",[";
    bool first = true;
    // Going through the blocks by number restores file order, whichever thread finished first.
    for (const std::vector<size_t>& block : found) {
      for (size_t j : block) {
        std::optional<std::string> id_key =
            canonicalIfAny(rawField(records[j], "id"));
        // Tested before the comma is added, so an id that is left out leaves no stray separator.
        if (!id_key) continue;
        if (!first) text += ',';
        first = false;
        text += *id_key;
      }
    }
    text += "],";
    Sha256 digest;
    digest.Update(text);
    return digest;
  };
  return revisionOf(records, index, subtreeEnd(records, index), prefix);
}

std::optional<RevisionParts> revisionParts(std::string_view revision) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t dot = revision.find('.', start);
    // For the last piece dot is npos, and substr cuts the oversized count down to the end of the
    // text.
    pieces.push_back(revision.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Empty pieces are kept, so a doubled or trailing dot fails either this count or the 64-digit
  // test.
  if (pieces.size() != 4 || pieces[0] != "v1") return std::nullopt;
  for (size_t i = 1; i < 4; ++i) {
    if (!isLowerHex64(pieces[i])) return std::nullopt;
  }
  return RevisionParts{std::string(pieces[1]), std::string(pieces[2]),
                       std::string(pieces[3])};
}

StoreRevisionHasher::StoreRevisionHasher()
    : digest_(std::make_unique<Sha256>()) {}
StoreRevisionHasher::~StoreRevisionHasher() = default;
// A moved-from hasher has a null digest_, so it must not be given to Add or Finish.
StoreRevisionHasher::StoreRevisionHasher(StoreRevisionHasher&&) noexcept =
    default;
StoreRevisionHasher& StoreRevisionHasher::operator=(
    StoreRevisionHasher&&) noexcept = default;

void StoreRevisionHasher::Add(const std::optional<std::string>& text) {
  Add(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// Writing the length before the bytes keeps the boundary between texts: "ab" then "c" hashes
// differently from "a" then "bc".
void StoreRevisionHasher::Add(std::optional<std::string_view> text) {
  char length[8];
  uint64_t n = text.has_value() ? text->size() : ~uint64_t{0};
  // Fills from the last byte backwards, taking the low eight bits each time: a size of 258 ends in
  // the bytes 1 and 2.
  for (int i = 7; i >= 0; --i, n >>= 8) length[i] = static_cast<char>(n);
  digest_->Update(std::string_view(length, 8));
  if (text.has_value()) digest_->Update(*text);
}

std::string StoreRevisionHasher::Finish() { return "s1." + digest_->Hex(); }

}  // namespace internal

std::string StoreRevisionForContents(std::optional<std::string_view> live,
                                     std::optional<std::string_view> archive) {
  // The order is part of the token: swapping two differing texts gives another revision.
  internal::StoreRevisionHasher digest;
  digest.Add(live);
  digest.Add(archive);
  return digest.Finish();
}

// Checks the form only, not whether some task has this revision.
bool WellFormedTaskRevision(std::string_view revision) {
  return internal::revisionParts(revision).has_value();
}

}  // namespace zorvil::store

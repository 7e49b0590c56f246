// The texts a task revision digests: a task's semantic text, each record's
// entry in the location text and each task's entry in the lifecycle text
// of every task whose subtree holds it, and the digests of the two subtree
// parts. Every text is compact JSON built by concatenation, so revisions
// are the same bytes on every run, process and platform.
#ifndef ZORVIL_STORE_REVISION_TEXTS_H_
#define ZORVIL_STORE_REVISION_TEXTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "record/record.h"
#include "record/schema.h"
#include "store/sha256.h"
#include "store/values.h"

namespace zorvil::store::internal {

// The first field of each key, as rawField finds it. A record's fields are
// indexed once, so every value is found without another scan of the field
// list.
class View : public record::FieldIndex {
 public:
  explicit View(const record::Record& record) : FieldIndex(record.Fields) {}

  bool IsTask() const {
    Raw type = (*this)[record::Key::kType];
    if (type && *type == "\"task\"") return true;
    return decodeString(type) == "task";
  }
};

// The semantic text of a task whose tags are `tags`.
absl::StatusOr<std::string> semanticText(const View& task,
                                         const std::vector<std::string>& tags);
// A record's entry in the location text: [type,id,parent].
absl::StatusOr<std::string> locationEntry(const View& record);
// A task's entry in the lifecycle text.
absl::StatusOr<std::string> lifecycleEntry(
    const View& task, const std::vector<std::string>& tags);

// The eleven edit fields and their JSON texts, in the order of the semantic
// part.
using EditValues = std::vector<std::pair<std::string_view, std::string>>;
absl::StatusOr<EditValues> editValues(const record::Record& record);

// The task's ranks as the location text ends with them: nothing without
// ranks that can be read.
absl::Status appendRanksPart(std::string& tail, Raw ranks);

// The location part's digest from the task's parent key and the entries of
// its subtree (its own first).
// `prefix` gives the digest state of the task's siblings for its parent
// key.
template <typename Prefix, typename Entries>
absl::StatusOr<Digest> locationDigestBytes(
    Raw ranks, const absl::StatusOr<std::string>& parent_key, Prefix prefix,
    Entries entries) {
  if (!parent_key.ok()) return parent_key.status();
  std::string tail = "[";
  if (absl::Status s = entries([&](std::string_view entry) {
        if (tail.size() > 1) tail += ',';
        tail += entry;
      });
      !s.ok()) {
    return s;
  }
  tail += ']';
  if (absl::Status s = appendRanksPart(tail, ranks); !s.ok()) return s;
  tail += ']';
  return prefix(*parent_key).BytesAfter(tail);
}

// The lifecycle part's digest from the entries of the tasks of the subtree.
template <typename Entries>
absl::StatusOr<Digest> lifecycleDigestBytes(Entries entries) {
  std::string text = "[";
  if (absl::Status s = entries([&](std::string_view entry) {
        if (text.size() > 1) text += ',';
        text += entry;
      });
      !s.ok()) {
    return s;
  }
  text += ']';
  return sha256Bytes(text);
}

inline absl::StatusOr<std::string> hexOf(const absl::StatusOr<Digest>& digest) {
  if (!digest.ok()) return digest.status();
  std::string out;
  out.reserve(2 * digest->size());
  appendHex(out, *digest);
  return out;
}

// The same parts in hex.
template <typename Prefix, typename Entries>
absl::StatusOr<std::string> locationDigest(
    Raw ranks, const absl::StatusOr<std::string>& parent_key, Prefix prefix,
    Entries entries) {
  return hexOf(locationDigestBytes(ranks, parent_key, std::move(prefix),
                                   std::move(entries)));
}

template <typename Entries>
absl::StatusOr<std::string> lifecycleDigest(Entries entries) {
  return hexOf(lifecycleDigestBytes(std::move(entries)));
}

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_REVISION_TEXTS_H_

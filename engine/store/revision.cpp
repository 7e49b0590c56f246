// Store and task revisions, and the value readers and outline walks they
// rest on. Every text hashed here is compact JSON built by concatenation, so
// the revisions are the same bytes on every run, process and platform.
#include "store/revision.h"

// The plain SHA-256 functions are deprecated in favour of the provider
// interface; see Sha256 below.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"
#include "absl/strings/str_cat.h"
#include "checklist/checklist.h"
#include "ranks/ranks.h"
#include "record/json.h"
#include "record/number.h"
#include "record/parallel.h"
#include "record/record.h"
#include "store/ids.h"
#include "store/key_index.h"
#include "store/outline.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store {
namespace internal {

// An incremental SHA-256 whose state can be copied part way. The plain
// digest functions are used, not the provider interface: a file's revisions
// take tens of thousands of digests of a few hundred bytes each, and setting
// up a provider digest costs more than hashing such a text.
namespace {

std::string finalHex(SHA256_CTX& ctx) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256_Final(md, &ctx);
  return lowerHex(std::string_view(reinterpret_cast<const char*>(md),
                                   SHA256_DIGEST_LENGTH));
}

}  // namespace

class Sha256 {
 public:
  Sha256() { SHA256_Init(&ctx_); }

  void Update(std::string_view bytes) {
    SHA256_Update(&ctx_, bytes.data(), bytes.size());
  }
  // Ends the digest: 64 lower-case hex digits.
  std::string Hex() { return finalHex(ctx_); }
  // The digest of what this one has seen followed by `tail`; this one is
  // left as it was.
  std::string HexAfter(std::string_view tail) const {
    SHA256_CTX ctx = ctx_;
    SHA256_Update(&ctx, tail.data(), tail.size());
    return finalHex(ctx);
  }

 private:
  SHA256_CTX ctx_;
};

namespace {

using record::Record;

std::string_view trimmed(Raw raw) {
  return raw ? record::internal::TrimWhiteSpace(*raw) : std::string_view();
}

// Empty, null or false once trimmed: no id, no parent.
bool unset(Raw raw) {
  const std::string_view t = trimmed(raw);
  return t.empty() || t == "null" || t == "false";
}

// The keys a revision reads. A record's fields are indexed once, so every
// value is found without another scan of the field list.
enum Key : uint8_t {
  kType,
  kID,
  kParent,
  kTitle,
  kPriority,
  kRecur,
  kLead,
  kState,
  kTags,
  kScheduled,
  kDeadline,
  kBody,
  kScheduledTime,
  kDeadlineTime,
  kDelegation,
  kLinks,
  kChecklist,
  kRecurAnchor,
  kFlow,
  kFlowOrigin,
  kWeatherHold,
  kChain,
  kClosed,
  kRanks,
  kKeyCount
};

constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "type",           "id",
    "parent",         "title",
    "priority",       "recur",
    "lead",           "state",
    "tags",           "scheduled",
    "deadline",       "body",
    "scheduled_time", "deadline_time",
    "delegation",     "links",
    "checklist",      "recur_anchor",
    "flow",           "flow_origin",
    "weather_hold",   "chain",
    "closed",         "ranks"};

const KeyTable<kKeyCount>& keyTable() {
  static const auto* const table = new KeyTable<kKeyCount>(kKeyNames);
  return *table;
}

// The first field of each key, as rawField finds it.
class View : public FieldIndex<kKeyCount> {
 public:
  explicit View(const Record& record)
      : FieldIndex<kKeyCount>(record, keyTable()) {}

  bool IsTask() const {
    Raw type = (*this)[kType];
    if (type && *type == "\"task\"") return true;
    return decodeString(type).first == "task";
  }
};

std::vector<std::string> tagsOf(Raw raw) {
  std::vector<std::string> tags;
  const std::string_view t = trimmed(raw);
  if (t.empty() || t.front() != '[') return tags;
  absl::StatusOr<std::vector<std::string>> elements = record::ArrayElements(t);
  if (!elements.ok()) return tags;
  tags.reserve(elements->size());
  for (const std::string& element : *elements) {
    auto [text, ok] = decodeString(element);
    if (ok) tags.push_back(std::move(text));
  }
  return tags;
}

// The text of a JSON string field, as stringField reads it.
std::string textOf(Raw raw) { return decodeString(raw).first; }

// Whether `t` is a JSON string whose escapes are the ones EncodeString
// writes, so that decoding and encoding it again gives `t`.
bool encodedAsWritten(std::string_view t) {
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  const size_t last = t.size() - 1;
  for (size_t i = 1; i < last;) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '\\') {
      if (i + 1 >= last) return false;
      const char e = t[i + 1];
      if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' ||
          e == 'f' || e == 'r') {
        i += 2;
        continue;
      }
      // \u00XX for the other control characters, in lower-case hex.
      if (e != 'u' || i + 5 >= last || t[i + 2] != '0' || t[i + 3] != '0' ||
          (t[i + 4] != '0' && t[i + 4] != '1')) {
        return false;
      }
      const char d = t[i + 5];
      int v = (t[i + 4] - '0') * 16;
      if (d >= '0' && d <= '9') {
        v += d - '0';
      } else if (d >= 'a' && d <= 'f') {
        v += d - 'a' + 10;
      } else {
        return false;
      }
      if (v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r') {
        return false;
      }
      i += 6;
      continue;
    }
    if (c < 0x20 || c == '"') return false;
    ++i;
  }
  return true;
}

// Appends the JSON string of textOf(raw).
void appendText(std::string& out, Raw raw) {
  if (raw && encodedAsWritten(*raw)) {
    out += *raw;
    return;
  }
  record::EncodeString(out, textOf(raw));
}

// Appends the canonical text of a value (absent or blank: null).
absl::Status appendCanonical(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) {
    out += "null";
    return absl::OkStatus();
  }
  // A string as the writer spells it is its own canonical text.
  if (t.front() == '"' && record::IsEncodedString(t)) {
    out += t;
    return absl::OkStatus();
  }
  return record::EncodeJSON(out, t);
}

// "[" + the quoted name + "," before a value; a comma first unless `out`
// holds only the opening bracket.
void openPair(std::string& out, std::string_view name) {
  if (out.size() > 1) out += ',';
  out += '[';
  record::EncodeString(out, name);
  out += ',';
}

// openPair for a name of plain letters and underscores.
void openNamedPair(std::string& out, std::string_view name) {
  if (out.size() > 1) out += ',';
  out += "[\"";
  out += name;
  out += "\",";
}

void appendPair(std::string& out, std::string_view name,
                std::string_view value) {
  openNamedPair(out, name);
  out += value;
  out += ']';
}

// The members of an object or the elements of an array as views into its
// text, for a value whose keys are neither escaped nor repeated and that
// has at most kPlainItems of them; anything else (malformed included) is
// left to the general reading, which reports the errors.
constexpr size_t kPlainItems = 16;
struct PlainItems {
  size_t n = 0;
  std::array<std::string_view, kPlainItems> keys;
  std::array<std::string_view, kPlainItems> values;
};

bool plainItems(std::string_view t, PlainItems& out) {
  using record::internal::SkipSpace;
  const bool object = t.front() == '{';
  const char close = object ? '}' : ']';
  record::internal::ScanError err;
  size_t i = SkipSpace(t, 1);
  if (i < t.size() && t[i] == close) return i + 1 == t.size();
  for (;;) {
    if (out.n == kPlainItems) return false;
    if (object) {
      if (i >= t.size() || t[i] != '"') return false;
      bool escaped = false;
      const size_t end = record::internal::ScanString(t, i, &err, &escaped);
      if (end == std::string_view::npos || escaped) return false;
      const std::string_view key = t.substr(i + 1, end - i - 2);
      for (size_t k = 0; k < out.n; ++k) {
        if (out.keys[k] == key) return false;
      }
      out.keys[out.n] = key;
      i = SkipSpace(t, end);
      if (i >= t.size() || t[i] != ':') return false;
      i = SkipSpace(t, i + 1);
    }
    if (i >= t.size()) return false;
    const size_t end = record::internal::ScanValue(t, i, &err);
    if (end == std::string_view::npos) return false;
    out.values[out.n++] = t.substr(i, end - i);
    i = SkipSpace(t, end);
    if (i < t.size() && t[i] == ',') {
      i = SkipSpace(t, i + 1);
      continue;
    }
    return i + 1 == t.size() && t[i] == close;
  }
}

absl::Status appendRevisionValue(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) {
    out += "null";
    return absl::OkStatus();
  }
  if (t.front() != '[' && t.front() != '{') return appendCanonical(out, t);
  if (PlainItems items; plainItems(t, items)) {
    // Object members in key order, as [key, value] pairs.
    std::array<size_t, kPlainItems> order;
    for (size_t k = 0; k < items.n; ++k) {
      size_t j = k;
      for (; j > 0 && items.keys[k] < items.keys[order[j - 1]]; --j) {
        order[j] = order[j - 1];
      }
      order[j] = k;
    }
    const bool object = t.front() == '{';
    out += '[';
    for (size_t k = 0; k < items.n; ++k) {
      if (k > 0) out += ',';
      const size_t at = object ? order[k] : k;
      if (object) {
        out += "[\"";
        out += items.keys[at];
        out += "\",";
      }
      if (absl::Status s = appendRevisionValue(out, items.values[at]);
          !s.ok()) {
        return s;
      }
      if (object) out += ']';
    }
    out += ']';
    return absl::OkStatus();
  }
  if (t.front() == '[') {
    absl::StatusOr<std::vector<std::string>> elements =
        record::ArrayElements(t);
    if (!elements.ok()) return elements.status();
    out += '[';
    for (size_t i = 0; i < elements->size(); ++i) {
      if (i > 0) out += ',';
      if (absl::Status s = appendRevisionValue(out, (*elements)[i]); !s.ok()) {
        return s;
      }
    }
    out += ']';
    return absl::OkStatus();
  }
  absl::StatusOr<std::vector<record::Field>> fields = record::Fields(t);
  if (!fields.ok()) return fields.status();
  std::stable_sort(fields->begin(), fields->end(),
                   [](const record::Field& a, const record::Field& b) {
                     return a.Key < b.Key;
                   });
  // A pair list of its own: the comma test looks at its opening bracket.
  std::string pairs = "[";
  for (const record::Field& f : *fields) {
    openPair(pairs, f.Key);
    if (absl::Status s = appendRevisionValue(pairs, f.Value); !s.ok()) {
      return s;
    }
    pairs += ']';
  }
  pairs += ']';
  out += pairs;
  return absl::OkStatus();
}

absl::Status appendLinksRevisionValue(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty() || t == "null") {
    out += "[]";
    return absl::OkStatus();
  }
  return appendRevisionValue(out, raw);
}

void appendDateValue(std::string& out, Raw raw) {
  // A date as the writer stores it is its own JSON text.
  if (raw && raw->size() == 12 && raw->front() == '"' && raw->back() == '"' &&
      validISODate(raw->substr(1, 10))) {
    out += *raw;
    return;
  }
  out += dateValue(raw);
}

// The eleven edit fields in the order of the semantic part: `emit` gets
// each name with a writer that appends its value's text.
template <typename Emit>
absl::Status forEachEditValue(const View& task,
                              const std::vector<std::string>& all_tags,
                              Emit emit) {
  // The context and tag arrays written as the tags are read.
  std::string contexts_text = "[", tags_text = "[";
  bool deferred = false;
  for (const std::string& tag : all_tags) {
    std::string* list = &tags_text;
    if (!tag.empty() && tag.front() == '@') {
      list = &contexts_text;
    } else if (tag == "defer") {
      deferred = true;
      continue;
    }
    if (list->size() > 1) *list += ',';
    record::EncodeString(*list, tag);
  }
  contexts_text += ']';
  tags_text += ']';
  const auto value = [&](Key key) {
    return [&task, key](std::string& out) {
      return appendRevisionValue(out, task[key]);
    };
  };
  const auto text = [](std::string_view t) {
    return [t](std::string& out) {
      out += t;
      return absl::OkStatus();
    };
  };
  const auto date = [&task](Key key) {
    return [&task, key](std::string& out) {
      appendDateValue(out, task[key]);
      return absl::OkStatus();
    };
  };
  // Stops at the first value that cannot be written.
  absl::Status status;
  const auto step = [&](std::string_view name, auto write) {
    if (status.ok()) status = emit(name, write);
  };
  step("title", value(kTitle));
  step("priority", value(kPriority));
  step("deferred", text(deferred ? "true" : "false"));
  step("scheduled", date(kScheduled));
  step("deadline", date(kDeadline));
  step("recurrence", value(kRecur));
  step("lead", value(kLead));
  step("contexts", text(contexts_text));
  step("tags", text(tags_text));
  step("body", [&task](std::string& out) {
    appendText(out, task[kBody]);
    return absl::OkStatus();
  });
  step("state", value(kState));
  return status;
}

absl::StatusOr<std::string> semanticText(const View& task,
                                         const std::vector<std::string>& tags) {
  std::string out = "[";
  out.reserve(512);
  absl::Status edit =
      forEachEditValue(task, tags, [&](std::string_view name, auto write) {
        openNamedPair(out, name);
        absl::Status s = write(out);
        out += ']';
        return s;
      });
  if (!edit.ok()) return edit;
  for (auto [name, key] : {std::pair{"scheduled_time", kScheduledTime},
                           std::pair{"deadline_time", kDeadlineTime},
                           std::pair{"delegation", kDelegation}}) {
    openNamedPair(out, name);
    if (absl::Status s = appendRevisionValue(out, task[key]); !s.ok()) {
      return s;
    }
    out += ']';
  }
  openNamedPair(out, "links");
  if (absl::Status s = appendLinksRevisionValue(out, task[kLinks]); !s.ok()) {
    return s;
  }
  out += ']';
  if (std::optional<std::string> list = canonicalChecklist(task[kChecklist])) {
    appendPair(out, "checklist", *list);
  }
  for (auto [name, key] :
       {std::pair{"recur_anchor", kRecurAnchor}, std::pair{"flow", kFlow},
        std::pair{"flow_origin", kFlowOrigin},
        std::pair{"weather_hold", kWeatherHold}, std::pair{"chain", kChain}}) {
    if (Raw raw = task[key]) appendPair(out, name, *raw);
  }
  out += ']';
  return out;
}

// One record's part of the location text of every task whose subtree
// holds it: [type,id,parent].
absl::StatusOr<std::string> locationEntry(const View& r) {
  std::string entry;
  entry.reserve(48);
  entry += '[';
  for (Key key : {kType, kID, kParent}) {
    if (key != kType) entry += ',';
    if (absl::Status s = appendCanonical(entry, r[key]); !s.ok()) return s;
  }
  entry += ']';
  return entry;
}

// One task's part of the lifecycle text of every task whose subtree holds
// it.
absl::StatusOr<std::string> lifecycleEntry(
    const View& r, const std::vector<std::string>& tags) {
  static constexpr std::array<Key, 10> kKeys = {
      kID,       kParent,       kState, kClosed,     kScheduled, kScheduledTime,
      kDeadline, kDeadlineTime, kRecur, kRecurAnchor};
  std::string text;
  text.reserve(192);
  text += '[';
  for (Key key : kKeys) {
    if (key != kKeys.front()) text += ',';
    if (absl::Status s = appendCanonical(text, r[key]); !s.ok()) return s;
  }
  for (auto [name, key] :
       {std::pair{"flow", kFlow}, std::pair{"flow_origin", kFlowOrigin},
        std::pair{"weather_hold", kWeatherHold}}) {
    if (Raw raw = r[key]) {
      text += ",[";
      record::EncodeString(text, name);
      text += ',';
      text += *raw;
      text += ']';
    }
  }
  if (Raw chain = r[kChain]) {
    text += ',';
    text += *chain;
    text += ',';
    appendText(text, r[kBody]);
  }
  const bool defer = std::find(tags.begin(), tags.end(), "defer") != tags.end();
  text += defer ? ",true]" : ",false]";
  return text;
}

// The location part from the task's parent key and the entries of its
// subtree (its own first).
// `prefix` gives the digest state of the task's siblings for its parent
// key.
template <typename Prefix, typename Entries>
absl::StatusOr<std::string> locationDigest(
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
  if (ranks && ranks::Canonical(*ranks)) {
    // Written form: its own canonical text.
    tail += ",[\"ranks\",";
    tail += *ranks;
    tail += ']';
  } else if (ranks) {
    ranks::Parsed parsed = ranks::Parse(*ranks);
    if (!parsed.Ranks.empty()) {
      tail += ",[\"ranks\",";
      absl::Status s = appendCanonical(tail, ranks::Encode(parsed.Ranks));
      if (!s.ok()) return s;
      tail += ']';
    }
  }
  tail += ']';
  return prefix(*parent_key).HexAfter(tail);
}

// The lifecycle part from the entries of the tasks of the subtree.
template <typename Entries>
absl::StatusOr<std::string> lifecycleDigest(Entries entries) {
  std::string text = "[";
  if (absl::Status s = entries([&](std::string_view entry) {
        if (text.size() > 1) text += ',';
        text += entry;
      });
      !s.ok()) {
    return s;
  }
  text += ']';
  return semanticDigest(text);
}

// Entries of records[index, end) computed on the spot.
auto freshLocationEntries(const std::vector<Record>& records, size_t index,
                          size_t end) {
  return [&records, index, end](auto add) -> absl::Status {
    for (size_t j = index; j < end; ++j) {
      absl::StatusOr<std::string> entry = locationEntry(View(records[j]));
      if (!entry.ok()) return entry.status();
      add(*entry);
    }
    return absl::OkStatus();
  };
}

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
  return "v1." + semanticDigest(*semantic) + "." + *where + "." + *life;
}

// canonical() of a value when it can be written.
std::optional<std::string> canonicalIfAny(Raw raw) {
  absl::StatusOr<std::string> text = canonical(raw);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

// Lists a record under its parent: records without an id (or with a null
// one) and records whose id or parent cannot be written are left out.
void addSibling(SiblingMap& map, Raw id,
                const std::optional<std::string>& id_key,
                const absl::StatusOr<std::string>& parent_key) {
  if (!id || *id == "null" || !id_key || !parent_key.ok()) return;
  map.children[*parent_key].push_back(*id_key);
}

bool isLowerHex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

Raw rawField(const record::Record& record, std::string_view key) {
  for (const record::Field& f : record.Fields) {
    if (f.Key == key) return std::string_view(f.Value);
  }
  return std::nullopt;
}

std::pair<std::string, bool> decodeString(Raw raw) {
  if (!raw) return {"", false};
  // Printable ASCII without escapes reads as itself.
  if (raw->size() >= 2 && raw->front() == '"' && raw->back() == '"') {
    const std::string_view inner = raw->substr(1, raw->size() - 2);
    if (std::all_of(inner.begin(), inner.end(), [](char c) {
          return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        })) {
      return {std::string(inner), true};
    }
  }
  const std::string_view t = record::internal::TrimJSONSpace(*raw);
  if (t == "null") return {"", true};
  if (t.empty() || t.front() != '"') return {"", false};
  absl::StatusOr<std::string> text = record::DecodeString(t);
  if (!text.ok()) return {"", false};
  return {*std::move(text), true};
}

std::string stringField(const record::Record& record, std::string_view key) {
  return decodeString(rawField(record, key)).first;
}

bool validISODate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int digits[8];
  int k = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return false;
    digits[k++] = text[i] - '0';
  }
  const int year =
      digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const int month = digits[4] * 10 + digits[5];
  const int day = digits[6] * 10 + digits[7];
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string isoDate(Raw raw) {
  auto [text, ok] = decodeString(raw);
  return ok && validISODate(text) ? text : std::string();
}

std::optional<std::string> canonicalChecklist(Raw raw) {
  if (!raw) return std::nullopt;
  // What the writer stored is mostly its own canonical text.
  if (checklist::Canonical(*raw)) return std::string(*raw);
  checklist::Parsed parsed = checklist::Parse(*raw);
  if (parsed.Items.empty()) return std::nullopt;
  return checklist::Encode(parsed.Items);
}

std::vector<std::string> semanticTags(const record::Record& record) {
  return tagsOf(rawField(record, "tags"));
}

absl::StatusOr<std::string> canonical(Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) return std::string("null");
  std::string out;
  absl::Status s = record::EncodeJSON(out, t);
  if (!s.ok()) return s;
  return out;
}

absl::StatusOr<std::string> revisionValue(Raw raw) {
  std::string out;
  if (absl::Status s = appendRevisionValue(out, raw); !s.ok()) return s;
  return out;
}

absl::StatusOr<std::string> linksRevisionValue(Raw raw) {
  std::string out;
  if (absl::Status s = appendLinksRevisionValue(out, raw); !s.ok()) return s;
  return out;
}

std::string dateValue(Raw raw) {
  std::string date = isoDate(raw);
  return date.empty() ? std::string("null") : record::RawString(date);
}

std::string semanticDigest(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes);
  return digest.Hex();
}

std::string jsonArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += texts[i];
  }
  out += ']';
  return out;
}

absl::StatusOr<EditValues> editValues(const record::Record& record) {
  const View task(record);
  EditValues out;
  absl::Status s = forEachEditValue(task, tagsOf(task[kTags]),
                                    [&](std::string_view name, auto write) {
                                      std::string value;
                                      absl::Status written = write(value);
                                      out.emplace_back(name, std::move(value));
                                      return written;
                                    });
  if (!s.ok()) return s;
  return out;
}

SiblingMap::SiblingMap() = default;
SiblingMap::~SiblingMap() = default;
SiblingMap::SiblingMap(SiblingMap&&) noexcept = default;
SiblingMap& SiblingMap::operator=(SiblingMap&&) noexcept = default;

const Sha256& SiblingMap::LocationPrefix(const std::string& parent_key) const {
  std::unique_ptr<Sha256>& slot = prefixes_[parent_key];
  if (slot == nullptr) {
    std::string prefix = "[" + parent_key + ",";
    auto it = children.find(parent_key);
    prefix += it == children.end() ? "[]" : jsonArray(it->second);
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
    if (!id || *id == "null") continue;
    addSibling(map, id, canonicalIfAny(id), canonical(rawField(r, "parent")));
  }
  return map;
}

size_t subtreeEnd(const std::vector<record::Record>& records, size_t index) {
  absl::flat_hash_set<std::string> inside;
  if (absl::StatusOr<std::string> own =
          canonical(rawField(records[index], "id"));
      own.ok()) {
    inside.insert(*std::move(own));
  }
  size_t j = index + 1;
  for (; j < records.size(); ++j) {
    Raw parent = rawField(records[j], "parent");
    if (unset(parent)) break;
    absl::StatusOr<std::string> parent_key = canonical(parent);
    if (!parent_key.ok() || !inside.contains(*parent_key)) break;
    if (absl::StatusOr<std::string> id = canonical(rawField(records[j], "id"));
        id.ok()) {
      inside.insert(*std::move(id));
    }
  }
  return j;
}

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

absl::StatusOr<std::string> taskRevision(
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
    std::vector<std::vector<size_t>> found((records.size() + kBlock - 1) /
                                           kBlock);
    record::ParallelFor(
        found.size(),
        [&](size_t b) {
          const size_t end = std::min(records.size(), (b + 1) * kBlock);
          for (size_t j = b * kBlock; j < end; ++j) {
            if (sibling(records[j])) found[b].push_back(j);
          }
        },
        /*per_thread=*/2, /*chunk=*/1);
    std::string text = "[" + parent_key + ",[";
    bool first = true;
    for (const std::vector<size_t>& block : found) {
      for (size_t j : block) {
        std::optional<std::string> id_key =
            canonicalIfAny(rawField(records[j], "id"));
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

// The revisions of a whole file: every record's texts are computed once
// and shared by the tasks above it, each key is hashed once, the subtree
// ends come from one walk backwards, and the texts and digests, the bulk
// of the work, are spread over threads.
absl::StatusOr<RevisionMap> taskRevisions(
    const std::vector<record::Record>& records) {
  const size_t n = records.size();
  // A key with its hash, worked out on the threads that read the record.
  struct Hashed {
    std::string_view text;
    size_t hash = 0;
    bool operator==(const Hashed& other) const { return text == other.text; }
  };
  struct HashOf {
    size_t operator()(const Hashed& key) const { return key.hash; }
  };
  const auto hashed = [](std::string_view text) {
    return Hashed{text, absl::Hash<absl::string_view>()(
                            absl::string_view(text.data(), text.size()))};
  };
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
  std::vector<Prepared> prepared(n);
  // Each record's own texts, independent of the others.
  record::ParallelFor(
      n,
      [&](size_t i) {
        const View view(records[i]);
        Prepared& p = prepared[i];
        p.task = view.IsTask();
        Raw id = view[kID];
        p.id_key = canonicalIfAny(id);
        p.parent_key = canonical(view[kParent]);
        p.listed = id && *id != "null" && p.id_key && p.parent_key.ok();
        p.has_parent = !unset(view[kParent]) && p.parent_key.ok();
        p.has_id = !unset(id);
        if (p.id_key) p.id_hashed = hashed(*p.id_key);
        if (p.parent_key.ok()) p.parent_hashed = hashed(*p.parent_key);
        p.ranks = view[kRanks];
        p.location = locationEntry(view);
        if (p.task) {
          const std::vector<std::string> tags = tagsOf(view[kTags]);
          p.lifecycle = lifecycleEntry(view, tags);
          absl::StatusOr<std::string> text = semanticText(view, tags);
          if (text.ok()) {
            p.semantic = semanticDigest(*text);
          } else {
            p.semantic = text.status();
          }
        }
      },
      /*per_thread=*/32, /*chunk=*/8);

  // One entry per key: the records listing it as their parent (a sibling
  // list in file order, as siblingIDsByParent has it, chained through
  // `next`) and the last record so far with it as id.
  struct Entry {
    std::string_view key;
    int64_t last_seen = -1;
    int64_t first = -1, last = -1;
    bool prefix_needed = false;
  };
  absl::flat_hash_map<Hashed, uint32_t, HashOf> entry_of;
  entry_of.reserve(n);
  std::vector<Entry> entries;
  entries.reserve(2 * n);
  std::vector<int64_t> next(n, -1);
  std::vector<int64_t> parent_at(n, -1);  // where the parent last stood
  std::vector<uint32_t> parent_entry(n, 0);
  const auto entry = [&](const Hashed& key) -> Entry& {
    auto [it, added] =
        entry_of.try_emplace(key, static_cast<uint32_t>(entries.size()));
    if (added) entries.push_back(Entry{key.text});
    return entries[it->second];
  };
  for (size_t i = 0; i < n; ++i) {
    const Prepared& p = prepared[i];
    const int64_t at = static_cast<int64_t>(i);
    if (p.parent_key.ok()) {
      Entry& parent = entry(p.parent_hashed);
      parent_entry[i] = static_cast<uint32_t>(&parent - entries.data());
      if (p.has_parent) parent_at[i] = parent.last_seen;
      if (p.listed) {
        (parent.last < 0 ? parent.first : next[parent.last]) = at;
        parent.last = at;
      }
      parent.prefix_needed = parent.prefix_needed || p.task;
    }
    if (p.id_key) entry(p.id_hashed).last_seen = at;
  }
  // The digest state after each sibling list a task needs, hashed once
  // per parent key.
  std::vector<uint32_t> needed;
  for (uint32_t e = 0; e < entries.size(); ++e) {
    if (entries[e].prefix_needed) needed.push_back(e);
  }
  std::vector<std::optional<Sha256>> prefixes(entries.size());
  record::ParallelFor(
      needed.size(),
      [&](size_t k) {
        const Entry& e = entries[needed[k]];
        std::string text = "[";
        text += e.key;
        text += ",[";
        for (int64_t j = e.first; j >= 0; j = next[j]) {
          if (j != e.first) text += ',';
          text += *prepared[j].id_key;
        }
        text += "],";
        prefixes[needed[k]].emplace().Update(text);
      },
      /*per_thread=*/64, /*chunk=*/16);
  // A record belongs to the subtree at i while its parent stood at i or
  // later; a subtree inside it is skipped whole.
  std::vector<size_t> end(n);
  for (size_t i = n; i-- > 0;) {
    size_t j = i + 1;
    while (j < n && parent_at[j] >= static_cast<int64_t>(i)) j = end[j];
    end[i] = j;
  }

  const auto revision = [&](size_t i) -> absl::StatusOr<std::string> {
    const Prepared& p = prepared[i];
    if (!p.semantic.ok()) return p.semantic.status();
    absl::StatusOr<std::string> where = locationDigest(
        p.ranks, p.parent_key,
        [&](const std::string&) -> const Sha256& {
          return *prefixes[parent_entry[i]];
        },
        [&](auto add) -> absl::Status {
          for (size_t j = i; j < end[i]; ++j) {
            if (!prepared[j].location.ok()) {
              return prepared[j].location.status();
            }
            add(*prepared[j].location);
          }
          return absl::OkStatus();
        });
    if (!where.ok()) return where.status();
    absl::StatusOr<std::string> life =
        lifecycleDigest([&](auto add) -> absl::Status {
          for (size_t j = i; j < end[i]; ++j) {
            if (!prepared[j].task) continue;
            if (!prepared[j].lifecycle.ok()) {
              return prepared[j].lifecycle.status();
            }
            add(*prepared[j].lifecycle);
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
  };
  // Tasks with an id; a later one with the same id wins.
  std::vector<size_t> tasks;
  for (size_t i = 0; i < n; ++i) {
    if (prepared[i].task && prepared[i].has_id) tasks.push_back(i);
  }
  std::vector<absl::StatusOr<std::string>> revisions(tasks.size());
  record::ParallelFor(
      tasks.size(), [&](size_t k) { revisions[k] = revision(tasks[k]); },
      /*per_thread=*/64, /*chunk=*/16);

  RevisionMap out;
  out.reserve(tasks.size());
  for (size_t k = 0; k < tasks.size(); ++k) {
    Prepared& p = prepared[tasks[k]];
    if (!p.id_key) return canonical(View(records[tasks[k]])[kID]).status();
    if (!revisions[k].ok()) return revisions[k].status();
    out.insert_or_assign(*std::move(p.id_key), *std::move(revisions[k]));
  }
  return out;
}

RevisionParts revisionParts(std::string_view revision) {
  RevisionParts parts;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t dot = revision.find('.', start);
    pieces.push_back(revision.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 4 || pieces[0] != "v1") return parts;
  for (size_t i = 1; i < 4; ++i) {
    if (!isLowerHex64(pieces[i])) return parts;
  }
  parts.ok = true;
  parts.semantic = pieces[1];
  parts.location = pieces[2];
  parts.lifecycle = pieces[3];
  return parts;
}

StoreRevisionHasher::StoreRevisionHasher()
    : digest_(std::make_unique<Sha256>()) {}
StoreRevisionHasher::~StoreRevisionHasher() = default;
StoreRevisionHasher::StoreRevisionHasher(StoreRevisionHasher&&) noexcept =
    default;
StoreRevisionHasher& StoreRevisionHasher::operator=(
    StoreRevisionHasher&&) noexcept = default;

void StoreRevisionHasher::Add(const std::optional<std::string>& text) {
  char length[8];
  uint64_t n = text.has_value() ? text->size() : ~uint64_t{0};
  for (int i = 7; i >= 0; --i, n >>= 8) length[i] = static_cast<char>(n);
  digest_->Update(std::string_view(length, 8));
  if (text.has_value()) digest_->Update(*text);
}

std::string StoreRevisionHasher::Finish() { return "s1." + digest_->Hex(); }

}  // namespace internal

std::string StoreRevisionForContents(
    const std::optional<std::string>& live,
    const std::optional<std::string>& archive) {
  internal::StoreRevisionHasher digest;
  digest.Add(live);
  digest.Add(archive);
  return digest.Finish();
}

bool WellFormedTaskRevision(std::string_view revision) {
  return internal::revisionParts(revision).ok;
}

}  // namespace zorvil::store

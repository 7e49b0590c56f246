// Store and task revisions, and the value readers and outline walks they
// rest on. Every text hashed here is compact JSON built by concatenation, so
// the revisions are the same bytes on every run, process and platform.
#include "store/revision.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "checklist/checklist.h"
#include "ranks/ranks.h"
#include "record/number.h"
#include "record/parallel.h"
#include "record/record.h"
#include "store/internal.h"
#include "store/key_index.h"

namespace zorvil::store {
namespace internal {

// An incremental SHA-256 whose state can be copied part way.
namespace {

// Fetched once: an implicit fetch on every digest costs more than the
// hashing of a task's texts.
const EVP_MD* sha256() {
  static EVP_MD* const kSHA256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return kSHA256;
}

// One context per thread for digests finished at once, so a digest costs no
// allocation.
EVP_MD_CTX* scratchContext() {
  thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(
      EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return ctx.get();
}

std::string finalHex(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  return lowerHex(std::string_view(reinterpret_cast<const char*>(md), n));
}

}  // namespace

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(ctx_, sha256(), nullptr);
  }
  Sha256(const Sha256& other) : ctx_(EVP_MD_CTX_new()) {
    EVP_MD_CTX_copy_ex(ctx_, other.ctx_);
  }
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256() { EVP_MD_CTX_free(ctx_); }

  void Update(std::string_view bytes) {
    EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
  }
  // Ends the digest: 64 lower-case hex digits.
  std::string Hex() { return finalHex(ctx_); }
  // The digest of what this one has seen followed by `tail`; this one is
  // left as it was.
  std::string HexAfter(std::string_view tail) const {
    EVP_MD_CTX* ctx = scratchContext();
    EVP_MD_CTX_copy_ex(ctx, ctx_);
    EVP_DigestUpdate(ctx, tail.data(), tail.size());
    return finalHex(ctx);
  }

 private:
  EVP_MD_CTX* ctx_;
};

namespace {

using record::Record;

std::string_view trimJSONSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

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

// Appends the canonical text of a value (absent or blank: null).
absl::Status appendCanonical(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) {
    out += "null";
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

absl::Status appendRevisionValue(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) {
    out += "null";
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
  if (t.front() == '{') {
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
  return appendCanonical(out, t);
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
  std::vector<std::string> contexts, tags;
  bool deferred = false;
  for (const std::string& tag : all_tags) {
    if (!tag.empty() && tag.front() == '@') {
      contexts.push_back(tag);
    } else if (tag == "defer") {
      deferred = true;
    } else {
      tags.push_back(tag);
    }
  }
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
  const std::string contexts_text = stringArray(contexts);
  const std::string tags_text = stringArray(tags);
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
    record::EncodeString(out, textOf(task[kBody]));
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
  std::string entry = "[";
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
  std::string text = "[";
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
    record::EncodeString(text, textOf(r[kBody]));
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
    const View& task, const absl::StatusOr<std::string>& parent_key,
    Prefix prefix, Entries entries) {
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
  if (Raw raw = task[kRanks]) {
    ranks::Parsed parsed = ranks::Parse(*raw);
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
      locationDigest(task, canonical(task[kParent]), prefix,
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
  const std::string_view t = trimJSONSpace(*raw);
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

absl::StatusOr<std::vector<std::string>> canonicalAll(
    const std::vector<Raw>& raws) {
  std::vector<std::string> out;
  out.reserve(raws.size());
  for (Raw raw : raws) {
    absl::StatusOr<std::string> text = canonical(raw);
    if (!text.ok()) return text.status();
    out.push_back(*std::move(text));
  }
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
  EVP_MD_CTX* ctx = scratchContext();
  EVP_DigestInit_ex(ctx, sha256(), nullptr);
  EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
  return finalHex(ctx);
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

std::string stringArray(const std::vector<std::string>& texts) {
  return record::RawStrings(texts);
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
      task, canonical(task[kParent]),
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
// and shared by the tasks above it, the subtree ends come from one walk
// backwards, and the digests, the bulk of the work, are spread over
// threads for a large file.
absl::StatusOr<RevisionMap> taskRevisions(
    const std::vector<record::Record>& records) {
  const size_t n = records.size();
  struct Prepared {
    bool task = false;
    std::optional<std::string> id_key;
    absl::StatusOr<std::string> parent_key;
    const Sha256* prefix = nullptr;         // of the parent key; tasks only
    absl::StatusOr<std::string> location;   // its entry
    absl::StatusOr<std::string> lifecycle;  // its entry; tasks only
    absl::StatusOr<std::string> semantic;   // the text; tasks only
    absl::StatusOr<std::string> revision;   // tasks with an id only
  };
  std::vector<std::optional<View>> view_of(n);
  std::vector<Prepared> prepared(n);
  // Each record's own texts, independent of the others.
  record::ParallelFor(n, [&](size_t i) {
    const View& view = view_of[i].emplace(records[i]);
    Prepared& p = prepared[i];
    p.task = view.IsTask();
    p.id_key = canonicalIfAny(view[kID]);
    p.parent_key = canonical(view[kParent]);
    p.location = locationEntry(view);
    if (p.task) {
      const std::vector<std::string> tags = tagsOf(view[kTags]);
      p.lifecycle = lifecycleEntry(view, tags);
      p.semantic = semanticText(view, tags);
    }
  });
  const auto views = [&](size_t i) -> const View& { return *view_of[i]; };
  // The children of each parent key in file order (as siblingIDsByParent
  // lists them), and where each record's parent last stood as an id before
  // it: -1 when the parent is unset, unwritable or not seen yet.
  absl::flat_hash_map<std::string_view, size_t> group_of;
  std::vector<std::vector<size_t>> groups;
  std::vector<int64_t> parent_at(n, -1);
  absl::flat_hash_map<std::string_view, int64_t> last_seen;
  last_seen.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Prepared& p = prepared[i];
    Raw id = views(i)[kID];
    if (id && *id != "null" && p.id_key && p.parent_key.ok()) {
      auto [it, added] = group_of.try_emplace(*p.parent_key, groups.size());
      if (added) groups.emplace_back();
      groups[it->second].push_back(i);
    }
    if (!unset(views(i)[kParent]) && p.parent_key.ok()) {
      auto it = last_seen.find(*p.parent_key);
      if (it != last_seen.end()) parent_at[i] = it->second;
    }
    if (p.id_key) last_seen.insert_or_assign(*p.id_key, i);
  }
  // The digest state after each parent's sibling list, hashed once per
  // parent.
  const auto prefix_state = [](std::string_view key, auto ids) {
    std::string prefix = "[";
    prefix += key;
    prefix += ",[";
    ids(prefix);
    prefix += "],";
    auto digest = std::make_unique<Sha256>();
    digest->Update(prefix);
    return digest;
  };
  std::vector<std::unique_ptr<Sha256>> prefixes(groups.size());
  record::ParallelFor(groups.size(), [&](size_t g) {
    const std::vector<size_t>& members = groups[g];
    prefixes[g] = prefix_state(*prepared[members.front()].parent_key,
                               [&](std::string& out) {
                                 for (size_t k = 0; k < members.size(); ++k) {
                                   if (k > 0) out += ',';
                                   out += *prepared[members[k]].id_key;
                                 }
                               });
  });
  // A parent key no listed record has: an empty sibling list.
  absl::flat_hash_map<std::string_view, std::unique_ptr<Sha256>> childless;
  for (Prepared& p : prepared) {
    if (!p.task || !p.parent_key.ok()) continue;
    if (auto it = group_of.find(*p.parent_key); it != group_of.end()) {
      p.prefix = prefixes[it->second].get();
      continue;
    }
    std::unique_ptr<Sha256>& slot = childless[*p.parent_key];
    if (slot == nullptr)
      slot = prefix_state(*p.parent_key, [](std::string&) {});
    p.prefix = slot.get();
  }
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
        views(i), p.parent_key,
        [&](const std::string&) -> const Sha256& { return *p.prefix; },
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
    return absl::StrCat("v1.", semanticDigest(*p.semantic), ".", *where, ".",
                        *life);
  };
  std::vector<size_t> tasks;
  for (size_t i = 0; i < n; ++i) {
    if (prepared[i].task && !unset(views(i)[kID])) tasks.push_back(i);
  }
  record::ParallelFor(tasks.size(), [&](size_t k) {
    prepared[tasks[k]].revision = revision(tasks[k]);
  });

  RevisionMap out;
  out.reserve(tasks.size());
  for (size_t i : tasks) {
    Prepared& p = prepared[i];
    if (!p.id_key) return canonical(views(i)[kID]).status();
    if (!p.revision.ok()) return p.revision.status();
    out.insert_or_assign(*std::move(p.id_key), *std::move(p.revision));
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

}  // namespace internal

std::string StoreRevisionForContents(
    const std::optional<std::string>& live,
    const std::optional<std::string>& archive) {
  internal::Sha256 digest;
  for (const std::optional<std::string>* text : {&live, &archive}) {
    char length[8];
    uint64_t n = text->has_value() ? (*text)->size() : ~uint64_t{0};
    for (int i = 7; i >= 0; --i, n >>= 8) length[i] = static_cast<char>(n);
    digest.Update(std::string_view(length, 8));
    if (text->has_value()) digest.Update(**text);
  }
  return "s1." + digest.Hex();
}

bool WellFormedTaskRevision(std::string_view revision) {
  return internal::revisionParts(revision).ok;
}

}  // namespace zorvil::store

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

#include "absl/container/flat_hash_set.h"
#include "checklist/checklist.h"
#include "ranks/ranks.h"
#include "record/number.h"
#include "record/record.h"
#include "store/internal.h"

namespace zorvil::store {
namespace internal {

// An incremental SHA-256 whose state can be copied part way.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Fetched once: an implicit fetch on every digest costs more than the
    // hashing of a task's texts.
    static EVP_MD* const kSHA256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_DigestInit_ex(ctx_, kSHA256, nullptr);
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
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    return lowerHex(std::string_view(reinterpret_cast<const char*>(md), n));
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

void appendPair(std::string& out, std::string_view name,
                std::string_view value) {
  if (out.size() > 1) out += ',';
  out += '[';
  record::EncodeString(out, name);
  out += ',';
  out += value;
  out += ']';
}

absl::StatusOr<std::string> semanticText(const Record& task) {
  absl::StatusOr<EditValues> edit = editValues(task);
  if (!edit.ok()) return edit.status();
  std::string out = "[";
  for (const auto& [name, value] : *edit) appendPair(out, name, value);
  for (std::string_view key :
       {"scheduled_time", "deadline_time", "delegation"}) {
    absl::StatusOr<std::string> value = revisionValue(rawField(task, key));
    if (!value.ok()) return value.status();
    appendPair(out, key, *value);
  }
  absl::StatusOr<std::string> links =
      linksRevisionValue(rawField(task, "links"));
  if (!links.ok()) return links.status();
  appendPair(out, "links", *links);
  if (std::optional<std::string> list =
          canonicalChecklist(rawField(task, "checklist"))) {
    appendPair(out, "checklist", *list);
  }
  for (std::string_view key :
       {"recur_anchor", "flow", "flow_origin", "weather_hold", "chain"}) {
    if (Raw raw = rawField(task, key)) appendPair(out, key, *raw);
  }
  out += ']';
  return out;
}

absl::Status appendCanonical(std::string& out, Raw raw) {
  absl::StatusOr<std::string> text = canonical(raw);
  if (!text.ok()) return text.status();
  out += *text;
  return absl::OkStatus();
}

// The location part; `end` is the task's subtree end.
absl::StatusOr<std::string> location(const std::vector<Record>& records,
                                     size_t index, size_t end,
                                     const SiblingMap& siblings) {
  const Record& task = records[index];
  absl::StatusOr<std::string> parent_key = canonical(rawField(task, "parent"));
  if (!parent_key.ok()) return parent_key.status();
  std::string tail = "[";
  for (size_t j = index; j < end; ++j) {
    tail += j == index ? "[" : ",[";
    for (std::string_view key : {"type", "id", "parent"}) {
      if (key != "type") tail += ',';
      absl::Status s = appendCanonical(tail, rawField(records[j], key));
      if (!s.ok()) return s;
    }
    tail += ']';
  }
  tail += ']';
  if (Raw raw = rawField(task, "ranks")) {
    ranks::Parsed parsed = ranks::Parse(*raw);
    if (!parsed.Ranks.empty()) {
      tail += ",[\"ranks\",";
      absl::Status s = appendCanonical(tail, ranks::Encode(parsed.Ranks));
      if (!s.ok()) return s;
      tail += ']';
    }
  }
  tail += ']';
  Sha256 digest(siblings.LocationPrefix(*parent_key));
  digest.Update(tail);
  return digest.Hex();
}

bool holdsDefer(const Record& record) {
  const std::vector<std::string> tags = semanticTags(record);
  return std::find(tags.begin(), tags.end(), "defer") != tags.end();
}

absl::StatusOr<std::string> lifecycle(const std::vector<Record>& records,
                                      size_t index, size_t end) {
  static constexpr std::array<std::string_view, 10> kKeys = {
      "id",        "parent",         "state",    "closed",
      "scheduled", "scheduled_time", "deadline", "deadline_time",
      "recur",     "recur_anchor"};
  std::string text = "[";
  for (size_t j = index; j < end; ++j) {
    const Record& r = records[j];
    if (stringField(r, "type") != "task") continue;
    if (text.size() > 1) text += ',';
    text += '[';
    for (std::string_view key : kKeys) {
      if (key != kKeys.front()) text += ',';
      absl::Status s = appendCanonical(text, rawField(r, key));
      if (!s.ok()) return s;
    }
    for (std::string_view key : {"flow", "flow_origin", "weather_hold"}) {
      if (Raw raw = rawField(r, key)) {
        text += ",[";
        record::EncodeString(text, key);
        text += ',';
        text += *raw;
        text += ']';
      }
    }
    if (Raw chain = rawField(r, "chain")) {
      text += ',';
      text += *chain;
      text += ',';
      record::EncodeString(text, stringField(r, "body"));
    }
    text += holdsDefer(r) ? ",true]" : ",false]";
  }
  text += ']';
  return semanticDigest(text);
}

absl::StatusOr<std::string> revisionOf(const std::vector<Record>& records,
                                       size_t index, size_t end,
                                       const SiblingMap& siblings) {
  absl::StatusOr<std::string> semantic = semanticText(records[index]);
  if (!semantic.ok()) return semantic.status();
  absl::StatusOr<std::string> where = location(records, index, end, siblings);
  if (!where.ok()) return where.status();
  absl::StatusOr<std::string> life = lifecycle(records, index, end);
  if (!life.ok()) return life.status();
  return "v1." + semanticDigest(*semantic) + "." + *where + "." + *life;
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
  std::vector<std::string> tags;
  const std::string_view t = trimmed(rawField(record, "tags"));
  if (t.empty() || t.front() != '[') return tags;
  absl::StatusOr<std::vector<std::string>> elements = record::ArrayElements(t);
  if (!elements.ok()) return tags;
  for (const std::string& element : *elements) {
    auto [text, ok] = decodeString(element);
    if (ok) tags.push_back(std::move(text));
  }
  return tags;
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
  const std::string_view t = trimmed(raw);
  if (t.empty()) return std::string("null");
  if (t.front() == '[') {
    absl::StatusOr<std::vector<std::string>> elements =
        record::ArrayElements(t);
    if (!elements.ok()) return elements.status();
    std::string out = "[";
    for (size_t i = 0; i < elements->size(); ++i) {
      absl::StatusOr<std::string> value = revisionValue((*elements)[i]);
      if (!value.ok()) return value.status();
      if (i > 0) out += ',';
      out += *value;
    }
    out += ']';
    return out;
  }
  if (t.front() == '{') {
    absl::StatusOr<std::vector<record::Field>> fields = record::Fields(t);
    if (!fields.ok()) return fields.status();
    std::stable_sort(fields->begin(), fields->end(),
                     [](const record::Field& a, const record::Field& b) {
                       return a.Key < b.Key;
                     });
    std::string out = "[";
    for (const record::Field& f : *fields) {
      absl::StatusOr<std::string> value = revisionValue(f.Value);
      if (!value.ok()) return value.status();
      appendPair(out, f.Key, *value);
    }
    out += ']';
    return out;
  }
  return canonical(t);
}

absl::StatusOr<std::string> linksRevisionValue(Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty() || t == "null") return std::string("[]");
  return revisionValue(raw);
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

std::string stringArray(const std::vector<std::string>& texts) {
  return record::RawStrings(texts);
}

absl::StatusOr<EditValues> editValues(const record::Record& record) {
  std::vector<std::string> contexts, tags;
  bool deferred = false;
  for (std::string& tag : semanticTags(record)) {
    if (!tag.empty() && tag.front() == '@') {
      contexts.push_back(std::move(tag));
    } else if (tag == "defer") {
      deferred = true;
    } else {
      tags.push_back(std::move(tag));
    }
  }
  absl::StatusOr<std::string> values[5];
  const std::string_view keys[5] = {"title", "priority", "recur", "lead",
                                    "state"};
  for (int i = 0; i < 5; ++i) {
    values[i] = revisionValue(rawField(record, keys[i]));
    if (!values[i].ok()) return values[i].status();
  }
  return EditValues{
      {"title", *values[0]},
      {"priority", *values[1]},
      {"deferred", deferred ? "true" : "false"},
      {"scheduled", dateValue(rawField(record, "scheduled"))},
      {"deadline", dateValue(rawField(record, "deadline"))},
      {"recurrence", *values[2]},
      {"lead", *values[3]},
      {"contexts", stringArray(contexts)},
      {"tags", stringArray(tags)},
      {"body", record::RawString(stringField(record, "body"))},
      {"state", *values[4]},
  };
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
    Raw id = rawField(r, "id");
    if (!id || *id == "null") continue;
    absl::StatusOr<std::string> id_key = canonical(id);
    if (!id_key.ok()) continue;
    absl::StatusOr<std::string> parent_key = canonical(rawField(r, "parent"));
    if (!parent_key.ok()) continue;
    map.children[*parent_key].push_back(*std::move(id_key));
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
  return location(records, index, subtreeEnd(records, index), siblings);
}

absl::StatusOr<std::string> lifecycleFingerprint(
    const std::vector<record::Record>& records, size_t index) {
  return lifecycle(records, index, subtreeEnd(records, index));
}

absl::StatusOr<std::string> taskRevision(
    const std::vector<record::Record>& records, size_t index,
    const SiblingMap& siblings) {
  return revisionOf(records, index, subtreeEnd(records, index), siblings);
}

absl::StatusOr<RevisionMap> taskRevisions(
    const std::vector<record::Record>& records) {
  const SiblingMap siblings = siblingIDsByParent(records);
  RevisionMap out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (stringField(records[i], "type") != "task") continue;
    Raw id = rawField(records[i], "id");
    if (unset(id)) continue;
    absl::StatusOr<std::string> key = canonical(id);
    if (!key.ok()) return key.status();
    absl::StatusOr<std::string> revision =
        revisionOf(records, i, subtreeEnd(records, i), siblings);
    if (!revision.ok()) return revision.status();
    out.insert_or_assign(*std::move(key), *std::move(revision));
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

// The canonical writer: one JSON object per line, no white space, keys in a
// fixed order, empty values left out, every value in one spelling. The same
// form is the engine's comparison form, so it must be a fixed point: text it
// wrote reads back into records that write out to the same bytes.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "checklist/checklist.h"
#include "json/json.h"
#include "json/number.h"
#include "json/quote.h"
#include "pool/pool.h"
#include "ranks/ranks.h"
#include "record/record.h"
#include "record/schema.h"

namespace zorvil::record {
namespace {

using json::TrimUnicodeSpace;

// The keys written first, in this order: the canonical part of the
// vocabulary.
constexpr size_t kOrderedKeys = kCanonicalKeyCount;

// What happens to the members of a nested object that its order omits.
enum class Rest { kDrop, kKeepNonEmpty, kKeepAll };

struct NestedOrder {
  std::string_view Key;
  std::vector<std::string_view> Inner;
  record::Rest Rest;
};

const std::vector<NestedOrder>& NestedOrders() {
  static const auto* const orders = new std::vector<NestedOrder>{
      {"scheduled_time", {"local", "timezone", "fold"}, Rest::kDrop},
      {"deadline_time", {"local", "timezone", "fold"}, Rest::kDrop},
      {"delegation",
       {"kind", "mode", "status", "assignee", "at", "work_ref", "note",
        "agent"},
       Rest::kKeepNonEmpty},
      {"chain",
       {"next_id", "delay_days", "active", "repeating"},
       Rest::kKeepNonEmpty},
      {"proposed_by", {"name", "kind"}, Rest::kKeepAll},
  };
  return *orders;
}

const NestedOrder* FindNestedOrder(std::string_view key) {
  for (const NestedOrder& order : NestedOrders()) {
    if (order.Key == key) return &order;
  }
  return nullptr;
}

const NestedOrder& LinkOrder() {
  static const auto* const order =
      new NestedOrder{"links", {"url", "label"}, Rest::kKeepNonEmpty};
  return *order;
}

// How a record key's value is transformed before it is written.
enum class Transform { kNone, kNested, kLinks, kChecklist, kRanks };

struct KeySlot {
  std::string_view Key;
  std::string Prefix;  // the escaped key and its colon
  record::Transform Transform = record::Transform::kNone;
  const NestedOrder* Order = nullptr;
};

const std::array<KeySlot, kOrderedKeys>& KeySlots() {
  static const auto* const slots = [] {
    auto* s = new std::array<KeySlot, kOrderedKeys>();
    for (size_t i = 0; i < kOrderedKeys; ++i) {
      KeySlot& slot = (*s)[i];
      slot.Key = kKeyNames[i];
      slot.Prefix = "\"" + std::string(slot.Key) + "\":";
      slot.Order = FindNestedOrder(slot.Key);
      if (slot.Order != nullptr) {
        slot.Transform = Transform::kNested;
      } else if (slot.Key == "links") {
        slot.Transform = Transform::kLinks;
      } else if (slot.Key == "checklist") {
        slot.Transform = Transform::kChecklist;
      } else if (slot.Key == "ranks") {
        slot.Transform = Transform::kRanks;
      }
    }
    return s;
  }();
  return *slots;
}

// Where a field goes: its key's place in the order, kUnordered for the
// keys written after the ordered ones, kNeverWritten for `line`.
constexpr int kUnordered = -1;
constexpr int kNeverWritten = -2;

int KeyPosition(std::string_view name) {
  const std::optional<Key> key = KeyOf(name);
  if (!key) return kUnordered;
  if (IsCanonicalKey(*key)) return static_cast<int>(KeyIndex(*key));
  return *key == Key::kLine ? kNeverWritten : kUnordered;
}

absl::Status GeneratorError(std::string_view key, std::string_view value) {
  return absl::InvalidArgumentError(
      std::string(value) + " not allowed in JSON at key " + json::GoQuote(key));
}

bool Blank(std::string_view s) { return json::TrimUnicodeSpace(s).empty(); }

bool omit(std::string_view raw) {
  const std::string_view t = json::TrimUnicodeSpace(raw);
  if (t.empty() || t == "null" || t == "\"\"") return true;
  if (t.size() < 2) return false;
  const char open = t.front(), close = t.back();
  return ((open == '[' && close == ']') || (open == '{' && close == '}')) &&
         Blank(t.substr(1, t.size() - 2));
}

void AppendKey(std::string& out, std::string_view key) {
  bool plain = true;
  for (char c : key) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
    return;
  }
  json::EncodeString(out, key);
  out.push_back(':');
}

// For the integer at t[i]: the index just past it when the writer keeps it
// as it is (JSON's grammar, not minus zero), else npos. A fraction or an
// exponent gives npos: such numbers are written out anew.
size_t canonicalIntegerEnd(std::string_view t, size_t i) {
  constexpr size_t kBad = std::string_view::npos;
  const bool negative = t[i] == '-';
  if (negative) ++i;
  if (i >= t.size() || t[i] < '0' || t[i] > '9') return kBad;
  if (t[i] == '0') {
    if (negative) return kBad;
    ++i;
  } else {
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  if (i < t.size() && (t[i] == '.' || t[i] == 'e' || t[i] == 'E')) return kBad;
  return i;
}

// Whether encodeValue writes `t` exactly as it is, decided in one scan
// without writing anything: JSON without white space whose strings are in
// EncodeString's spelling, whose numbers are integers and whose objects
// have no escaped or repeated key, nested a little. Text the writer
// produced mostly is; for anything else this answers no and the value is
// written the long way.
bool canonicalAsIs(std::string_view t) {
  constexpr size_t kBad = std::string_view::npos;
  constexpr size_t kDeepest = 32;
  constexpr size_t kMostKeys = 16;
  struct Frame {
    bool Object;
    size_t Keys;  // where this object's keys start in `keys`
  };
  absl::InlinedVector<Frame, 8> stack;
  absl::InlinedVector<std::string_view, 16> keys;
  const size_t n = t.size();
  size_t i = 0;
  // A member name and its colon at i, unescaped and new in its object.
  const auto member_key = [&]() {
    if (i >= n || t[i] != '"') return false;
    const size_t end = json::EncodedStringEnd(t, i);
    if (end == kBad || end >= n || t[end] != ':') return false;
    const std::string_view key = t.substr(i + 1, end - i - 2);
    if (key.find('\\') != std::string_view::npos) return false;
    const size_t first = stack.back().Keys;
    if (keys.size() - first >= kMostKeys) return false;
    for (size_t k = first; k < keys.size(); ++k) {
      if (keys[k] == key) return false;
    }
    keys.push_back(key);
    i = end + 1;
    return true;
  };
  for (;;) {
    if (i >= n) return false;
    const char c = t[i];
    if (c == '[' || c == '{') {
      ++i;
      if (i < n && t[i] == (c == '[' ? ']' : '}')) {
        ++i;
      } else {
        if (stack.size() >= kDeepest) return false;
        stack.push_back(Frame{c == '{', keys.size()});
        if (c == '{' && !member_key()) return false;
        continue;
      }
    } else if (c == '"') {
      i = json::EncodedStringEnd(t, i);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      i = canonicalIntegerEnd(t, i);
    } else {
      const size_t start = i;
      i = kBad;
      for (std::string_view word : {"true", "false", "null"}) {
        if (t.substr(start, word.size()) == word) {
          i = start + word.size();
          break;
        }
      }
    }
    if (i == kBad) return false;
    // After a value: close containers until one goes on with a comma.
    for (;;) {
      if (stack.empty()) return i == n;
      if (i >= n) return false;
      const Frame frame = stack.back();
      if (t[i] == ',') {
        ++i;
        if (frame.Object && !member_key()) return false;
        break;
      }
      if (t[i] != (frame.Object ? '}' : ']')) return false;
      ++i;
      keys.resize(frame.Keys);
      stack.pop_back();
    }
  }
}

// Strings written by this writer are already canonical; copy those as they
// are and decode and re-escape only the rest.
absl::Status encodeString(std::string& out, std::string_view t) {
  if (json::IsEncodedString(t)) {
    out.append(t);
    return absl::OkStatus();
  }
  // Invalid UTF-8 bytes become U+FFFD, one per byte, before decoding.
  std::string repaired;
  std::string_view source = t;
  for (size_t k = 0; k < t.size();) {
    const int n = json::NextRune(t, k);
    if (n == 0 && repaired.empty()) {
      repaired.reserve(t.size() + 8);
      repaired.append(t, 0, k);
    }
    if (n == 0) {
      repaired += "\xEF\xBF\xBD";
      ++k;
      continue;
    }
    if (!repaired.empty()) repaired.append(t, k, n);
    k += n;
  }
  if (!repaired.empty()) source = repaired;
  absl::StatusOr<std::string> text = json::DecodeString(source);
  if (!text.ok()) return text.status();
  json::EncodeString(out, *text);
  return absl::OkStatus();
}

absl::Status encodeInteger(std::string& out, std::string_view key,
                           std::string_view t) {
  const std::string_view digits = t[0] == '-' ? t.substr(1) : t;
  if (digits.empty()) return GeneratorError(key, t);
  bool zero = true;
  for (char c : digits) {
    if (c < '0' || c > '9') return GeneratorError(key, t);
    zero = zero && c == '0';
  }
  if (zero) {
    out.push_back('0');
  } else {
    out.append(t);
  }
  return absl::OkStatus();
}

absl::Status encodeNumber(std::string& out, std::string_view key,
                          std::string_view t) {
  if (t.find_first_of(".eE") == std::string_view::npos) {
    return encodeInteger(out, key, t);
  }
  double v = 0;
  switch (json::ReadNumber(t, &v)) {
    case json::NumberRead::kMalformed:
      return GeneratorError(key, t);
    case json::NumberRead::kInfinite:
      return GeneratorError(key, "Infinity");
    case json::NumberRead::kOK:
      break;
  }
  char buf[json::kMaxNumberText];
  out.append(buf, json::FpconvDtoa(v, buf));
  return absl::OkStatus();
}

absl::Status encodeValue(std::string& out, std::string_view key,
                         std::string_view raw);

struct Member {
  std::string_view Key;
  std::string_view Value;
};

// The members of an object with views into its text: a repeated key keeps
// its first position and its last value. Keys with escapes are decoded into
// `owned`.
class Members {
 public:
  absl::Status Split(std::string_view t) {
    const bool ok = json::ForEachMember(
        t, [&](std::string_view key, std::string_view value) {
          const bool inside =
              key.data() >= t.data() && key.data() < t.data() + t.size();
          if (!inside) key = owned_.emplace_front(key);
          Add(key, value);
        });
    if (ok) return absl::OkStatus();
    // The reader's own words for what is wrong.
    absl::StatusOr<std::vector<Field>> fields = json::Fields(t);
    return fields.ok() ? absl::InvalidArgumentError("expected JSON object")
                       : fields.status();
  }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

 private:
  void Add(std::string_view key, std::string_view value) {
    constexpr size_t kDirect = 16;
    if (list_.size() < kDirect) {
      for (Member& m : list_) {
        if (m.Key == key) {
          m.Value = value;
          return;
        }
      }
    } else {
      if (index_.empty()) {
        for (size_t k = 0; k < list_.size(); ++k) index_[list_[k].Key] = k;
      }
      const auto [it, added] = index_.try_emplace(key, list_.size());
      if (!added) {
        list_[it->second].Value = value;
        return;
      }
    }
    list_.push_back({key, value});
  }

  absl::InlinedVector<Member, 12> list_;
  absl::flat_hash_map<std::string_view, size_t> index_;
  std::forward_list<std::string> owned_;
};

// Writes each element of an array (trimmed text starting with `[`) through
// `element`, walking the text in place. A malformed array fails with the
// reader's own error, also when an element failed first.
template <typename Element>
absl::Status forEachElement(std::string& out, std::string_view t,
                            Element element) {
  using json::SkipSpace;
  constexpr size_t kBad = std::string_view::npos;
  const auto reader_error = [&](absl::Status fallback) {
    absl::StatusOr<std::vector<std::string>> elements = json::ArrayElements(t);
    return elements.ok() ? fallback : elements.status();
  };
  out.push_back('[');
  size_t i = json::SkipSpace(t, 1);
  if (i < t.size() && t[i] == ']') {
    ++i;
  } else {
    for (bool first = true;; first = false) {
      const size_t end = i < t.size() ? json::ValueEnd(t, i) : kBad;
      if (end == kBad) break;
      if (!first) out.push_back(',');
      if (absl::Status s = element(t.substr(i, end - i)); !s.ok()) {
        return reader_error(s);
      }
      i = json::SkipSpace(t, end);
      if (i < t.size() && t[i] == ',') {
        i = json::SkipSpace(t, i + 1);
        continue;
      }
      if (i < t.size() && t[i] == ']') ++i;
      break;
    }
  }
  if (i != t.size() || t[i - 1] != ']') {
    return reader_error(absl::InvalidArgumentError("expected JSON array"));
  }
  out.push_back(']');
  return absl::OkStatus();
}

absl::Status encodeArray(std::string& out, std::string_view key,
                         std::string_view t) {
  return forEachElement(out, t, [&](std::string_view element) {
    return encodeValue(out, key, element);
  });
}

// Deepest bracket nesting of a raw value, outside strings; one linear scan.
int nestingDepth(std::string_view raw) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Values are written by recursion; a value nested deeper than the decoder
// accepts is refused up front instead of exhausting the stack.
thread_local int encodeDepth = 0;

struct DepthGuard {
  DepthGuard() { ++encodeDepth; }
  ~DepthGuard() { --encodeDepth; }
};

absl::Status encodeValue(std::string& out, std::string_view key,
                         std::string_view raw) {
  DepthGuard depth;
  if (encodeDepth == 1) {
    // Text already in its written form (a plain string, or what this
    // writer wrote before) is copied without the depth scan and the walk.
    const std::string_view t = json::TrimUnicodeSpace(raw);
    if (canonicalAsIs(t)) {
      out.append(t);
      return absl::OkStatus();
    }
  }
  if (encodeDepth == 1 && nestingDepth(raw) > json::kMaxDecodeDepth) {
    return absl::InvalidArgumentError("JSON nested too deeply at key " +
                                      json::GoQuote(key));
  }
  const std::string_view t = json::TrimUnicodeSpace(raw);
  if (t.empty()) return GeneratorError(key, "empty value");
  switch (t[0]) {
    case '"':
      return encodeString(out, t);
    case '[':
      return encodeArray(out, key, t);
    case '{': {
      Members members;
      if (absl::Status s = members.Split(t); !s.ok()) return s;
      out.push_back('{');
      bool first = true;
      for (const Member& m : members) {
        if (!first) out.push_back(',');
        first = false;
        AppendKey(out, m.Key);
        if (absl::Status s = encodeValue(out, m.Key, m.Value); !s.ok()) {
          return s;
        }
      }
      out.push_back('}');
      return absl::OkStatus();
    }
    case 't':
    case 'f':
    case 'n':
      out.append(t);
      return absl::OkStatus();
    default:
      return encodeNumber(out, key, t);
  }
}

// Writes an object (trimmed text starting with `{`) in the given member
// order, already in canonical form.
absl::Status orderedObject(std::string& out, std::string_view t,
                           const NestedOrder& order) {
  Members members;
  if (absl::Status s = members.Split(t); !s.ok()) return s;
  bool first = true;
  const auto write = [&](const Member& m) {
    out.push_back(first ? '{' : ',');
    first = false;
    AppendKey(out, m.Key);
    return encodeValue(out, m.Key, m.Value);
  };
  for (std::string_view key : order.Inner) {
    for (const Member& m : members) {
      if (m.Key != key) continue;
      if (!omit(m.Value)) {
        if (absl::Status s = write(m); !s.ok()) return s;
      }
      break;
    }
  }
  if (order.Rest != Rest::kDrop) {
    for (const Member& m : members) {
      bool listed = false;
      for (std::string_view key : order.Inner) listed = listed || m.Key == key;
      if (listed || (order.Rest == Rest::kKeepNonEmpty && omit(m.Value))) {
        continue;
      }
      if (absl::Status s = write(m); !s.ok()) return s;
    }
  }
  out += first ? "{}" : "}";
  return absl::OkStatus();
}

absl::Status nestedObjectArray(std::string& out, std::string_view key,
                               std::string_view t, const NestedOrder& order) {
  return forEachElement(out, t, [&](std::string_view element) {
    return element[0] == '{' ? orderedObject(out, element, order)
                             : encodeValue(out, key, element);
  });
}

// Appends the canonical text of a table key's value after the key's own
// transform, or nothing when the field is to be left out.
absl::Status transformedValue(std::string& out, const KeySlot& slot,
                              std::string_view raw) {
  const std::string_view t = json::TrimUnicodeSpace(raw);
  if (omit(t)) return absl::OkStatus();
  const size_t start = out.size();
  const auto drop_if = [&](std::string_view empty) {
    if (std::string_view(out).substr(start) == empty) out.resize(start);
  };
  switch (slot.Transform) {
    case Transform::kNone:
      break;
    case Transform::kNested:
      if (t[0] != '{') break;
      if (absl::Status s = orderedObject(out, t, *slot.Order); !s.ok()) {
        return s;
      }
      drop_if("{}");
      return absl::OkStatus();
    case Transform::kLinks:
      if (t[0] != '[') break;
      if (absl::Status s = nestedObjectArray(out, slot.Key, t, LinkOrder());
          !s.ok()) {
        return s;
      }
      drop_if("[]");
      return absl::OkStatus();
    case Transform::kChecklist: {
      // A checklist the writer wrote is its own canonical text: most are,
      // and reading one into items costs many times the scan.
      if (checklist::Canonical(t)) return encodeValue(out, slot.Key, t);
      const checklist::Parsed parsed = checklist::Parse(t);
      if (!parsed.Errors.empty()) break;
      const std::string encoded = checklist::Encode(parsed.Items);
      if (encoded.empty()) return absl::OkStatus();
      return encodeValue(out, slot.Key, encoded);
    }
    case Transform::kRanks: {
      if (ranks::Canonical(t)) {
        out.append(t);
        return absl::OkStatus();
      }
      const ranks::Parsed parsed = ranks::Parse(t);
      if (!parsed.Problems.empty()) break;
      out += ranks::Encode(parsed.Ranks);
      return absl::OkStatus();
    }
  }
  return encodeValue(out, slot.Key, t);
}

absl::Status dumpRecordInto(std::string& out, const Record& r) {
  std::array<int, kOrderedKeys> first;
  first.fill(-1);
  absl::InlinedVector<int, 40> positions(r.Fields.size());
  for (size_t i = 0; i < r.Fields.size(); ++i) {
    const int pos = positions[i] = KeyPosition(r.Fields[i].Key);
    if (pos >= 0 && first[pos] < 0) first[pos] = static_cast<int>(i);
  }

  bool any = false;
  const auto separator = [&] {
    out.push_back(any ? ',' : '{');
    any = true;
  };
  const auto& slots = KeySlots();
  for (size_t pos = 0; pos < slots.size(); ++pos) {
    if (first[pos] < 0) continue;
    // The key goes in first and comes out again when its value is omitted.
    const size_t mark = out.size();
    const bool had_any = any;
    separator();
    out += slots[pos].Prefix;
    const size_t value_start = out.size();
    if (absl::Status s =
            transformedValue(out, slots[pos], r.Fields[first[pos]].Value);
        !s.ok()) {
      return s;
    }
    if (out.size() == value_start) {
      out.resize(mark);
      any = had_any;
    }
  }

  // Keys outside the table, first occurrences only, in stored order.
  std::vector<std::string_view> seen;
  absl::flat_hash_set<std::string_view> seen_set;
  constexpr size_t kLinearSeen = 16;
  for (size_t i = 0; i < r.Fields.size(); ++i) {
    const Field& f = r.Fields[i];
    if (positions[i] != kUnordered) continue;
    bool repeated;
    if (seen.size() < kLinearSeen) {
      repeated = false;
      for (std::string_view k : seen) repeated = repeated || k == f.Key;
      if (!repeated) seen.push_back(f.Key);
      if (seen.size() == kLinearSeen) seen_set.insert(seen.begin(), seen.end());
    } else {
      repeated = !seen_set.insert(f.Key).second;
    }
    if (repeated || omit(f.Value)) continue;
    separator();
    AppendKey(out, f.Key);
    if (absl::Status s = encodeValue(out, f.Key, f.Value); !s.ok()) return s;
  }
  out += any ? "}" : "{}";
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> DumpRecord(const Record& r) {
  std::string out;
  out.reserve(256);
  if (absl::Status s = dumpRecordInto(out, r); !s.ok()) return s;
  return out;
}

absl::Status AppendRecord(std::string& out, const Record& r) {
  return dumpRecordInto(out, r);
}

absl::Status AppendRecordLine(std::string& out, const Record& r) {
  if (absl::Status s = dumpRecordInto(out, r); !s.ok()) return s;
  out.push_back('\n');
  return absl::OkStatus();
}

namespace {

// Writes records [begin, end) as lines onto `out`.
absl::Status dumpLines(std::string& out, const std::vector<Record>& records,
                       size_t begin, size_t end) {
  // Room for the fields as they are: written text is seldom longer, so the
  // string is not copied as it grows.
  size_t room = 0;
  for (size_t i = begin; i < end; ++i) {
    room += 3;
    for (const Field& f : records[i].Fields) {
      room += f.Key.size() + f.Value.size() + 4;
    }
  }
  out.reserve(out.size() + room);
  for (size_t i = begin; i < end; ++i) {
    if (absl::Status s = AppendRecordLine(out, records[i]); !s.ok()) return s;
  }
  return absl::OkStatus();
}

// From this many records on, contiguous runs of records are written on
// several threads and joined in order.
constexpr size_t kPooledRecords = 1000;
constexpr size_t kRunRecords = 64;
constexpr size_t kMaxRuns = 128;

}  // namespace

absl::StatusOr<std::string> DumpOnOneThread(
    const std::vector<Record>& records) {
  std::string out;
  if (absl::Status s = dumpLines(out, records, 0, records.size()); !s.ok()) {
    return s;
  }
  return out;
}

absl::StatusOr<std::string> Dump(const std::vector<Record>& records) {
  const size_t n = records.size();
  if (n < kPooledRecords) return DumpOnOneThread(records);

  struct Run {
    std::string Text;
    absl::Status Status;
  };
  std::vector<Run> runs(std::min(kMaxRuns, n / kRunRecords));
  // The first run that failed: runs after it need not be written, as the
  // error reported is that of the first failing record.
  std::atomic<size_t> failed{runs.size()};
  pool::ParallelFor(
      runs.size(),
      [&](size_t k) {
        if (k > failed.load(std::memory_order_relaxed)) return;
        const size_t begin = n * k / runs.size();
        const size_t end = n * (k + 1) / runs.size();
        // Written apart and moved in once: neighbouring runs share cache
        // lines, and a string growing in place would bounce them.
        std::string text;
        runs[k].Status = dumpLines(text, records, begin, end);
        runs[k].Text = std::move(text);
        if (runs[k].Status.ok()) return;
        size_t seen = failed.load(std::memory_order_relaxed);
        while (k < seen && !failed.compare_exchange_weak(seen, k)) {
        }
      },
      /*per_thread=*/1, /*chunk=*/1);
  if (const size_t k = failed.load(); k < runs.size()) return runs[k].Status;

  size_t total = 0;
  for (const Run& run : runs) total += run.Text.size();
  std::string out = std::move(runs[0].Text);
  out.reserve(total);
  for (size_t k = 1; k < runs.size(); ++k) out += runs[k].Text;
  return out;
}

absl::StatusOr<std::string> NestedCanonical(std::string_view key,
                                            std::string_view raw) {
  std::string out;
  const std::string_view t = json::TrimUnicodeSpace(raw);
  const NestedOrder* order = FindNestedOrder(key);
  absl::Status s = order != nullptr && !t.empty() && t[0] == '{'
                       ? orderedObject(out, t, *order)
                       : encodeValue(out, key, raw);
  if (!s.ok()) return s;
  return out;
}

absl::Status EncodeJSON(std::string& out, std::string_view raw) {
  return encodeValue(out, "", raw);
}

bool HasNestedOrder(std::string_view key) {
  return FindNestedOrder(key) != nullptr;
}

}  // namespace zorvil::record

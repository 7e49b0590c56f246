// Reading raw JSON values and writing their canonical and revision texts.
#include "store/values.h"

#include <algorithm>
#include <array>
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
#include "checklist/checklist.h"
#include "json/json.h"
#include "json/number.h"
#include "record/record.h"
#include "record/schema.h"

namespace zorvil::store::internal {
namespace {

std::string_view trimmed(Raw raw) {
  return raw ? json::TrimUnicodeSpace(*raw) : std::string_view();
}

// The text of a JSON string field, as stringField reads it.
std::string textOf(Raw raw) { return decodeString(raw).value_or(""); }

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

// The members of an object or the elements of an array as views into its
// text, for a value whose keys are neither escaped nor repeated and that
// has at most kPlainItems of them; anything else (malformed included) is
// left to the general reading, which reports the errors.
constexpr size_t kPlainItems = 16;
struct PlainItems {
  size_t N = 0;
  std::array<std::string_view, kPlainItems> Keys;
  std::array<std::string_view, kPlainItems> Values;
};

bool plainItems(std::string_view t, PlainItems& out) {
  using json::SkipSpace;
  const bool object = t.front() == '{';
  const char close = object ? '}' : ']';
  json::ScanError err;
  size_t i = json::SkipSpace(t, 1);
  if (i < t.size() && t[i] == close) return i + 1 == t.size();
  for (;;) {
    if (out.N == kPlainItems) return false;
    if (object) {
      if (i >= t.size() || t[i] != '"') return false;
      bool escaped = false;
      const size_t end = json::ScanString(t, i, &err, &escaped);
      if (end == std::string_view::npos || escaped) return false;
      const std::string_view key = t.substr(i + 1, end - i - 2);
      for (size_t k = 0; k < out.N; ++k) {
        if (out.Keys[k] == key) return false;
      }
      out.Keys[out.N] = key;
      i = json::SkipSpace(t, end);
      if (i >= t.size() || t[i] != ':') return false;
      i = json::SkipSpace(t, i + 1);
    }
    if (i >= t.size()) return false;
    const size_t end = json::ScanValue(t, i, &err);
    if (end == std::string_view::npos) return false;
    out.Values[out.N++] = t.substr(i, end - i);
    i = json::SkipSpace(t, end);
    if (i < t.size() && t[i] == ',') {
      i = json::SkipSpace(t, i + 1);
      continue;
    }
    return i + 1 == t.size() && t[i] == close;
  }
}

}  // namespace

Raw rawField(const record::Record& record, std::string_view key) {
  for (const json::Field& f : record.Fields) {
    if (f.Key == key) return std::string_view(f.Value);
  }
  return std::nullopt;
}

std::optional<std::string> decodeString(Raw raw) {
  if (!raw) return std::nullopt;
  // Printable ASCII without escapes reads as itself.
  if (raw->size() >= 2 && raw->front() == '"' && raw->back() == '"') {
    const std::string_view inner = raw->substr(1, raw->size() - 2);
    if (std::all_of(inner.begin(), inner.end(), [](char c) {
          return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        })) {
      return std::string(inner);
    }
  }
  const std::string_view t = json::TrimJSONSpace(*raw);
  if (t == "null") return std::string();
  if (t.empty() || t.front() != '"') return std::nullopt;
  absl::StatusOr<std::string> text = json::DecodeString(t);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

std::string stringField(const record::Record& record, std::string_view key) {
  return decodeString(rawField(record, key)).value_or("");
}

bool stringFieldIs(const record::Record& record, std::string_view key,
                   std::string_view text) {
  const Raw raw = rawField(record, key);
  // A JSON string reads no longer than it is written less its quotes, and
  // one without a backslash reads as those bytes or not at all.
  if (!text.empty() && raw && raw->size() >= 2 && raw->front() == '"' &&
      raw->back() == '"') {
    if (raw->size() < text.size() + 2) return false;
    const std::string_view inner = raw->substr(1, raw->size() - 2);
    if (inner.find('\\') == std::string_view::npos && inner != text) {
      return false;
    }
  }
  return decodeString(raw).value_or("") == text;
}

std::string isoDate(Raw raw) {
  std::optional<std::string> text = decodeString(raw);
  return text && record::IsDate(*text) ? *std::move(text) : std::string();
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

bool unset(Raw raw) {
  const std::string_view t = trimmed(raw);
  return t.empty() || t == "null" || t == "false";
}

std::vector<std::string> tagsOf(Raw raw) {
  std::vector<std::string> tags;
  const std::string_view t = trimmed(raw);
  if (t.empty() || t.front() != '[') return tags;
  absl::StatusOr<std::vector<std::string>> elements = json::ArrayElements(t);
  if (!elements.ok()) return tags;
  tags.reserve(elements->size());
  for (const std::string& element : *elements) {
    if (std::optional<std::string> text = decodeString(element)) {
      tags.push_back(*std::move(text));
    }
  }
  return tags;
}

std::optional<std::string> canonicalIfAny(Raw raw) {
  absl::StatusOr<std::string> text = canonical(raw);
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

void appendText(std::string& out, Raw raw) {
  if (raw && encodedAsWritten(*raw)) {
    out += *raw;
    return;
  }
  json::EncodeString(out, textOf(raw));
}

absl::Status appendCanonical(std::string& out, Raw raw) {
  const std::string_view t = trimmed(raw);
  if (t.empty()) {
    out += "null";
    return absl::OkStatus();
  }
  // A string as the writer spells it is its own canonical text.
  if (t.front() == '"' && json::IsEncodedString(t)) {
    out += t;
    return absl::OkStatus();
  }
  return record::EncodeJSON(out, t);
}

namespace {

// The fast path below reads a container's items and then each item again:
// past this depth the rest is left to the one-pass reading.
constexpr int kPlainDepth = 8;

absl::Status tooDeep() {
  return absl::InvalidArgumentError("JSON nested too deeply at key \"\"");
}

// The revision text of a container in one pass over its text and one walk
// over what that pass read, without recursion: each byte is read a fixed
// number of times however deep the value nests. `above` containers hold
// it, counted towards the decoder's depth limit.
absl::Status appendRevisionTree(std::string& out, std::string_view t,
                                int above) {
  constexpr size_t kBad = std::string_view::npos;
  json::ScanError err;
  const size_t end = json::ScanValue(t, 0, &err);
  if (end == kBad || json::SkipSpace(t, end) != t.size()) {
    // The object or array reader's own words for what is wrong.
    absl::Status reader = t.front() == '[' ? json::ArrayElements(t).status()
                                           : json::Fields(t).status();
    if (!reader.ok()) return reader;
    return end == kBad ? json::ScanStatus(t, err)
                       : absl::InvalidArgumentError("additional JSON value");
  }
  struct Node {
    std::string_view Text;  // a scalar's text
    std::string_view Key;   // its name, decoded, as a member of an object
    bool EscapedKey = false;
    char Kind = 0;                  // '[', '{', or 0 for a scalar
    uint32_t First = 0, Count = 0;  // children in `order`
  };
  std::vector<Node> nodes;
  std::vector<uint32_t> order;    // the children of each container, in turn
  std::vector<uint32_t> pending;  // the children of the open containers
  struct Open {
    uint32_t Node;
    size_t Children;  // where its children start in `pending`
  };
  std::vector<Open> open;
  // Keys with escapes are decoded into strings that must not move.
  std::vector<std::unique_ptr<std::string>> owned;

  const auto close = [&] {
    const Open top = open.back();
    open.pop_back();
    Node& node = nodes[top.Node];
    size_t end = pending.size();
    if (node.Kind == '{') {
      // In key order; of a repeated key the last value counts.
      const auto first = pending.begin() + static_cast<ptrdiff_t>(top.Children);
      std::stable_sort(first, pending.end(), [&](uint32_t a, uint32_t b) {
        return nodes[a].Key < nodes[b].Key;
      });
      end = top.Children;
      for (size_t k = top.Children; k < pending.size(); ++k) {
        if (k + 1 < pending.size() &&
            nodes[pending[k + 1]].Key == nodes[pending[k]].Key) {
          continue;
        }
        pending[end++] = pending[k];
      }
    }
    node.First = static_cast<uint32_t>(order.size());
    node.Count = static_cast<uint32_t>(end - top.Children);
    order.insert(order.end(),
                 pending.begin() + static_cast<ptrdiff_t>(top.Children),
                 pending.begin() + static_cast<ptrdiff_t>(end));
    pending.resize(top.Children);
  };

  size_t i = 0;
  std::string_view key;
  bool escaped_key = false;
  // A member's name and colon at i: the name goes to the value after it.
  const auto read_key = [&] {
    escaped_key = false;
    const size_t key_end = json::ScanString(t, i, nullptr, &escaped_key);
    key = t.substr(i + 1, key_end - i - 2);
    if (escaped_key) {
      auto& text = owned.emplace_back(std::make_unique<std::string>());
      json::DecodeStringBody(key, *text);
      key = *text;
    }
    i = json::SkipSpace(t, key_end);
    i = json::SkipSpace(t, i + 1);
  };
  for (;;) {
    // A value starts at i.
    const uint32_t at = static_cast<uint32_t>(nodes.size());
    Node& node = nodes.emplace_back();
    node.Key = key;
    node.EscapedKey = escaped_key;
    key = std::string_view();
    escaped_key = false;
    if (!open.empty()) pending.push_back(at);
    const char c = t[i];
    if (c == '[' || c == '{') {
      if (above + static_cast<int>(open.size()) >= json::kMaxDecodeDepth) {
        return tooDeep();
      }
      node.Kind = c;
      open.push_back(Open{at, pending.size()});
      i = json::SkipSpace(t, i + 1);
      if (t[i] != ']' && t[i] != '}') {
        if (c == '{') read_key();
        continue;
      }
      ++i;
      close();
    } else {
      const size_t value_end = json::ScanValue(t, i, nullptr);
      node.Text = t.substr(i, value_end - i);
      i = value_end;
    }
    // After a value: close containers until one goes on with a comma.
    bool more = false;
    while (!open.empty()) {
      i = json::SkipSpace(t, i);
      if (t[i] == ',') {
        i = json::SkipSpace(t, i + 1);
        more = true;
        break;
      }
      ++i;
      close();
    }
    if (!more) break;
    if (nodes[open.back().Node].Kind == '{') read_key();
  }

  // Written in order with a stack of the containers being written.
  struct Writing {
    uint32_t Node;
    uint32_t Next = 0;
  };
  std::vector<Writing> writing;
  const auto start = [&](uint32_t index, bool member) -> absl::Status {
    const Node& node = nodes[index];
    if (member) {
      out += '[';
      if (node.EscapedKey) {
        json::EncodeString(out, node.Key);
      } else {
        out += '"';
        out += node.Key;
        out += '"';
      }
      out += ',';
    }
    if (node.Kind == 0) {
      absl::Status s = appendCanonical(out, node.Text);
      if (member) out += ']';
      return s;
    }
    out += '[';
    writing.push_back(Writing{index});
    return absl::OkStatus();
  };
  if (absl::Status s = start(0, false); !s.ok()) return s;
  while (!writing.empty()) {
    Writing& top = writing.back();
    const Node& node = nodes[top.Node];
    if (top.Next < node.Count) {
      if (top.Next > 0) out += ',';
      const uint32_t child = order[node.First + top.Next++];
      if (absl::Status s = start(child, node.Kind == '{'); !s.ok()) return s;
      continue;
    }
    out += ']';
    writing.pop_back();
    if (!writing.empty() && nodes[writing.back().Node].Kind == '{') out += ']';
  }
  return absl::OkStatus();
}

absl::Status appendRevisionAt(std::string& out, std::string_view t, int depth) {
  if (t.empty()) {
    out += "null";
    return absl::OkStatus();
  }
  if (t.front() != '[' && t.front() != '{') return appendCanonical(out, t);
  if (depth >= json::kMaxDecodeDepth) return tooDeep();
  if (PlainItems items; depth < kPlainDepth && plainItems(t, items)) {
    // Object members in key order, as [key, value] pairs.
    std::array<size_t, kPlainItems> order;
    for (size_t k = 0; k < items.N; ++k) {
      size_t j = k;
      for (; j > 0 && items.Keys[k] < items.Keys[order[j - 1]]; --j) {
        order[j] = order[j - 1];
      }
      order[j] = k;
    }
    const bool object = t.front() == '{';
    out += '[';
    for (size_t k = 0; k < items.N; ++k) {
      if (k > 0) out += ',';
      const size_t at = object ? order[k] : k;
      if (object) {
        out += "[\"";
        out += items.Keys[at];
        out += "\",";
      }
      if (absl::Status s = appendRevisionAt(out, items.Values[at], depth + 1);
          !s.ok()) {
        return s;
      }
      if (object) out += ']';
    }
    out += ']';
    return absl::OkStatus();
  }
  return appendRevisionTree(out, t, depth);
}

}  // namespace

absl::Status appendRevisionValue(std::string& out, Raw raw) {
  return appendRevisionAt(out, trimmed(raw), 0);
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
      record::IsDate(raw->substr(1, 10))) {
    out += *raw;
    return;
  }
  out += dateValue(raw);
}

void appendStringOrNull(std::string& out, const std::string& text) {
  out += text.empty() ? std::string("null") : record::RawString(text);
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

}  // namespace zorvil::store::internal

// The merge's value model: emptiness, equality of decoded JSON, and the
// comparison text that equality rests on (never written to a file).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "merge/internal.h"
#include "pool/pool.h"

namespace zorvil::merge::internal {
namespace {

// The result is a view into s, so it must not outlive the text it was cut from.
std::string_view trim(std::string_view s) {
  size_t b = json::SkipSpace(s, 0);
  size_t e = s.size();
  while (e > b && json::IsJSONSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Escaping quotes and backslashes keeps a string's end unambiguous inside the longer comparison
// text. A newline byte becomes \x0a, while a backslash typed before x0a becomes \\x0a, so the two
// stay different. Bytes from 0x80 up pass through unchanged.
void quoteText(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// False when a number is beyond the range of a double.
bool writeChecked(std::string& out, const json::Decoded& v) {
  // Each kind starts with its own mark, so the number 1 gives #1 and the string "1" gives s"1",
  // and values of different kinds never match. On false, out may already hold part of the text.
  switch (v.Kind) {
    case json::ValueKind::kNull:
      out += 'n';
      return true;
    case json::ValueKind::kBool:
      out += v.Boolean ? "btrue" : "bfalse";
      return true;
    case json::ValueKind::kNumber:
      if (!std::isfinite(v.Number)) return false;
      out += '#';
      out += numberText(v.Number);
      return true;
    case json::ValueKind::kString:
      out += 's';
      quoteText(out, v.Text);
      return true;
    case json::ValueKind::kList: {
      out += '[';
      for (size_t i = 0; i < v.List.size(); ++i) {
        if (i > 0) out += ',';
        if (!writeChecked(out, v.List[i])) return false;
      }
      out += ']';
      return true;
    }
    case json::ValueKind::kMap: {
      std::vector<const json::DecodedMember*> members;
      members.reserve(v.Map.size());
      for (const auto& m : v.Map) members.push_back(&m);
      // Sorting makes member order irrelevant: {"b":1,"a":2} and {"a":2,"b":1} both give
      // {"a":#2,"b":#1}.
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->Key < b->Key; });
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        quoteText(out, members[i]->Key);
        out += ':';
        if (!writeChecked(out, members[i]->Value)) return false;
      }
      out += '}';
      return true;
    }
  }
  return true;
}

}  // namespace

// Gives the raw JSON text, not the decoded value. A null entry and a missing key both give an
// empty view; has tells whether the key is there.
std::string_view value(const entry* e, std::string_view key) {
  if (e == nullptr) return {};
  for (const auto& f : e->Fields) {
    if (f.Key == key) return f.Value;
  }
  return {};
}

bool has(const entry* e, std::string_view key) {
  return e != nullptr && e->Has(key);
}

// Null, "", [] and {} are stored as the absence of the field, so clearing a field and never having
// had it leave the same record.
void assign(entry& e, std::string_view key, std::string_view raw) {
  if (emptyValue(raw)) {
    e.Delete(key);
  } else {
    e.Set(key, std::string(raw));
  }
}

// A missing field, a value that is not a string and a string that fails to decode all come back as
// empty text.
std::string str(const entry* e, std::string_view key) {
  auto s = decodeString(value(e, key));
  return s ? *s : std::string();
}

std::string id(const entry& e) { return str(&e, "id"); }

std::optional<std::string> decodeString(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty() || raw[0] != '"') return std::nullopt;
  auto s = json::DecodeString(raw);
  if (!s.ok()) return std::nullopt;
  return *std::move(s);
}

// Absent and null count as the same. An empty string is not nil, though emptyValue accepts it.
bool nilValue(std::string_view raw) {
  raw = trim(raw);
  return raw.empty() || raw == "null";
}

bool emptyValue(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty() || raw == "null" || raw == "\"\"") return true;
  if (raw.size() >= 2 && ((raw.front() == '[' && raw.back() == ']') ||
                          (raw.front() == '{' && raw.back() == '}'))) {
    // Only blanks may stand between the brackets: [ ] is empty, but [""] is not, since the
    // elements are not themselves tested for emptiness.
    return trim(raw.substr(1, raw.size() - 2)).empty();
  }
  return false;
}

// Takes the digits and exponent apart, then lays them out again by the size of the exponent. The
// value must be finite, which writeChecked makes sure of first.
std::string numberText(double d) {
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back as the same
  // double, so 1, 1.0 and 1e0 all end up as 1.
  auto r =
      std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (!s.empty() && s[0] == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  // from_chars does not accept a leading plus; left in place, exp would stay 0 and 1e+03 would
  // come out as 1.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // Exponents from -4 to 5 are written as plain decimals, others with an exponent of at least two
  // digits: 100000 stays 100000, while 1000000 becomes 1e+06.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
  } else if (exp < 0) {
    out += "0.";
    // For 0.00012 the digits are 12 and exp is -4, so three zeros go in after the point.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // For 1234.5 the digits are 12345 and exp is 3, so the point falls after the fourth digit.
    out.append(digits, 0, static_cast<size_t>(exp) + 1);
    out += '.';
    out.append(digits, static_cast<size_t>(exp) + 1);
  }
  return out;
}

void writeCanonical(std::string& out, const json::Decoded& v) {
  std::string part;
  // The text is built apart so that a number out of range deep inside v leaves out untouched.
  if (writeChecked(part, v)) out += part;
}

// A string with no escapes and nothing to escape is its own quoted form.
bool plainString(std::string_view t) {
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  for (size_t i = 1; i + 1 < t.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string canonical(std::string_view raw) {
  if (nilValue(raw)) return "n";
  const std::string_view t = trim(raw);
  // This shortcut has to give the same text as decoding and writeChecked would: "ab" becomes s"ab"
  // either way.
  if (plainString(t)) return "s" + std::string(t);
  auto decoded = json::Decode(raw);
  std::string out;
  if (!decoded.ok() || !writeChecked(out, *decoded)) {
    // Text that cannot be decoded or written still compares equal to itself, and the ! keeps it
    // apart from every decoded value.
    return "!" + std::string(raw);
  }
  return out;
}

bool sameValue(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Besides saving a decode, this matches undecodable values that differ only in outer blanks,
  // which canonical would keep apart because it copies raw untrimmed.
  if (trim(a) == trim(b)) return true;
  return canonical(a) == canonical(b);
}

bool sameEntry(const entry* a, const entry* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Fields.size() != b->Fields.size()) return false;
  // Records read from one file mostly keep their keys in one order.
  size_t i = 0;
  for (; i < a->Fields.size(); ++i) {
    const auto& f = a->Fields[i];
    const auto& g = b->Fields[i];
    if (f.Key != g.Key) break;
    if (!sameValue(f.Value, g.Value)) return false;
  }
  if (i == a->Fields.size()) return true;
  // The keys stopped lining up, so fields are matched by name from the start. The counts are
  // already equal, so looking up a's keys in b is enough as long as no key repeats.
  for (const auto& f : a->Fields) {
    auto v = b->Get(f.Key);
    if (!v || !sameValue(f.Value, *v)) return false;
  }
  return true;
}

// The index keeps pointers into entries, so entries must outlive it and must not be resized.
// Records without a usable id get no slot.
index indexByID(const std::vector<entry>& entries) {
  index out;
  out.records = entries;
  out.order.reserve(entries.size());
  out.last.reserve(entries.size());
  out.slots.reserve(entries.size());
  // Each record's id is read on the pool: as the text between its quotes,
  // or, when written with escapes (rarely), decoded below.
  enum : uint8_t { kNone, kPlain, kEscaped };
  std::vector<uint8_t> kind(entries.size(), kNone);
  std::vector<std::string_view> plain(entries.size());
  // Each call writes only element i of vectors sized beforehand, so no lock is needed.
  pool::ParallelFor(entries.size(), [&](size_t i) {
    auto raw = entries[i].Get("id");
    if (!raw) return;
    std::string_view t = trim(*raw);
    if (t.size() < 2 || t[0] != '"') return;
    if (t.find('\\') == std::string_view::npos && t.back() == '"' &&
        json::ValueEnd(t, 0) == t.size()) {
      plain[i] = t.substr(1, t.size() - 2);
      kind[i] = kPlain;
    } else {
      kind[i] = kEscaped;
    }
  });
  // This pass stays serial because slots are numbered by first appearance.
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string_view key;
    if (kind[i] == kNone) continue;
    if (kind[i] == kPlain) {
      key = plain[i];
    } else {
      // Its decoded text is kept in the index so the views stay valid.
      auto decoded = decodeString(trim(*entries[i].Get("id")));
      if (!decoded) continue;
      key = out.keys.emplace_back(*std::move(decoded));
    }
    if (key.empty()) continue;
    auto [it, added] =
        out.slots.try_emplace(std::string(key), out.order.size());
    if (added) {
      out.order.push_back(key);
      out.last.push_back(&entries[i]);
    } else {
      // A repeated id keeps its first place but points to its latest record: for ids a, b, a the
      // order is a, b and last[0] is the third record.
      out.last[it->second] = &entries[i];
    }
  }
  return out;
}

}  // namespace zorvil::merge::internal

/*
 * Makes, checks and stores ranks, which are read as base-62 fractions. Midpoint does the
 * arithmetic for one new rank; Between checks the bounds before calling it, Spread bisects with
 * Between to get many, and Assign uses Spread to fill the gaps around the ranks it can keep. Parse
 * and Encode move a map from and to JSON, and Canonical tells by one scan that a text would come
 * through both unchanged. A rank may not end in 0, since nothing fits between A and A0.
 */
#include "ranks/ranks.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "json/json.h"
#include "json/number.h"
#include "json/quote.h"

namespace zorvil::ranks {
namespace {

// The digits stand in ASCII order, and DigitValue counts the same way: A is 10, a is 36. Changing
// either would part byte order from value.
constexpr std::string_view kDigits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kBase = 62;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  return -1;
}

// `b` empty means no upper bound; `a` empty means from zero.
void Midpoint(std::string_view a, std::string_view b, std::string& out) {
  for (;;) {
    if (!b.empty()) {
      // Shared leading digits are copied, with a short a read as padded by zeros: A and A0V share
      // A0, which leaves an empty a against V and ends in A0G.
      size_t n = 0;
      while (n < b.size() && (n < a.size() ? a[n] : '0') == b[n]) ++n;
      if (n > 0) {
        out.append(b.substr(0, n));
        a = n < a.size() ? a.substr(n) : std::string_view();
        b = b.substr(n);
        continue;
      }
    }
    const int da = a.empty() ? 0 : DigitValue(a[0]);
    const int db = b.empty() ? kBase : DigitValue(b[0]);
    // With a digit free in between, the middle one rounded up is taken: no bounds give (0 + 62 +
    // 1) / 2 = 31, the digit V. It is above da, so never 0.
    if (db - da > 1) {
      out.push_back(kDigits[(da + db + 1) / 2]);
      return;
    }
    // The first digits are neighbours here. When b has more digits, its first alone is below b and
    // above a: 4 and 5x give 5.
    if (b.size() > 1) {
      out.push_back(b[0]);
      return;
    }
    // Keeping a's digit already puts the result below b, so the upper bound is dropped and only
    // the rest of a must be passed: 49 and 5 give 4, then a.
    out.push_back(kDigits[da]);
    a = a.empty() ? a : a.substr(1);
    b = std::string_view();
  }
}

void SpreadInto(std::string_view a, std::string_view b, int n,
                std::vector<std::string>& out) {
  if (n <= 0) return;
  const std::string m = Between(a, b);
  SpreadInto(a, m, n / 2, out);
  out.push_back(m);
  SpreadInto(m, b, n - n / 2 - 1, out);
}

// Positions on a longest strictly increasing run of the valid ranks.
std::vector<bool> IncreasingRun(const std::vector<std::string>& ranks) {
  // tails[k] is the position of the lowest rank so far that ends a run of k + 1 ranks. lower_bound
  // replaces an equal rank, so of V, V, V only the last stays.
  std::vector<int> tails;
  std::vector<int> pred(ranks.size(), -1);
  for (int i = 0; i < static_cast<int>(ranks.size()); ++i) {
    if (!ValidRank(ranks[i])) continue;
    const auto it = std::lower_bound(
        tails.begin(), tails.end(), ranks[i],
        [&](int pos, const std::string& r) { return ranks[pos] < r; });
    if (it != tails.begin()) pred[i] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<bool> kept(ranks.size(), false);
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = pred[i]) {
    kept[i] = true;
  }
  return kept;
}

}  // namespace

bool ValidRank(std::string_view text) {
  if (text.empty() || text.size() > kMaxRankDigits || text.back() == '0') {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return DigitValue(c) >= 0; });
}

bool ValidView(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  const auto lower_or_digit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  if (!lower_or_digit(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), [&](char c) {
    return lower_or_digit(c) || c == ':' || c == '-';
  });
}

Parsed Parse(std::string_view raw) {
  Parsed result;
  const std::string_view trimmed = json::TrimUnicodeSpace(raw);
  if (trimmed.empty() || trimmed == "null") return result;
  absl::StatusOr<std::vector<json::Field>> fields;
  if (trimmed[0] == '{') fields = json::Fields(trimmed);
  if (trimmed[0] != '{' || !fields.ok()) {
    result.Problems.push_back("ranks must be an object of view keys to ranks");
    return result;
  }
  std::sort(
      fields->begin(), fields->end(),
      [](const json::Field& x, const json::Field& y) { return x.Key < y.Key; });
  for (json::Field& f : *fields) {
    if (!ValidView(f.Key)) {
      result.Problems.push_back(absl::StrCat(
          "ranks view ", json::GoQuote(f.Key),
          " must be 1 to 100 lowercase letters, digits, colons or hyphens, "
          "starting with a letter or digit"));
      continue;
    }
    // Stays an error for a value that is not a string, so numbers and null get the same refusal as
    // a bad rank.
    absl::StatusOr<std::string> rank;
    if (!f.Value.empty() && f.Value[0] == '"') {
      rank = json::DecodeString(f.Value);
    }
    if (!rank.ok() || !ValidRank(*rank)) {
      result.Problems.push_back(
          absl::StrFormat("ranks[%s] must be 1 to %d base-62 digits not "
                          "ending in 0",
                          json::GoQuote(f.Key), kMaxRankDigits));
      continue;
    }
    result.Ranks.emplace(std::move(f.Key), *std::move(rank));
  }
  return result;
}

bool Canonical(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '{' || raw.back() != '}') return false;
  // Views and ranks are written without escapes; views in sorted order,
  // each once.
  const auto quoted = [&](size_t& i, std::string_view& out) {
    if (i >= raw.size() || raw[i] != '"') return false;
    // Escapes are not looked for: a backslash fits neither a view nor a rank, so such text is
    // refused and left to Parse.
    const size_t end = raw.find('"', i + 1);
    if (end == std::string_view::npos) return false;
    out = raw.substr(i + 1, end - i - 1);
    i = end + 1;
    return true;
  };
  std::string_view previous;
  size_t i = 1;
  for (bool first = true;; first = false) {
    std::string_view view, rank;
    if (!quoted(i, view) || !ValidView(view) || (!first && view <= previous)) {
      return false;
    }
    if (i >= raw.size() || raw[i++] != ':') return false;
    if (!quoted(i, rank) || !ValidRank(rank)) return false;
    previous = view;
    if (i < raw.size() && raw[i] == ',') {
      ++i;
      continue;
    }
    // The last byte is known to be the closing brace, so one byte left means the object ends here.
    return i + 1 == raw.size();
  }
}

std::string Encode(const Map& ranks) {
  if (ranks.empty()) return "";
  std::string out = "{";
  for (const auto& [view, rank] : ranks) {
    if (out.size() > 1) out.push_back(',');
    absl::StrAppend(&out, "\"", view, "\":\"", rank, "\"");
  }
  out.push_back('}');
  return out;
}

std::string Between(std::string_view a, std::string_view b) {
  // Midpoint counts on these checks. With a and a0 the zero padding would use up b, and an empty b
  // means no bound, giving a0V, above b.
  if ((!a.empty() && !ValidRank(a)) || (!b.empty() && !ValidRank(b)) ||
      (!b.empty() && a >= b)) {
    return "";
  }
  std::string out;
  Midpoint(a, b, out);
  return out;
}

std::vector<std::string> Spread(std::string_view a, std::string_view b, int n) {
  std::vector<std::string> out;
  if (n > 0) out.reserve(n);
  SpreadInto(a, b, n, out);
  return out;
}

std::vector<std::string> Assign(const std::vector<std::string>& current) {
  const std::vector<bool> kept = IncreasingRun(current);
  std::vector<std::string> out(current.size());
  const int count = static_cast<int>(current.size());
  for (int i = 0; i < count;) {
    if (kept[i]) {
      out[i] = current[i];
      ++i;
      continue;
    }
    int end = i;
    while (end < count && !kept[end]) ++end;
    // The loop consumes whole gaps, so the entry before i is a kept one.
    const std::string_view lower =
        i > 0 ? std::string_view(current[i - 1]) : std::string_view();
    const std::string_view upper =
        end < count ? std::string_view(current[end]) : std::string_view();
    std::vector<std::string> made = Spread(lower, upper, end - i);
    for (std::string& r : made) {
      // One overlong rank discards the kept ones too and ranks the whole list anew.
      if (r.size() > kMaxRankDigits) return Spread("", "", count);
      out[i++] = std::move(r);
    }
  }
  return out;
}

}  // namespace zorvil::ranks

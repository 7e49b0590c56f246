// Three-way merge of one library file, record by record, keyed by id.
#include "merge/merge.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "check/check.h"
#include "json/text.h"
#include "merge/internal.h"
#include "outline/outline.h"
#include "pool/pool.h"

namespace zorvil::merge {
namespace internal {
namespace {

constexpr int64_t kSchema = check::kVersion;

std::string_view trimmed(std::string_view s) {
  size_t b = json::SkipSpace(s, 0);
  size_t e = s.size();
  while (e > b && json::IsJSONSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A version written as a plain integer inside the signed 64-bit range.
std::optional<int64_t> strictInteger(std::string_view raw) {
  raw = trimmed(raw);
  if (raw.empty() || raw.find_first_of(".eE") != std::string_view::npos) {
    return std::nullopt;
  }
  if (json::ValueEnd(raw, 0) != raw.size() ||
      !(raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9'))) {
    return std::nullopt;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || ptr != raw.data() + raw.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> declaredVersion(const std::vector<entry>& records) {
  if (records.empty()) return std::nullopt;
  const entry* first = &records.front();
  for (const entry& r : records) {
    if (r.Line == 1) {
      first = &r;
      break;
    }
  }
  if (!sameValue(value(first, "type"), "\"meta\"") ||
      !decodeString(value(first, "type"))) {
    return std::nullopt;
  }
  return strictInteger(value(first, "version"));
}

template <typename T>
std::string describe(const std::vector<T>& entries) {
  return absl::StrJoin(entries, "; ", [](std::string* out, const T& e) {
    absl::StrAppend(out, "line ", e.Line, ": ", e.Message);
  });
}

struct side {
  std::vector<entry> owned;                   // the records read here
  const std::vector<entry>* given = nullptr;  // or the caller's
  std::vector<std::string_view> lines;        // the line of each entry
  index ids;  // views into the entries, which a move leaves in place
  std::string error;
  // The schema the side is checked against, when its check is still to
  // come.
  std::optional<int64_t> unchecked;
  std::string_view lineOf(const entry* e) const {
    return e == nullptr ? std::string_view() : lines[ids.position(e)];
  }
  const std::vector<entry>& entries() const {
    return given != nullptr ? *given : owned;
  }
};

// The line each record was read from, numbered as the parser numbers them;
// a byte order mark stays on the first.
std::vector<std::string_view> linesOf(std::string_view text,
                                      const std::vector<entry>& entries) {
  std::vector<std::string_view> out;
  out.reserve(entries.size());
  int64_t number = 1;
  size_t pos = 0;
  for (const entry& e : entries) {
    for (; number < e.Line && pos < text.size(); ++number) {
      const size_t feed = text.find('\n', pos);
      pos = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    const size_t feed = std::min(text.find('\n', pos), text.size());
    out.push_back(number == e.Line ? text.substr(pos, feed - pos)
                                   : std::string_view());
  }
  return out;
}

std::string checkFailure(const char* name, const std::vector<entry>& records,
                         int64_t v) {
  const check::Result checked =
      v == kSchema ? check::CheckParsedWith(records, {}, nullptr)
                   : check::CheckParsedVersion(records, {}, v);
  if (checked.Errors.empty()) return {};
  return absl::StrCat(name, " is invalid: ", describe(checked.Errors));
}

// Whether a record holds a "line" key, each record read on the pool.
bool anyLine(const std::vector<entry>& records) {
  std::atomic<bool> found{false};
  pool::ParallelFor(records.size(), [&](size_t i) {
    if (!found.load(std::memory_order_relaxed) && records[i].Has("line")) {
      found.store(true, std::memory_order_relaxed);
    }
  });
  return found.load();
}

// Checks a side whose records hold a "line" key, which the merge drops and
// the check reads, and indexes it; the check of any other is left to the
// caller.
void finishSide(const char* name, std::string_view text, int64_t v, side& out) {
  if (out.given == nullptr && anyLine(out.owned)) {
    out.error = checkFailure(name, out.owned, v);
    if (!out.error.empty()) return;
    for (entry& e : out.owned) e.Delete("line");
  } else {
    out.unchecked = v;
  }
  // The lines are found beside the index.
  pool::Background<std::vector<std::string_view>> lines(
      [&] { return linesOf(text, out.entries()); });
  out.ids = indexByID(out.entries());
  out.lines = std::move(lines.Get());
}

// Reads one side. Its check is left to the caller unless a record holds a
// "line" key.
side readSide(const char* name, std::string_view text, bool allowEmpty,
              bool allowOlder) {
  side out;
  if (!json::ValidUTF8(text)) {
    out.error = absl::StrCat(name, " is not valid UTF-8");
    return out;
  }
  if (allowEmpty && text.empty()) return out;
  record::Result parsed = record::Parse(text);
  if (!parsed.Errors.empty()) {
    out.error =
        absl::StrCat(name, " cannot be parsed: ", describe(parsed.Errors));
    return out;
  }
  const auto declared = declaredVersion(parsed.Records);
  const int64_t v = declared.value_or(kSchema);
  if (declared && v != kSchema && !(allowOlder && v < kSchema)) {
    out.error = absl::StrCat(name, " is schema v", v,
                             "; this binary reads schema v", kSchema, " only");
    return out;
  }
  out.owned = std::move(parsed.Records);
  finishSide(name, text, v, out);
  return out;
}

// A side the caller read: its records are used as they are unless the
// merge must drop "line" keys from a copy.
side readSide(const char* name, const Side& given, bool allowEmpty,
              bool allowOlder) {
  if (given.Records == nullptr) {
    return readSide(name, given.Text, allowEmpty, allowOlder);
  }
  side out;
  if (allowEmpty && given.Text.empty()) return out;
  const auto declared = declaredVersion(*given.Records);
  const int64_t v = declared.value_or(kSchema);
  if (declared && v != kSchema && !(allowOlder && v < kSchema)) {
    out.error = absl::StrCat(name, " is schema v", v,
                             "; this binary reads schema v", kSchema, " only");
    return out;
  }
  if (anyLine(*given.Records)) {
    out.owned = record::CloneAll(*given.Records);
  } else {
    out.given = given.Records;
  }
  finishSide(name, given.Text, v, out);
  if (given.Checked && v == kSchema) out.unchecked.reset();
  return out;
}

std::string parentText(const entry* e) { return str(e, "parent"); }

std::vector<std::string> competingSectionMoves(const std::vector<row>& rows) {
  std::vector<std::string> out;
  for (const row& r : rows) {
    const entry* b = r.base;
    const entry* o = r.ours;
    const entry* t = r.theirs;
    if (b == nullptr || o == nullptr || t == nullptr) continue;
    if (sameLine(r.baseLine, r.oursLine) ||
        sameLine(r.baseLine, r.theirsLine) ||
        sameLine(r.oursLine, r.theirsLine)) {
      continue;
    }
    // Two parents written byte for byte alike are the same parent.
    const std::string_view vb = value(b, "parent"), vo = value(o, "parent"),
                           vt = value(t, "parent");
    if (vb == vo || vb == vt || vo == vt) continue;
    if (str(b, "type") != "section") continue;
    const std::string pb = parentText(b), po = parentText(o),
                      pt = parentText(t);
    if (pb != po && pb != pt && po != pt) out.emplace_back(r.id);
  }
  return out;
}

bool reorderedOnly(const entry& a, const entry& b) {
  auto skipped = [](std::string_view k) {
    return k == "ranks" || k == "updated";
  };
  for (const auto& f : a.Fields) {
    if (skipped(f.Key)) continue;
    auto v = b.Get(f.Key);
    if (!v || !sameValue(f.Value, *v)) return false;
  }
  for (const auto& f : b.Fields) {
    if (!skipped(f.Key) && !a.Has(f.Key)) return false;
  }
  return true;
}

void note(std::vector<Event>& events, std::string_view id,
          std::string_view decision) {
  events.push_back(
      Event{std::string(id), std::string(decision), {}, {}, nullptr});
}

// What enters the result for one id: a side's record, a merged one, or
// nothing.
struct decided {
  const entry* kept = nullptr;
  std::optional<entry> built;
};

decided addedRecord(std::string_view id, const entry* o, const entry* t,
                    std::vector<Event>& events) {
  if (o != nullptr && t != nullptr) {
    if (sameEntry(o, t)) return {o, {}};
    return {nullptr,
            mergeRecord(id, nullptr, *o, *t, events, "merged_concurrent_add")};
  }
  if (o != nullptr) {
    note(events, id, "added_ours");
    return {o, {}};
  }
  note(events, id, "added_theirs");
  return {t, {}};
}

decided resolveRecord(const row& r, std::vector<Event>& events) {
  const std::string_view id = r.id;
  const entry* b = r.base;
  const entry* o = r.ours;
  const entry* t = r.theirs;
  if (b == nullptr) {
    if (sameLine(r.oursLine, r.theirsLine)) return {o, {}};
    return addedRecord(id, o, t, events);
  }
  if (o == nullptr && t == nullptr) {
    note(events, id, "deleted");
    return {};
  }
  if (o == nullptr) {
    if (sameLine(r.theirsLine, r.baseLine) || sameEntry(t, b) ||
        reorderedOnly(*b, *t)) {
      note(events, id, "deleted_by_ours");
      return {};
    }
    note(events, id, "kept_theirs_edit_over_ours_delete");
    return {t, {}};
  }
  if (t == nullptr) {
    if (sameLine(r.oursLine, r.baseLine) || sameEntry(o, b) ||
        reorderedOnly(*b, *o)) {
      note(events, id, "deleted_by_theirs");
      return {};
    }
    note(events, id, "kept_ours_edit_over_theirs_delete");
    return {o, {}};
  }
  if (sameLine(r.oursLine, r.theirsLine) || sameEntry(o, t)) return {o, {}};
  return {nullptr, mergeRecord(id, b, *o, *t, events, "merged_fields")};
}

Result fail(std::string message) {
  Result r;
  r.Failure = std::move(message);
  return r;
}

// `keep`: the result carries the parse of its text.
Result mergeSides(const Side& base, const Side& ours, const Side& theirs,
                  bool keep) {
  // The sides are read side by side and checked while the merge goes on;
  // the first failure in the order ours, theirs, base, the merge is the one
  // reported, and the merge reads the records only.
  pool::Background<side> theirsRead(
      [&] { return readSide("theirs", theirs, false, false); });
  pool::Background<side> baseRead(
      [&] { return readSide("base", base, true, true); });
  side o, t, b;  // outlive the checks that read them
  std::vector<std::unique_ptr<pool::Background<std::string>>> checks;
  auto check = [&](const char* name, const side& s) {
    if (!s.unchecked) return;
    checks.push_back(std::make_unique<pool::Background<std::string>>(
        [&s, name] { return checkFailure(name, s.entries(), *s.unchecked); }));
  };
  // The first failure of the sides' checks so far; "" when none.
  auto checkedFailure = [&]() -> std::string {
    for (auto& c : checks) {
      if (!c->Get().empty()) return c->Get();
    }
    return {};
  };
  auto failAfterChecks = [&](std::string message) {
    std::string first = checkedFailure();
    return fail(first.empty() ? std::move(message) : std::move(first));
  };
  o = readSide("ours", ours, false, false);
  if (!o.error.empty()) return fail(std::move(o.error));
  check("ours", o);
  t = std::move(theirsRead.Get());
  if (!t.error.empty()) return failAfterChecks(std::move(t.error));
  check("theirs", t);
  b = std::move(baseRead.Get());
  if (!b.error.empty()) return failAfterChecks(std::move(b.error));
  check("base", b);

  const index& bi = b.ids;
  const index& oi = o.ids;
  const index& ti = t.ids;

  // Every id once: ours' in their order, then theirs' new ones, then the
  // base's that both sides dropped.
  std::vector<row> rows;
  rows.reserve(oi.order.size() + ti.order.size() / 8 + bi.order.size() / 8);
  auto rowOf = [&](std::string_view id, size_t bs, size_t os, size_t ts) {
    const entry* be = bi.at(bs);
    const entry* oe = oi.at(os);
    const entry* te = ti.at(ts);
    return row{id, bs, os,           ts,           be,
               oe, te, b.lineOf(be), o.lineOf(oe), t.lineOf(te)};
  };
  // The ids are looked up on the pool, each on its own.
  rows.resize(oi.order.size());
  pool::ParallelFor(oi.order.size(), [&](size_t k) {
    const std::string_view id = oi.order[k];
    rows[k] = rowOf(id, bi.slot(id), k, ti.slot(id));
  });
  std::vector<char> theirs_only(ti.order.size());
  pool::ParallelFor(ti.order.size(), [&](size_t k) {
    theirs_only[k] = oi.slot(ti.order[k]) == index::npos;
  });
  for (size_t k = 0; k < ti.order.size(); ++k) {
    const std::string_view id = ti.order[k];
    if (theirs_only[k]) rows.push_back(rowOf(id, bi.slot(id), index::npos, k));
  }
  std::vector<char> base_only(bi.order.size());
  pool::ParallelFor(bi.order.size(), [&](size_t k) {
    const std::string_view id = bi.order[k];
    base_only[k] = oi.slot(id) == index::npos && ti.slot(id) == index::npos;
  });
  for (size_t k = 0; k < bi.order.size(); ++k) {
    if (base_only[k]) {
      rows.push_back(rowOf(bi.order[k], k, index::npos, index::npos));
    }
  }

  if (auto moved = competingSectionMoves(rows); !moved.empty()) {
    return failAfterChecks(
        absl::StrCat("both sides moved the same section to different places (",
                     absl::StrJoin(moved, ", "), "); resolve it by hand"));
  }

  Result result;
  merged m;
  m.order.reserve(rows.size());
  m.records.reserve(rows.size());
  m.entries.reserve(rows.size());
  // Each id is decided on its own, on the pool; the decisions and their
  // events are taken in row order.
  std::vector<decided> decisions(rows.size());
  std::vector<std::vector<Event>> noted(rows.size());
  pool::ParallelFor(rows.size(), [&](size_t k) {
    decisions[k] = resolveRecord(rows[k], noted[k]);
  });
  for (size_t k = 0; k < rows.size(); ++k) {
    for (Event& event : noted[k]) result.Events.push_back(std::move(event));
    row& r = rows[k];
    decided& d = decisions[k];
    if (d.built) {
      m.owned.push_back(*std::move(d.built));
      m.add(std::string(r.id), &m.owned.back());
      r.kept = true;
    } else if (d.kept != nullptr) {
      m.add(std::string(r.id), d.kept);
      r.kept = true;
    }
  }

  logOrderConflicts(rows, result.Events);
  restoreRequiredAncestors(m, bi, oi, ti, result.Events);
  auto [ordered, failure] = orderRecords(m, oi, ti, bi);
  if (!failure.empty()) return failAfterChecks(std::move(failure));

  std::vector<record::Record> records(ordered.size());
  pool::ParallelFor(ordered.size(), [&records, &ordered = ordered](size_t k) {
    records[k] = record::Clone(*ordered[k]);
  });
  auto text = record::Dump(records);
  if (!text.ok()) {
    return failAfterChecks(std::string(text.status().message()));
  }

  pool::Background<std::vector<std::string>> problems([&] {
    return outline::NewProblems(records, b.entries(), o.entries(), t.entries());
  });
  // check::CheckTextWith, keeping the parse.
  record::Result parsed = record::Parse(*text);
  check::Result checked;
  if (!parsed.Errors.empty() && parsed.Errors.front().Line == 0) {
    checked.Errors.push_back({0, parsed.Errors.front().Message});
  } else {
    checked = check::CheckParsedWith(parsed.Records, parsed.Errors, nullptr);
  }
  if (!keep) pool::FreeLater(std::move(parsed.Records));
  if (!checked.Errors.empty()) {
    return failAfterChecks("merged output is invalid: " +
                           describe(checked.Errors));
  }
  if (!problems.Get().empty()) {
    return failAfterChecks("the merged sections need review: " +
                           absl::StrJoin(problems.Get(), "; "));
  }
  if (std::string first = checkedFailure(); !first.empty()) {
    return fail(std::move(first));
  }
  result.Text = *std::move(text);
  if (keep) result.Records = std::move(parsed.Records);
  // Tens of thousands of records take a while to free; the outline check
  // above read them.
  pool::FreeLater(std::move(records));
  pool::FreeLater(std::move(m.owned));
  for (side* s : {&o, &t, &b}) pool::FreeLater(std::move(s->owned));
  return result;
}

}  // namespace
}  // namespace internal

Result Merge(std::string_view base, std::string_view ours,
             std::string_view theirs) {
  return internal::mergeSides(Side{base}, Side{ours}, Side{theirs}, false);
}

Result Merge(const Side& base, const Side& ours, const Side& theirs) {
  return internal::mergeSides(base, ours, theirs, true);
}

}  // namespace zorvil::merge

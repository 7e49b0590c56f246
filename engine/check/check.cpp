#include "check/check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/hash/hash.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "check/internal.h"
#include "files/files.h"
#include "pool/pool.h"
#include "record/proposer.h"
#include "record/schema.h"

namespace zorvil::check {
namespace {

using internal::decodeString;
using internal::Raw;
using internal::rawField;
using internal::truthy;

void metaRule(const std::vector<record::Record>& records, int64_t version,
              std::vector<Entry>& errors) {
  const record::Record* meta = nullptr;
  for (const record::Record& r : records) {
    if (r.Line == 1) {
      meta = &r;
      break;
    }
  }
  if (meta == nullptr) {
    for (const Entry& e : errors) {
      if (e.Line == 1) return;
    }
    errors.push_back({1, "missing meta record on line 1"});
    return;
  }
  if (decodeString(rawField(meta->Fields, "type")) == "meta") {
    if (internal::integerField(meta->Fields, "version") == version) return;
    errors.push_back(
        {1, absl::StrFormat(
                "unsupported meta version %s (expected %d)",
                internal::quoteValue(rawField(meta->Fields, "version")),
                version)});
    return;
  }
  errors.push_back(
      {1,
       absl::StrFormat(
           "line 1 must be a meta record ({\"type\":\"meta\",\"version\":%d})",
           version)});
}

// What few records carry: the entries their rules report, and an id or
// parent that is not eight lower-case hex digits, as its comparison text.
struct RareFindings {
  std::vector<Entry> Head;      // the type error, or the id and archived_parent
  std::vector<Entry> Tail;      // the task or section rules
  std::vector<Entry> Warnings;  // the keys, then the task rules
  // A value the writer would refuse, whatever the record's type: the file
  // could be read but never written.
  std::vector<Entry> Unwritable;
  // The comparison texts of a kText id and parent; never empty when set.
  std::string SelfText;
  std::string ParentText;

  bool hasEntries() const {
    return !Head.empty() || !Tail.empty() || !Warnings.empty() ||
           !Unwritable.empty();
  }
  bool empty() const {
    return !hasEntries() && SelfText.empty() && ParentText.empty();
  }
};

// How the order rules compare a record's id or parent: an id of eight
// lower-case hex digits, as nearly every record has, as the number it
// writes; any other value as its text.
enum class RefKind : uint8_t { kNone, kNumber, kText };

// What the rules that look at one record alone found on it. They run for
// every record before the rules that follow the file order (ids, parents,
// titles), spread over threads; the findings keep the order in which the
// rules of one record report. Findings of every record of a file are kept
// between checks, so what few records need is kept apart.
struct RecordFindings {
  enum class Kind : uint8_t { kMeta, kUnknown, kSection, kTask };
  Kind Kind = Kind::kUnknown;
  bool Root = false;  // no parent, or a null one
  // Carries `chain`; carries any of `flow`, `weather_hold`, `flow_origin`.
  bool Chain = false;
  bool Flow = false;
  RefKind SelfKind = RefKind::kNone;
  RefKind ParentKind = RefKind::kNone;
  // A well-formed id, for the duplicates: its eight hex digits as a number.
  std::optional<uint32_t> ID;
  uint32_t Self = 0;  // the numbers of kNumber
  uint32_t Parent = 0;
  // A digest of the lower-cased title of an open task: the titles are read
  // again only where digests meet.
  std::optional<uint64_t> OpenTitle;
  // None on most records; never changed once made, so copies of the
  // findings share it.
  std::shared_ptr<const RareFindings> Rare;

  const RareFindings& rare() const {
    static const RareFindings kNone;
    return Rare != nullptr ? *Rare : kNone;
  }
};

// An id or a parent as compared; one of kNone equals nothing.
struct RefKey {
  RefKind Kind = RefKind::kNone;
  uint32_t Number = 0;
  std::string_view Text;

  bool operator==(const RefKey& o) const {
    return Kind != RefKind::kNone && Kind == o.Kind &&
           (Kind == RefKind::kNumber ? Number == o.Number : Text == o.Text);
  }
};

RefKey selfOf(const RecordFindings& f) {
  return {f.SelfKind, f.Self, f.rare().SelfText};
}
RefKey parentOf(const RecordFindings& f) {
  return {f.ParentKind, f.Parent, f.rare().ParentText};
}

// The number an id of eight lower-case hex digits writes, which stands for
// it one to one: cheaper to compare and hash than the text.
uint32_t packID(std::string_view id) {
  uint32_t n = 0;
  for (char c : id) {
    n = n << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return n;
}

std::string unpackID(uint32_t n) { return absl::StrFormat("%08x", n); }

// Sets the kind and the number or text an id or a parent compares as.
void setRef(Raw raw, RefKind& kind, uint32_t& number, std::string& text) {
  std::optional<internal::Identity> identity = internal::identityOf(raw);
  if (!identity) return;
  const std::string_view key = identity->Key;
  if (key.starts_with("s:") && record::IsRecordID(key.substr(2))) {
    kind = RefKind::kNumber;
    number = packID(key.substr(2));
    return;
  }
  kind = RefKind::kText;
  text = std::move(identity->Key);
}

uint64_t titleDigest(std::string_view title) {
  return absl::HashOf(internal::lowerCase(title));
}

class RecordRules {
 public:
  RecordRules(const record::Record& r, const record::ModeVocabulary* vocabulary,
              RecordFindings& out)
      : f_(r.Fields), line_(r.Line), out_(out) {
    run(r, vocabulary);
    if (!rare_.empty()) {
      out_.Rare = std::make_shared<const RareFindings>(std::move(rare_));
    }
  }

 private:
  void run(const record::Record& r, const record::ModeVocabulary* vocabulary) {
    if (std::optional<std::string> refused = record::UnwritableValue(r)) {
      error(rare_.Unwritable, *std::move(refused));
    }
    // Whatever its type, for the chain and follow-up rules.
    out_.Chain = f_[internal::kChain].has_value();
    out_.Flow = f_[internal::kFlow] || f_[internal::kWeatherHold] ||
                f_[internal::kFlowOrigin];
    Raw type_raw = f_[internal::kType];
    // "" for anything but a string.
    const std::string_view type = f_.text(internal::kType);
    if (type == "meta") {
      out_.Kind = RecordFindings::Kind::kMeta;
      if (line_ != 1) {
        error(rare_.Head, "unexpected meta record (only valid on line 1)");
      }
      return;
    }
    if (type != "section" && type != "task") {
      error(rare_.Head, absl::StrCat("unknown record type ",
                                     internal::quoteValue(type_raw)));
      return;
    }
    Raw id = f_[internal::kID];
    checkID(id);
    checkArchivedParent();
    checkKeys(r.Fields);
    setRef(id, out_.SelfKind, out_.Self, rare_.SelfText);
    Raw parent = f_[internal::kParent];
    out_.Root = !parent || internal::isNull(parent);
    if (!out_.Root) {
      setRef(parent, out_.ParentKind, out_.Parent, rare_.ParentText);
    }
    if (type == "task") {
      out_.Kind = RecordFindings::Kind::kTask;
      internal::checkTask(f_, line_, rare_.Tail, rare_.Warnings, vocabulary);
      if (record::IsOpenState(f_.text(internal::kState))) {
        out_.OpenTitle = titleDigest(f_.text(internal::kTitle));
      }
    } else {
      out_.Kind = RecordFindings::Kind::kSection;
      checkSection();
    }
  }

  void error(std::vector<Entry>& list, std::string message) {
    list.push_back({line_, std::move(message)});
  }
  void warning(std::string message) {
    rare_.Warnings.push_back({line_, std::move(message)});
  }

  void checkID(Raw id) {
    if (!id || *id == "\"\"" || internal::isNull(id)) {
      error(rare_.Head, "record missing id");
      return;
    }
    std::optional<std::string_view> text = f_.string(internal::kID);
    if (!text || !record::IsRecordID(*text)) {
      error(rare_.Head, absl::StrCat("malformed id ", internal::quoteValue(id),
                                     " (expected 8 hex chars)"));
      return;
    }
    out_.ID = packID(*text);
  }

  void checkArchivedParent() {
    Raw ap = f_[internal::kArchivedParent];
    if (!ap) return;
    std::string_view text = f_.text(internal::kArchivedParent);
    if (f_.set(internal::kArchived) && !f_.set(internal::kParent) &&
        (text == "root" || record::IsRecordID(text))) {
      return;
    }
    error(rare_.Head,
          "archived_parent must identify the former parent of an archived "
          "root");
  }

  void checkKeys(const std::vector<json::Field>& fields) {
    if (f_.hasUnknownKeys()) {
      for (const json::Field& field : fields) {
        if (!record::KeyOf(field.Key)) {
          warning(
              absl::StrCat("unknown key ", internal::quoteString(field.Key)));
        }
      }
    }
    Raw delegation = f_[internal::kDelegation];
    if (delegation) {
      internal::ObjectReader reader;
      if (const internal::Members* members = reader.read(*delegation)) {
        for (const internal::Member& m : *members) {
          if (!internal::contains(internal::kDelegationKeys, m.Key)) {
            warning(absl::StrCat("unknown delegation key ",
                                 internal::quoteString(m.Key)));
          }
        }
      }
    }
    Raw proposed_by = f_[internal::kProposedBy];
    if (proposed_by) {
      if (std::optional<json::Decoded> value =
              internal::decodeAny(proposed_by)) {
        for (const std::string& key : record::ProposedByUnknownKeys(*value)) {
          warning(absl::StrCat("unknown proposed_by key ",
                               internal::quoteString(key)));
        }
      }
    }
  }

  void checkSection() {
    std::vector<Entry>& errors = rare_.Tail;
    Raw title = f_[internal::kTitle];
    if (!truthy(title) || internal::IsBlank(internal::textOf(title))) {
      error(errors, "section has no title");
    }
    for (internal::Key key : internal::kSectionForbiddenKeys) {
      if (f_.set(key)) {
        error(errors,
              absl::StrCat("section must not carry ",
                           internal::quoteString(record::KeyName(key))));
      }
    }
    Raw state = f_[internal::kState];
    bool has_state = truthy(state);
    if (has_state) {
      std::optional<std::string_view> text = f_.string(internal::kState);
      if (!text || !record::IsClosedState(*text)) {
        error(errors, absl::StrCat("invalid section state ",
                                   internal::quoteValue(state),
                                   " (expected DONE/CANCELLED)"));
      }
    }
    bool has_closed = f_.set(internal::kClosed);
    if (has_closed) internal::checkDate(f_, internal::kClosed, line_, errors);
    if (has_state && !has_closed) {
      error(errors, "section state requires closed date");
    } else if (has_closed && !has_state) {
      error(errors, "section closed date requires state");
    }
    internal::checkDate(f_, internal::kArchived, line_, errors);
  }

  const internal::KnownFields f_;
  const int64_t line_;
  RecordFindings& out_;
  RareFindings rare_;
};

// The rules that follow the file order, over the findings of each record:
// parents in depth-first pre-order, with the findings of each record kept
// in their place. Refers to the findings it is given.
class Validator {
 public:
  Validator(std::vector<Entry>& errors, std::vector<Entry>& warnings,
            size_t records)
      : errors_(errors), warnings_(warnings) {
    seenIDs_.reserve(records);
  }

  void validate(const record::Record& r, const RecordFindings& found) {
    line_ = r.Line;
    const RareFindings& lists = found.rare();
    append(errors_, lists.Head);
    if (!checked(found)) {
      append(errors_, lists.Unwritable);
      return;
    }
    checkParent(r, found);
    append(errors_, lists.Tail);
    append(errors_, lists.Unwritable);
    append(warnings_, lists.Warnings);
    if (found.SelfKind != RefKind::kNone) see(selfOf(found));
  }

  // Whether the rules after the record type apply.
  static bool checked(const RecordFindings& found) {
    return found.Kind != RecordFindings::Kind::kMeta &&
           found.Kind != RecordFindings::Kind::kUnknown;
  }

 private:
  // Findings taken from an earlier check carry none, so copying is rare.
  static void append(std::vector<Entry>& to, const std::vector<Entry>& from) {
    to.insert(to.end(), from.begin(), from.end());
  }
  void error(std::string message) {
    errors_.push_back({line_, std::move(message)});
  }

  // Records list every section and task after its parent, in depth-first
  // pre-order: a parent is the previous record or one of its ancestors.
  void checkParent(const record::Record& r, const RecordFindings& found) {
    const RefKey self = selfOf(found);
    if (found.Root) {
      path_.assign(1, self);
      return;
    }
    const RefKey p = parentOf(found);
    // The parent is mostly one of the nearest open ancestors, found on the
    // path without a look into the set of every record seen; the look is
    // bounded, so a deep path costs no more per record.
    constexpr size_t kNearest = 16;
    const auto nearest_end = path_.rbegin() + std::min(path_.size(), kNearest);
    const bool on_path =
        std::find(path_.rbegin(), nearest_end, p) != nearest_end;
    if (p.Kind == RefKind::kNone || (!on_path && !seen(p))) {
      error(absl::StrCat("parent ",
                         internal::quoteValue(rawField(r.Fields, "parent")),
                         " does not resolve to an earlier record"));
      return;
    }
    while (!path_.empty() && !(path_.back() == p)) path_.pop_back();
    if (path_.empty()) {
      error(absl::StrCat("record ",
                         internal::quoteValue(rawField(r.Fields, "id")),
                         " breaks DFS pre-order (parent ",
                         internal::quoteValue(rawField(r.Fields, "parent")),
                         " is not an open ancestor)"));
      return;
    }
    path_.push_back(self);
  }

  std::vector<Entry>& errors_;
  std::vector<Entry>& warnings_;
  int64_t line_ = 0;
  void see(const RefKey& r) {
    if (r.Kind == RefKind::kText) {
      seenTexts_.insert(r.Text);
    } else {
      seenIDs_.insert(r.Number);
    }
  }
  bool seen(const RefKey& r) const {
    return r.Kind == RefKind::kText ? seenTexts_.contains(r.Text)
                                    : seenIDs_.contains(r.Number);
  }

  absl::flat_hash_set<uint32_t> seenIDs_;
  absl::flat_hash_set<std::string_view> seenTexts_;
  // The open ancestors' ids; a record without one as kNone.
  std::vector<RefKey> path_;
};

// The keys (ids or open titles) found on more than one line, one finding
// each by `finding`: these close the lists of errors and warnings.
template <typename Key, typename Stored, typename Finding>
std::vector<Entry> repeats(const std::vector<const RecordFindings*>& found,
                           const std::vector<record::Record>& records,
                           std::optional<Stored> RecordFindings::*key,
                           Finding finding) {
  internal::DuplicateIndex<Key> index;
  index.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const RecordFindings& f = *found[i];
    if (!Validator::checked(f) || !(f.*key)) continue;
    index.add(Key(*(f.*key)), records[i].Line);
  }
  std::vector<Entry> out;
  index.forEachRepeated(
      [&](const Key& text, const std::vector<int64_t>& lines) {
        out.push_back({lines.back(), finding(text, lines)});
      });
  return out;
}

// The open titles found on more than one line. Titles whose digests meet
// are told apart by their texts, read again from those records alone.
std::vector<Entry> repeatedTitles(
    const std::vector<const RecordFindings*>& found,
    const std::vector<record::Record>& records) {
  internal::DuplicateIndex<uint64_t> index;
  index.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    const RecordFindings& f = *found[i];
    if (!Validator::checked(f) || !f.OpenTitle) continue;
    index.add(*f.OpenTitle, static_cast<int64_t>(i));
  }
  std::vector<Entry> out;
  index.forEachRepeated([&](uint64_t, const std::vector<int64_t>& at) {
    std::vector<std::pair<std::string, std::vector<int64_t>>> titles;
    for (const int64_t i : at) {
      const record::Record& r = records[static_cast<size_t>(i)];
      std::string title = internal::lowerCase(
          internal::KnownFields(r.Fields).text(internal::kTitle));
      auto same = std::find_if(titles.begin(), titles.end(),
                               [&](const auto& t) { return t.first == title; });
      if (same == titles.end()) {
        titles.push_back({std::move(title), {r.Line}});
      } else {
        same->second.push_back(r.Line);
      }
    }
    for (const auto& [title, lines] : titles) {
      if (lines.size() < 2) continue;
      out.push_back(
          {lines.back(),
           absl::StrCat("duplicate open title ", internal::quoteString(title),
                        " (lines ", internal::joinLines(lines),
                        ") \u2014 fuzzy refs will be ambiguous")});
    }
  });
  return out;
}

void sortEntries(std::vector<Entry>& entries) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const Entry& a, const Entry& b) { return a.Line < b.Line; });
}

}  // namespace

// The findings of each record: its own, or an earlier check's.
struct RecordMemo {
  std::vector<RecordFindings> Own;
  std::shared_ptr<const RecordMemo> Prior;  // what `At` points into besides
  std::vector<const RecordFindings*> At;
  size_t Held = 0;  // the bytes of `Own` and `At` of this one and its priors
};

namespace {

// Whether an earlier record's findings are those of a record read from the
// same bytes at another line: they hold no entry, which would name its
// line, and no meta record, whose rule depends on the line.
bool movable(const RecordFindings& f) {
  return f.Kind != RecordFindings::Kind::kMeta && !f.rare().hasEntries();
}

// `ruled`, when given, holds what the per-record rules found on each of
// `records`, in order, and no earlier check is taken from.
Result checkParsed(const std::vector<record::Record>& records,
                   const std::vector<record::ParseError>& parse_errors,
                   int64_t version, const record::ModeVocabulary* vocabulary,
                   const Reuse* reuse = nullptr,
                   std::shared_ptr<const RecordMemo>* kept = nullptr,
                   std::shared_ptr<RecordMemo> ruled = nullptr) {
  Result result;
  std::vector<Entry>& errors = result.Errors;
  for (const record::ParseError& e : parse_errors) {
    errors.push_back({e.Line, e.Message});
  }
  metaRule(records, version, errors);
  const bool own_ruled =
      ruled != nullptr && ruled->Own.size() == records.size();
  std::shared_ptr<RecordMemo> memo =
      own_ruled ? std::move(ruled) : std::make_shared<RecordMemo>();
  std::vector<const RecordFindings*>& found = memo->At;
  found.assign(records.size(), nullptr);
  const RecordMemo* prior =
      !own_ruled && reuse != nullptr && reuse->From.size() == records.size()
          ? reuse->Prior.get()
          : nullptr;
  if (prior != nullptr) {
    memo->Prior = reuse->Prior;
    for (size_t i = 0; i < records.size(); ++i) {
      const size_t from = reuse->From[i];
      if (from < prior->At.size() && movable(*prior->At[from])) {
        found[i] = prior->At[from];
      }
    }
  }
  // The records left run the per-record rules.
  std::vector<size_t> fresh;
  if (prior != nullptr) {
    for (size_t i = 0; i < found.size(); ++i) {
      if (found[i] == nullptr) fresh.push_back(i);
    }
  }
  // A check over an earlier one holds all of that one's findings: once the
  // chain holds more than twice what a check of its own would, the findings
  // taken are copied and the chain let go, so a long run of writes keeps a
  // few checks' worth.
  const size_t whole =
      records.size() * (sizeof(RecordFindings) + sizeof(const RecordFindings*));
  const size_t chained =
      prior != nullptr ? prior->Held + fresh.size() * sizeof(RecordFindings) +
                             records.size() * sizeof(const RecordFindings*)
                       : 0;
  const bool flatten = prior != nullptr && chained > 2 * whole;
  if (own_ruled) {
    for (size_t i = 0; i < records.size(); ++i) found[i] = &memo->Own[i];
    memo->Held = whole;
  } else if (prior == nullptr || flatten) {
    memo->Own.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      if (found[i] != nullptr) {
        memo->Own[i] = *found[i];
      } else {
        RecordRules(records[i], vocabulary, memo->Own[i]);
      }
      found[i] = &memo->Own[i];
    }
    memo->Prior.reset();
    memo->Held = whole;
  } else {
    memo->Own.resize(fresh.size());
    for (size_t k = 0; k < fresh.size(); ++k) {
      const size_t i = fresh[k];
      RecordRules(records[i], vocabulary, memo->Own[k]);
      found[i] = &memo->Own[k];
    }
    memo->Held = chained;
  }
  // The rules over the whole file, each reading its own part of the
  // findings.
  std::vector<Entry> repeated_ids = repeats<uint32_t>(
      found, records, &RecordFindings::ID,
      [](uint32_t id, const std::vector<int64_t>& lines) {
        return absl::StrCat(
            "duplicate id ", internal::quoteString(unpackID(id)), " (lines ",
            internal::joinLines(lines), ") \u2014 id refs will be wrong");
      });
  std::vector<Entry> repeated_titles = repeatedTitles(found, records);
  std::vector<size_t> steps;
  std::vector<size_t> flows;
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i]->Chain) steps.push_back(i);
    if (found[i]->Flow) flows.push_back(i);
  }
  std::optional<Entry> flow = internal::flowProblem(records, flows);
  std::optional<Entry> chain = internal::chainProblem(records, steps);
  Validator validator(errors, result.Warnings, records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    validator.validate(records[i], *found[i]);
  }
  for (Entry& e : repeated_titles) {
    result.Warnings.push_back(std::move(e));
  }
  if (flow) errors.push_back(*std::move(flow));
  if (chain) errors.push_back(*std::move(chain));
  for (Entry& e : repeated_ids) errors.push_back(std::move(e));
  sortEntries(result.Errors);
  sortEntries(result.Warnings);
  if (reuse != nullptr && reuse->Keep && kept != nullptr) {
    *kept = std::move(memo);
  } else {
    // A large file's findings take a while to free.
    pool::FreeLater(std::move(memo));
  }
  return result;
}

}  // namespace

Result CheckWith(const std::string& path,
                 const record::ModeVocabulary* vocabulary) {
  absl::StatusOr<std::string> read = files::ReadFile(path);
  if (!read.ok()) {
    Result result;
    result.Errors.push_back({0, absl::IsNotFound(read.status())
                                    ? absl::StrCat("file not found: ", path)
                                    : std::string(read.status().message())});
    return result;
  }
  std::string bytes = *std::move(read);
  return CheckTextWith(bytes, vocabulary);
}

Result CheckText(std::string_view bytes) {
  return CheckTextWith(bytes, nullptr);
}

Result CheckTextWith(std::string_view bytes,
                     const record::ModeVocabulary* vocabulary) {
  // The parser reports bytes that are not UTF-8 at line 0, reading nothing;
  // such a file gets that one error and no other finding.
  return ParseAndCheck(bytes, vocabulary, Reuse(), nullptr).second;
}

Result CheckParsedWith(const std::vector<record::Record>& records,
                       const std::vector<record::ParseError>& parse_errors,
                       const record::ModeVocabulary* vocabulary) {
  return checkParsed(records, parse_errors, kVersion, vocabulary);
}

Result CheckParsedReusing(const std::vector<record::Record>& records,
                          const std::vector<record::ParseError>& parse_errors,
                          const record::ModeVocabulary* vocabulary,
                          const Reuse& reuse,
                          std::shared_ptr<const RecordMemo>* kept) {
  return checkParsed(records, parse_errors, kVersion, vocabulary, &reuse, kept);
}

namespace {

// Lines run to hundreds of bytes: memchr from one line feed to the next
// beats a loop over every byte.
size_t lineFeeds(std::string_view bytes) {
  size_t count = 0;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (found == nullptr) break;
    p = static_cast<const char*>(found) + 1;
    ++count;
  }
  return count;
}

}  // namespace

std::pair<record::Result, Result> ParseAndCheck(
    std::string_view bytes, const record::ModeVocabulary* vocabulary,
    const Reuse& reuse, std::shared_ptr<const RecordMemo>* kept) {
  // A run's records, their fields and findings stay within a core's cache.
  constexpr size_t kRun = 64;
  auto ruled = std::make_shared<RecordMemo>();
  std::vector<RecordFindings>& own = ruled->Own;
  // One record a line at most, so the findings are never moved.
  own.reserve(lineFeeds(bytes) + 1);
  record::Result parsed = record::ParseInRuns(
      bytes, kRun, [&](const record::Result& so_far, size_t first) {
        for (size_t i = first; i < so_far.Records.size(); ++i) {
          RecordRules(so_far.Records[i], vocabulary, own.emplace_back());
        }
      });
  std::pair<record::Result, Result> out;
  // Bytes that are not UTF-8 are read as nothing, with that one finding.
  if (!parsed.Errors.empty() && parsed.Errors.front().Line == 0) {
    out.second.Errors.push_back({0, parsed.Errors.front().Message});
  } else {
    Reuse keep;
    keep.Keep = reuse.Keep;
    out.second = checkParsed(parsed.Records, parsed.Errors, kVersion,
                             vocabulary, &keep, kept, std::move(ruled));
  }
  out.first = std::move(parsed);
  return out;
}

Result CheckParsedVersion(const std::vector<record::Record>& records,
                          const std::vector<record::ParseError>& parse_errors,
                          int64_t version) {
  return checkParsed(records, parse_errors, version, nullptr);
}

std::optional<std::string> UnsupportedVersion(
    const std::vector<record::Record>& records) {
  if (records.empty()) return std::nullopt;
  const std::vector<json::Field>& f = records.front().Fields;
  if (decodeString(rawField(f, "type")) != "meta") return std::nullopt;
  Raw raw = rawField(f, "version");
  const std::optional<int64_t> version = internal::strictInteger(raw);
  if (!version || *version == kVersion) return std::nullopt;
  return std::string(*raw);
}

std::string UnsupportedVersionMessage(std::string_view raw_version) {
  return absl::StrFormat("unsupported meta version %s (expected %d)",
                         internal::quoteValue(raw_version), kVersion);
}

}  // namespace zorvil::check

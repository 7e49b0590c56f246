#include "check/check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "check/internal.h"
#include "check/parallel.h"
#include "query/downcase.h"
#include "record/proposer.h"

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
  auto [type, is_string] = decodeString(rawField(meta->Fields, "type"));
  if (is_string && type == "meta") {
    auto [v, ok] = internal::integerField(meta->Fields, "version");
    if (ok && v == version) return;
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

// What the task rules found on one record, and its lower-cased title when
// it is an open task. The task rules look at no other record, so they run
// for all records before the record rules, spread over threads.
struct TaskFindings {
  std::vector<Entry> errors;
  std::vector<Entry> warnings;
  std::optional<std::string> open_title;
};

std::vector<TaskFindings> taskFindings(
    const std::vector<record::Record>& records,
    const record::ModeVocabulary* vocabulary) {
  std::vector<TaskFindings> out(records.size());
  ParallelFor(records.size(), [&](size_t i) {
    const internal::KnownFields f(records[i].Fields);
    auto [type, is_string] = decodeString(f[internal::kType]);
    if (!is_string || type != "task") return;
    TaskFindings& found = out[i];
    internal::checkTask(f, records[i].Line, found.errors, found.warnings,
                        vocabulary);
    if (internal::contains(internal::kOpenStates, f.text(internal::kState))) {
      found.open_title = query::Downcase(f.text(internal::kTitle));
    }
  });
  return out;
}

// The record rules of one file, run record by record in file order.
class Validator {
 public:
  Validator(std::vector<Entry>& errors, std::vector<Entry>& warnings,
            size_t records)
      : errors_(errors), warnings_(warnings) {
    ids_.reserve(records);
    titles_.reserve(records);
    seen_.reserve(records);
  }

  // `task` holds what the task rules found on the record when it is a
  // task.
  void validate(const record::Record& r, TaskFindings& task) {
    const internal::KnownFields f(r.Fields);
    line_ = r.Line;
    Raw type_raw = f[internal::kType];
    auto [type, is_string] = decodeString(type_raw);
    if (is_string && type == "meta") {
      if (line_ != 1) error("unexpected meta record (only valid on line 1)");
      return;
    }
    if (!is_string || (type != "section" && type != "task")) {
      error(
          absl::StrCat("unknown record type ", internal::quoteValue(type_raw)));
      return;
    }
    Raw id = f[internal::kId];
    checkID(id);
    checkArchivedParent(f);
    checkKeys(r.Fields, f);
    std::optional<internal::Identity> self = internal::identityOf(id);
    checkParent(f, id, self ? self->key : std::string());
    if (type == "task") {
      for (Entry& e : task.errors) errors_.push_back(std::move(e));
      for (Entry& e : task.warnings) warnings_.push_back(std::move(e));
      if (task.open_title) titles_.add(*task.open_title, line_);
    } else {
      checkSection(f);
    }
    if (self) seen_.insert(std::move(self->key));
  }

  void finish() {
    titles_.forEachRepeated([&](const std::string& title,
                                const std::vector<int64_t>& lines) {
      warnings_.push_back(
          {lines.back(),
           absl::StrCat("duplicate open title ", internal::quoteString(title),
                        " (lines ", internal::joinLines(lines),
                        ") \u2014 fuzzy refs will be ambiguous")});
    });
  }

  const internal::DuplicateIndex& ids() const { return ids_; }

 private:
  void error(std::string message) {
    errors_.push_back({line_, std::move(message)});
  }
  void warning(std::string message) {
    warnings_.push_back({line_, std::move(message)});
  }

  void checkID(Raw id) {
    if (!id || *id == "\"\"" || internal::isNull(id)) {
      error("record missing id");
      return;
    }
    auto [text, is_string] = decodeString(id);
    if (!is_string || !internal::MatchesIDPattern(text)) {
      error(absl::StrCat("malformed id ", internal::quoteValue(id),
                         " (expected 8 hex chars)"));
      return;
    }
    ids_.add(text, line_);
  }

  void checkArchivedParent(const internal::KnownFields& f) {
    Raw ap = f[internal::kArchivedParent];
    if (!ap) return;
    std::string text = decodeString(ap).first;
    if (f.set(internal::kArchived) && !f.set(internal::kParent) &&
        (text == "root" || internal::MatchesIDPattern(text))) {
      return;
    }
    error(
        "archived_parent must identify the former parent of an archived "
        "root");
  }

  void checkKeys(const std::vector<record::Field>& fields,
                 const internal::KnownFields& f) {
    if (f.hasUnknownKeys()) {
      for (const record::Field& field : fields) {
        if (internal::KnownKeyIndex(field.Key) < 0) {
          warning(
              absl::StrCat("unknown key ", internal::quoteString(field.Key)));
        }
      }
    }
    Raw delegation = f[internal::kDelegation];
    if (delegation) {
      if (std::optional<std::vector<record::Field>> members =
              internal::objectOf(*delegation)) {
        for (const record::Field& m : *members) {
          if (!internal::contains(internal::kDelegationKeys, m.Key)) {
            warning(absl::StrCat("unknown delegation key ",
                                 internal::quoteString(m.Key)));
          }
        }
      }
    }
    Raw proposed_by = f[internal::kProposedBy];
    if (proposed_by) {
      if (std::optional<record::Decoded> value =
              internal::decodeAny(proposed_by)) {
        for (const std::string& key : record::ProposedByUnknownKeys(*value)) {
          warning(absl::StrCat("unknown proposed_by key ",
                               internal::quoteString(key)));
        }
      }
    }
  }

  // Records list every section and task after its parent, in depth-first
  // pre-order: a parent is the previous record or one of its ancestors.
  void checkParent(const internal::KnownFields& f, Raw id,
                   const std::string& self) {
    Raw parent = f[internal::kParent];
    if (!parent || internal::isNull(parent)) {
      path_.assign(1, self);
      return;
    }
    std::optional<internal::Identity> p = internal::identityOf(parent);
    if (!p || !seen_.contains(p->key)) {
      error(absl::StrCat("parent ", internal::quoteValue(parent),
                         " does not resolve to an earlier record"));
      return;
    }
    while (!path_.empty() && path_.back() != p->key) path_.pop_back();
    if (path_.empty()) {
      error(absl::StrCat(
          "record ", internal::quoteValue(id), " breaks DFS pre-order (parent ",
          internal::quoteValue(parent), " is not an open ancestor)"));
      return;
    }
    path_.push_back(self);
  }

  void checkSection(const internal::KnownFields& f) {
    Raw title = f[internal::kTitle];
    if (!truthy(title) || internal::IsBlank(internal::textOf(title))) {
      error("section has no title");
    }
    for (internal::Key key : internal::kSectionForbiddenKeys) {
      if (f.set(key)) {
        error(absl::StrCat("section must not carry ",
                           internal::quoteString(internal::kKnownKeys[key])));
      }
    }
    Raw state = f[internal::kState];
    bool has_state = truthy(state);
    if (has_state) {
      auto [text, is_string] = decodeString(state);
      if (!is_string || !internal::contains(internal::kClosedStates, text)) {
        error(absl::StrCat("invalid section state ",
                           internal::quoteValue(state),
                           " (expected DONE/CANCELLED)"));
      }
    }
    bool has_closed = f.set(internal::kClosed);
    if (has_closed) internal::checkDate(f, internal::kClosed, line_, errors_);
    if (has_state && !has_closed) {
      error("section state requires closed date");
    } else if (has_closed && !has_state) {
      error("section closed date requires state");
    }
    internal::checkDate(f, internal::kArchived, line_, errors_);
  }

  std::vector<Entry>& errors_;
  std::vector<Entry>& warnings_;
  int64_t line_ = 0;
  internal::DuplicateIndex ids_;
  internal::DuplicateIndex titles_;
  absl::flat_hash_set<std::string> seen_;
  std::vector<std::string> path_;
};

void sortEntries(std::vector<Entry>& entries) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const Entry& a, const Entry& b) { return a.Line < b.Line; });
}

Result checkParsed(const std::vector<record::Record>& records,
                   const std::vector<record::ParseError>& parse_errors,
                   int64_t version, const record::ModeVocabulary* vocabulary) {
  Result result;
  std::vector<Entry>& errors = result.Errors;
  for (const record::ParseError& e : parse_errors) {
    errors.push_back({e.Line, e.Message});
  }
  metaRule(records, version, errors);
  Validator validator(errors, result.Warnings, records.size());
  std::vector<TaskFindings> tasks = taskFindings(records, vocabulary);
  for (size_t i = 0; i < records.size(); ++i) {
    validator.validate(records[i], tasks[i]);
  }
  validator.finish();
  if (std::optional<Entry> problem = FlowProblem(records)) {
    errors.push_back(*std::move(problem));
  }
  if (std::optional<Entry> problem = ChainProblem(records)) {
    errors.push_back(*std::move(problem));
  }
  validator.ids().forEachRepeated([&](const std::string& id,
                                      const std::vector<int64_t>& lines) {
    errors.push_back(
        {lines.back(), absl::StrCat("duplicate id ", internal::quoteString(id),
                                    " (lines ", internal::joinLines(lines),
                                    ") \u2014 id refs will be wrong")});
  });
  sortEntries(result.Errors);
  sortEntries(result.Warnings);
  return result;
}

}  // namespace

Result CheckWith(const std::string& path,
                 const record::ModeVocabulary* vocabulary) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    int err = errno;
    Result result;
    if (err == ENOENT) {
      result.Errors.push_back({0, absl::StrCat("file not found: ", path)});
    } else {
      result.Errors.push_back(
          {0, absl::StrCat("open ", path, ": ", std::strerror(err))});
    }
    return result;
  }
  std::string bytes;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, n);
  }
  int err = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (err != 0) {
    Result result;
    result.Errors.push_back(
        {0, absl::StrCat("read ", path, ": ", std::strerror(err))});
    return result;
  }
  return CheckTextWith(bytes, vocabulary);
}

Result CheckText(std::string_view bytes) {
  return CheckTextWith(bytes, nullptr);
}

Result CheckTextWith(std::string_view bytes,
                     const record::ModeVocabulary* vocabulary) {
  record::Result parsed = record::Parse(bytes);
  // The parser reports bytes that are not UTF-8 at line 0, reading nothing;
  // such a file gets that one error and no other finding.
  if (!parsed.Errors.empty() && parsed.Errors.front().Line == 0) {
    Result result;
    result.Errors.push_back({0, parsed.Errors.front().Message});
    return result;
  }
  return checkParsed(parsed.Records, parsed.Errors, kVersion, vocabulary);
}

Result CheckParsedWith(const std::vector<record::Record>& records,
                       const std::vector<record::ParseError>& parse_errors,
                       const record::ModeVocabulary* vocabulary) {
  return checkParsed(records, parse_errors, kVersion, vocabulary);
}

Result CheckParsedVersion(const std::vector<record::Record>& records,
                          const std::vector<record::ParseError>& parse_errors,
                          int64_t version) {
  return checkParsed(records, parse_errors, version, nullptr);
}

std::pair<std::string, bool> UnsupportedVersion(
    const std::vector<record::Record>& records) {
  if (records.empty()) return {"", false};
  const std::vector<record::Field>& f = records.front().Fields;
  auto [type, is_string] = decodeString(rawField(f, "type"));
  if (!is_string || type != "meta") return {"", false};
  Raw raw = rawField(f, "version");
  auto [v, ok] = internal::strictInteger(raw);
  if (!ok || v == kVersion) return {"", false};
  return {std::string(*raw), true};
}

std::string UnsupportedVersionMessage(std::string_view raw_version) {
  return absl::StrFormat("unsupported meta version %s (expected %d)",
                         internal::quoteValue(raw_version), kVersion);
}

}  // namespace zorvil::check

/*
 * Checks the fields of one task record and appends a message for each problem to the caller's
 * error or warning list, tagged with the record's line. checkTask builds a short-lived TaskRules
 * over the parsed fields, and run applies the rules in a fixed order, which is also the order of
 * the messages. A rule that stops early ends only itself, so one pass can report problems in
 * several fields. The rules share the state text read at construction and two reusable buffers for
 * arrays and objects.
 */
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "check/check.h"
#include "check/internal.h"
#include "checklist/checklist.h"
#include "lead/lead.h"
#include "links/links.h"
#include "ranks/ranks.h"
#include "record/delegation.h"
#include "record/proposer.h"
#include "record/schema.h"
#include "recur/rule.h"
#include "temporal/date.h"
#include "temporal/temporal.h"
#include "updatestamp/updatestamp.h"

namespace zorvil::check::internal {
namespace {

constexpr size_t kMaxLinks = 50;
// Both text limits count bytes of the decoded UTF-8, not characters: a label of 100 two-byte
// letters is 200 bytes and just fits.
constexpr size_t kMaxURLBytes = 2000;
constexpr size_t kMaxLabelBytes = 200;

// U+0000..U+001F, U+007F..U+009F, U+2028, U+2029.
bool HasLineBreakingControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Where char is signed, a byte such as 0xC2 would be negative and pass the "< 0x20" test, so
    // non-ASCII text would count as control characters without this cast.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are encoded as 0xC2 and a second byte equal to the code point, so U+0085 is
    // C2 85. C2 A0, the no-break space, falls outside the range. The bound keeps a 0xC2 in last
    // place from reading past the end.
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9. Here char is compared with char, so its sign does
    // not matter.
    if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' &&
        (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

// The first failing test that a link's url and label share, as the rest of
// its message after "links[i]"; "" when the text passes them.
std::string LinkTextProblem(bool is_string, std::string_view text,
                            std::string_view member,
                            std::string_view blank_message, size_t limit) {
  absl::string_view name = Av(member);
  if (!is_string) return absl::StrCat(".", name, " must be a string");
  // Trimming is tested before control characters, so a tab at the end of the text draws the blank
  // message and one in the middle draws the single-line message below.
  if (text.empty() || TrimUnicodeSpace(text) != text) {
    return absl::StrCat(".", name, " ", Av(blank_message));
  }
  if (text.size() > limit) {
    return absl::StrCat(".", name, " exceeds ", limit, " bytes");
  }
  if (HasLineBreakingControl(text)) {
    return absl::StrCat(".", name,
                        " must be a single line without control characters");
  }
  return "";
}

// A JSON string (not null) whose text is its own trimmed form.
bool trimmed(std::optional<std::string_view> text) {
  return text && TrimUnicodeSpace(*text) == *text;
}

// Holds references to the fields and to both lists, so it must not outlive them. A rule reports
// through error and warning, or hands errors_ to checkDate.
class TaskRules {
 public:
  TaskRules(const KnownFields& fields, int64_t line, std::vector<Entry>& errors,
            std::vector<Entry>& warnings)
      : f_(fields), line_(line), errors_(errors), warnings_(warnings) {}

  void run(const record::ModeVocabulary* vocabulary) {
    checkState();
    checkPriority();
    checkTitle();
    for (Key key : {kScheduled, kDeadline, kClosed, kRejected}) {
      checkDate(f_, key, line_, errors_);
    }
    // The dates are checked before their times: checkTemporalTime leaves quietly when the date
    // does not parse and relies on checkDate having reported it.
    checkTemporalTime(kScheduled, kScheduledTime);
    checkTemporalTime(kDeadline, kDeadlineTime);
    checkDate(f_, kArchived, line_, errors_);
    checkRecur();
    checkRecurAnchor();
    checkLead();
    checkStamps();
    checkTags();
    checkUpdated();
    checkDelegation(vocabulary);
    checkProposedBy();
    checkLinks();
    checkChecklist();
    checkRanks();
  }

 private:
  void error(std::string message) {
    errors_.push_back({line_, std::move(message)});
  }
  void warning(std::string message) {
    warnings_.push_back({line_, std::move(message)});
  }

  void checkState() {
    // Later rules still run with an invalid state. They compare state_ with the names they care
    // about, so an unknown one matches none of them.
    if (!record::IsTaskState(state_)) {
      error(absl::StrCat("invalid state ", quoteValue(f_[kState]),
                         " (expected ", Join(record::kStateNames, "/"), ")"));
    }
  }

  void checkPriority() {
    Raw priority = f_[kPriority];
    // A priority of null or false counts as absent here, as it does in the other rules that ask
    // truthy.
    if (!truthy(priority)) return;
    if (!contains(kPriorities, f_.text(kPriority))) {
      error(absl::StrCat("invalid priority ", quoteValue(priority),
                         " (expected A, B, or C)"));
    }
  }

  void checkTitle() {
    Raw title = f_[kTitle];
    // Only an absent or null title is missing at this point; false or a number goes on to the last
    // line and is reported as not a string.
    if (!title || isNull(title)) {
      error("task has no title");
      return;
    }
    // Most titles pass so; the decoding (of a title with escapes) is left
    // to the rules that need the text.
    if (startsWithAlnum(title)) return;
    if (std::optional<std::string_view> text = f_.string(kTitle)) {
      if (IsBlank(*text)) error("task has no title");
      return;
    }
    error("title must be a string");
  }

  void checkTemporalTime(Key date_key, Key time_key) {
    std::string_view date_field = record::KeyName(date_key);
    absl::string_view key = Av(record::KeyName(time_key));
    Raw value = f_[time_key];
    if (!truthy(value)) return;
    // A time has no meaning without its date, so nothing inside the object is looked at when the
    // date is not set.
    if (!f_.set(date_key)) {
      error(absl::StrCat(key, " requires ", Av(date_field)));
      return;
    }
    const Members* members = object_.read(*value);
    if (!members) {
      error(absl::StrCat(key, " must be an object"));
      return;
    }
    // Unknown keys are gathered into a single message and do not stop the rule; local, fold and
    // timezone are still checked.
    std::vector<std::string_view> unknown;
    for (const Member& m : *members) {
      if (m.Key != "local" && m.Key != "timezone" && m.Key != "fold") {
        unknown.push_back(m.Key);
      }
    }
    if (!unknown.empty()) {
      error(absl::StrCat(key, " has unknown keys: ", Join(unknown, ", ")));
    }
    // Declared at this level because local may point into it and is used again when the value is
    // built at the end.
    std::string local_text;
    std::optional<std::string_view> local =
        stringView(object_.get("local"), local_text);
    if (!local || !temporal::ValidLocal(*local)) {
      error(absl::StrCat(key, ".local must be HH:MM"));
      return;
    }
    int fold = 0;
    // Presence is tested, not truth, so a fold of 0 or null is an error too. After the error fold
    // stays 0 and the zone check goes on with that.
    Raw fold_raw = object_.get("fold");
    if (fold_raw) {
      if (strictInteger(fold_raw) == 1) {
        fold = 1;
      } else {
        error(absl::StrCat(key, ".fold must be omitted or 1"));
      }
    }
    Raw zone_raw = object_.get("timezone");
    // Without a zone the time is floating: there are no clock changes to test it against, so the
    // rule ends here.
    if (!truthy(zone_raw)) return;
    std::optional<temporal::Date> date = temporal::ParseDate(f_.text(date_key));
    if (!date) return;
    std::string zone_text;
    std::string_view zone =
        decodeStringView(zone_raw, zone_text).value_or(std::string_view());
    // Resolving tests the local time against the zone's clock changes on that date. For example,
    // 02:30 on 2025-03-30 in Europe/Paris is skipped when clocks go from 02:00 to 03:00, and is
    // refused.
    absl::StatusOr<temporal::Value> built =
        temporal::NewValue(*date, *local, zone, fold, /*resolve=*/true);
    if (!built.ok()) {
      error(absl::StrCat(key, " ", built.status().message()));
    }
  }

  void checkRecur() {
    Raw recur = f_[kRecur];
    if (!truthy(recur)) return;
    std::optional<std::string_view> text = f_.string(kRecur);
    // Untrimmed text is not a known cookie even if its inside is, so " +1w" is an error while
    // "+1w" passes.
    const bool known = trimmed(text) && recur::Cookie(*text);
    // Text that looks like a later syntax draws only a warning, so a file written by a newer
    // release still passes. "+1W" goes this way; "every week" falls through to the error.
    if (newerText(text, known)) {
      warning(newerValueWarning("recur", *recur));
    } else if (!known) {
      error(absl::StrCat("invalid recur cookie ", quoteValue(recur),
                         " (expected e.g. .+1w, ++1m, +2d, w:mon, m:15, "
                         "y:07-04)"));
    }
    // Asked whatever the cookie was, so a proposed task with "+1W" draws both the warning and this
    // error.
    if (state_ == "PROPOSED") {
      error(absl::StrCat("recurrence on a proposed task (", Av(state_), ")"));
    }
  }

  void checkRecurAnchor() {
    Raw anchor = f_[kRecurAnchor];
    // Unlike recur, an anchor of null is not skipped: it fails the comparison below. The two tests
    // are independent, so null without a recur draws an error and a warning.
    if (!anchor) return;
    if (f_.string(kRecurAnchor) != "scheduled") {
      error("recur_anchor must be scheduled");
    }
    if (!f_.set(kRecur)) {
      warning(
          "recur_anchor without recur is ignored (an older Zorvil may have "
          "cleared the repeat); the next edit drops it");
    }
  }

  void checkLead() {
    bool scheduled = f_.set(kScheduled);
    bool deadline = f_.set(kDeadline);
    Raw lead = f_[kLead];
    if (truthy(lead)) {
      std::optional<std::string_view> text = f_.string(kLead);
      const bool known = trimmed(text) && lead::Span(*text);
      // A lead in a newer syntax is not tested against the dates below; only a known span is.
      if (newerText(text, known)) {
        warning(newerValueWarning("lead", *lead));
      } else if (known) {
        // A lead counts back from one date, so exactly one of scheduled and deadline has to be
        // set.
        if (!scheduled && !deadline) {
          error(absl::StrCat("lead ", quoteValue(lead),
                             " with no scheduled date or deadline to hide "
                             "before"));
        } else if (scheduled && deadline) {
          error(absl::StrCat("lead ", quoteValue(lead),
                             " beside both a scheduled date and a deadline "
                             "(the two dates already express that window)"));
        }
      } else {
        error(absl::StrCat("invalid lead ", quoteValue(lead),
                           " (expected a span like 3w, 2d, 1m, 1y, 5h)"));
      }
    }
    if (f_.set(kLeadSkip)) {
      checkDate(f_, kLeadSkip, line_, errors_);
      // Only a lead that is absent, null or false counts as missing. One with an invalid value was
      // reported above and does not draw this message too.
      if (!truthy(lead)) error("lead_skip without a lead to release");
      if (!scheduled && !deadline) {
        error("lead_skip without a scheduled date or deadline to release");
      }
    }
  }

  void checkStamps() {
    if (f_.set(kClosed)) {
      // Only open states and PROPOSED are named, so a closed date beside an invalid state adds
      // nothing to the error from checkState.
      if (record::IsOpenState(state_)) {
        error(absl::StrCat("closed date on an open task (", Av(state_), ")"));
      } else if (state_ == "PROPOSED") {
        error(
            absl::StrCat("closed date on a proposed task (", Av(state_), ")"));
      }
    }
    // This is the stricter test: any state other than CANCELLED fails it, an invalid one included,
    // and a null state prints as empty parentheses.
    if (f_.set(kRejected) && state_ != "CANCELLED") {
      error(absl::StrCat("rejected date on a task that is not CANCELLED (",
                         Av(state_), ")"));
    }
  }

  void checkTags() {
    Raw tags = f_[kTags];
    if (!truthy(tags)) return;
    if (!readArray(*tags, elements_)) {
      error("tags must be an array");
      return;
    }
    std::string scratch;
    for (std::string_view element : elements_) {
      // A null element decodes as empty text, so ["a",null] passes. The first element that fails
      // ends the rule, so ["a",1,2] draws one message.
      if (!decodeStringView(element, scratch)) {
        error("tags must all be strings");
        return;
      }
    }
  }

  void checkUpdated() {
    Raw updated = f_[kUpdated];
    // Only an absent stamp is skipped; null is reported as nil.
    if (!updated) return;
    std::optional<std::string_view> stamp = f_.string(kUpdated);
    if (stamp && updatestamp::Valid(*stamp)) return;
    error(absl::StrCat("updated ", quoteValue(updated),
                       " is not an RFC3339 UTC timestamp with device slug"));
  }

  void checkDelegation(const record::ModeVocabulary* vocabulary) {
    Raw delegation = f_[kDelegation];
    // Only null and absent are skipped, so false reaches the record check and is reported as not
    // an object.
    if (!delegation || isNull(delegation)) return;
    if (state_ == "PROPOSED") {
      error(absl::StrCat("delegation on a proposed task (", Av(state_), ")"));
    }
    std::optional<json::Decoded> value = decodeAny(delegation);
    if (!value) return;
    record::DelegationFindings findings =
        record::DelegationStoredErrors(*value, vocabulary);
    for (std::string& e : findings.Errors) error(std::move(e));
    for (std::string& w : findings.Warnings) warning(std::move(w));
  }

  void checkProposedBy() {
    Raw proposed_by = f_[kProposedBy];
    if (!proposed_by || isNull(proposed_by)) return;
    std::optional<json::Decoded> value = decodeAny(proposed_by);
    if (!value) return;
    for (std::string& e : record::ProposedByErrors(*value)) error(std::move(e));
  }

  void checkLinks() {
    Raw links = f_[kLinks];
    if (!links || isNull(links)) return;
    if (!readArray(*links, elements_)) {
      error("links must be an array");
      return;
    }
    // Too many links is one error more; the entries beyond the limit are still checked one by one.
    if (elements_.size() > kMaxLinks) {
      error(absl::StrFormat("links has %d entries (maximum %d)",
                            elements_.size(), kMaxLinks));
    }
    AcceptedURLs urls;
    for (size_t i = 0; i < elements_.size(); ++i) {
      // The array and the object use separate buffers, so reading one entry's members leaves
      // elements_ intact for the rest of the loop.
      const Members* members = object_.read(elements_[i]);
      if (!members) {
        linkError(i, " must be an object");
        continue;
      }
      for (const Member& m : *members) {
        if (m.Key != "url" && m.Key != "label") {
          linkError(i, absl::StrCat(" has unknown key ", quoteString(m.Key)));
        }
      }
      // The url is checked even when its key is absent, which gives "must be a string", while an
      // absent label is allowed.
      checkURL(i, object_.get("url"), urls);
      Raw label = object_.get("label");
      if (label) checkLabel(i, label);
    }
  }

  // The urls of one task's links that passed, to find repeats.
  class AcceptedURLs {
   public:
    // Whether `url` is new; it is kept in either case.
    bool insert(std::string_view url, std::string& scratch) {
      // The view may point into the caller's local scratch string, which dies before the next link
      // is read; keep gives a view that lasts as long as this object.
      url = keep(url, scratch, decoded_);
      // A task has a few links: looked through until there are many.
      if (set_.empty() && list_.size() < kListed) {
        for (std::string_view seen : list_) {
          if (seen == url) return false;
        }
        list_.push_back(url);
        return true;
      }
      // Reached first with the 17th different url: the 16 listed ones move into the set, which is
      // never empty again, so later calls skip the list.
      if (set_.empty()) set_.insert(list_.begin(), list_.end());
      return set_.insert(url).second;
    }

   private:
    static constexpr size_t kListed = 16;
    absl::InlinedVector<std::string_view, kListed> list_;
    absl::flat_hash_set<std::string_view> set_;
    // The nodes of a forward_list do not move as it grows, so views into these strings stay valid.
    // In a vector, growth would move short strings and leave their views dangling.
    std::forward_list<std::string> decoded_;  // the urls with escapes
  };

  // "links[i]" followed by the rest of the message.
  void linkError(size_t i, std::string_view rest) {
    error(absl::StrCat("links[", i, "]", Av(rest)));
  }

  // Only the first failing test of a url is reported.
  void checkURL(size_t i, Raw raw_url, AcceptedURLs& accepted) {
    std::string decoded;
    const std::optional<std::string_view> text =
        decodeStringView(raw_url, decoded);
    const std::string_view url = text.value_or(std::string_view());
    std::string problem =
        LinkTextProblem(text.has_value(), url, "url",
                        "must be a non-empty canonical URL", kMaxURLBytes);
    if (!problem.empty()) {
      linkError(i, problem);
    } else if (!links::ValidFormalURL(url)) {
      linkError(i, ".url must be an http or https URL with a host");
    } else if (!accepted.insert(url, decoded)) {
      linkError(i, ".url duplicates an earlier formal link");
    }
  }

  // Runs only when the key is present. A null label decodes as empty text and fails as blank, not
  // as a wrong type.
  void checkLabel(size_t i, Raw raw_label) {
    std::string decoded;
    const std::optional<std::string_view> label =
        decodeStringView(raw_label, decoded);
    std::string problem = LinkTextProblem(
        label.has_value(), label.value_or(std::string_view()), "label",
        "must be non-empty and trimmed", kMaxLabelBytes);
    if (!problem.empty()) linkError(i, problem);
  }

  void checkChecklist() {
    Raw checklist = f_[kChecklist];
    if (!checklist) return;
    // A checklist in written form has nothing to report but its length.
    size_t items = 0;
    // The count is read only after Canonical has returned true. A canonical list above the maximum
    // goes on to Parse, which words the length error.
    if (checklist::Canonical(*checklist, &items) &&
        items <= static_cast<size_t>(checklist::kMaxItems)) {
      return;
    }
    checklist::Parsed parsed = checklist::Parse(*checklist);
    for (std::string& e : parsed.Errors) error(std::move(e));
    for (std::string& w : parsed.Warnings) warning(std::move(w));
  }

  void checkRanks() {
    Raw ranks = f_[kRanks];
    if (!ranks || ranks::Canonical(*ranks)) return;
    for (std::string& p : ranks::Parse(*ranks).Problems) error(std::move(p));
  }

  const KnownFields& f_;
  int64_t line_;
  std::vector<Entry>& errors_;
  std::vector<Entry>& warnings_;
  // Read from f_, which is declared earlier and so is already bound when this initializer runs;
  // moving it above f_ would read an unbound reference.
  const std::string_view state_ = f_.text(kState);
  // Buffers that the rules reading arrays and objects reuse.
  Elements elements_;
  ObjectReader object_;
};

}  // namespace

void checkDate(const KnownFields& fields, Key key, int64_t line,
               std::vector<Entry>& errors) {
  Raw value = fields[key];
  if (!truthy(value)) return;
  absl::string_view name = Av(record::KeyName(key));
  std::optional<std::string_view> text = fields.string(key);
  // The shape is tested first so that the two faults get different messages: "2024-2-3" fails
  // here, while 2024-02-30 has the right shape and fails as not a real date below.
  if (!text || !record::IsDateShape(*text)) {
    errors.push_back({line, absl::StrCat(name, " ", quoteValue(value),
                                         " is not a YYYY-MM-DD date")});
    return;
  }
  if (!record::IsDate(*text)) {
    errors.push_back(
        {line, absl::StrCat(name, " ", Av(*text), " is not a real date")});
  }
}

void checkTask(const KnownFields& fields, int64_t line,
               std::vector<Entry>& errors, std::vector<Entry>& warnings,
               const record::ModeVocabulary* vocabulary) {
  // The temporary lives until the end of this statement, which covers the whole run.
  TaskRules(fields, line, errors, warnings).run(vocabulary);
}

}  // namespace zorvil::check::internal

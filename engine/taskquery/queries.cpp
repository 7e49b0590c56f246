/*
 * Builds a request's Queries over a snapshot and answers what is asked of single items: their
 * record, tree node, dates, links and time stamps. New ties the snapshot, its model and the time
 * context together, fixes today's date and then applies the options. Dates are decoded from the
 * item's text on each call until workOutDates has filled a table for the live items; after that
 * the same methods read the table. Archived items have no tree node and no place in that table, so
 * they take the slower path or give nothing.
 */
#include "taskquery/queries.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "json/json.h"
#include "json/text.h"
#include "pool/pool.h"
#include "re2/re2.h"
#include "record/schema.h"
#include "updatestamp/updatestamp.h"

namespace zorvil::taskquery {
namespace {

// The text of a raw JSON string; "" for anything else.
std::string rawText(std::string_view raw) {
  if (raw.empty() || raw.front() != '"') return "";
  absl::StatusOr<std::string> text = json::DecodeString(raw);
  return text.ok() ? *std::move(text) : "";
}

// A JSON integer that fits 64 bits: an optional minus and digits.
std::optional<int64_t> rawInteger(std::string_view raw) {
  const bool negative = !raw.empty() && raw.front() == '-';
  const std::string_view digits = negative ? raw.substr(1) : raw;
  // "0" passes, while "007", a lone "-" and an empty text do not.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  const std::optional<int64_t> n = json::ParseDigits(digits);
  if (!n) return std::nullopt;
  return negative ? -*n : *n;
}

struct TimeObject {
  std::string Local;
  std::string Zone;
  int Fold = 0;
};

// The local time, zone and fold of a stored time object; a member that does
// not decode stays empty (0 for the fold), and so does everything when the
// text is not an object.
TimeObject decodeTimeObject(std::string_view raw) {
  TimeObject t;
  raw = json::TrimJSONSpace(raw);
  if (raw.empty() || raw.front() != '{') return t;
  std::optional<std::string_view> local, zone, fold;
  // Members are noted first and decoded after the loop, so text that stops being an object halfway
  // leaves every field empty.
  const bool object =
      json::ForEachMember(raw, [&](std::string_view key, std::string_view v) {
        if (key == "local") local = v;
        if (key == "timezone") zone = v;
        if (key == "fold") fold = v;
      });
  if (!object) return t;
  if (local) t.Local = rawText(*local);
  if (zone) t.Zone = rawText(*zone);
  if (fold) {
    // Any fold but 0 and 1 is refused further on; keep it out of both.
    const std::optional<int64_t> n = rawInteger(*fold);
    // Comparing before the cast matters: 4294967296 cut down to an int would come out as 0, a
    // valid fold.
    if (n) t.Fold = *n == 0 || *n == 1 ? static_cast<int>(*n) : 2;
  }
  return t;
}

// Compiled on first use and kept for the life of the process. Initialising a function's static is
// guarded by the language, so threads may call this at once.
const RE2& capturedLine() {
  static const RE2* const pattern = [] {
    // Byte-wise: a character outside ASCII is bytes that are none of "]".
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    // Matches "Captured [2024-05-10 Fri 09:00]." and captures the date. Anything after the date
    // needs a space first, and the final full stop is optional.
    return new RE2(R"(^Captured \[(\d{4}-\d{2}-\d{2})(?: [^\]]*)?\]\.?$)",
                   options);
  }();
  return *pattern;
}

}  // namespace

std::vector<std::string> StateOrder() {
  return {record::kStateNames.begin(), record::kStateNames.end()};
}

Option WithLinkConfig(std::map<std::string, std::string> shorthands,
                      std::map<std::string, std::string> systems) {
  return [shorthands = std::move(shorthands),
          systems = std::move(systems)](Queries& q) {
    q.linkShorthands_ = links::Templates(shorthands.begin(), shorthands.end());
    q.linkSystems_ = links::Systems(systems.begin(), systems.end());
  };
}

// The patterns are copied on each run, not moved, because one option may be applied more than
// once, as when ResolveUrgentDays and New are given the same list.
Option WithDocLinkPatterns(std::vector<std::string> patterns) {
  return [patterns = std::move(patterns)](Queries& q) {
    q.docPatterns_ = patterns;
  };
}

// Zero or less leaves the value already set.
Option WithUrgentDays(int64_t days) {
  return [days](Queries& q) {
    if (days > 0) q.urgentDays_ = days;
  };
}

// Runs the options on a bare Queries that has no snapshot, model or context. An option must
// therefore do no more than set fields.
int64_t ResolveUrgentDays(const std::vector<Option>& options) {
  Queries q;
  for (const Option& option : options) option(q);
  return q.urgentDays_;
}

std::unique_ptr<Queries> New(std::shared_ptr<const store::Snapshot> snapshot,
                             temporal::Context context,
                             const std::vector<Option>& options) {
  // Fetched before the snapshot is moved away on the next line.
  std::shared_ptr<const SnapshotModel> model = ModelOf(snapshot);
  return New(std::move(snapshot), std::move(model), std::move(context),
             options);
}

std::unique_ptr<Queries> New(std::shared_ptr<const store::Snapshot> snapshot,
                             std::shared_ptr<const SnapshotModel> model,
                             temporal::Context context,
                             const std::vector<Option>& options) {
  std::unique_ptr<Queries> q(new Queries());
  q->snapshot_ = std::move(snapshot);
  q->model_ = std::move(model);
  q->context_ = std::move(context);
  // Read once from the context, so the whole request works with one day. The options run last and
  // in order, so a later one overrides an earlier one.
  q->today_ = q->context_.LocalDate();
  for (const Option& option : options) option(*q);
  return q;
}

std::vector<store::Item> Queries::LiveItems() const {
  return snapshot_->Items();
}

std::vector<store::Item> Queries::ArchiveItems() const {
  return snapshot_->ArchiveItems();
}

// Points into the snapshot's records. Null for an unknown source, a line below 1 or a line that
// holds no record.
const record::Record* Queries::Record(std::string_view source,
                                      int64_t line) const {
  if (source != store::kSourceLive && source != store::kSourceArchive) {
    return nullptr;
  }
  const std::vector<record::Record>& records =
      source == store::kSourceLive ? snapshot_->live_records()
                                   : snapshot_->archive_records();
  if (line < 1) return nullptr;
  // Records sit in line order, nearly always one per line.
  const size_t guess = static_cast<size_t>(line - 1);
  if (guess < records.size() && records[guess].Line == line) {
    return &records[guess];
  }
  const auto it = std::lower_bound(
      records.begin(), records.end(), line,
      [](const record::Record& r, int64_t l) { return r.Line < l; });
  return it != records.end() && it->Line == line ? &*it : nullptr;
}

// Looks by line first, then by id, for an item whose line does not lead to its task. Null for
// archived items, which are not in the tree.
const Node* Queries::NodeFor(const store::Item& item) const {
  if (item.Source == store::kSourceArchive) return nullptr;
  const taskquery::Tree& tree = Tree();
  const Node* at = tree.NodeAt(item.Line);
  if (at != nullptr && at->Task() && at->Item->Line == item.Line) return at;
  if (item.ID.empty()) return nullptr;
  const Node* by_id = tree.NodeWithID(item.ID);
  if (by_id != nullptr && by_id->Task() && by_id->Item->ID == item.ID) {
    return by_id;
  }
  // The id lookup may have given a node that is not a task, so look for the first task with that
  // id.
  for (const Node& n : tree.Nodes()) {
    if (n.Task() && n.Item->ID == item.ID) return &n;
  }
  return nullptr;
}

std::optional<temporal::Value> Queries::temporalValue(
    std::string_view field, const store::Item& item) const {
  if (field == "scheduled") return ScheduledValue(item);
  if (field == "deadline") return DeadlineValue(item);
  return std::nullopt;
}

// Decodes from the item's own text without the request's table. That is why workOutDates can fill
// the table through it.
std::optional<temporal::Value> TemporalValue(std::string_view field,
                                             const store::Item& item) {
  const std::string* date = nullptr;
  const store::Boxed<std::string>* time = nullptr;
  if (field == "scheduled") {
    date = &item.Scheduled;
    time = &item.ScheduledTime;
  } else if (field == "deadline") {
    date = &item.Deadline;
    time = &item.DeadlineTime;
  } else {
    return std::nullopt;
  }
  // No date reads as no value, whatever the time object holds.
  if (date->empty()) return std::nullopt;
  // Without a time object everything decoded is empty, and the value is a date alone.
  const TimeObject t =
      decodeTimeObject(*time ? std::string_view(**time) : std::string_view());
  return temporal::FromRecord(*date, t.Local, t.Zone, t.Fold, false);
}

std::optional<temporal::Value> Queries::ScheduledValue(
    const store::Item& item) const {
  // Two kinds of nothing: dateAt gives none when the table cannot say, and the text is decoded;
  // kNoDate means the table knows there is no date, and storedDate returns none.
  if (const std::optional<int32_t> at = dateAt(item, false)) {
    return storedDate(*at);
  }
  return TemporalValue("scheduled", item);
}

std::optional<temporal::Value> Queries::DeadlineValue(
    const store::Item& item) const {
  if (const std::optional<int32_t> at = dateAt(item, true)) {
    return storedDate(*at);
  }
  return TemporalValue("deadline", item);
}

std::optional<int32_t> Queries::dateAt(const store::Item& item,
                                       bool deadline) const {
  if (datesAt_.empty()) return std::nullopt;
  const std::optional<size_t> at = PlaceIn(snapshot_->items(), item);
  if (!at) return std::nullopt;
  return deadline ? datesAt_[*at].Deadline : datesAt_[*at].Scheduled;
}

// One number covers three cases: kNoDate is no value, 0 and up is a place in allDay_, and anything
// else counts down from kNoDate into timed_. The first timed value is stored as kNoDate - 1, which
// leads back to index 0.
std::optional<temporal::Value> Queries::storedDate(int32_t at) const {
  if (at == kNoDate) return std::nullopt;
  if (at >= 0) return temporal::Value{allDay_[static_cast<size_t>(at)]};
  return timed_[static_cast<size_t>(kNoDate - at - 1)];
}

// Runs at most once, and must come before the lookups that are to profit from it. The entries are
// in the order of the snapshot's items, which is how PlaceIn finds them.
void Queries::workOutDates() {
  const std::vector<store::Item>& live = snapshot_->items();
  if (!datesAt_.empty() || live.empty()) return;
  std::vector<itemDates> at(live.size());
  // Most values are dates alone, kept as such: the table is held as long
  // as the request.
  const auto keep = [this](std::string_view field, const store::Item& item) {
    std::optional<temporal::Value> value = TemporalValue(field, item);
    if (!value) return kNoDate;
    if (value->LocalTime.empty() && value->Timezone.empty() &&
        value->Fold == 0) {
      allDay_.push_back(value->Date);
      return static_cast<int32_t>(allDay_.size() - 1);
    }
    timed_.push_back(*std::move(value));
    // The value is already pushed, so the size is 1 for the first one. storedDate takes that 1 off
    // again.
    return static_cast<int32_t>(kNoDate - static_cast<int32_t>(timed_.size()));
  };
  for (size_t i = 0; i < live.size(); ++i) {
    at[i].Scheduled = keep("scheduled", live[i]);
    at[i].Deadline = keep("deadline", live[i]);
  }
  // Set last, because dateAt takes a table that is not empty to be complete.
  datesAt_ = std::move(at);
}

std::vector<links::Link> Queries::Links(const store::Item& item) const {
  return Links(item, Body(item));
}

// Collects formal links, then those in the title, then those in the body, each URL once. The first
// place a URL is seen settles its source and system; a later one can only supply a label that is
// still missing. A bare URL in the title that has a label in the body comes out once, with source
// "title" and the body's label.
std::vector<links::Link> Queries::Links(
    const store::Item& item, const std::vector<std::string>& body) const {
  std::vector<links::Link> out;
  auto add = [&](links::Link link, std::string_view source) {
    // A document pattern overrides the system worked out from the URL, whichever of the three
    // places the link comes from.
    if (links::MatchesDocPattern(link.URL, docPatterns_)) link.System = "doc";
    for (links::Link& kept : out) {
      if (kept.URL != link.URL) continue;
      if (!kept.Label && link.Label) kept.Label = std::move(link.Label);
      return;
    }
    link.Source = std::string(source);
    out.push_back(std::move(link));
  };
  if (item.FormalLinks) {
    for (const links::FormalLink& formal : *item.FormalLinks) {
      std::optional<std::string> label;
      if (!formal.Label.empty()) label = formal.Label;
      add(links::Link{formal.URL, std::move(label),
                      links::Classify(formal.URL, linkSystems_), ""},
          "formal");
    }
  }
  for (links::Link& link :
       links::Extract({item.Title}, linkShorthands_, linkSystems_)) {
    add(std::move(link), "title");
  }
  for (links::Link& link :
       links::Extract(body, linkShorthands_, linkSystems_)) {
    add(std::move(link), "body");
  }
  return out;
}

// Both sides go through MatchKey, so links are compared by that form and not by their exact text.
bool Queries::CarriesLink(std::string_view key, const store::Item& item) const {
  const std::string want = links::MatchKey(key);
  for (const links::Link& link : Links(item)) {
    if (links::MatchKey(link.URL) == want) return true;
  }
  return false;
}

std::vector<std::string> Queries::Body(const store::Item& item) const {
  return BodyLines(Record(item.Source, item.Line));
}

std::optional<std::string> Queries::Created(const store::Item& item) const {
  return CreatedIn(Body(item));
}

// The date of the first line that holds a valid capture mark, or none.
std::optional<std::string> Queries::CreatedIn(
    const std::vector<std::string>& body) {
  for (const std::string& line : body) {
    const std::string_view trimmed = json::TrimUnicodeSpace(line);
    // A plain search spares most lines the regular expression.
    if (trimmed.find("Captured [") == std::string_view::npos) continue;
    std::string date;
    // The pattern checks digits only: 2024-13-45 fits it but is refused by ParseDate, and the
    // search goes on with the next line.
    if (RE2::FullMatch(trimmed, capturedLine(), &date) &&
        temporal::ParseDate(date)) {
      return date;
    }
  }
  return std::nullopt;
}

std::optional<absl::Time> Queries::UpdatedAt(const store::Item& item) const {
  // This check must come first: the digits below are read at fixed places with no test of length
  // or content.
  if (!updatestamp::Valid(item.Updated)) return std::nullopt;
  // A valid stamp starts with its time, YYYY-MM-DDTHH:MM:SSZ with every
  // field in range, read here in place without the general time parser.
  const std::string_view t = item.Updated;
  // In "2024-05-10T09:00:00Z", number(5, 2) reads "05" and gives 5.
  const auto number = [&t](size_t at, size_t len) {
    int64_t v = 0;
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  return absl::FromCivil(
      absl::CivilSecond(number(0, 4), number(5, 2), number(8, 2), number(11, 2),
                        number(14, 2), number(17, 2)),
      absl::UTCTimeZone());
}

// The item's own archive date, else that of its nearest archived ancestor that has one: a task
// archived with its parent may carry none itself. Live items give none.
std::optional<std::string> Queries::ArchivedOn(const store::Item& item) {
  if (item.Source != store::kSourceArchive) return std::nullopt;
  absl::flat_hash_set<std::string_view> visited;
  const store::Item* at = &item;
  for (;;) {
    if (!at->Archived.empty()) return at->Archived;
    // A parent met a second time means the parents form a loop, which would otherwise go round for
    // ever.
    if (at->Parent.empty() || !visited.insert(at->Parent).second) {
      return std::nullopt;
    }
    at = model_->ArchiveItemWithID(at->Parent);
    if (at == nullptr) return std::nullopt;
  }
}

// The title of the open project the item lies in. None for archived items, as NodeFor gives them
// no node.
std::optional<std::string> Queries::Project(const store::Item& item) const {
  const Node* node = NodeFor(item);
  if (node == nullptr) return std::nullopt;
  const Node* project = node->OpenProject();
  if (project == nullptr) return std::nullopt;
  return std::string(project->Title);
}

// None if times are not wanted, the value is a date alone or its instant cannot be resolved.
// Timezone is the zone as stored and may be empty; EffectiveTimezone is the one applied.
std::optional<APITime> Queries::APITimeFor(const temporal::Value& value,
                                           bool timed) const {
  if (!timed || value.LocalTime.empty()) return std::nullopt;
  const absl::StatusOr<absl::Time> at = value.Instant(context_);
  if (!at.ok()) return std::nullopt;
  APITime t;
  t.Local = value.LocalTime;
  t.Timezone = value.Timezone;
  t.Fold = value.Fold;
  t.EffectiveTimezone = value.EffectiveZone(context_).name();
  t.Instant = InstantText(*at);
  return t;
}

// Writes the usual years digit by digit and leaves the rest to the general formatter, in the same
// form. A fraction of a second is dropped.
std::string InstantText(absl::Time at) {
  constexpr const char* kForm = "%Y-%m-%dT%H:%M:%SZ";
  // The infinite times have no real calendar fields to take apart.
  if (at == absl::InfiniteFuture() || at == absl::InfinitePast()) {
    return absl::FormatTime(kForm, at, absl::UTCTimeZone());
  }
  const absl::CivilSecond c = absl::ToCivilSecond(at, absl::UTCTimeZone());
  // The formatter writes other years with fewer or more digits.
  if (c.year() < 1000 || c.year() > 9999) {
    return absl::FormatTime(kForm, at, absl::UTCTimeZone());
  }
  std::string out = "0000-00-00T00:00:00Z";
  // Fills digits from the right over the zeros of the template: month 7 at place 5 writes "7" at 6
  // and "0" at 5. The separators stay as they are.
  const auto put = [&out](size_t place, int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) {
      out[place + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
    }
  };
  put(0, c.year(), 4);
  put(5, c.month(), 2);
  put(8, c.day(), 2);
  put(11, c.hour(), 2);
  put(14, c.minute(), 2);
  put(17, c.second(), 2);
  return out;
}

}  // namespace zorvil::taskquery

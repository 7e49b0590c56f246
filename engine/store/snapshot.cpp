// Reading library files into snapshots of typed items, and the store's two
// reads under the shared library lock.
#include "store/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/time/clock.h"
#include "check/check.h"
#include "files/files.h"
#include "heap/heap.h"
#include "json/json.h"
#include "json/number.h"
#include "links/links.h"
#include "pool/pool.h"
#include "pool/spare.h"
#include "ranks/ranks.h"
#include "record/chain.h"
#include "record/delegation.h"
#include "record/proposer.h"
#include "record/record.h"
#include "record/schema.h"
#include "store/file_texts.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/read_frame.h"
#include "store/read_memo.h"
#include "store/store.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store {
namespace {

std::shared_ptr<internal::ArchivePart> archivePartOf(
    std::shared_ptr<const std::vector<record::Record>> records) {
  auto part = std::make_shared<internal::ArchivePart>();
  part->Records = std::move(records);
  return part;
}

std::shared_ptr<internal::ArchivePart> archivePartOf(
    std::vector<record::Record> records) {
  return archivePartOf(
      std::make_shared<const std::vector<record::Record>>(std::move(records)));
}

}  // namespace

uint64_t Snapshot::nextSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Snapshot::Snapshot(std::vector<Item> items, std::vector<Item> archive_items,
                   std::vector<record::Record> live_records,
                   std::vector<record::Record> archive_records,
                   bool archive_loaded, RevisionMap live_revisions,
                   RevisionMap archive_revisions)
    : items_(std::move(items)),
      liveRecords_(std::make_shared<const std::vector<record::Record>>(
          std::move(live_records))),
      archive_(archivePartOf(std::move(archive_records))),
      archiveLoaded_(archive_loaded),
      liveRevisions_(std::move(live_revisions)),
      liveIndex_(std::make_shared<internal::FileRevisionIndex>(*liveRecords_)),
      archiveRevisions_(std::move(archive_revisions)) {
  archive_->Items = std::move(archive_items);
  std::call_once(archive_->Itemized, [] {});  // the items are given
}

Snapshot::Snapshot(RevisionsWhenAsked, std::vector<Item> items,
                   std::vector<Item> archive_items,
                   std::vector<record::Record> live_records,
                   std::vector<record::Record> archive_records,
                   bool archive_loaded)
    : Snapshot(std::move(items), std::move(archive_items),
               std::move(live_records), std::move(archive_records),
               archive_loaded, RevisionMap(), RevisionMap()) {
  whenAsked_ = true;
}

Snapshot::Snapshot(
    RevisionsWhenAsked, ItemsWhenAsked,
    std::shared_ptr<const std::vector<record::Record>> live_records,
    std::vector<record::Record> archive_records, bool archive_loaded)
    : Snapshot(RevisionsWhenAsked(), ItemsWhenAsked(), std::move(live_records),
               archivePartOf(std::move(archive_records)), archive_loaded) {}

Snapshot::Snapshot(
    RevisionsWhenAsked, ItemsWhenAsked,
    std::shared_ptr<const std::vector<record::Record>> live_records,
    std::shared_ptr<internal::ArchivePart> archive, bool archive_loaded,
    std::shared_ptr<const internal::EarlierIndex> earlier_live,
    std::shared_ptr<internal::LeftItems> earlier_items)
    : earlierItems_(std::move(earlier_items)),
      liveRecords_(std::move(live_records)),
      archive_(std::move(archive)),
      archiveLoaded_(archive_loaded),
      itemsWhenAsked_(true),
      whenAsked_(true),
      liveIndex_(std::make_shared<internal::FileRevisionIndex>(
          *liveRecords_, std::move(earlier_live))) {}

Snapshot::Snapshot(
    Deferred, std::shared_ptr<const std::vector<record::Record>> live_records)
    : liveRecords_(std::move(live_records)),
      archive_(archivePartOf(std::vector<record::Record>())),
      deferred_(true),
      whenAsked_(true),
      liveIndex_(std::make_shared<internal::FileRevisionIndex>(*liveRecords_)) {
}

Snapshot::Snapshot(DeferRevisions, std::vector<Item> items,
                   std::vector<record::Record> live_records)
    : items_(std::move(items)),
      liveRecords_(std::make_shared<const std::vector<record::Record>>(
          std::move(live_records))),
      archive_(archivePartOf(std::vector<record::Record>())),
      deferred_(true),
      whenAsked_(true),
      liveIndex_(std::make_shared<internal::FileRevisionIndex>(*liveRecords_)) {
  std::call_once(itemized_, [] {});  // the items are given
}

// The parts of a large library take a while to free: not on the time of
// whoever drops the last reference.
Snapshot::~Snapshot() {
  // Left only where a later snapshot may still take them.
  if (leaveItems_ != nullptr && leaveItems_.use_count() > 1 &&
      itemsMade_.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(leaveItems_->Mu);
    leaveItems_->Items = std::move(items_);
    leaveItems_->Records = liveRecords_;
    leaveItems_->From = serial_;
    leaveItems_->Left = true;
  }
  pool::FreeLater(std::make_tuple(
      std::move(items_), std::move(liveRecords_), std::move(archive_),
      std::move(liveRevisions_), std::move(archiveRevisions_),
      std::move(liveIndex_), std::move(attached_), std::move(left_.Value),
      std::move(handed_.Value)));
}

void Snapshot::leave(const void* kind, std::shared_ptr<const void> left) const {
  std::lock_guard<std::mutex> lock(attachedMu_);
  left_ = Left{kind, std::move(left)};
}

std::shared_ptr<const void> Snapshot::takeLeft(const void* kind) const {
  std::lock_guard<std::mutex> lock(attachedMu_);
  if (handed_.Kind != kind) return nullptr;
  handed_.Kind = nullptr;
  return std::exchange(handed_.Value, nullptr);
}

Snapshot::Left Snapshot::leftForNext() const {
  std::lock_guard<std::mutex> lock(attachedMu_);
  return left_.Value != nullptr ? left_ : handed_;
}

void Snapshot::handOn(Left left) const {
  std::lock_guard<std::mutex> lock(attachedMu_);
  handed_ = std::move(left);
}

std::shared_ptr<void> Snapshot::attached(
    const void* kind, std::shared_ptr<void> (*make)()) const {
  std::lock_guard<std::mutex> lock(attachedMu_);
  for (const auto& [k, value] : attached_) {
    if (k == kind) return value;
  }
  return attached_.emplace_back(kind, make()).second;
}

const internal::FileRevisionIndex& Snapshot::indexOf(
    std::string_view source) const {
  if (source == kSourceArchive) {
    internal::ArchivePart& part = *archive_;
    std::call_once(part.Indexed, [&part] {
      part.Index =
          std::make_unique<internal::FileRevisionIndex>(part.records());
    });
    part.Asked.store(true, std::memory_order_relaxed);
    return *part.Index;
  }
  return *liveIndex_;
}

std::shared_ptr<internal::LeftItems> Snapshot::itemsToLeave() const {
  if (!itemsMade_.load(std::memory_order_acquire)) return nullptr;
  const std::lock_guard<std::mutex> lock(attachedMu_);
  if (leaveItems_ == nullptr) {
    leaveItems_ = std::make_shared<internal::LeftItems>();
  }
  return leaveItems_;
}

std::shared_ptr<const internal::EarlierIndex> Snapshot::liveRevisions() const {
  return std::make_shared<const internal::EarlierIndex>(
      internal::EarlierIndex{liveRecords_, liveIndex_});
}

absl::Status Snapshot::RevisionError() const {
  if (!whenAsked_) return absl::OkStatus();
  if (absl::Status s = indexOf(kSourceLive).FirstError(); !s.ok()) return s;
  return indexOf(kSourceArchive).FirstError();
}

const std::vector<Item>& Snapshot::items() const {
  if (deferred_ || itemsWhenAsked_) {
    std::call_once(itemized_, [this] {
      if (earlierItems_ != nullptr) {
        items_ = internal::itemsAfter(*earlierItems_, *liveRecords_,
                                      &itemsKept_, &itemsFrom_);
        earlierItems_.reset();
      } else {
        items_ = internal::buildItems(*liveRecords_, kSourceLive);
      }
      itemsMade_.store(true, std::memory_order_release);
    });
  }
  return items_;
}

bool Snapshot::LiveItemKeptFrom(size_t at, uint64_t from) const {
  // Made with the items, once: after items() they are only read.
  (void)items();
  return from != 0 && itemsFrom_ == from && at < itemsKept_.size() &&
         itemsKept_[at] != 0;
}

const std::vector<Item>& Snapshot::archive_items() const {
  internal::ArchivePart& part = *archive_;
  std::call_once(part.Itemized, [&part] {
    part.Items = internal::buildItems(part.records(), kSourceArchive);
  });
  part.Asked.store(true, std::memory_order_relaxed);
  return part.Items;
}

const std::vector<record::Record>& Snapshot::archive_records() const {
  archive_->Asked.store(true, std::memory_order_relaxed);
  return archive_->records();
}

const std::vector<DelegationTrace>& Snapshot::archive_traces() const {
  archive_->Asked.store(true, std::memory_order_relaxed);
  return archive_->traces();
}

const RevisionMap& Snapshot::revisions(std::string_view source) const {
  if (!whenAsked_) {
    return source == kSourceArchive ? archiveRevisions_ : liveRevisions_;
  }
  if (source == kSourceArchive) {
    std::call_once(archiveRevised_, [this] {
      absl::StatusOr<RevisionMap> map = indexOf(kSourceArchive).All();
      if (map.ok()) archiveRevisions_ = *std::move(map);
    });
    return archiveRevisions_;
  }
  std::call_once(revised_, [this] {
    absl::StatusOr<RevisionMap> map = indexOf(kSourceLive).All();
    if (map.ok()) liveRevisions_ = *std::move(map);
    const std::lock_guard<std::mutex> hold(aloneMu_);
    mapped_ = true;
  });
  return liveRevisions_;
}

// A write's answer asks for the revision of the task it wrote, not of all.
// Beyond a few, the file's index costs less than one file read per task.
constexpr size_t kRevisionsAlone = 4;

std::optional<std::string> Snapshot::revisionAlone(const Item& item) const {
  const std::lock_guard<std::mutex> hold(aloneMu_);
  if (mapped_) return std::nullopt;
  for (const auto& [id, revision] : alone_) {
    if (id == item.ID) return revision;
  }
  if (alone_.size() >= kRevisionsAlone) return std::nullopt;
  // The item's own record, found by its line; the records validated, so
  // its id is the only one of its kind, as in the map.
  const std::vector<record::Record>& records = *liveRecords_;
  const auto at = std::lower_bound(
      records.begin(), records.end(), item.Line,
      [](const record::Record& r, int64_t line) { return r.Line < line; });
  if (at == records.end() || at->Line != item.Line) return std::nullopt;
  const std::optional<std::string> key =
      internal::canonicalIfAny(internal::rawField(*at, "id"));
  if (!key || *key != record::RawString(item.ID)) return std::nullopt;
  absl::StatusOr<std::string> revision = internal::taskRevisionAt(
      records, static_cast<size_t>(at - records.begin()));
  if (!revision.ok()) return std::nullopt;
  alone_.emplace_back(item.ID, *revision);
  return *std::move(revision);
}

std::string Snapshot::RevisionFor(const Item& item) const {
  if (!item.HasID) return "";
  if (item.Source != kSourceLive && item.Source != kSourceArchive) return "";
  if (deferred_ && item.Source == kSourceLive) {
    if (std::optional<std::string> alone = revisionAlone(item)) {
      return *std::move(alone);
    }
  }
  if (whenAsked_) {
    // Most items are those of these records: the record of the item's
    // line is tried first.
    const std::vector<record::Record>& records =
        item.Source == kSourceArchive ? archive_->records() : *liveRecords_;
    size_t at = records.size();
    if (item.Line >= 1 && static_cast<size_t>(item.Line) <= records.size() &&
        records[static_cast<size_t>(item.Line) - 1].Line == item.Line) {
      at = static_cast<size_t>(item.Line) - 1;
    }
    return indexOf(item.Source)
        .ForKeyNear(record::RawString(item.ID), at)
        .value_or(std::string());
  }
  const RevisionMap& map = revisions(item.Source);
  auto it = map.find(record::RawString(item.ID));
  return it == map.end() ? std::string() : it->second;
}

std::string_view StatusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::kOK:
      return "ok";
    case ReadStatus::kStoreInvalid:
      return "store_invalid";
    case ReadStatus::kUnsupportedSchema:
      return "unsupported_schema";
    case ReadStatus::kUnavailable:
      return "unavailable";
  }
  return {};  // not reached: the switch names every status
}

std::string Entry::JSON() const {
  std::string out = "{";
  if (!Source.empty()) {
    out += "\"source\":";
    out += record::RawString(Source);
    out += ',';
  }
  out += "\"line\":";
  out += record::RawInt(Line);
  out += ",\"message\":";
  out += record::RawString(Message);
  out += '}';
  return out;
}

namespace internal {
namespace {

using enum record::Key;

// Whether a record's `type` (its first, as rawField finds it) names a task.
// Only this one key is looked up: most records of a file are tasks, and
// their type comes first.
bool isTask(Raw type) {
  if (type && *type == "\"task\"") return true;
  return decodeString(type) == "task";
}

// json::DecodeString of `t`, a value with no white space around it, into
// `out`; false, leaving `out` alone, when `t` is not one JSON string. Saves
// the intermediate string of the common case.
bool decodeStringInto(std::string_view t, std::string& out) {
  if (t.empty() || t.front() != '"') return false;
  bool escaped = false;
  const size_t end = json::ScanString(t, 0, nullptr, &escaped);
  if (end != t.size()) return false;  // malformed, or more after it
  const std::string_view body = t.substr(1, end - 2);
  if (escaped) {
    out.clear();
    json::DecodeStringBody(body, out);
  } else {
    out.assign(body.data(), body.size());
  }
  return true;
}

// decodeString written straight into the item's field: `out` gets the text
// of a JSON string ("" for null, true) and is "" for anything else (false).
bool textInto(Raw raw, std::string& out) {
  out.clear();
  if (!raw) return false;
  const std::string_view t = json::TrimJSONSpace(*raw);
  return decodeStringInto(t, out) || t == "null";
}

// isoDate into the item's field.
void dateInto(Raw raw, std::string& out) {
  if (!textInto(raw, out) || !record::IsDate(out)) out.clear();
}

template <typename Holder>
void rawInto(Raw raw, Holder& out) {
  if (raw) out.emplace(*raw);
}

// semanticTags of the item's `tags` value, and the same split into
// contexts ("@...") and the rest.
void tagsInto(Raw raw, Item& item) {
  const std::string_view t =
      raw ? json::TrimUnicodeSpace(*raw) : std::string_view();
  if (t.empty() || t.front() != '[') return;
  std::vector<std::string>& all = item.AllTags;
  all.reserve(4);  // a task seldom has more
  const bool ok = json::ForEachElement(t, [&all](std::string_view element) {
    if (!textInto(element, all.emplace_back())) all.pop_back();
  });
  if (!ok) {
    all.clear();
    return;
  }
  auto context = [](const std::string& tag) {
    return !tag.empty() && tag.front() == '@';
  };
  const size_t contexts = std::count_if(all.begin(), all.end(), context);
  item.Contexts.reserve(contexts);
  item.Tags.reserve(all.size() - contexts);
  for (const std::string& tag : all) {
    (context(tag) ? item.Contexts : item.Tags).push_back(tag);
  }
}

// The name of a member of `object` (decoded into `scratch` when it holds an
// escape).
std::string_view memberKey(std::string_view object, const json::MemberSpan& m,
                           std::string& scratch) {
  const std::string_view inside =
      object.substr(m.Key + 1, m.KeyEnd - m.Key - 2);
  if (!m.Escaped) return inside;
  scratch.clear();
  json::DecodeStringBody(inside, scratch);
  return scratch;
}

// The member list of this thread, reused: a link or ranks object would
// otherwise allocate one of its own.
std::vector<json::MemberSpan>& memberScratch() {
  thread_local std::vector<json::MemberSpan> spans;
  return spans;
}

std::string_view memberValue(std::string_view object,
                             const json::MemberSpan& m) {
  return object.substr(m.Value, m.ValueEnd - m.Value);
}

// The good entries of a `ranks` value as ranks::Parse keeps them, written
// as ranks::Encode writes them (none when it keeps none), read in place
// and without the problem texts it writes for the others.
std::optional<std::string> ranksOf(Raw raw) {
  if (!raw) return std::nullopt;
  const std::string_view t = json::TrimUnicodeSpace(*raw);
  if (t.empty() || t.front() != '{') return std::nullopt;
  std::vector<json::MemberSpan>& spans = memberScratch();
  const size_t end = json::ScanMembers(t, 0, spans);
  if (end == std::string_view::npos || json::SkipSpace(t, end) != t.size()) {
    return std::nullopt;
  }
  ranks::Map map;
  std::string scratch;
  for (const json::MemberSpan& m : spans) {
    // A repeated view takes its last value, good or not.
    const std::string_view view = memberKey(t, m, scratch);
    std::string rank;
    if (ranks::ValidView(view) && decodeStringInto(memberValue(t, m), rank) &&
        ranks::ValidRank(rank)) {
      map.insert_or_assign(std::string(view), std::move(rank));
    } else {
      map.erase(std::string(view));
    }
  }
  if (map.empty()) return std::nullopt;
  return ranks::Encode(map);
}

// Whether a url is among the links kept so far: a direct search while they
// are few, an index once they are many, so a long list stays linear.
class KeptURLs {
 public:
  bool Contains(const std::vector<links::FormalLink>& kept,
                const std::string& url) {
    constexpr size_t kDirect = 8;
    if (kept.size() < kDirect) {
      return std::any_of(
          kept.begin(), kept.end(),
          [&url](const links::FormalLink& link) { return link.URL == url; });
    }
    for (size_t k = index_.size(); k < kept.size(); ++k) {
      index_.insert(kept[k].URL);
    }
    return index_.contains(url);
  }

 private:
  absl::flat_hash_set<std::string> index_;  // kept URLs are distinct
};

// The values of `url` and `label` in a link object, the last of each
// where a key repeats (as json::Fields keeps them); none when absent.
struct LinkMembers {
  Raw URL, Label;
};

LinkMembers linkMembers(std::string_view object,
                        std::vector<json::MemberSpan>& spans) {
  LinkMembers out;
  if (json::ScanMembers(object, 0, spans) == std::string_view::npos) {
    return out;
  }
  std::string decoded;
  for (const json::MemberSpan& m : spans) {
    const std::string_view key = memberKey(object, m, decoded);
    const std::string_view value = memberValue(object, m);
    if (key == "url") {
      out.URL = value;
    } else if (key == "label") {
      out.Label = value;
    }
  }
  return out;
}

std::optional<std::vector<links::FormalLink>> linksOf(Raw raw) {
  if (!raw) return std::nullopt;
  if (*raw == "null") return std::vector<links::FormalLink>();
  if (raw->empty() || raw->front() != '[') return std::nullopt;
  std::vector<links::FormalLink> out;
  KeptURLs kept;
  std::vector<json::MemberSpan>& spans = memberScratch();
  const bool ok = json::ForEachElement(*raw, [&](std::string_view element) {
    if (element.front() != '{') return;
    const LinkMembers members = linkMembers(element, spans);
    links::FormalLink link;
    if (!members.URL || !decodeStringInto(*members.URL, link.URL) ||
        !links::ValidFormalURL(link.URL) || kept.Contains(out, link.URL)) {
      return;
    }
    if (std::string label; members.Label &&
                           decodeStringInto(*members.Label, label) &&
                           links::ValidFormalLabel(label)) {
      link.Label = std::move(label);
    }
    out.push_back(std::move(link));
  });
  if (!ok) return std::nullopt;
  return out;
}

// The fields of a DelegationTrace, as an item and a trace both hold them.
// Into an item's boxes or a trace's optionals alike.
template <typename Delegation, typename Proposer>
void traceInto(const record::FieldIndex& f, Delegation& delegation,
               Proposer& proposed_by, std::string& updated) {
  rawInto(f[kDelegation], delegation);
  if (Raw raw = f[kProposedBy]) proposed_by = record::ProposerFromRaw(*raw);
  textInto(f[kUpdated], updated);
}

void fillItem(Item& item, const record::Record& r, std::string_view source) {
  const record::FieldIndex f(r.Fields);
  item.Line = r.Line;
  item.HasID = textInto(f[kID], item.ID);
  textInto(f[kState], item.State);
  textInto(f[kPriority], item.Priority);
  textInto(f[kTitle], item.Title);
  tagsInto(f[kTags], item);
  dateInto(f[kScheduled], item.Scheduled);
  dateInto(f[kDeadline], item.Deadline);
  dateInto(f[kClosed], item.Closed);
  dateInto(f[kRejected], item.Rejected);
  dateInto(f[kArchived], item.Archived);
  rawInto(f[kScheduledTime], item.ScheduledTime);
  rawInto(f[kDeadlineTime], item.DeadlineTime);
  textInto(f[kRecur], item.Recur);
  textInto(f[kRecurAnchor], item.RecurAnchor);
  textInto(f[kLead], item.Lead);
  textInto(f[kLeadSkip], item.LeadSkip);
  traceInto(f, item.Delegation, item.ProposedBy, item.Updated);
  // Most tasks have no chain: no second look through the fields for one.
  if (f[kChain]) item.Chain = record::RecordChain(r);
  rawInto(f[kFlow], item.Flow);
  rawInto(f[kFlowOrigin], item.FlowOrigin);
  rawInto(f[kWeatherHold], item.WeatherHold);
  item.FormalLinks = linksOf(f[kLinks]);
  item.Checklist = canonicalChecklist(f[kChecklist]);
  item.Ranks = ranksOf(f[kRanks]);
  item.HasParent = textInto(f[kParent], item.Parent);
  item.Source.assign(source.data(), source.size());
}

}  // namespace

const std::vector<record::Record>& ArchivePart::records() {
  std::call_once(Parsed, [this] {
    if (Records != nullptr) return;
    // The text passed its check as it was read: it parses to those records.
    auto parsed = std::make_shared<record::Result>(record::Parse(*Text));
    Records = std::shared_ptr<const std::vector<record::Record>>(
        parsed, &parsed->Records);
    Parse = std::move(parsed);
    Text.reset();
    Made.store(true, std::memory_order_release);
  });
  return *Records;
}

std::shared_ptr<const record::Result> ArchivePart::parseIfMade() const {
  if (Waits && !Made.load(std::memory_order_acquire)) return nullptr;
  return Parse;
}

bool ArchivePart::unaskedRecords() const {
  return !Asked.load(std::memory_order_relaxed) &&
         (!Waits || Made.load(std::memory_order_acquire));
}

const std::vector<DelegationTrace>& ArchivePart::traces() {
  std::call_once(Traced, [this] { Traces = DelegationTracesOf(records()); });
  return Traces;
}

namespace {

// A file's bytes; none for a missing file.
absl::StatusOr<std::optional<std::string>> readText(const std::string& path) {
  absl::StatusOr<std::string> bytes = readFile(path);
  if (bytes.ok()) return std::optional<std::string>(*std::move(bytes));
  if (absl::IsNotFound(bytes.status())) return std::optional<std::string>();
  return bytes.status();
}

// One file read from its text (none: missing); the snapshot makes its
// items and revisions when asked. One thread does it all: a request keeps
// one core busy, not several.
struct FileRead {
  ReadSource Source;  // without the text, nor the records `Parse` holds
  // The whole parse of a text when asked to share it: its records are the
  // snapshot's, and a write over the same bytes takes it as its own.
  std::shared_ptr<const record::Result> Parse;
  // What the check found on each record, when asked to keep it: a write
  // over these bytes checks again only the records it changed.
  std::shared_ptr<const check::RecordMemo> Findings;
  // A text found sound before and not parsed: its records wait in it
  // until a request asks for them.
  std::shared_ptr<const std::string> Waiting;

  const std::vector<record::Record>* records() const {
    if (Parse) return &Parse->Records;
    return Source.Records ? &*Source.Records : nullptr;
  }
};

// What is known already of a text: its parse, what its check found.
struct KnownParts {
  std::shared_ptr<const record::Result> Parse;
  const check::Result* Check = nullptr;
  std::shared_ptr<const check::RecordMemo> Findings;
};

FileRead readSource(const std::optional<std::string>& text,
                    bool missing_allowed, bool validate,
                    const record::ModeVocabulary& modes,
                    bool share_parse = false, const KnownParts& known = {},
                    bool keep_findings = false) {
  FileRead out;
  ReadSource& source = out.Source;
  if (!text) {
    if (validate) {
      source.Errors.emplace();
      source.Warnings.emplace();
      if (!missing_allowed) source.Errors->push_back({0, "file not found"});
    }
    return out;
  }
  std::shared_ptr<record::Result> fresh;
  std::shared_ptr<const record::Result> parsed = known.Parse;
  std::optional<check::Result> checked;  // found while parsing
  if (parsed == nullptr) {
    if (validate && known.Check == nullptr) {
      check::Reuse keep;
      keep.Keep = keep_findings;
      std::pair<record::Result, check::Result> read =
          check::ParseAndCheck(*text, &modes, keep, &out.Findings);
      fresh = std::make_shared<record::Result>(std::move(read.first));
      checked = std::move(read.second);
    } else {
      fresh = std::make_shared<record::Result>(record::Parse(*text));
    }
    parsed = fresh;
  }
  // Bytes that are not UTF-8 are read as nothing, with that one finding.
  if (!parsed->Errors.empty() && parsed->Errors.front().Line == 0) {
    if (validate) {
      source.Errors = {{0, parsed->Errors.front().Message}};
      source.Warnings.emplace();
    }
    return out;
  }
  if (validate) {
    check::Result found;
    if (checked) {
      found = *std::move(checked);
    } else if (known.Check != nullptr) {
      found = *known.Check;
      if (keep_findings) out.Findings = known.Findings;
    } else {
      check::Reuse keep;
      keep.Keep = keep_findings;
      found = check::CheckParsedReusing(parsed->Records, parsed->Errors, &modes,
                                        keep, &out.Findings);
    }
    source.Errors = std::move(found.Errors);
    source.Warnings = std::move(found.Warnings);
  }
  if (text->empty()) return out;
  if (share_parse || fresh == nullptr) {
    out.Parse = std::move(parsed);
  } else {
    source.Records = std::move(fresh->Records);
  }
  return out;
}

// `snapshot`, once the index of its live revisions takes over from an
// earlier one: it does so on the pool at once, beside what the read that
// made it does first, instead of at the read's first ask.
std::shared_ptr<const Snapshot> revisedAhead(
    std::shared_ptr<const Snapshot> snapshot) {
  pool::DetachSpare(
      [live = snapshot->liveRevisions()] { live->Index->TakeOverAhead(); });
  return snapshot;
}

// `known_archive`, when it was made of the very parse the archive was read
// into, is taken as it is, with what it made of the records; the live
// index takes over what `earlier_live` worked out of records found
// unchanged. An archive read that waits in its text gives a part that
// parses it when first asked. With `archive_text`, the text `archive` was
// read from, a new archive part keeps that text and the records' traces
// instead of the records.
std::shared_ptr<const Snapshot> snapshotOf(
    bool archive_loaded, FileRead live, FileRead archive,
    std::shared_ptr<ArchivePart> known_archive = nullptr,
    std::shared_ptr<const EarlierIndex> earlier_live = nullptr,
    std::optional<std::string> archive_text = std::nullopt) {
  auto records = [](FileRead& file) {
    if (file.Parse) {
      return std::shared_ptr<const std::vector<record::Record>>(
          file.Parse, &file.Parse->Records);
    }
    return std::make_shared<const std::vector<record::Record>>(
        file.Source.Records ? *std::move(file.Source.Records)
                            : std::vector<record::Record>());
  };
  std::shared_ptr<ArchivePart> part;
  if (known_archive != nullptr && archive.Parse != nullptr &&
      known_archive->Parse == archive.Parse) {
    part = std::move(known_archive);
  } else if (archive.Waiting != nullptr) {
    part = std::make_shared<ArchivePart>();
    part->Text = std::move(archive.Waiting);
    part->Waits = true;
  } else if (archive_text && archive.records() != nullptr &&
             !archive.records()->empty()) {
    part = std::make_shared<ArchivePart>();
    part->Traces = DelegationTracesOf(*archive.records());
    std::call_once(part->Traced, [] {});  // the traces are given
    part->Text = std::make_shared<const std::string>(*std::move(archive_text));
    part->Waits = true;
  } else {
    part = std::make_shared<ArchivePart>();
    part->Parse = archive.Parse;
    part->Records = records(archive);
  }
  const bool earlier = earlier_live != nullptr;
  // The snapshot frees its parts on a pool thread itself.
  auto snapshot = std::make_shared<const Snapshot>(
      Snapshot::RevisionsWhenAsked(), Snapshot::ItemsWhenAsked(), records(live),
      std::move(part), archive_loaded, std::move(earlier_live));
  return earlier ? revisedAhead(std::move(snapshot)) : snapshot;
}

void appendEntries(std::vector<Entry>& out, std::string_view source,
                   const std::optional<std::vector<check::Entry>>& found) {
  if (!found) return;
  for (const check::Entry& e : *found) {
    out.push_back({std::string(source), e.Line, e.Message});
  }
}

// Both files of a read; a checked read (checkTexts) validates both and
// digests their texts as one stream.
struct Reads {
  FileRead Live, Archive;
  std::string StoreRevision;  // checked reads only
};

}  // namespace

absl::StatusOr<std::optional<std::string>> readTextAgainst(
    const std::string& path, const std::shared_ptr<const std::string>& kept,
    bool* held) {
  *held = false;
  if (kept == nullptr) return readText(path);
  absl::StatusOr<std::string> bytes = files::ReadUnlessHolds(path, *kept, held);
  if (bytes.ok()) {
    if (*held) return std::optional<std::string>();
    return std::optional<std::string>(*std::move(bytes));
  }
  if (absl::IsNotFound(bytes.status())) return std::optional<std::string>();
  return bytes.status();
}

namespace {

// Both files parsed from texts in hand, unchecked.
Reads readTextsUnchecked(const LibraryTexts& texts,
                         const record::ModeVocabulary& modes) {
  Reads out;
  out.Live = readSource(texts.Live, false, false, modes);
  out.Archive = readSource(texts.Archive, true, false, modes);
  return out;
}

// A checked read of texts in hand: both files validated, and their store
// revision digested unless `revised` is false. What the memo knows of a text
// (a write's own text, an archive a write left as it was) is not worked out
// again. With `archive_apart`, for a read that keeps nothing of the
// archive's parse, that parse and its check allocate apart from the live
// file's. With `one_file_at_a_time`, the files are checked one after the
// other even when both are fresh.
Reads checkTexts(const FileTexts& texts, const record::ModeVocabulary& modes,
                 const ReadMemo::Parts& known, bool archive_apart, bool revised,
                 bool one_file_at_a_time) {
  Reads out;
  auto found = [](const std::optional<check::Result>& result) {
    return result ? &*result : nullptr;
  };
  auto revision = [&] {
    if (known.StoreRevision) return *known.StoreRevision;
    if (!revised) return std::string();
    StoreRevisionHasher digest;
    digest.Add(texts.Live);
    digest.Add(texts.Archive);
    return digest.Finish();
  };
  auto live = [&] {
    return readSource(texts.Live, false, true, modes, true,
                      {known.LiveParse, found(known.Live), known.LiveFindings},
                      true);
  };
  auto archive = [&] {
    // An archive found sound earlier, as a write of the live file leaves
    // it: nothing of it is parsed until a request asks for its records.
    if (known.ArchiveRead == nullptr && known.Archive && known.Archive->OK() &&
        texts.Archive && !texts.Archive->empty() &&
        known.ArchiveText != nullptr) {
      FileRead read;
      read.Source.Errors.emplace();
      read.Source.Warnings = known.Archive->Warnings;
      read.Waiting = known.ArchiveText;
      return read;
    }
    std::optional<heap::ArenaApart> apart;
    if (archive_apart) apart.emplace();
    const std::shared_ptr<const record::Result> kept =
        known.ArchiveRead ? known.ArchiveRead->Parse : nullptr;
    FileRead read = readSource(texts.Archive, true, true, modes, true,
                               {kept, found(known.Archive)});
    if (apart && read.Parse != nullptr && read.Parse != kept) {
      // The parse is the bulk of what was allocated apart: once it is let
      // go of, those pages go back, not to be faulted in again elsewhere.
      const record::Result* parse = read.Parse.get();
      read.Parse = std::shared_ptr<const record::Result>(
          parse, [held = std::move(read.Parse)](const record::Result*) mutable {
            held.reset();
            heap::ReturnFreedApart();
          });
    }
    return read;
  };
  // Both files parsed and checked afresh (the first read of a library, or
  // one both of whose files changed) share nothing: the digest, and unless
  // asked otherwise the archive's pass, run beside the live file's. A pool
  // that is busy leaves them to this thread.
  const bool both_fresh = texts.Live && known.LiveParse == nullptr &&
                          texts.Archive && known.ArchiveRead == nullptr;
  if (!both_fresh) {
    out.StoreRevision = revision();
    out.Live = live();
    out.Archive = archive();
    return out;
  }
  std::optional<pool::Background<FileRead>> archived;
  if (!one_file_at_a_time) archived.emplace(archive);
  std::optional<pool::Background<std::string>> digested;
  if (revised) digested.emplace(revision);
  out.Live = live();
  out.Archive = archived ? std::move(archived->Get()) : archive();
  if (digested) out.StoreRevision = std::move(digested->Get());
  return out;
}

}  // namespace

absl::StatusOr<LibraryTexts> readLibraryTexts(const Store& store,
                                              bool include_archive) {
  LibraryTexts texts;
  const absl::Status status = withFileLock<LockKind::kShared>(
      store, [&](const LockHeld&) -> absl::Status {
        absl::StatusOr<std::optional<std::string>> live = readText(store.Org());
        if (!live.ok()) return live.status();
        texts.Live = *std::move(live);
        if (!include_archive) return absl::OkStatus();
        absl::StatusOr<std::optional<std::string>> archive =
            readText(store.Archive());
        if (!archive.ok()) return archive.status();
        texts.Archive = *std::move(archive);
        return absl::OkStatus();
      });
  if (!status.ok()) return status;
  return texts;
}

absl::StatusOr<ReadSource> captureReadSource(
    const std::string& path, bool missing_allowed, bool validate,
    const record::ModeVocabulary& modes) {
  absl::StatusOr<std::optional<std::string>> text = readText(path);
  if (!text.ok()) return text.status();
  ReadSource source =
      readSource(*text, missing_allowed, validate, modes).Source;
  source.Content = *std::move(text);
  return source;
}

absl::StatusOr<std::shared_ptr<const Snapshot>> buildReadSnapshot(
    bool archive_loaded, ReadSource live, ReadSource archive) {
  FileRead live_read{std::move(live), nullptr};
  FileRead archive_read{archive_loaded ? std::move(archive) : ReadSource(),
                        nullptr};
  std::shared_ptr<const Snapshot> snapshot =
      snapshotOf(archive_loaded, std::move(live_read), std::move(archive_read));
  if (absl::Status s = snapshot->RevisionError(); !s.ok()) return s;
  return snapshot;
}

namespace {

// Where the task records stand.
std::vector<size_t> taskPlaces(const std::vector<record::Record>& records) {
  std::vector<char> task(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    task[i] = isTask(rawField(records[i], "type"));
  }
  std::vector<size_t> tasks;
  for (size_t i = 0; i < records.size(); ++i) {
    if (task[i]) tasks.push_back(i);
  }
  return tasks;
}

}  // namespace

std::vector<Item> itemsAfter(LeftItems& left,
                             const std::vector<record::Record>& records,
                             std::vector<char>* kept, uint64_t* from) {
  std::vector<Item> items;
  std::shared_ptr<const std::vector<record::Record>> was;
  uint64_t left_by = 0;
  {
    const std::lock_guard<std::mutex> lock(left.Mu);
    if (left.Left) {
      items = std::move(left.Items);
      was = std::move(left.Records);
      left_by = left.From;
      left.Items = {};
      left.Left = false;
    }
  }
  if (was == nullptr) return buildItems(records, kSourceLive);
  // An item is made of its record alone: one with the same fields on the
  // same line gives the same item. Tasks added or removed make them all
  // again.
  const std::vector<size_t> tasks = taskPlaces(records);
  const std::vector<size_t> earlier = taskPlaces(*was);
  if (tasks.size() != earlier.size() || items.size() != earlier.size()) {
    return buildItems(records, kSourceLive);
  }
  if (kept != nullptr) {
    kept->assign(tasks.size(), 1);
    if (from != nullptr) *from = left_by;
  }
  for (size_t k = 0; k < tasks.size(); ++k) {
    const record::Record& r = records[tasks[k]];
    const record::Record& e = (*was)[earlier[k]];
    if (r.Line == e.Line && sameFields(r, e)) continue;
    items[k] = Item();
    fillItem(items[k], r, kSourceLive);
    if (kept != nullptr) (*kept)[k] = 0;
  }
  return items;
}

std::vector<Item> buildItems(const std::vector<record::Record>& records,
                             std::string_view source) {
  const std::vector<size_t> tasks = taskPlaces(records);
  std::vector<Item> items(tasks.size());
  for (size_t k = 0; k < tasks.size(); ++k) {
    fillItem(items[k], records[tasks[k]], source);
  }
  return items;
}

Item buildItem(const record::Record& r, std::string_view source) {
  Item item;
  fillItem(item, r, source);
  return item;
}

std::optional<CheckedRead> writtenRead(
    const check::Result& live_check,
    std::shared_ptr<const record::Result> live_parse,
    const check::Result& archive_check, std::shared_ptr<ArchivePart> archive,
    std::string store_revision,
    std::shared_ptr<const EarlierIndex> earlier_live,
    std::shared_ptr<LeftItems> earlier_items) {
  if (live_parse == nullptr || archive == nullptr || !live_check.OK() ||
      !archive_check.OK()) {
    return std::nullopt;
  }
  // As checkedRead reads them: bytes that are not UTF-8 as nothing, and a
  // meta record of another version as that alone.
  if (!live_parse->Errors.empty() && live_parse->Errors.front().Line == 0) {
    return std::nullopt;
  }
  // The archive's sound check found its first record the meta record of
  // this version: its records, which may still wait in its text, are not
  // asked.
  if (check::UnsupportedVersion(live_parse->Records)) {
    return std::nullopt;
  }
  CheckedRead read;
  read.Status = ReadStatus::kOK;
  read.StoreRevision = std::move(store_revision);
  appendEntries(read.Warnings, kSourceLive, live_check.Warnings);
  appendEntries(read.Warnings, kSourceArchive, archive_check.Warnings);
  std::shared_ptr<const std::vector<record::Record>> live_records(
      live_parse, &live_parse->Records);
  const bool earlier = earlier_live != nullptr;
  read.Snapshot = std::make_shared<const Snapshot>(
      Snapshot::RevisionsWhenAsked(), Snapshot::ItemsWhenAsked(),
      std::move(live_records), std::move(archive), true,
      std::move(earlier_live), std::move(earlier_items));
  if (earlier) read.Snapshot = revisedAhead(std::move(read.Snapshot));
  return read;
}

}  // namespace internal

std::optional<Item> Snapshot::LiveTask(std::string_view id) const {
  const bool made = !(deferred_ || itemsWhenAsked_) ||
                    itemsMade_.load(std::memory_order_acquire);
  if (made) {
    for (const Item& item : items()) {
      if (item.ID == id) return item;
    }
    return std::nullopt;
  }
  // The id as fillItem reads it, of the task records in file order.
  std::string record_id;
  for (const record::Record& r : *liveRecords_) {
    if (!internal::isTask(internal::rawField(r, "type"))) continue;
    const record::FieldIndex f(r.Fields);
    internal::textInto(f[record::Key::kID], record_id);
    if (record_id == id) return internal::buildItem(r, kSourceLive);
  }
  return std::nullopt;
}

std::vector<DelegationTrace> DelegationTracesOf(
    const std::vector<record::Record>& records) {
  std::vector<DelegationTrace> traces;
  for (const record::Record& r : records) {
    if (!internal::isTask(internal::rawField(r, "type"))) continue;
    const record::FieldIndex f(r.Fields);
    DelegationTrace trace;
    internal::traceInto(f, trace.Delegation, trace.ProposedBy, trace.Updated);
    if (trace.Delegation || trace.ProposedBy) {
      traces.push_back(std::move(trace));
    }
  }
  return traces;
}

// Both reads hold the shared lock only while they take the files' bytes,
// then work on their copy.
absl::StatusOr<std::shared_ptr<const Snapshot>> Store::ReadSnapshot(
    bool include_archive) const {
  absl::StatusOr<internal::LibraryTexts> texts =
      internal::readLibraryTexts(*this, include_archive);
  if (!texts.ok()) return texts.status();
  const internal::KnownTexts::Call call(Known());
  internal::Reads read = internal::readTextsUnchecked(*texts, Modes());
  std::shared_ptr<const Snapshot> snapshot = internal::snapshotOf(
      include_archive, std::move(read.Live), std::move(read.Archive));
  // Unchecked records may hold values no revision can be worked out of: the
  // read fails as a whole, as when every revision was made.
  if (absl::Status s = snapshot->RevisionError(); !s.ok()) return s;
  return snapshot;
}

absl::StatusOr<CheckedRead> Store::CheckedReadSnapshot() const {
  return checkedRead(false);
}

absl::StatusOr<CheckedRead> Store::CheckedReadOutcome() const {
  return checkedRead(true);
}

absl::StatusOr<CheckedRead> Store::CheckedReadReadiness() const {
  return checkedRead(true, false);
}

namespace {

// A write's readiness while a writer of this process holds the library,
// read without waiting for it: a write replaces each file whole, so each
// file read meanwhile holds its text before the write or after it. Only
// files that hold the kept read's texts, which passed, are answered so;
// none for anything else, which the locked read answers.
std::optional<CheckedRead> readyBesideOwnWriter(
    const Store& store, const std::string& live_path,
    const std::string& archive_path) {
  internal::ReadMemo& memo = store.Known().Reads();
  if (!memo.WriterHolds()) return std::nullopt;
  const internal::ReadMemo::KeptTexts held = memo.Texts();
  if (!held.Any) return std::nullopt;
  for (const auto& [path, kept] : {std::pair{&live_path, &held.Live},
                                   std::pair{&archive_path, &held.Archive}}) {
    bool same = false;
    absl::StatusOr<std::optional<std::string>> got =
        internal::readTextAgainst(*path, *kept, &same);
    if (!got.ok()) return std::nullopt;
    if (*kept != nullptr ? !same : got->has_value()) return std::nullopt;
  }
  const internal::KnownTexts::Call call(store.Known());
  std::optional<CheckedRead> found =
      memo.FindHeld(held, /*outcome_only=*/true, absl::Now());
  if (!found || !found->OK()) return std::nullopt;
  return found;
}

}  // namespace

absl::StatusOr<CheckedRead> Store::checkedRead(bool outcome_only,
                                               bool revision) const {
  if (outcome_only && !revision) {
    if (std::optional<CheckedRead> ready =
            readyBesideOwnWriter(*this, org_, archive_)) {
      return *std::move(ready);
    }
  }
  // Whether what this read made is kept for the calls that follow.
  const bool keeps = outcome_only || !pool::SpareWorkSkipped();
  CheckedRead read;
  internal::FileTexts texts;
  check::Result live_check;
  check::Result archive_check;
  bool kept = false;
  std::shared_ptr<const record::Result> live_parse;
  std::shared_ptr<const check::RecordMemo> live_findings;
  std::unique_lock<std::mutex> alone;
  // Files that still hold the kept read's texts are compared with them as
  // they are read, not copied. They are asked for under the lock: a reader
  // that waited behind a write finds that write's texts kept by now.
  internal::ReadMemo::KeptTexts held;
  bool live_held = false;
  bool archive_held = false;
  absl::Status status = internal::withFileLock<LockKind::kShared>(
      *this, [&](const internal::LockHeld&) -> absl::Status {
        held = Known().Reads().Texts();
        for (auto [path, known_text, text, same] :
             {std::tuple{&org_, &held.Live, &texts.Live, &live_held},
              std::tuple{&archive_, &held.Archive, &texts.Archive,
                         &archive_held}}) {
          absl::StatusOr<std::optional<std::string>> got =
              internal::readTextAgainst(*path, *known_text, same);
          if (!got.ok()) return got.status();
          *text = *std::move(got);
        }
        return absl::OkStatus();
      });
  // The lock is let go: the rest works on the copy.
  const internal::KnownTexts::Call call(Known());
  if (status.ok()) {
    // Each file is the kept text, or no file where none was kept.
    const bool both_held = held.Any &&
                           (held.Live ? live_held : !texts.Live.has_value()) &&
                           (held.Archive ? archive_held : !texts.Archive);
    // Kept texts with no snapshot yet are a write's: the first read that
    // needs one builds it onto those very buffers, and the reads behind it
    // wait for that rather than copy and check the texts each again.
    for (bool waited : {false, true}) {
      if (!both_held || kept) break;
      if (std::optional<CheckedRead> found =
              Known().Reads().FindHeld(held, outcome_only, absl::Now())) {
        read = *std::move(found);
        kept = true;
        if (alone.owns_lock()) alone.unlock();
      } else if (!waited && !outcome_only) {
        alone = Known().Reads().CheckAlone();
      } else {
        break;
      }
    }
    // Else the read goes on as over bytes read whole.
    if (!kept && live_held) texts.Live = *held.Live;
    if (!kept && archive_held) texts.Archive = *held.Archive;
  }
  if (status.ok() && !kept) {
    status = [&]() -> absl::Status {
      // A write's outcome is kept without its snapshot, which the next read
      // that needs one builds; one that needs only the outcome does not wait
      // for it.
      if (outcome_only) {
        if (std::optional<CheckedRead> found =
                Known().Reads().FindOutcome(texts, absl::Now())) {
          read = *std::move(found);
          kept = true;
          return absl::OkStatus();
        }
      }
      for (bool waited : {false, true}) {
        if (std::optional<CheckedRead> found =
                Known().Reads().Find(texts, absl::Now())) {
          read = *std::move(found);
          kept = true;
          return absl::OkStatus();
        }
        // Another read may be checking these very bytes.
        if (!waited && !alone.owns_lock()) {
          alone = Known().Reads().CheckAlone();
        }
      }
      const internal::ReadMemo::Parts known = Known().Reads().PartsOf(texts);
      // An outcome with its revision is the whole of its request (meta,
      // readiness): its two files checked at once would cost it close to
      // twice its wall time in processor time. Reads that go on to an
      // answer or a write take the overlap. The write a readiness read
      // comes before lets go of the archive's records at once: in a process
      // that ends after it, their pages go back whole then instead of
      // staying as holes among the live file's.
      const bool archive_apart =
          !keeps || (outcome_only && !revision && pool::SpareWorkSkipped());
      internal::Reads files =
          internal::checkTexts(texts, Modes(), known, archive_apart, revision,
                               /*one_file_at_a_time=*/outcome_only && revision);
      internal::FileRead& live = files.Live;
      internal::FileRead& archive = files.Archive;
      read.StoreRevision = std::move(files.StoreRevision);
      for (const auto& [source, check] :
           {std::pair{&live.Source, &live_check},
            std::pair{&archive.Source, &archive_check}}) {
        if (source->Errors) check->Errors = *source->Errors;
        if (source->Warnings) check->Warnings = *source->Warnings;
      }
      std::vector<Entry> errors;
      internal::appendEntries(errors, kSourceLive, live.Source.Errors);
      internal::appendEntries(errors, kSourceArchive, archive.Source.Errors);
      internal::appendEntries(read.Warnings, kSourceLive, live.Source.Warnings);
      internal::appendEntries(read.Warnings, kSourceArchive,
                              archive.Source.Warnings);
      // A text that waits unparsed was found sound: its meta record is of
      // this version.
      for (const auto& [source, file] : {std::pair{kSourceLive, &live},
                                         std::pair{kSourceArchive, &archive}}) {
        if (file->records() == nullptr) continue;
        std::optional<std::string> declared =
            check::UnsupportedVersion(*file->records());
        if (!declared) continue;
        read.Status = ReadStatus::kUnsupportedSchema;
        read.Errors = {{std::string(source), 1,
                        check::UnsupportedVersionMessage(*declared)}};
        return absl::OkStatus();
      }
      if (!errors.empty()) {
        read.Status = ReadStatus::kStoreInvalid;
        read.Errors = std::move(errors);
        return absl::OkStatus();
      }
      // The check finds every value a revision could not be worked out
      // of, so the revisions wait until a request asks for them.
      read.Status = ReadStatus::kOK;
      live_parse = live.Parse;
      live_findings = live.Findings;
      // Nothing keeps the texts of a read in a process that ends after it:
      // its snapshot keeps the archive's instead of its records.
      std::optional<std::string> archive_text;
      if (!keeps) archive_text = std::move(texts.Archive);
      read.Snapshot = internal::snapshotOf(
          true, std::move(live), std::move(archive), known.ArchiveRead,
          known.EarlierLive, std::move(archive_text));
      return absl::OkStatus();
    }();
  }
  if (!status.ok()) {
    CheckedRead unavailable;
    unavailable.Status = ReadStatus::kUnavailable;
    unavailable.Errors = {{"", 0, UnavailableMessage(status)}};
    return unavailable;
  }
  // Kept for the calls that follow. A process that ends after this call
  // keeps only a write's outcome, which its write goes on from: a read's
  // texts and findings go before its answer is built.
  if (!kept && keeps) {
    internal::ReadMemo::KeptTexts same;
    if (live_held) same.Live = held.Live;
    if (archive_held) same.Archive = held.Archive;
    Known().Reads().Keep(std::move(texts), std::move(live_check),
                         std::move(archive_check), read, std::move(live_parse),
                         std::move(live_findings), absl::Now(), same);
  }
  return read;
}
}  // namespace zorvil::store

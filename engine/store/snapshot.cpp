// Reading library files into snapshots of typed items.
#include "store/snapshot.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "check/check.h"
#include "record/parallel.h"
#include "links/links.h"
#include "ranks/ranks.h"
#include "record/chain.h"
#include "record/delegation.h"
#include "record/proposer.h"
#include "record/record.h"
#include "store/internal.h"
#include "store/key_index.h"

namespace zorvil::store {

Snapshot::Snapshot(std::vector<Item> items, std::vector<Item> archive_items,
                   std::vector<record::Record> live_records,
                   std::vector<record::Record> archive_records,
                   bool archive_loaded, RevisionMap live_revisions,
                   RevisionMap archive_revisions)
    : items_(std::move(items)),
      archive_items_(std::move(archive_items)),
      live_records_(std::move(live_records)),
      archive_records_(std::move(archive_records)),
      archive_loaded_(archive_loaded),
      live_revisions_(std::move(live_revisions)),
      archive_revisions_(std::move(archive_revisions)) {}

std::string Snapshot::RevisionFor(const Item& item) const {
  if (!item.HasID) return "";
  if (item.Source != kSourceLive && item.Source != kSourceArchive) return "";
  const RevisionMap& map = revisions(item.Source);
  auto it = map.find(record::RawString(item.ID));
  return it == map.end() ? std::string() : it->second;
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

std::optional<std::string> rawCopy(Raw raw) {
  return raw ? std::optional<std::string>(*raw) : std::nullopt;
}

// Whole-file UTF-8 check; ASCII, the bulk of a library, eight bytes at a
// time.
bool validUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint64_t w;
    if (i + 8 <= text.size() && (std::memcpy(&w, text.data() + i, 8),
                                 (w & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    const int n = record::internal::NextRune(text, i, &c);
    if (n == 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

// The keys an item reads.
enum ItemKey : uint8_t {
  kType,
  kID,
  kState,
  kPriority,
  kTitle,
  kTags,
  kScheduled,
  kDeadline,
  kClosed,
  kRejected,
  kArchived,
  kScheduledTime,
  kDeadlineTime,
  kRecur,
  kRecurAnchor,
  kLead,
  kLeadSkip,
  kDelegation,
  kFlow,
  kFlowOrigin,
  kWeatherHold,
  kLinks,
  kProposedBy,
  kChecklist,
  kRanks,
  kUpdated,
  kParent,
  kItemKeyCount
};

using ItemFields = FieldIndex<kItemKeyCount>;

const KeyTable<kItemKeyCount>& itemKeys() {
  static const auto* const table = new KeyTable<kItemKeyCount>(
      {"type",          "id",         "state",        "priority",
       "title",         "tags",       "scheduled",    "deadline",
       "closed",        "rejected",   "archived",     "scheduled_time",
       "deadline_time", "recur",      "recur_anchor", "lead",
       "lead_skip",     "delegation", "flow",         "flow_origin",
       "weather_hold",  "links",      "proposed_by",  "checklist",
       "ranks",         "updated",    "parent"});
  return *table;
}

bool isTask(const ItemFields& f) {
  Raw type = f[kType];
  if (type && *type == "\"task\"") return true;
  return decodeString(type).first == "task";
}

std::string text(const ItemFields& f, ItemKey key) {
  return decodeString(f[key]).first;
}

std::optional<std::vector<links::FormalLink>> linksOf(Raw raw);

void fillItem(Item& item, const ItemFields& f, std::string_view source) {
  const record::Record& r = f.record();
  item.Line = r.Line;
  std::tie(item.ID, item.HasID) = decodeString(f[kID]);
  item.State = text(f, kState);
  item.Priority = text(f, kPriority);
  item.Title = text(f, kTitle);
  item.AllTags = semanticTags(r);
  for (const std::string& tag : item.AllTags) {
    (!tag.empty() && tag.front() == '@' ? item.Contexts : item.Tags)
        .push_back(tag);
  }
  item.Scheduled = isoDate(f[kScheduled]);
  item.Deadline = isoDate(f[kDeadline]);
  item.Closed = isoDate(f[kClosed]);
  item.Rejected = isoDate(f[kRejected]);
  item.Archived = isoDate(f[kArchived]);
  item.ScheduledTime = rawCopy(f[kScheduledTime]);
  item.DeadlineTime = rawCopy(f[kDeadlineTime]);
  item.Recur = text(f, kRecur);
  item.RecurAnchor = text(f, kRecurAnchor);
  item.Lead = text(f, kLead);
  item.LeadSkip = text(f, kLeadSkip);
  item.Delegation = rawCopy(f[kDelegation]);
  item.Chain = record::RecordChain(r);
  item.Flow = rawCopy(f[kFlow]);
  item.FlowOrigin = rawCopy(f[kFlowOrigin]);
  item.WeatherHold = rawCopy(f[kWeatherHold]);
  item.FormalLinks = linksOf(f[kLinks]);
  if (Raw raw = f[kProposedBy]) item.ProposedBy = record::ProposerFromRaw(*raw);
  item.Checklist = canonicalChecklist(f[kChecklist]);
  if (Raw raw = f[kRanks]) {
    ranks::Parsed parsed = ranks::Parse(*raw);
    if (!parsed.Ranks.empty()) item.Ranks = std::move(parsed.Ranks);
  }
  item.Updated = text(f, kUpdated);
  std::tie(item.Parent, item.HasParent) = decodeString(f[kParent]);
  item.Source = std::string(source);
}

}  // namespace

absl::StatusOr<ReadSource> captureReadSource(
    const std::string& path, bool missing_allowed, bool validate,
    const record::ModeVocabulary& modes) {
  ReadSource source;
  absl::StatusOr<std::string> bytes = readFile(path);
  if (!bytes.ok()) {
    if (!absl::IsNotFound(bytes.status())) return bytes.status();
    if (validate) {
      source.errors.emplace();
      source.warnings.emplace();
      if (!missing_allowed) source.errors->push_back({0, "file not found"});
    }
    return source;
  }
  source.content = *std::move(bytes);
  if (!validUTF8(*source.content)) {
    if (validate) {
      source.errors = {{0, "file is not valid UTF-8"}};
      source.warnings.emplace();
    }
    return source;
  }
  record::Result parsed = record::Parse(*source.content);
  if (validate) {
    check::Result found =
        check::CheckParsedWith(parsed.Records, parsed.Errors, &modes);
    source.errors = std::move(found.Errors);
    source.warnings = std::move(found.Warnings);
  }
  if (!source.content->empty()) source.records = std::move(parsed.Records);
  return source;
}

absl::StatusOr<std::shared_ptr<const Snapshot>> buildReadSnapshot(
    bool archive_loaded, ReadSource live, ReadSource archive) {
  std::vector<record::Record> live_records =
      live.records ? *std::move(live.records) : std::vector<record::Record>();
  std::vector<record::Record> archive_records =
      archive_loaded && archive.records ? *std::move(archive.records)
                                        : std::vector<record::Record>();
  absl::StatusOr<RevisionMap> live_revisions = taskRevisions(live_records);
  if (!live_revisions.ok()) return live_revisions.status();
  absl::StatusOr<RevisionMap> archive_revisions = RevisionMap();
  if (archive_loaded) archive_revisions = taskRevisions(archive_records);
  if (!archive_revisions.ok()) return archive_revisions.status();
  std::vector<Item> items = buildItems(live_records, kSourceLive);
  std::vector<Item> archive_items = buildItems(archive_records, kSourceArchive);
  return std::make_shared<const Snapshot>(
      std::move(items), std::move(archive_items), std::move(live_records),
      std::move(archive_records), archive_loaded, *std::move(live_revisions),
      *std::move(archive_revisions));
}

std::vector<Item> buildItems(const std::vector<record::Record>& records,
                             std::string_view source) {
  std::vector<char> task(records.size());
  record::ParallelFor(records.size(), [&](size_t i) {
    task[i] = isTask(ItemFields(records[i], itemKeys()));
  });
  std::vector<size_t> tasks;
  for (size_t i = 0; i < records.size(); ++i) {
    if (task[i]) tasks.push_back(i);
  }
  std::vector<Item> items(tasks.size());
  record::ParallelFor(tasks.size(), [&](size_t k) {
    fillItem(items[k], ItemFields(records[tasks[k]], itemKeys()), source);
  });
  return items;
}

Item buildItem(const record::Record& r, std::string_view source) {
  Item item;
  fillItem(item, ItemFields(r, itemKeys()), source);
  return item;
}

std::optional<record::Proposer> proposerOf(const record::Record& record) {
  Raw raw = rawField(record, "proposed_by");
  if (!raw) return std::nullopt;
  return record::ProposerFromRaw(*raw);
}

std::optional<std::vector<links::FormalLink>> semanticLinks(
    const record::Record& record) {
  return linksOf(rawField(record, "links"));
}

namespace {

std::optional<std::vector<links::FormalLink>> linksOf(Raw raw) {
  if (!raw) return std::nullopt;
  if (*raw == "null") return std::vector<links::FormalLink>();
  if (raw->empty() || raw->front() != '[') return std::nullopt;
  absl::StatusOr<std::vector<std::string>> elements =
      record::ArrayElements(*raw);
  if (!elements.ok()) return std::nullopt;
  std::vector<links::FormalLink> out;
  absl::flat_hash_set<std::string> seen;
  for (const std::string& element : *elements) {
    if (element.empty() || element.front() != '{') continue;
    absl::StatusOr<std::vector<record::Field>> fields = record::Fields(element);
    if (!fields.ok()) continue;
    const record::Record object{*std::move(fields), 0};
    auto [url_raw, has_url] = object.Get("url");
    if (!has_url) continue;
    absl::StatusOr<std::string> url = record::DecodeString(url_raw);
    if (!url.ok() || !links::ValidFormalURL(*url) ||
        !seen.insert(*url).second) {
      continue;
    }
    std::string label;
    if (auto [label_raw, has_label] = object.Get("label"); has_label) {
      absl::StatusOr<std::string> text = record::DecodeString(label_raw);
      if (text.ok() && links::ValidFormalLabel(*text)) label = *std::move(text);
    }
    out.push_back({*std::move(url), std::move(label)});
  }
  return out;
}

}  // namespace

}  // namespace internal
}  // namespace zorvil::store

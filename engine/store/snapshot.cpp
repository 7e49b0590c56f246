// Reading library files into snapshots of typed items.
#include "store/snapshot.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "check/check.h"
#include "links/links.h"
#include "ranks/ranks.h"
#include "record/chain.h"
#include "record/delegation.h"
#include "record/proposer.h"
#include "record/record.h"
#include "store/internal.h"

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

std::optional<std::string> rawCopy(const record::Record& r,
                                   std::string_view key) {
  Raw raw = rawField(r, key);
  return raw ? std::optional<std::string>(*raw) : std::nullopt;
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
  if (!record::internal::ValidUTF8(*source.content)) {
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
  std::vector<Item> items;
  items.reserve(records.size());
  for (const record::Record& r : records) {
    if (stringField(r, "type") == "task") items.push_back(buildItem(r, source));
  }
  return items;
}

Item buildItem(const record::Record& r, std::string_view source) {
  Item item;
  item.Line = r.Line;
  std::tie(item.ID, item.HasID) = decodeString(rawField(r, "id"));
  item.State = stringField(r, "state");
  item.Priority = stringField(r, "priority");
  item.Title = stringField(r, "title");
  item.AllTags = semanticTags(r);
  for (const std::string& tag : item.AllTags) {
    (!tag.empty() && tag.front() == '@' ? item.Contexts : item.Tags)
        .push_back(tag);
  }
  item.Scheduled = isoDate(rawField(r, "scheduled"));
  item.Deadline = isoDate(rawField(r, "deadline"));
  item.Closed = isoDate(rawField(r, "closed"));
  item.Rejected = isoDate(rawField(r, "rejected"));
  item.Archived = isoDate(rawField(r, "archived"));
  item.ScheduledTime = rawCopy(r, "scheduled_time");
  item.DeadlineTime = rawCopy(r, "deadline_time");
  item.Recur = stringField(r, "recur");
  item.RecurAnchor = stringField(r, "recur_anchor");
  item.Lead = stringField(r, "lead");
  item.LeadSkip = stringField(r, "lead_skip");
  item.Delegation = rawCopy(r, "delegation");
  item.Chain = record::RecordChain(r);
  item.Flow = rawCopy(r, "flow");
  item.FlowOrigin = rawCopy(r, "flow_origin");
  item.WeatherHold = rawCopy(r, "weather_hold");
  item.FormalLinks = semanticLinks(r);
  item.ProposedBy = proposerOf(r);
  item.Checklist = canonicalChecklist(rawField(r, "checklist"));
  if (Raw raw = rawField(r, "ranks")) {
    ranks::Parsed parsed = ranks::Parse(*raw);
    if (!parsed.Ranks.empty()) item.Ranks = std::move(parsed.Ranks);
  }
  item.Updated = stringField(r, "updated");
  std::tie(item.Parent, item.HasParent) = decodeString(rawField(r, "parent"));
  item.Source = std::string(source);
  return item;
}

std::optional<record::Proposer> proposerOf(const record::Record& record) {
  Raw raw = rawField(record, "proposed_by");
  if (!raw) return std::nullopt;
  return record::ProposerFromRaw(*raw);
}

std::optional<std::vector<links::FormalLink>> semanticLinks(
    const record::Record& record) {
  Raw raw = rawField(record, "links");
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

}  // namespace internal
}  // namespace zorvil::store

#include "taskquery/queries.h"

#include <algorithm>
#include <utility>

namespace zorvil::taskquery {

Option WithLinkConfig(std::map<std::string, std::string> shorthands,
                      std::map<std::string, std::string> systems) {
  return [shorthands = std::move(shorthands),
          systems = std::move(systems)](Queries& q) {
    q.linkShorthands_ = shorthands;
    q.linkSystems_ = systems;
  };
}

Option WithDocLinkPatterns(std::vector<std::string> patterns) {
  return [patterns = std::move(patterns)](Queries& q) {
    q.docPatterns_ = patterns;
  };
}

Option WithUrgentDays(int64_t days) {
  return [days](Queries& q) {
    if (days > 0) q.urgentDays_ = days;
  };
}

int64_t ResolveUrgentDays(const std::vector<Option>& options) {
  Queries q;
  for (const Option& option : options) option(q);
  return q.urgentDays_;
}

std::unique_ptr<Queries> New(std::shared_ptr<const store::Snapshot> snapshot,
                             temporal::Context context,
                             const std::vector<Option>& options) {
  std::unique_ptr<Queries> q(new Queries());
  q->snapshot_ = std::move(snapshot);
  q->context_ = std::move(context);
  for (const Option& option : options) option(*q);
  return q;
}

std::vector<store::Item> Queries::LiveItems() const {
  return snapshot_->Items();
}

std::vector<store::Item> Queries::ArchiveItems() const {
  return snapshot_->ArchiveItems();
}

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

}  // namespace zorvil::taskquery

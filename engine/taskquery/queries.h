// The read model of one request: every question an endpoint, a view or a
// command asks about the library, answered from one checked snapshot. Built
// per request, filled lazily, never shared between threads.
#ifndef ZORVIL_TASKQUERY_QUERIES_H_
#define ZORVIL_TASKQUERY_QUERIES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "store/snapshot.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::taskquery {

class Queries;

// Changes the link settings or the urgent days of a read model being built.
using Option = std::function<void(Queries&)>;

// Replaces the link shorthands and link systems (also by empty maps).
Option WithLinkConfig(std::map<std::string, std::string> shorthands,
                      std::map<std::string, std::string> systems);
Option WithDocLinkPatterns(std::vector<std::string> patterns);
// Sets the urgent days of the quadrant view; 0 or less changes nothing.
Option WithUrgentDays(int64_t days);

// The urgent days the options yield, starting from 3.
int64_t ResolveUrgentDays(const std::vector<Option>& options);

class Queries {
 public:
  Queries(const Queries&) = delete;
  Queries& operator=(const Queries&) = delete;

  const std::shared_ptr<const store::Snapshot>& Snapshot() const {
    return snapshot_;
  }
  const temporal::Context& Context() const { return context_; }
  // The current date in the context's zone.
  temporal::Date Today() const { return context_.LocalDate(); }
  // Copies of the snapshot's items, in file order.
  std::vector<store::Item> LiveItems() const;
  std::vector<store::Item> ArchiveItems() const;
  // The record of that line of that file ("live" or "archive"); null when
  // the file has no record there.
  const record::Record* Record(std::string_view source, int64_t line) const;
  int64_t UrgentDays() const { return urgentDays_; }

 private:
  Queries() = default;

  friend std::unique_ptr<Queries> New(
      std::shared_ptr<const store::Snapshot> snapshot,
      temporal::Context context, const std::vector<Option>& options);
  friend Option WithLinkConfig(std::map<std::string, std::string>,
                               std::map<std::string, std::string>);
  friend Option WithDocLinkPatterns(std::vector<std::string>);
  friend Option WithUrgentDays(int64_t);
  friend int64_t ResolveUrgentDays(const std::vector<Option>&);

  // The snapshot is immutable and shared, so its records are read in place
  // rather than copied.
  std::shared_ptr<const store::Snapshot> snapshot_;
  temporal::Context context_;
  std::map<std::string, std::string> linkShorthands_;
  std::map<std::string, std::string> linkSystems_;
  std::vector<std::string> docPatterns_;
  int64_t urgentDays_ = 3;
};

// The read model over a checked snapshot (not null) in a request's context,
// the options applied in order.
std::unique_ptr<Queries> New(std::shared_ptr<const store::Snapshot> snapshot,
                             temporal::Context context,
                             const std::vector<Option>& options);

}  // namespace zorvil::taskquery

#endif  // ZORVIL_TASKQUERY_QUERIES_H_

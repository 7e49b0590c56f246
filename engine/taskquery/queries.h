// The read model of one request: every question an endpoint, a view or a
// command asks about the library, answered from one checked snapshot in the
// request's context (clock, zone, options). What depends on the snapshot
// alone is its SnapshotModel, shared by every request over the snapshot and
// safe to ask from any thread. The rest (availability, chains, sort keys,
// project ranks, climbs) is the request's own, filled lazily and not safe
// to fill from two threads at once: a request that asks from a pool thread
// beside its own works out first what both read (WorkOutAvailability,
// WorkOutSortKeys).
#ifndef ZORVIL_TASKQUERY_QUERIES_H_
#define ZORVIL_TASKQUERY_QUERIES_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "links/links.h"
#include "outline/outline.h"
#include "query/filter.h"
#include "record/record.h"
#include "store/snapshot.h"
#include "taskquery/model.h"
#include "taskquery/tree.h"
#include "taskquery/views.h"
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

// The item's "scheduled" or "deadline" value with its stored time; none for
// another field or a date that does not read.
std::optional<temporal::Value> TemporalValue(std::string_view field,
                                             const store::Item& item);

// The place of `item` in `items` when it is one of that vector's own
// elements, not an equal value held elsewhere; none otherwise.
template <typename T>
[[nodiscard]] std::optional<size_t> PlaceIn(const std::vector<T>& items,
                                            const T& item) {
  const std::less<const T*> before;
  if (items.empty() || before(&item, items.data()) ||
      !before(&item, items.data() + items.size())) {
    return std::nullopt;
  }
  return static_cast<size_t>(&item - items.data());
}

// The instant as "YYYY-MM-DDTHH:MM:SSZ" in UTC, as absl::FormatTime spells
// it (so years outside 1000-9999 take as many digits as they have).
[[nodiscard]] std::string InstantText(absl::Time at);

// The seven states: PROPOSED, INBOX, TODO, NEXT, WAITING, DONE, CANCELLED.
std::vector<std::string> StateOrder();

// The ordinary tag that puts a task, and everything below it, on hold.
inline constexpr std::string_view kHoldTag = "defer";

// The reasons an item is or is not available.
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kProposed = "proposed";
inline constexpr std::string_view kOnHold = "on_hold";
inline constexpr std::string_view kAncestorOnHold = "ancestor_on_hold";
inline constexpr std::string_view kScheduled = "scheduled";
inline constexpr std::string_view kAncestorScheduled = "ancestor_scheduled";
inline constexpr std::string_view kAvailable = "available";

// Whether an item can be worked on now, and if not, what holds it back.
struct Availability {
  std::string_view Reason = kAvailable;  // one of the seven above
  // The item or parent task that holds it back; "" for the other reasons.
  std::string BlockerID;
  // The gate's date, its full value and the instant it opens: set only for
  // "scheduled" and "ancestor_scheduled".
  temporal::Date Scheduled;
  std::optional<temporal::Value> Value;
  absl::Time AvailableAt;

  bool Available() const { return Reason == kAvailable; }
};

// Items of the snapshot, which lives as long as the Queries that hands
// them out.
using ItemRefs = std::vector<const store::Item*>;

class Queries {
 public:
  Queries(const Queries&) = delete;
  Queries& operator=(const Queries&) = delete;

  const std::shared_ptr<const store::Snapshot>& Snapshot() const {
    return snapshot_;
  }
  const temporal::Context& Context() const { return context_; }
  // The current date in the context's zone.
  temporal::Date Today() const { return today_; }
  // The instants now may move between with every comparison of it this
  // model made so far coming out the same: from the latest gate at or
  // before now, included, to the earliest one after it, not included.
  struct NowSpan {
    absl::Time From = absl::InfinitePast();
    absl::Time Until = absl::InfiniteFuture();
  };
  [[nodiscard]] NowSpan ComparedNow() const;
  // Copies of the snapshot's items, in file order.
  std::vector<store::Item> LiveItems() const;
  std::vector<store::Item> ArchiveItems() const;
  // The record of that line of that file ("live" or "archive"); null when
  // the file has no record there.
  const record::Record* Record(std::string_view source, int64_t line) const;
  int64_t UrgentDays() const { return urgentDays_; }
  const taskquery::Tree& Tree() const { return model_->Tree(); }
  const std::shared_ptr<const SnapshotModel>& Model() const { return model_; }

  // ---- Item facts (live or archive items) ----

  // The live item's node: the one on its line, else the one whose task has
  // its id; null for archive items.
  const Node* NodeFor(const store::Item& item) const;
  std::optional<temporal::Value> ScheduledValue(const store::Item& item) const;
  std::optional<temporal::Value> DeadlineValue(const store::Item& item) const;
  // The formal links, then those written in the title and the body, each
  // URL once.
  std::vector<links::Link> Links(const store::Item& item) const;
  // The same over the item's body lines read already.
  std::vector<links::Link> Links(const store::Item& item,
                                 const std::vector<std::string>& body) const;
  bool CarriesLink(std::string_view key, const store::Item& item) const;
  std::vector<std::string> Body(const store::Item& item) const;
  // The date of the first valid "Captured [YYYY-MM-DD ...]" body line.
  std::optional<std::string> Created(const store::Item& item) const;
  static std::optional<std::string> CreatedIn(
      const std::vector<std::string>& body);
  std::optional<absl::Time> UpdatedAt(const store::Item& item) const;
  // The archive item's `archived` date, or its nearest archived ancestor's.
  std::optional<std::string> ArchivedOn(const store::Item& item);
  // The title of the section or open task the live item lies under.
  std::optional<std::string> Project(const store::Item& item) const;
  // Found when `timed` is set and the value's time resolves.
  std::optional<APITime> APITimeFor(const temporal::Value& value,
                                    bool timed) const;

  // ---- Availability ----

  // Worked out once per item and request.
  const Availability& AvailabilityFor(const store::Item& item);
  // Works out the availability of every item of the snapshot at once, on
  // the pool, for a request that asks about nearly all of them; later
  // calls for those items only read.
  void WorkOutAvailability();
  // Whether the item carries the hold tag.
  bool Deferred(const store::Item& item) const;
  // An available live task waiting for an agent.
  bool AgentReady(const store::Item& item);
  // When the item's lead time opens it, whether or not that has passed.
  std::optional<absl::Time> LeadOpensAt(const store::Item& item) const;

  // ---- Lists ----

  // The items the filter selects, in list order.
  ItemRefs List(const query::Filter& filter);
  // By priority ("A" first, none last), then due date; stable.
  ItemRefs RankByPriorityThenDue(const ItemRefs& items) const;
  bool PriorityThenDueBefore(const store::Item& a, const store::Item& b) const;

  // ---- Ancestry ----

  // Whether the section is one of the item's ancestors, following an
  // archived item's `archived_parent` back into the live file.
  bool InSection(const store::Item& item, std::string_view section_id);
  // An archive item whose ancestry has no place to return to.
  bool Unplaceable(const store::Item& item);

  // ---- Helpers of the views ----

  struct Gate {
    absl::Time At;
    temporal::Value Value;
  };
  enum class LeadOutcome { kNoGate, kGate, kSkipped };
  struct LeadGate {
    LeadOutcome Outcome = LeadOutcome::kNoGate;
    absl::Time At;
    temporal::Value Value;
  };
  std::optional<temporal::Value> temporalValue(std::string_view field,
                                               const store::Item& item) const;
  // The one gate of a single item: its lead gate, else its scheduled date.
  std::optional<Gate> effectiveGate(const store::Item& item) const;
  LeadGate leadGate(const store::Item& item) const;
  // The instant shown in the request's zone.
  temporal::Value clockGateDisplay(absl::Time instant) const;
  // The instant the item sorts by in due-date orders; undated items last.
  absl::Time agendaSortKey(const store::Item& item) const;
  // The views' date key: nanoseconds since the epoch of the due boundary,
  // else of the scheduled release; +infinity without a usable date.
  double TemporalSortKey(const store::Item& item) const;
  // Works out TemporalSortKey of every live item at once, on the pool, for
  // a request whose views sort most of them several times over.
  void WorkOutSortKeys();
  // When a due date has passed: the end of its day when it has no time.
  absl::StatusOr<absl::Time> dueBoundary(const temporal::Value& value) const;

  // ---- Named views, outline and sections ----

  // One of "next", "inbox", "agenda", "quadrants"; found is false, with an
  // empty result, for any other name. Urgent days below 1 use the model's.
  std::pair<NamedViewResult, bool> NamedView(std::string_view name,
                                             int64_t urgent_days,
                                             bool include_unavailable);
  struct Primary {
    temporal::Value Value;
    std::string_view Field;  // "deadline" or "scheduled"
  };
  // The deadline, else the scheduled date; none when neither is valid.
  std::optional<Primary> PrimaryDate(const store::Item& item) const;
  // "overdue", "today", "tomorrow" or "later".
  std::string_view AgendaBucket(const store::Item& item) const;
  std::string_view QuadrantOf(int64_t urgent_days,
                              const store::Item& item) const;
  // Only for an open item of the live file.
  std::optional<std::string_view> QuadrantFor(const store::Item& item) const;

  std::vector<SectionInfo> Sections();
  // The kind of the first live section with the id; none for an unknown id.
  std::optional<std::string> SectionKind(std::string_view id);
  // The live tree depth first, closed work left out unless included: the
  // children of a left-out line take its place.
  std::vector<OutlineNode> Outline(bool include_closed);
  // The outline kind of a live section id; "" when no live section has it.
  std::string_view kindOfID(std::string_view id);
  // The section that owns the node in reviews: the nearest project above
  // it, else the outermost section; null without section ancestors.
  const Node* ReviewOwner(const Node* node);
  // ---- Project views ----

  // Projects, then areas holding open work, in review order.
  std::vector<taskquery::ProjectView> ProjectsIncluding(bool include_closed);
  // Every project, then every area candidate, each in file order.
  std::vector<taskquery::ProjectView> ProjectsInFileOrder();
  std::vector<taskquery::ProjectView> ProjectList(bool file_order);
  // The project, list or area with the id; found is false for the inbox,
  // the projects root, headings and areas with nothing to review.
  std::pair<taskquery::ProjectView, bool> ProjectView(std::string_view id);
  // Any live section, built in the role it plays.
  std::pair<taskquery::ProjectView, bool> SectionView(std::string_view id);
  // No live record names it as parent.
  bool SectionEmpty(std::string_view id);
  bool HoldsOpenProject(std::string_view id);
  // The projects below the section, in file order.
  std::vector<std::string> ProjectIDsIn(std::string_view id);
  // The archive items of a project listing that have no place to return
  // to; empty unless the filter names a project and looks at the archive.
  ItemRefs ArchivedUnplaceable(const query::Filter& filter);

  // The live section records, in file order.
  const std::vector<const record::Record*>& liveSections();
  // The first live section record with the id; null when none.
  const record::Record* liveSection(std::string_view id);
  SectionInfo sectionInfo(const record::Record& section);
  // The position of each group of the projects view, worked out once per
  // request for each availability setting.
  const absl::flat_hash_map<std::string, int64_t>& projectRanks(
      bool include_unavailable);

 private:
  Queries() = default;

  friend std::unique_ptr<Queries> New(
      std::shared_ptr<const store::Snapshot> snapshot,
      std::shared_ptr<const SnapshotModel> model, temporal::Context context,
      const std::vector<Option>& options);
  friend Option WithLinkConfig(std::map<std::string, std::string>,
                               std::map<std::string, std::string>);
  friend Option WithDocLinkPatterns(std::vector<std::string>);
  friend Option WithUrgentDays(int64_t);
  friend int64_t ResolveUrgentDays(const std::vector<Option>&);

  enum class Climb { kAccepted, kTop, kNoOrigin, kBroken };
  // Results of one test's climbs by the records they passed, kept by each
  // record's place in its file: a list climbs every item, and a table
  // walked in file order stays in cache where a hash map would not.
  struct ClimbMemo {
    std::vector<uint8_t> Live;     // Climb + 1 by live record; 0 unknown
    std::vector<uint8_t> Archive;  // the same by archive record
    std::vector<const record::Record*> Path;  // reused by each climb
  };
  Climb climb(const store::Item& item,
              const std::function<bool(std::string_view)>& accept,
              ClimbMemo* memo = nullptr);
  Climb climbFrom(const record::Record* at, std::string_view item_source,
                  const std::function<bool(std::string_view)>& accept,
                  ClimbMemo* memo = nullptr);
  // The memo's entry of a snapshot record; null for any other record.
  uint8_t* memoSlot(ClimbMemo& memo, const record::Record* at) const;
  // What holds back a task and its parent tasks: the nearest one on hold
  // and, when none is, the latest gate still ahead (the nearest of equal
  // ones).
  struct Chain {
    const store::Item* Held = nullptr;
    const store::Item* GateItem = nullptr;
    absl::Time At;
    temporal::Value Value;
  };
  // The chain of a task node, worked out once per node; null for none.
  const Chain* chainFor(const Node* node);
  // The chain of every task node, their own gates worked out on the pool.
  void workOutChains();
  // The item's chain on top of its parent tasks' chain.
  Chain ownChain(const store::Item& item, const Chain* above) const;
  // The same, given whether the item itself is on hold and, when that and
  // `above` leave it free, its own gate.
  Chain joinChain(const store::Item& item, const Chain* above, bool held,
                  std::optional<Gate> gate) const;
  // Narrows the span of now by a gate compared with it.
  void noteCompared(absl::Time gate) const;
  Availability computeAvailability(const store::Item& item);
  // kClosed or kProposed for work whose availability needs no chain; ""
  // for open live work.
  static std::string_view settledReason(const store::Item& item);
  bool availabilityWorkedOut() const { return !allAvailability_.empty(); }
  bool matches(const query::Filter& filter,
               const std::vector<std::string_view>& states,
               const temporal::Date& today, const store::Item& item,
               ClimbMemo& in_project);
  // The snapshot item at the same place as item, or null.
  const store::Item* snapshotItem(const store::Item& item) const;

  // The snapshot is immutable and shared, so its records and items are
  // read in place rather than copied. The model, of that snapshot, goes
  // before it.
  std::shared_ptr<const store::Snapshot> snapshot_;
  std::shared_ptr<const SnapshotModel> model_;
  temporal::Context context_;
  // The context's date, which every item's dates are compared with.
  temporal::Date today_;
  // Chains may be joined on several threads.
  mutable std::mutex nowMu_;
  mutable NowSpan nowSpan_;
  links::Templates linkShorthands_;
  links::Systems linkSystems_;
  std::vector<std::string> docPatterns_;
  int64_t urgentDays_ = 3;

  // Availability of snapshot items by position (live items first, then
  // archive items): an index into availabilities_, or -1.
  std::vector<int32_t> availabilityAt_;
  std::deque<Availability> availabilities_;
  // Every snapshot item's, by position, once WorkOutAvailability ran, and
  // the own answers of open live work they point to.
  std::vector<const Availability*> allAvailability_;
  std::vector<Availability> openAvailability_;
  // Items that are not the snapshot's own, by source, line, id and title.
  absl::flat_hash_map<
      std::tuple<std::string, int64_t, std::string, std::string>, int32_t>
      otherAvailability_;

  // Chains of task nodes by node position: an index into chains_, or -1.
  std::vector<int32_t> chainAt_;
  std::deque<Chain> chains_;

  std::deque<std::string> climbTexts_;  // a climb's decoded parents

  // Roles of live sections.
  bool areaCandidate(const record::Record& section);
  bool listSection(const record::Record& section);
  taskquery::ProjectView buildProjectView(const record::Record& section,
                                          std::string_view kind);
  std::optional<absl::flat_hash_map<std::string, int64_t>> projectRanks_[2];
  // TemporalSortKey of each live item by position, once worked out.
  std::vector<double> sortKeys_;
  // The scheduled and deadline values of each live item by position, read
  // once by the first pass over every item (several more read them again):
  // kNoDate for none, an index into allDay_ for a date alone, else
  // kNoDate - 1 - its index into timed_.
  static constexpr int32_t kNoDate = -1;
  struct itemDates {
    int32_t Scheduled = kNoDate;
    int32_t Deadline = kNoDate;
  };
  void workOutDates();
  // Where the worked-out value of the item is; nothing when it was not
  // worked out.
  std::optional<int32_t> dateAt(const store::Item& item, bool deadline) const;
  std::optional<temporal::Value> storedDate(int32_t at) const;
  std::vector<itemDates> datesAt_;
  std::vector<temporal::Date> allDay_;
  std::vector<temporal::Value> timed_;
};

// The read model over a checked snapshot (not null) in a request's context,
// the options applied in order, over the snapshot's shared model.
std::unique_ptr<Queries> New(std::shared_ptr<const store::Snapshot> snapshot,
                             temporal::Context context,
                             const std::vector<Option>& options);
// The same over `model`, a model of that snapshot (not null).
std::unique_ptr<Queries> New(std::shared_ptr<const store::Snapshot> snapshot,
                             std::shared_ptr<const SnapshotModel> model,
                             temporal::Context context,
                             const std::vector<Option>& options);

}  // namespace zorvil::taskquery

#endif  // ZORVIL_TASKQUERY_QUERIES_H_

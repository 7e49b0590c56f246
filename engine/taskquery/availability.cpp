// Whether an item can be worked on now: holds of the item and its parent
// tasks, then the latest date gate still ahead among them.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "lead/lead.h"
#include "record/schema.h"
#include "taskquery/delegation.h"
#include "taskquery/queries.h"
#include "timezones/timezones.h"

namespace zorvil::taskquery {
namespace {

Availability settledAvailability(std::string_view reason) {
  Availability a;
  a.Reason = reason;
  return a;
}

// Closed, archived and proposed work share one answer for each reason.
const Availability& closedWork() {
  static const Availability kClosedWork = settledAvailability(kClosed);
  return kClosedWork;
}

}  // namespace

const store::Item* Queries::snapshotItem(const store::Item& item) const {
  if (PlaceIn(snapshot_->items(), item) ||
      PlaceIn(snapshot_->archive_items(), item)) {
    return &item;
  }
  const std::vector<store::Item>& items = item.Source == store::kSourceArchive
                                              ? snapshot_->archive_items()
                                              : snapshot_->items();
  if (item.Source != store::kSourceLive &&
      item.Source != store::kSourceArchive) {
    return nullptr;
  }
  const auto it = std::lower_bound(
      items.begin(), items.end(), item.Line,
      [](const store::Item& i, int64_t line) { return i.Line < line; });
  if (it == items.end() || it->Line != item.Line || it->ID != item.ID ||
      it->Title != item.Title) {
    return nullptr;
  }
  return &*it;
}

const Availability& Queries::AvailabilityFor(const store::Item& item) {
  if (const store::Item* own = snapshotItem(item)) {
    const std::vector<store::Item>& live = snapshot_->items();
    // The archive's items are asked for only when the item is one of them:
    // a list of live work never makes them.
    const std::optional<size_t> in_live = PlaceIn(live, *own);
    size_t at = 0;
    size_t positions = live.size();
    if (in_live) {
      at = *in_live;
    } else {
      // Archived work is settled as closed: the list of all holds live
      // work only.
      if (!allAvailability_.empty()) return closedWork();
      const std::vector<store::Item>& archive = snapshot_->archive_items();
      at = live.size() + *PlaceIn(archive, *own);
      positions += archive.size();
    }
    if (!allAvailability_.empty()) return *allAvailability_[at];
    if (availabilityAt_.size() < positions) {
      availabilityAt_.resize(positions, -1);
    }
    int32_t& slot = availabilityAt_[at];
    if (slot < 0) {
      slot = static_cast<int32_t>(availabilities_.size());
      availabilities_.push_back(computeAvailability(*own));
    }
    return availabilities_[static_cast<size_t>(slot)];
  }
  auto [it, fresh] = otherAvailability_.try_emplace(
      std::make_tuple(item.Source, item.Line, item.ID, item.Title), -1);
  if (fresh) {
    it->second = static_cast<int32_t>(availabilities_.size());
    availabilities_.push_back(computeAvailability(item));
  }
  return availabilities_[static_cast<size_t>(it->second)];
}

const Queries::Chain* Queries::chainFor(const Node* node) {
  if (node == nullptr) return nullptr;
  const std::vector<Node>& nodes = Tree().Nodes();
  if (chainAt_.empty()) chainAt_.assign(nodes.size(), -1);
  auto slot = [&](const Node* n) -> int32_t& {
    return chainAt_[static_cast<size_t>(n - nodes.data())];
  };
  // The task nodes from this one up to the first whose chain is known,
  // then their chains from the top down.
  std::vector<const Node*> pending;
  const Chain* above = nullptr;
  for (const Node* n = node; n != nullptr; n = n->Parent) {
    if (!n->Task()) continue;
    if (slot(n) >= 0) {
      above = &chains_[static_cast<size_t>(slot(n))];
      break;
    }
    pending.push_back(n);
  }
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    Chain chain = ownChain(*(*it)->Item, above);
    slot(*it) = static_cast<int32_t>(chains_.size());
    above = &chains_.emplace_back(std::move(chain));
  }
  return above;
}

void Queries::WorkOutAvailability() {
  // Archived work is settled as closed, which AvailabilityFor answers
  // without its items: the archive is not made into items for this.
  const std::vector<store::Item>& live = snapshot_->items();
  const size_t total = live.size();
  if (!allAvailability_.empty() || total == 0) return;
  workOutDates();
  workOutChains();
  // Only open live work has an answer of its own.
  static const Availability kProposedWork = settledAvailability(kProposed);
  std::vector<const Availability*> all(total, nullptr);
  std::vector<size_t> open;
  for (size_t k = 0; k < total; ++k) {
    const store::Item& item = live[k];
    const std::string_view reason = settledReason(item);
    if (reason == kClosed) {
      all[k] = &closedWork();
    } else if (reason == kProposed) {
      all[k] = &kProposedWork;
    } else {
      open.push_back(k);
    }
  }
  // With every chain known, an item's availability only reads the model.
  openAvailability_.resize(open.size());
  for (size_t j = 0; j < open.size(); ++j) {
    openAvailability_[j] = computeAvailability(live[open[j]]);
    all[open[j]] = &openAvailability_[j];
  }
  allAvailability_ = std::move(all);
}

void Queries::workOutChains() {
  const std::vector<Node>& nodes = Tree().Nodes();
  if (nodes.empty()) return;
  if (chainAt_.empty()) chainAt_.assign(nodes.size(), -1);
  // A task's hold and gate read only its own item; a gate below a hold is
  // never used.
  std::vector<char> held(nodes.size(), 0);
  std::vector<std::optional<Gate>> gates(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (!n.Task() || chainAt_[i] >= 0) continue;
    held[i] = Deferred(*n.Item) ? 1 : 0;
    if (held[i] == 0) gates[i] = effectiveGate(*n.Item);
  }
  // A parent comes before its children in the tree, so each chain is
  // joined onto its parent task's, already known.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    if (!n.Task() || chainAt_[i] >= 0) continue;
    const Node* up = n.Parent;
    while (up != nullptr && !up->Task()) up = up->Parent;
    const Chain* above = chainFor(up);
    Chain chain = joinChain(*n.Item, above, held[i] != 0, std::move(gates[i]));
    chainAt_[i] = static_cast<int32_t>(chains_.size());
    chains_.push_back(std::move(chain));
  }
}

Queries::Chain Queries::ownChain(const store::Item& item,
                                 const Chain* above) const {
  const bool held = Deferred(item);
  // Below a hold no gate is ever asked for.
  if (held || (above != nullptr && above->Held != nullptr)) {
    return joinChain(item, above, held, std::nullopt);
  }
  return joinChain(item, above, false, effectiveGate(item));
}

Queries::Chain Queries::joinChain(const store::Item& item, const Chain* above,
                                  bool held, std::optional<Gate> gate) const {
  Chain chain;
  chain.Held = held ? &item : (above != nullptr ? above->Held : nullptr);
  if (chain.Held != nullptr) return chain;
  if (gate) noteCompared(gate->At);
  // The latest gate still ahead; the nearer item wins a tie.
  if (gate && gate->At > context_.Now &&
      (above == nullptr || above->GateItem == nullptr ||
       gate->At >= above->At)) {
    chain.GateItem = &item;
    chain.At = gate->At;
    chain.Value = std::move(gate->Value);
  } else if (above != nullptr) {
    chain.GateItem = above->GateItem;
    chain.At = above->At;
    chain.Value = above->Value;
  }
  return chain;
}

void Queries::noteCompared(absl::Time gate) const {
  std::lock_guard<std::mutex> lock(nowMu_);
  if (gate > context_.Now) {
    nowSpan_.Until = std::min(nowSpan_.Until, gate);
  } else {
    nowSpan_.From = std::max(nowSpan_.From, gate);
  }
}

Queries::NowSpan Queries::ComparedNow() const {
  std::lock_guard<std::mutex> lock(nowMu_);
  return nowSpan_;
}

std::string_view Queries::settledReason(const store::Item& item) {
  if (item.Source == store::kSourceArchive ||
      record::IsClosedState(item.State)) {
    return kClosed;
  }
  if (!record::IsOpenState(item.State)) return kProposed;
  return {};
}

Availability Queries::computeAvailability(const store::Item& item) {
  if (const std::string_view reason = settledReason(item); !reason.empty()) {
    return settledAvailability(reason);
  }
  Availability a;
  // The item and its parent tasks, nearest first (sections do not count):
  // the parents' part is shared by every task below them.
  const Node* node = NodeFor(item);
  const Chain* chain = nullptr;
  Chain own;
  if (node != nullptr && node->Item == &item) {
    chain = chainFor(node);
  } else {
    const Node* up = node != nullptr ? node->Parent : nullptr;
    while (up != nullptr && !up->Task()) up = up->Parent;
    own = ownChain(item, chainFor(up));
    chain = &own;
  }
  if (chain->Held != nullptr) {
    a.Reason = chain->Held == &item ? kOnHold : kAncestorOnHold;
    a.BlockerID = chain->Held->ID;
    return a;
  }
  if (chain->GateItem == nullptr) return a;
  a.Reason = chain->GateItem == &item ? kScheduled : kAncestorScheduled;
  a.BlockerID = chain->GateItem->ID;
  a.Scheduled = chain->Value.Date;
  a.Value = chain->Value;
  a.AvailableAt = chain->At;
  return a;
}

bool Queries::Deferred(const store::Item& item) const {
  for (const std::string& tag : item.Tags) {
    if (tag == kHoldTag) return true;
  }
  return false;
}

bool Queries::AgentReady(const store::Item& item) {
  // Archived and closed work is never ready: its delegation is not read.
  if (item.Source != store::kSourceLive || !record::IsOpenState(item.State)) {
    return false;
  }
  const internal::DelegationFacts d = internal::ReadDelegation(item.Delegation);
  return d.Object && d.Kind == "agent" && d.Status == "ready" &&
         AvailabilityFor(item).Available();
}

std::optional<absl::Time> Queries::LeadOpensAt(const store::Item& item) const {
  const LeadGate gate = leadGate(item);
  if (gate.Outcome != LeadOutcome::kGate) return std::nullopt;
  return gate.At;
}

std::optional<Queries::Gate> Queries::effectiveGate(
    const store::Item& item) const {
  LeadGate lead = leadGate(item);
  if (lead.Outcome == LeadOutcome::kSkipped) return std::nullopt;
  if (lead.Outcome == LeadOutcome::kGate) {
    return Gate{lead.At, std::move(lead.Value)};
  }
  std::optional<temporal::Value> scheduled = ScheduledValue(item);
  if (!scheduled) return std::nullopt;
  const absl::StatusOr<absl::Time> at = scheduled->Instant(context_);
  if (!at.ok()) return std::nullopt;
  return Gate{*at, *std::move(scheduled)};
}

Queries::LeadGate Queries::leadGate(const store::Item& item) const {
  LeadGate gate;
  // Only a well-formed lead can gate: most items have none.
  if (!lead::Span(item.Lead)) return gate;
  std::optional<temporal::Value> anchor = DeadlineValue(item);
  if (!anchor) anchor = ScheduledValue(item);
  if (!anchor) return gate;
  if (item.LeadSkip == anchor->Date.ISO()) {
    gate.Outcome = LeadOutcome::kSkipped;
    return gate;
  }
  if (lead::Clock(item.Lead)) {
    const std::optional<absl::Time> at =
        lead::GateInstant(*anchor, item.Lead, context_);
    if (!at) return gate;
    gate.Outcome = LeadOutcome::kGate;
    gate.At = *at;
    gate.Value = clockGateDisplay(*at);
    return gate;
  }
  const std::optional<temporal::Date> date =
      lead::GateDate(anchor->Date, item.Lead);
  if (!date) return gate;
  const absl::StatusOr<absl::Time> at = timezones::EarliestOn(
      date->Year, date->Month, date->Day, anchor->EffectiveZone(context_));
  if (!at.ok()) return gate;
  gate.Outcome = LeadOutcome::kGate;
  gate.At = *at;
  gate.Value.Date = *date;
  return gate;
}

temporal::Value Queries::clockGateDisplay(absl::Time instant) const {
  const absl::CivilSecond shown = context_.Zone().At(instant).cs;
  temporal::Value v;
  v.Date = temporal::Date{shown.year(), shown.month(), shown.day()};
  v.LocalTime = absl::StrFormat("%02d:%02d", shown.hour(), shown.minute());
  v.Timezone = context_.TimezoneID;
  v.Fold = 0;
  return v;
}

absl::StatusOr<absl::Time> Queries::dueBoundary(
    const temporal::Value& value) const {
  return value.DueBoundary(context_);
}

absl::Time Queries::agendaSortKey(const store::Item& item) const {
  if (const std::optional<temporal::Value> deadline = DeadlineValue(item)) {
    const absl::StatusOr<absl::Time> due = dueBoundary(*deadline);
    if (due.ok()) return *due;
  }
  if (const std::optional<temporal::Value> scheduled = ScheduledValue(item)) {
    const absl::StatusOr<absl::Time> at = scheduled->Instant(context_);
    if (at.ok()) return *at;
  }
  return absl::FromCivil(absl::CivilSecond(9999, 12, 31, 0, 0, 0),
                         absl::UTCTimeZone());
}

}  // namespace zorvil::taskquery

/*
 * Turns one task, with the library snapshot where names or today's date are needed, into the
 * strings and rows its inspector shows. Each function reads its arguments and returns new values;
 * no state is kept between calls, so they can run in any order. Optional fields decide the result:
 * a missing one gives no line or no row instead of a blank one. The open test is shared by the
 * availability row and the When row, so a change to it moves both.
 */
#include "items/task_details.h"

#include <QUrl>
#include <algorithm>
#include <string_view>
#include <utility>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "core/characters.h"
#include "engine/checklist_forms.h"
#include "list/day_labels.h"
#include "list/ordering.h"
#include "list/search.h"

namespace orvanta::items {
namespace {

using Kind = DetailRow::Kind;

// The day part of a stamp ("2026-03-05T10:00:00Z" → "2026-03-05").
std::string_view dayOf(std::string_view stamp) { return stamp.substr(0, 10); }

// Leaves `note` and `workRef` empty; the delegation branch of `detailRows` fills them in
// afterwards.
DetailRow row(Kind kind, std::string symbol, std::string text) {
  return DetailRow{kind, std::move(symbol), std::move(text), std::nullopt,
                   std::nullopt};
}

}  // namespace

// An exclusion list: a state other than these three counts as open, including one added later.
bool isOpen(const engine::Item& item) {
  return item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED";
}

std::string panelLabel(const engine::Item& item) {
  // Tested before the state, so an archived proposal reads "Archive" and not "Proposal".
  if (item.archived) return "Archive";
  if (item.state == "PROPOSED") return "Proposal";
  return list::stateLabel(item);
}

std::optional<std::string> proposerLine(const engine::Item& item) {
  if (!item.proposedBy.has_value()) return std::nullopt;
  std::string line = "Proposed by " + item.proposedBy->name;
  if (std::optional<std::string> kind = item.proposedBy->kindLabel()) {
    line += " · " + *kind;
  }
  return line;
}

std::optional<std::string> archivedLine(const engine::Item& item,
                                        std::string_view today) {
  if (!item.archivedOn.has_value()) return std::nullopt;
  // The cut to ten characters leaves a bare date such as "2026-03-04" unchanged, so both a date
  // and a full stamp work here.
  return "Archived " + list::dayLabel(dayOf(*item.archivedOn), today);
}

std::optional<std::string> addedLine(const engine::Item& item,
                                     std::string_view today) {
  if (!item.created.has_value()) return std::nullopt;
  return "Added " + list::dayLabel(dayOf(*item.created), today);
}

std::vector<std::string> noteParagraphs(const engine::Item& item) {
  const std::string text = engine::noteParagraphs(item);
  if (text.empty()) return {};
  // `SkipEmpty` drops the empty pieces that extra blank lines would give. The conversion to
  // strings copies the pieces, which is needed because `text` ends with this call.
  return absl::StrSplit(text, "\n\n", absl::SkipEmpty());
}

std::vector<LinkRow> linkRows(const engine::Item& item) {
  std::vector<LinkRow> rows;
  for (const engine::TaskLink& link : item.links) {
    const QUrl url(QString::fromStdString(link.url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Strict parsing rejects malformed addresses, and the scheme test then drops well-formed ones
    // such as mailto.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https")) continue;
    // The stored address is passed on as written, not in the form `QUrl` parsed. The fallback
    // covers only an absent label; one that is present but empty stays empty.
    rows.push_back({link.url, link.label.value_or(link.url)});
  }
  return rows;
}

std::string sequenceLabel(const engine::Item& item,
                          const engine::LibrarySnapshot& library) {
  // The first test also guards the `chain` access below, so a task without a sequence gets the
  // waiting text instead of an invalid read.
  if (!item.chain.has_value() || !item.chain->active) {
    return "Waiting for previous step";
  }
  const engine::Item* next = library.item(item.chain->nextId);
  return "Next · " + (next != nullptr ? next->title : std::string("Next task"));
}

std::string availabilityText(std::string_view reason) {
  std::string text(reason);
  std::replace(text.begin(), text.end(), '_', ' ');
  return core::capitalizedWords(QString::fromStdString(text)).toStdString();
}

std::vector<DetailRow> detailRows(const engine::Item& item,
                                  const engine::LibrarySnapshot& library) {
  const std::string& today = library.today();
  std::vector<DetailRow> rows;
  std::optional<std::string> place = item.project;
  // For a proposal the path from `placePath` replaces the project; when there is no path, the
  // project stays as the fallback.
  if (item.state == "PROPOSED") {
    if (std::optional<std::string> path = list::placePath(library, item)) {
      place = std::move(path);
    }
  }
  if (place.has_value()) rows.push_back(row(Kind::kPlace, "folder", *place));
  if (item.priority.has_value()) {
    rows.push_back(row(Kind::kPriority, "flag", "Priority " + *item.priority));
  }
  if (item.scheduled.has_value()) {
    rows.push_back(row(
        Kind::kStart, "calendar",
        "Start · " +
            list::dateTimeLabel(*item.scheduled, item.scheduledTime, today)));
  }
  if (item.deadline.has_value()) {
    rows.push_back(
        row(Kind::kDue, "flag.fill",
            "Due · " +
                list::dateTimeLabel(*item.deadline, item.deadlineTime, today)));
  }
  if (item.recurrenceHuman.has_value()) {
    rows.push_back(row(Kind::kRepeat, "repeat", *item.recurrenceHuman));
  }
  if (item.leadHuman.has_value()) {
    rows.push_back(
        row(Kind::kLead, "hourglass", *item.leadHuman + " lead time"));
  }
  // Added without a condition, so the result is never empty and a bare task still gives one row.
  rows.push_back(row(Kind::kReminders, "", ""));
  // A sequence step is left out even when unavailable; `sequenceLabel` has the waiting text for
  // it.
  if (!item.available && isOpen(item) && !item.chain.has_value()) {
    rows.push_back(row(Kind::kAvailability, "clock",
                       availabilityText(item.availabilityReason)));
  }
  if (!item.contexts.empty()) {
    rows.push_back(
        row(Kind::kContexts, "at", absl::StrJoin(item.contexts, ", ")));
  }
  if (!item.tags.empty()) {
    rows.push_back(row(Kind::kTags, "tag", absl::StrJoin(item.tags, ", ")));
  }
  if (item.delegation.has_value()) {
    const engine::Delegation& delegation = *item.delegation;
    // Assignee and mode are optional but the status is always there, so the text is never empty:
    // "Ana · delegated" without a mode, just "delegated" without both.
    std::vector<std::string> parts;
    if (delegation.assignee) parts.push_back(*delegation.assignee);
    if (delegation.mode) parts.push_back(*delegation.mode);
    parts.push_back(delegation.status);
    DetailRow shown =
        row(Kind::kDelegation, "person", absl::StrJoin(parts, " · "));
    shown.note = delegation.note;
    shown.workRef = delegation.workRef;
    rows.push_back(std::move(shown));
  }
  return rows;
}

// Unlike the availability row in `detailRows`, this one also gives way to a weather hold.
bool showsWhenRow(const engine::Item& item) {
  return isOpen(item) && !item.chain.has_value() &&
         !item.weatherHold.has_value();
}

std::string delegateTitle(const engine::Item& item) {
  return item.delegation.has_value() ? "Delegation…" : "Delegate…";
}

// Adding the buttons' height back keeps the bar from flickering: moving them out shrinks the
// content, which would otherwise seem to fit again at once. With zoom 1 and a viewport of 600, an
// overflowing content of 580 counts as 610 and stays in the bar, while 570 counts as exactly 600
// and returns inline.
std::optional<bool> overflowAfterMeasure(const engine::Item& item,
                                         double content, double viewport,
                                         bool overflowing, double zoom) {
  if (item.state != "PROPOSED" || viewport <= 0) return std::nullopt;
  const double effective = overflowing ? content + 30 * zoom : content;
  const bool now = effective > viewport;
  if (now == overflowing) return std::nullopt;
  return now;
}

}  // namespace orvanta::items

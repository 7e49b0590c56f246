#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/defaults.h"
#include "engine/item.h"
#include "engine/snapshot.h"

// The chips under a task row's title, worked out afresh for each redraw from
// the task, the snapshot and what the row's group tells it. Pure functions
// of their arguments (the defaults are only read); they run on the thread
// that owns the defaults.
namespace orvanta::list {

// What a list group tells its rows.
struct RowScope {
  std::string route;  // "today", "outline", "folder:" and an id...
  std::string today;  // "YYYY-MM-DD"
  // Sections whose heading the list already shows; "root" for none.
  std::set<std::string> sections;
  std::optional<std::string> context;  // the group's own context: no chip
  bool metadata = false;               // place, context and tag chips
  bool ages = false;                   // the age chip
  bool ageFirst = false;         // the age chip leads and is never left out
  std::string libraryNamespace;  // for weather holds' city names
  bool review = false;           // the approvals group: no "For review" chip

  friend bool operator==(const RowScope&, const RowScope&) = default;
};

struct RowMeta {
  enum class Kind {
    kPriority,
    kAge,
    kAttribution,
    kState,
    kPlace,
    kContext,
    kTag,
    kChecklist,
    kNote,
    kLink,
    kChildren,
    kWorkflow,
  };

  // The colour role of a date chip; only deadlines are soon or late.
  enum class Tone { kPlain, kSoon, kLate };

  struct Field {
    Kind kind = Kind::kPriority;
    std::string text;  // empty for the note and link markers
    std::optional<std::string> shortText;  // a shorter wording, if any
    // When room runs short, chips go level by level, lowest first; a chip
    // without a level stays.
    std::optional<std::int64_t> drop;

    // The kind's name, ":" and the text ("tag:#home").
    [[nodiscard]] std::string identity() const;
    friend bool operator==(const Field&, const Field&) = default;
  };

  struct DateField {
    bool deadline = false;  // false for the start chip
    bool timed = false;
    std::string text;
    Tone tone = Tone::kPlain;
    std::string help;  // the tooltip

    // "start:" or "due:" and the text.
    [[nodiscard]] std::string identity() const;
    friend bool operator==(const DateField&, const DateField&) = default;
  };

  std::vector<Field> leading;    // in display order
  std::vector<DateField> dates;  // the start chip, then the deadline chip
  bool approve = false;  // an unarchived proposal offers the approve control

  friend bool operator==(const RowMeta&, const RowMeta&) = default;
};

// The name of `kind` ("priority", "age", ... "workflow").
[[nodiscard]] std::string_view kindName(RowMeta::Kind kind);

// The chips of `item` as a row of a group with `scope` shows them.
[[nodiscard]] RowMeta rowMeta(const engine::LibrarySnapshot& library,
                              const engine::Item& item, const RowScope& scope,
                              const core::Defaults& defaults);

// The one-line status: a weather hold, the next follow-up step, the next or
// previous sequence step, the repeat rule in words, "Waiting" or the
// delegation; none when there is nothing to say.
[[nodiscard]] std::optional<std::string> stateText(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    std::string_view libraryNamespace, const core::Defaults& defaults);

// "Added today", "1 day on list", "N days on list", or "Date added unknown"
// when the creation day or today is no date.
[[nodiscard]] std::string ageText(const engine::Item& item,
                                  std::string_view today);

// The start chip (left out in Today for an untimed start of today) and the
// deadline chip; none for a done or cancelled task.
[[nodiscard]] std::vector<RowMeta::DateField> dateFields(
    const engine::Item& item, std::string_view route, std::string_view today);

// The distinct drop levels of `chips`, ascending.
[[nodiscard]] std::vector<std::int64_t> dropLevels(
    const std::vector<RowMeta::Field>& chips);

// The chips still shown at `keptAt`: all without a level; else, in order,
// those whose level is above it and those without one (unless `keptAt` is
// the largest level there is).
[[nodiscard]] std::vector<RowMeta::Field> fields(
    const std::vector<RowMeta::Field>& chips,
    std::optional<std::int64_t> keptAt);

}  // namespace orvanta::list

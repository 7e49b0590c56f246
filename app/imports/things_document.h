#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "imports/things_library.h"

// The interchange import document "zorvil-import/1" made from the rows of a
// Things 3 database: areas, projects, headings and to-dos as nested items,
// open work always, closed work only for the chosen years. Pure functions
// of their inputs; any thread may call them.
//
// Closing years, closing days and the moved due day of a repeating template
// are read in the Gregorian calendar in the given time zone, so the same
// database gives the same document whatever calendar the locale prefers.
namespace orvanta::imports::things {

struct ThingsDocument {
  struct Weekday {
    std::string day;                   // "sunday" ... "saturday"
    std::optional<std::int64_t> week;  // the ordinal, none for 0

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Weekday&, const Weekday&) = default;
  };
  // Exactly one of the two is set.
  struct End {
    std::optional<std::int64_t> count;
    std::optional<std::string> until;  // "YYYY-MM-DD"

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const End&, const End&) = default;
  };
  // One repeat rule. Members without a value are left out of its JSON.
  struct Rule {
    std::string frequency;  // "daily", "weekly", "monthly" or "yearly"
    std::optional<std::int64_t> interval;  // none for 1
    std::optional<std::vector<Weekday>> daysOfWeek;
    std::optional<std::vector<std::int64_t>> daysOfMonth;
    std::optional<std::vector<std::int64_t>> monthsOfYear;
    std::optional<End> end;
    std::optional<bool> fromCompletion;  // true or none

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Rule&, const Rule&) = default;
  };

  // The rules of a repeat-rule property list (binary or XML, a dictionary
  // at its root); none, never an empty list, when there is nothing to read
  // or the rule cannot be said.
  [[nodiscard]] static std::optional<std::vector<Rule>> rules(
      const std::optional<std::string>& bytes);

  // What a library holds and what cannot come along.
  struct Summary {
    std::int64_t areas = 0;
    std::int64_t openProjects = 0;
    std::int64_t openTodos = 0;
    std::map<std::int64_t, std::int64_t> logbook;  // closed rows by year
    std::int64_t repeating = 0;
    std::int64_t repeatsLost = 0;
    std::int64_t repeatingProjects = 0;
    std::int64_t leftOpen = 0;
    std::int64_t orphaned = 0;
    std::int64_t trashed = 0;

    // The field names as keys; the logbook's years as decimal keys.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Summary&, const Summary&) = default;
  };

  struct Built {
    std::string text;        // the whole document, UTF-8 JSON
    std::int64_t count = 0;  // items, nested ones included
    Summary summary;

    friend bool operator==(const Built&, const Built&) = default;
  };

  struct When {
    std::string date;                 // "YYYY-MM-DD"
    std::optional<std::string> time;  // "HH:MM"

    friend bool operator==(const When&, const When&) = default;
  };

  struct Check {
    std::string title;
    bool completed = false;
    bool cancelled = false;

    friend bool operator==(const Check&, const Check&) = default;
  };

  // One item of the document; it owns its children. Members without a
  // value, and flags that are false, are left out of its JSON.
  struct Entry {
    std::optional<std::string> id;
    std::optional<std::string> kind;  // "area", "project" or "heading"
    std::string title;
    std::optional<std::string> notes;
    std::optional<std::vector<std::string>> tags;
    std::optional<When> start;
    std::optional<When> due;
    bool completed = false;
    bool cancelled = false;
    bool someday = false;
    bool unfiled = false;
    std::optional<std::string> completedAt;  // "YYYY-MM-DD"
    std::optional<std::vector<Rule>> recurrence;
    std::optional<std::string> recurAnchor;
    std::optional<std::vector<Check>> checklist;
    std::vector<Entry> children;
    std::int64_t size = 1;  // 1 and its children's sizes; not written

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct Document {
    struct Source {
      std::string app;
      std::string exportedAt;

      friend bool operator==(const Source&, const Source&) = default;
    };

    std::string format;
    Source source;
    std::vector<Entry> items;

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Document&, const Document&) = default;
  };

  // The document for `years` (closed rows of other years are left out),
  // exported at `exportedAt`, written compact with sorted keys and "/"
  // unescaped. Throws core::Error only when the writer fails.
  [[nodiscard]] static Built build(const ThingsLibrary& library,
                                   const std::set<std::int64_t>& years,
                                   absl::Time exportedAt,
                                   const absl::TimeZone& zone);
  // The `count` that build() would give, without writing.
  [[nodiscard]] static std::int64_t count(const ThingsLibrary& library,
                                          const std::set<std::int64_t>& years,
                                          const absl::TimeZone& zone);
  // The summary, which does not depend on the years.
  [[nodiscard]] static Summary summary(const ThingsLibrary& library,
                                       const absl::TimeZone& zone);
};

}  // namespace orvanta::imports::things

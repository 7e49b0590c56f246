#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "engine/json_value.h"

// The engine's comparison of this device's library with the shared one when
// a library rejoins, the user's choices for it, the reconnect record, and
// the texts shown from them. Values only; any thread. Readers are strict:
// a missing or null required member, a value of another kind or a side that
// is neither "library" nor "device" throws core::DecodingError naming the
// member. Writers keep the engine's key orders and leave absent members out.
namespace orvanta::synclink {

// A side of a rejoin: the shared library's version, or this device's.
class RejoinSide {
 public:
  enum Value { library, device };
  constexpr RejoinSide(Value value) : value_(value) {}  // NOLINT: a case

  [[nodiscard]] constexpr Value value() const { return value_; }
  // "library" or "device".
  [[nodiscard]] std::string_view text() const;

  [[nodiscard]] static RejoinSide fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(RejoinSide, RejoinSide) = default;

 private:
  Value value_;
};

// Task id -> side.
using SideChoices = std::map<std::string, RejoinSide>;

struct RejoinChoices;

struct RejoinReview {
  struct Counts {
    std::int64_t identical = 0;
    std::int64_t differs = 0;
    std::int64_t deviceOnly = 0;
    std::int64_t libraryOnly = 0;
    std::int64_t blocked = 0;
    [[nodiscard]] static Counts fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Counts&, const Counts&) = default;
  };

  struct Version {
    std::string title;
    std::string project;  // empty when none
    std::string source;   // "live" or "archive"
    std::string updated;  // "<RFC 3339 UTC>#<device slug>"
    [[nodiscard]] static Version fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Version&, const Version&) = default;
  };

  struct Differ {
    std::string id;
    std::string kind;  // "task" or "section"
    Version library;
    Version device;
    std::vector<std::string> fields;
    RejoinSide suggested = RejoinSide::library;
    std::optional<RejoinSide> choice;

    // "Changed: <labels> · Archived in the library", either part alone, or
    // "" for a row without fields.
    [[nodiscard]] std::string changeSummary() const;

    [[nodiscard]] static Differ fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Differ&, const Differ&) = default;
  };

  struct Issue {
    std::string id;
    std::string reason;
    std::string message;  // shown unchanged
    [[nodiscard]] static Issue fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Issue&, const Issue&) = default;
  };

  struct Plan {
    bool ok = false;
    std::vector<Issue> problems;
    std::int64_t combined = 0;
    bool willUpload = false;
    bool changesDevice = false;
    std::optional<std::string> targetRevision;
    [[nodiscard]] static Plan fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Plan&, const Plan&) = default;
  };

  // One field's raw value on each side; JSON null or missing is none.
  struct Values {
    std::optional<engine::JSONValue> library;
    std::optional<engine::JSONValue> device;
    [[nodiscard]] static Values fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Values&, const Values&) = default;
  };

  // Task id -> field name -> both sides' values.
  using Detail = std::map<std::string, std::map<std::string, Values>>;

  Counts counts;
  std::vector<Differ> differs;
  std::vector<Issue> blocked;
  Plan plan;
  std::string token;
  std::optional<Detail> detail;

  // Where the review screen starts: each row's choice, else its suggested
  // side; no overall preference.
  [[nodiscard]] RejoinChoices defaultChoices() const;
  // The plan's problems of row `id`, in order.
  [[nodiscard]] std::vector<Issue> issues(std::string_view id) const;
  // The plan's problems that belong to no row.
  [[nodiscard]] std::vector<Issue> unattachedIssues() const;
  // "N tasks are different here and in the library. ...", by the rows.
  [[nodiscard]] std::string differsHeadline() const;
  // What the join adds on each side, or that nothing else differs.
  [[nodiscard]] std::string addedSummary() const;

  [[nodiscard]] static RejoinReview fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const RejoinReview&, const RejoinReview&) = default;
};

// The user's decisions: also the form of the sync command's choices file.
struct RejoinChoices {
  std::optional<RejoinSide> prefer;
  SideChoices choices;

  [[nodiscard]] static RejoinChoices fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const RejoinChoices&, const RejoinChoices&) = default;
};

// The engine's record of the last reconnect, which an undo names.
struct RejoinRecovery {
  std::string id;
  std::string created;
  std::string localRevision;
  std::string libraryRevision;
  std::string targetRevision;
  std::int64_t deviceChosen = 0;
  std::int64_t libraryChosen = 0;
  std::optional<std::string> restored;
  bool undoAvailable = false;

  [[nodiscard]] static RejoinRecovery fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const RejoinRecovery&,
                         const RejoinRecovery&) = default;
};

// Record field name -> the label the review shows for it.
[[nodiscard]] const std::map<std::string, std::string, std::less<>>&
fieldLabels();

// One line for a field's value: "None" for none, null, "" and [], "Yes" /
// "No", whole numbers as integers, titles of objects, lists joined with
// ", ", other objects key by key.
[[nodiscard]] std::string displayText(
    const std::optional<engine::JSONValue>& value);

// When a version was last edited, from its update stamp: "Today 9:05 AM",
// "Yesterday 11:30 PM", "Mar 4, 9:05 AM", "Mar 4, 2025" (the process's
// locale, days in `zone`), or "Edit time unknown".
[[nodiscard]] std::string editTimeText(std::string_view stamp, absl::Time now,
                                       const absl::TimeZone& zone);

// "Connected.", with how many rows used the user's choices.
[[nodiscard]] std::string connectedMessage(std::int64_t chosen);

}  // namespace orvanta::synclink

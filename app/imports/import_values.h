#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The values of an import through the engine: what to preview, the plan the
// engine answers, the user's choice sent back and the result of an apply.
// Plain values with memberwise equality, made on any thread and handed on by
// copy.
//
// The readers (`fromJson`) take the parsed JSON of an answer. Member names
// are matched after conversion to lower camel case (camelCaseName), at every
// level. A required member must be present, not null and of its kind; an
// optional one may be absent or null; members without a field are ignored,
// except in an outcome, which keeps them as extras. Any failure throws
// core::DecodingError naming the member's path; no partial value is made.
namespace orvanta::imports {

// What to preview. Never read from or written to JSON itself.
struct ImportRequest {
  std::string source;
  std::optional<std::string> format;  // none: the engine detects it
  std::optional<std::string> into;    // none: the engine's default filing
  std::optional<std::map<std::string, std::string>> columns;
  std::optional<std::string> dateOrder;  // "mdy" or "dmy"

  friend bool operator==(const ImportRequest&, const ImportRequest&) = default;
};

// Which items to import and how: read inside a proposal, written as the
// "select" member of a request.
struct ImportChoice {
  std::optional<std::vector<std::string>> refs;  // none: every item
  std::string duplicates = "skip";               // "skip" or "keep"
  std::string completed = "include";             // "include" or "exclude"
  std::string ancestors = "carry";               // "carry" or "flat"

  // Absent or null members take the defaults above.
  [[nodiscard]] static ImportChoice fromJson(const nlohmann::json& value);
  // "refs" only when there is a list (an empty one as []).
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const ImportChoice&, const ImportChoice&) = default;
};

// A date of an item.
struct ImportWhen {
  std::string date;  // "YYYY-MM-DD"
  std::optional<std::string> time;
  std::optional<std::string> timezone;

  [[nodiscard]] static ImportWhen fromJson(const nlohmann::json& value);
  friend bool operator==(const ImportWhen&, const ImportWhen&) = default;
};

// Something the import cannot carry over unchanged.
struct ImportLoss {
  std::string field;
  std::string value;
  std::string kind;  // "dropped" or "changed"
  std::string reason;
  std::optional<std::string> code;
  std::optional<std::int64_t> line;

  [[nodiscard]] static ImportLoss fromJson(const nlohmann::json& value);
  friend bool operator==(const ImportLoss&, const ImportLoss&) = default;
};

struct ImportWarning {
  std::string code;
  std::string message;
  std::optional<std::string> field;
  std::optional<std::string> value;
  std::optional<std::int64_t> line;

  [[nodiscard]] static ImportWarning fromJson(const nlohmann::json& value);
  friend bool operator==(const ImportWarning&, const ImportWarning&) = default;
};

// What the import does with one item. Read tolerantly: only a missing or
// non-text "action" and a non-text "reason" make it unreadable.
struct ImportOutcome {
  struct Under {
    std::string kind;  // "item", "existing" or "heading"
    std::optional<std::string> ref;
    std::optional<std::string> id;
    std::string title;

    friend bool operator==(const Under&, const Under&) = default;
  };
  // A member that the fields do not name, as its converted name and text.
  struct Extra {
    std::string name;
    std::string text;

    friend bool operator==(const Extra&, const Extra&) = default;
  };

  std::string action;  // "create", "carry", "fill" or "skip"
  std::optional<std::string> reason;
  std::optional<Under> under;  // none also when it could not be read
  bool detached = false;
  std::optional<std::string> state;
  bool dated = false;
  std::vector<Extra> extras;  // by name, ascending

  [[nodiscard]] static ImportOutcome fromJson(const nlohmann::json& value);
  friend bool operator==(const ImportOutcome&, const ImportOutcome&) = default;
};

// One item of a plan.
struct ImportItem {
  struct Repeat {
    std::string source;
    std::string rule;
    std::string description;
    std::vector<std::string> next;
    bool fromCompletion = false;
    std::optional<std::string> nextAssumption;

    friend bool operator==(const Repeat&, const Repeat&) = default;
  };
  struct Link {
    std::string url;
    std::optional<std::string> label;

    friend bool operator==(const Link&, const Link&) = default;
  };
  struct Duplicate {
    std::string of;      // "library" or "file"
    std::string reason;  // "source_id" or "title"
    std::optional<std::string> matchedId;
    std::optional<std::string> matchedIn;  // "live" or "archive"
    std::optional<std::string> matchedRef;
    std::optional<std::string> container;  // "archived", "closed", ...

    friend bool operator==(const Duplicate&, const Duplicate&) = default;
  };
  struct Fills {
    std::string id;
    std::vector<std::string> sets;
    std::vector<std::string> kept;

    friend bool operator==(const Fills&, const Fills&) = default;
  };

  std::string ref;
  std::optional<std::string> parentRef;
  std::string kind;  // "task" or "project"
  std::string title;
  std::optional<std::string> state;
  std::optional<std::string> priority;
  std::vector<std::string> tags;
  std::optional<ImportWhen> scheduled;
  std::optional<ImportWhen> deadline;
  std::optional<Repeat> recurrence;
  std::string notes;
  std::vector<Link> links;
  bool completed = false;
  std::optional<std::string> closed;
  std::int64_t line = 0;
  std::int64_t depth = 0;
  std::vector<ImportLoss> losses;
  std::vector<ImportWarning> warnings;
  std::optional<Duplicate> duplicate;
  std::optional<Fills> fills;
  ImportOutcome outcome;

  [[nodiscard]] const std::string& id() const { return ref; }
  [[nodiscard]] static ImportItem fromJson(const nlohmann::json& value);
  friend bool operator==(const ImportItem&, const ImportItem&) = default;
};

// The plan a preview answers with. Every member is required.
struct ImportProposal {
  struct Place {
    std::optional<std::string> id;  // none: the library lacks the place
    std::string title;
    bool exists = false;

    friend bool operator==(const Place&, const Place&) = default;
  };
  // Where the import files tasks and projects.
  struct Filing {
    bool isDefault = false;  // "default": the request named no destination
    Place tasks;
    Place projects;

    friend bool operator==(const Filing&, const Filing&) = default;
  };
  struct Counts {
    std::int64_t items = 0;
    std::int64_t tasks = 0;
    std::int64_t projects = 0;
    std::int64_t completed = 0;
    std::int64_t duplicates = 0;
    std::int64_t duplicatesInLibrary = 0;
    std::int64_t duplicatesInFile = 0;
    std::int64_t itemsWithLosses = 0;
    std::int64_t losses = 0;
    std::int64_t warnings = 0;
    std::int64_t willCreate = 0;
    std::int64_t willCarry = 0;
    std::int64_t willDetach = 0;
    std::optional<std::int64_t> duplicateTasks;
    std::optional<std::int64_t> duplicateProjects;
    std::optional<std::int64_t> untitledSkipped;
    std::optional<std::int64_t> willFill;
    std::optional<std::int64_t> willShowInInbox;
    std::optional<std::int64_t> willShowByDate;

    friend bool operator==(const Counts&, const Counts&) = default;
  };
  struct Limits {
    std::int64_t maxBytes = 0;
    std::int64_t maxItems = 0;
    std::int64_t maxDepth = 0;

    friend bool operator==(const Limits&, const Limits&) = default;
  };
  struct MappingNote {
    std::string source;
    std::string target;
    std::string rule;

    friend bool operator==(const MappingNote&, const MappingNote&) = default;
  };
  struct Column {
    std::string column;
    std::optional<std::string> field;  // none: the column is not imported

    friend bool operator==(const Column&, const Column&) = default;
  };
  // The losses of one field and kind.
  struct LossGroup {
    struct Reason {
      std::optional<std::string> code;
      std::string reason;
      std::int64_t count = 0;
      std::string example;

      friend bool operator==(const Reason&, const Reason&) = default;
    };

    std::string field;
    std::string kind;
    std::int64_t count = 0;
    std::vector<Reason> reasons;

    // The kind, U+001F and the field.
    [[nodiscard]] std::string id() const;
    friend bool operator==(const LossGroup&, const LossGroup&) = default;
  };

  std::string token;
  std::string format;
  bool formatDetected = false;
  Filing destination;
  ImportChoice selection;
  Counts counts;
  Limits limits;
  std::vector<MappingNote> mapping;
  std::vector<Column> columns;
  std::vector<ImportItem> items;
  std::vector<LossGroup> losses;
  std::vector<ImportLoss> fileLosses;
  std::vector<ImportWarning> warnings;

  [[nodiscard]] static ImportProposal fromJson(const nlohmann::json& value);
  friend bool operator==(const ImportProposal&,
                         const ImportProposal&) = default;
};

// The answer to an apply.
struct ImportResult {
  struct Created {
    std::string ref;
    std::string id;
    std::string kind;
    std::optional<std::string> parentId;
    std::optional<std::string> parentRef;
    bool carried = false;
    bool detached = false;

    friend bool operator==(const Created&, const Created&) = default;
  };
  struct Filled {
    std::string ref;
    std::string id;
    std::string kind;
    std::vector<std::string> sets;
    std::vector<std::string> kept;

    friend bool operator==(const Filled&, const Filled&) = default;
  };
  struct Skipped {
    std::string ref;
    std::string reason;

    friend bool operator==(const Skipped&, const Skipped&) = default;
  };
  struct Counts {
    std::int64_t created = 0;
    std::int64_t createdTasks = 0;
    std::int64_t createdProjects = 0;
    std::int64_t skipped = 0;
    std::int64_t carried = 0;
    std::int64_t detached = 0;
    std::optional<std::int64_t> filled;

    friend bool operator==(const Counts&, const Counts&) = default;
  };

  std::string format;
  std::vector<Created> created;
  std::optional<std::vector<Filled>> filled;  // none differs from empty
  std::vector<Skipped> skipped;
  Counts counts;

  [[nodiscard]] static ImportResult fromJson(const nlohmann::json& value);
  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

}  // namespace orvanta::imports

#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The library outline and the engine's computed views as the snapshot
// reports them, read with the same strict rules as Item (engine/item.h).
// None of them is written out.
namespace orvanta::engine {

// One live section: the inbox, the projects root, a list, an area, a
// project or a heading ("subsection").
struct Folder {
  std::string id;
  std::string title;
  std::string kind;
  std::optional<std::string> parentId;
  std::optional<std::string> body;
  std::optional<std::string> state;  // "DONE" or "CANCELLED" when closed
  std::optional<std::string> closed;

  [[nodiscard]] static Folder fromJson(const nlohmann::json& value);
  friend bool operator==(const Folder&, const Folder&) = default;
};

// A project or an area with the engine's counts of its open tasks.
struct Project {
  std::string id;
  std::string title;
  std::string kind;  // "project" or "area" (a single top-level list: "list")
  std::optional<std::string> parentId;
  std::optional<std::string> body;
  std::optional<std::string> state;
  std::optional<std::string> nextDate;
  bool stuck = false;
  std::int64_t openCount = 0;
  std::int64_t nextCount = 0;
  std::int64_t heldCount = 0;
  std::vector<std::string> taskIds;

  [[nodiscard]] static Project fromJson(const nlohmann::json& value);
  friend bool operator==(const Project&, const Project&) = default;
};

// One group of tasks inside a computed view.
struct Grouping {
  std::optional<std::string> block;  // in "inbox": "approvals" or "inbox"
  std::string key;
  std::string label;
  std::vector<std::string> taskIds;

  [[nodiscard]] static Grouping fromJson(const nlohmann::json& value);
  friend bool operator==(const Grouping&, const Grouping&) = default;
};

// One computed view ("agenda", "next", "quadrants", "inbox").
struct Perspective {
  std::vector<std::string> taskIds;
  std::vector<Grouping> groups;

  [[nodiscard]] static Perspective fromJson(const nlohmann::json& value);
  friend bool operator==(const Perspective&, const Perspective&) = default;
};

// One section of the archive file.
struct ArchivedSection {
  std::string id;
  std::string title;
  std::optional<std::string> parentId;
  std::optional<std::string> state;
  std::optional<std::string> archivedOn;
  std::int64_t taskCount = 0;  // task records in its subtree

  [[nodiscard]] static ArchivedSection fromJson(const nlohmann::json& value);
  friend bool operator==(const ArchivedSection&,
                         const ArchivedSection&) = default;
};

}  // namespace orvanta::engine

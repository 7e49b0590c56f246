#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "engine/checklist_forms.h"
#include "engine/item.h"
#include "engine/snapshot.h"

// Task search and the text that tells where a task lives. Pure functions,
// any thread; none fails. Words match ignoring case and diacritics
// (core::localizedContains).
namespace orvanta::list {

// The words of `text`: the pieces between white space, empty ones dropped.
[[nodiscard]] std::vector<std::string_view> searchWords(std::string_view text);

// The task's note without the engine's capture line.
inline constexpr auto& noteText = engine::notesWithoutCaptureLine;

// The words of one search, folded once for any number of tasks.
class SearchQuery {
 public:
  explicit SearchQuery(std::string_view query);

  // Whether every word occurs in the task's title, project, id, note text,
  // checklist text, state label, assignee, contexts, tags or link addresses
  // (words may match in different fields). A query without words matches
  // every task.
  [[nodiscard]] bool matches(const engine::Item& item) const;

  // Whether every word occurs in the title alone.
  [[nodiscard]] bool matchesTitle(const engine::Item& item) const;

  [[nodiscard]] bool empty() const { return words_.empty(); }

 private:
  [[nodiscard]] bool all(const core::FoldedText& text) const;

  std::vector<core::FoldedText> words_;
};

// SearchQuery(query).matches(item).
[[nodiscard]] bool matchesSearch(const engine::Item& item,
                                 std::string_view query);

// Quick find: the tasks matching `query`, open title matches first, then
// open matches elsewhere, closed or archived title matches, the other
// closed ones, each in input order; without words the open, unarchived
// tasks most recently updated first. At most `limit` tasks; they point into
// `items`.
[[nodiscard]] std::vector<const engine::Item*> searchItems(
    std::span<const engine::Item> items, std::string_view query,
    std::size_t limit);

// The label of the first "approvals" grouping of the "inbox" view that
// lists `id`.
[[nodiscard]] std::optional<std::string> approvalLabel(
    const engine::LibrarySnapshot& library, std::string_view id);

// A proposal's approvals label, then the project, without "Inbox", "Next
// Actions" and repeats, joined with " › "; none when nothing is left.
[[nodiscard]] std::optional<std::string> placePath(
    const engine::LibrarySnapshot& library, const engine::Item& item);

}  // namespace orvanta::list

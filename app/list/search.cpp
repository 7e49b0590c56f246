/*
 * Matches tasks against the words of a query and builds the text that says where a task sits. A
 * query is folded once into its words; each task's title, or one text joined from its fields, is
 * then folded and has to contain them all. The quick find sorts hits into four ranks and joins
 * these up to the limit, or lists open tasks by date when there are no words. Its results point
 * into the caller's items, so those must outlive them and stay in place.
 */
#include "list/search.h"

#include <algorithm>
#include <array>

#include "list/ordering.h"

namespace orvanta::list {
namespace {

bool isClosed(const engine::Item& item) {
  return item.state == "DONE" || item.state == "CANCELLED" || item.archived;
}

// The space before each part keeps a query word, which holds no white space, from matching across
// the end of one field and the start of the next.
std::string searchableText(const engine::Item& item) {
  std::string text = item.title;
  const auto add = [&text](std::string_view part) {
    text += ' ';
    text += part;
  };
  add(item.project.value_or(""));
  add(item.id);
  add(noteText(item));
  add(engine::checklistSearchText(item));
  add(stateLabel(item));
  add(item.delegation.has_value() ? item.delegation->assignee.value_or("")
                                  : "");
  for (const std::string& context : item.contexts) add(context);
  for (const std::string& tag : item.tags) add(tag);
  for (const engine::TaskLink& link : item.links) add(link.url);
  return text;
}

}  // namespace

std::vector<std::string_view> searchWords(std::string_view text) {
  return core::whitespaceWords(text);
}

SearchQuery::SearchQuery(std::string_view query) {
  for (const std::string_view word : searchWords(query)) {
    words_.emplace_back(word);
  }
}

bool SearchQuery::all(const core::FoldedText& text) const {
  for (const core::FoldedText& word : words_) {
    if (!text.contains(word)) return false;
  }
  return true;
}

bool SearchQuery::matches(const engine::Item& item) const {
  return words_.empty() || all(core::FoldedText(searchableText(item)));
}

bool SearchQuery::matchesTitle(const engine::Item& item) const {
  return words_.empty() || all(core::FoldedText(item.title));
}

bool matchesSearch(const engine::Item& item, std::string_view query) {
  return SearchQuery(query).matches(item);
}

std::vector<const engine::Item*> searchItems(
    std::span<const engine::Item> items, std::string_view query,
    std::size_t limit) {
  std::vector<const engine::Item*> found;
  if (limit == 0) return found;
  const SearchQuery search(query);
  if (search.empty()) {
    for (const engine::Item& item : items) {
      if (!isClosed(item)) found.push_back(&item);
    }
    // Dates compare as text, so the order is by time only while they share one format. A task
    // without a date counts as "" and goes last; ties keep input order.
    std::stable_sort(found.begin(), found.end(),
                     [](const engine::Item* a, const engine::Item* b) {
                       return a->updated.value_or("") > b->updated.value_or("");
                     });
    if (found.size() > limit) found.resize(limit);
    return found;
  }
  // One list per rank, each in input order; the best ranks fill first.
  std::array<std::vector<const engine::Item*>, 4> ranked;
  for (const engine::Item& item : items) {
    // Once open title matches alone fill the limit, no later task can change the result.
    if (ranked[0].size() >= limit) break;
    // A title match is a match: the title is part of the searchable text.
    const bool title = search.matchesTitle(item);
    if (!title && !search.matches(item)) continue;
    // An open title match gets 0, an open match elsewhere 1; a closed task matched only by its
    // note gets 2 + 1 = 3.
    const int rank = (isClosed(item) ? 2 : 0) + (title ? 0 : 1);
    if (ranked[rank].size() < limit) ranked[rank].push_back(&item);
  }
  for (const auto& rank : ranked) {
    for (const engine::Item* item : rank) {
      if (found.size() == limit) return found;
      found.push_back(item);
    }
  }
  return found;
}

std::optional<std::string> approvalLabel(const engine::LibrarySnapshot& library,
                                         std::string_view id) {
  const auto inbox = library.views().find("inbox");
  if (inbox == library.views().end()) return std::nullopt;
  for (const engine::Grouping& group : inbox->second.groups) {
    if (group.block != "approvals") continue;
    if (std::find(group.taskIds.begin(), group.taskIds.end(), id) !=
        group.taskIds.end()) {
      return group.label;
    }
  }
  return std::nullopt;
}

std::optional<std::string> placePath(const engine::LibrarySnapshot& library,
                                     const engine::Item& item) {
  std::optional<std::string> candidates[2];
  if (item.state == "PROPOSED") candidates[0] = approvalLabel(library, item.id);
  candidates[1] = item.project;
  std::optional<std::string> path;
  // These views point into candidates, which must not change while they are in use.
  std::vector<std::string_view> taken;
  for (const std::optional<std::string>& candidate : candidates) {
    // With label and project both "Home" the second is skipped, so the path is "Home" and not
    // "Home › Home".
    if (!candidate.has_value() || *candidate == "Inbox" ||
        *candidate == "Next Actions" ||
        std::find(taken.begin(), taken.end(), *candidate) != taken.end()) {
      continue;
    }
    taken.push_back(*candidate);
    path = path.has_value() ? *path + " \u203a " + *candidate : *candidate;
  }
  return path;
}

}  // namespace orvanta::list

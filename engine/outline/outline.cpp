/*
 * Sorts the sections of an outline into kinds and reports misplaced projects and clashing names.
 * Records are first narrowed to sections, then the Projects root is found by title, and each
 * section's kind follows from its own fields and at most one step up to its parent. Problems
 * builds on those kinds and keys each finding, so that NewProblems can compare the merged outline
 * with the base and both sides by key. Nothing is kept between calls.
 */
#include "outline/outline.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "json/text.h"
#include "pool/pool.h"
#include "record/record.h"

namespace zorvil::outline {
namespace {

// Entries must be in the form norm produces, lower case with no outer space, or ReservedList will
// never match them.
constexpr std::array<std::string_view, 8> kStarterLists = {
    "inbox",   "next actions",    "next",          "waiting for",
    "waiting", "someday / maybe", "someday/maybe", "someday",
};

bool isSection(const record::Record& r) {
  return r.StringIs("type", "section");
}
bool topLevel(const record::Record& r) { return !r.Truthy("parent"); }

// Plain double quotes around the trimmed title, nothing escaped.
std::string quote(std::string_view title) {
  return "\"" + std::string(json::TrimUnicodeSpace(title)) + "\"";
}

}  // namespace

std::string norm(std::string_view title) {
  return json::Lower(json::TrimUnicodeSpace(title));
}

bool InboxTitle(std::string_view title) { return norm(title) == "inbox"; }
bool ProjectsTitle(std::string_view title) { return norm(title) == "projects"; }

bool ReservedList(std::string_view title) {
  const std::string key = norm(title);
  return std::find(kStarterLists.begin(), kStarterLists.end(), key) !=
         kStarterLists.end();
}

bool Marked(const record::Record& section) {
  return section.String("role") == "project";
}

// The order of the tests matters. The root's id wins over any title, and Inbox is tested before
// the reserved lists because that table holds "inbox" too and would turn it into a plain list. An
// empty root_id means there is no root, so a section with an empty id is not taken for it.
std::string_view TopKind(const record::Record& section,
                         std::string_view root_id) {
  if (!root_id.empty() && section.String("id") == root_id) {
    return kProjectsRoot;
  }
  const std::string title = section.String("title");
  if (InboxTitle(title)) return kInbox;
  if (ReservedList(title)) return kList;
  return kArea;
}

// Only a child of a top-level section can be a project. Under the Projects root every child is
// one, under an area only a marked child is, and under the inbox or a list none is.
std::string_view Kind(const record::Record& section,
                      const record::Record* parent, std::string_view root_id) {
  if (parent == nullptr) return TopKind(section, root_id);
  if (!topLevel(*parent)) return kSubsection;
  const std::string_view above = TopKind(*parent, root_id);
  if (above == kArea) return Marked(section) ? kProject : kSubsection;
  if (above == kProjectsRoot) return kProject;
  return kSubsection;
}

namespace {

using Sections = std::vector<const record::Record*>;

// The pointers lead into records, which must stay alive and unchanged while they are used.
Sections sectionsOf(const std::vector<record::Record>& records) {
  Sections out;
  for (const record::Record& r : records) {
    if (isSection(r)) out.push_back(&r);
  }
  return out;
}

// The first match in record order wins.
std::string rootOf(const Sections& sections) {
  for (const record::Record* r : sections) {
    if (topLevel(*r) && ProjectsTitle(r->String("title"))) {
      return r->String("id");
    }
  }
  return "";
}

KindMap kindsOf(const Sections& sections, std::string_view root_id) {
  absl::flat_hash_map<std::string, const record::Record*> by_id;
  // A later section with the same id replaces the earlier one, both as the section classified and
  // as a parent.
  for (const record::Record* r : sections) by_id[r->String("id")] = r;
  KindMap kinds;
  kinds.reserve(by_id.size());
  for (const auto& [id, section] : by_id) {
    if (topLevel(*section)) {
      kinds[id] = TopKind(*section, root_id);
      continue;
    }
    auto parent = by_id.find(section->String("parent"));
    // Looking one step up is enough, so cycles need no guard: if A and B name each other as
    // parent, neither is top level and both become subsections. A parent that is not among the
    // sections gives the same result.
    kinds[id] = parent == by_id.end() ? kSubsection
                                      : Kind(*section, parent->second, root_id);
  }
  return kinds;
}

}  // namespace

std::string RootID(const std::vector<record::Record>& records) {
  return rootOf(sectionsOf(records));
}

KindMap Kinds(const std::vector<record::Record>& records) {
  const Sections sections = sectionsOf(records);
  return kindsOf(sections, rootOf(sections));
}

KindMap Kinds(const std::vector<record::Record>& records,
              std::string_view root_id) {
  return kindsOf(sectionsOf(records), root_id);
}

std::map<std::string, std::string> Problems(
    const std::vector<record::Record>& records) {
  std::map<std::string, std::string> problems;
  // Whether any record is archived and which are sections, read on the
  // pool; the rest reads the sections alone.
  std::atomic<bool> archived{false};
  // Elements are char because neighbours in a vector<bool> share storage, and writes from several
  // threads would race.
  std::vector<char> is_section(records.size());
  pool::ParallelFor(records.size(), [&](size_t i) {
    if (records[i].Has("archived")) {
      // Relaxed order is enough, as the flag only ever goes from false to true and no other data
      // is read on the strength of it.
      archived.store(true, std::memory_order_relaxed);
    }
    is_section[i] = isSection(records[i]);
  });
  // A single archived record of any type empties the whole report.
  if (archived.load()) return problems;
  Sections sections;
  for (size_t i = 0; i < records.size(); ++i) {
    if (is_section[i]) sections.push_back(&records[i]);
  }
  const std::string root_id = rootOf(sections);
  const KindMap kinds = kindsOf(sections, root_id);
  auto kindOf = [&](const std::string& id) -> std::string_view {
    auto found = kinds.find(id);
    return found == kinds.end() ? std::string_view() : found->second;
  };
  // Normalised title to the raw titles that share it, first key seen first.
  std::vector<std::string> keys;
  absl::flat_hash_map<std::string, std::vector<std::string>> titles;
  for (const record::Record* found : sections) {
    const record::Record& section = *found;
    const std::string id = section.String("id");
    const bool top = topLevel(section);
    if (Marked(section)) {
      const std::string_view above =
          top ? std::string_view() : kindOf(section.String("parent"));
      // A marked section at top level also lands here, because its above is empty.
      if (above != kArea && above != kProjectsRoot) {
        problems["placement:" + id] =
            "the project " + quote(section.String("title")) +
            " is no longer in an area or under Projects";
      }
    }
    // Top-level sections and projects share one set of names, so an area "Home" and a project "
    // home " clash under the key title:home. The root itself is left out.
    if (id != root_id && (top || kindOf(id) == kProject)) {
      const std::string title = section.String("title");
      std::string key = norm(title);
      // Adding to a flat_hash_map may move its values, so this reference is good only until the
      // next title is looked up.
      std::vector<std::string>& same = titles[key];
      if (same.empty()) keys.push_back(key);
      same.push_back(title);
    }
  }
  for (const std::string& key : keys) {
    const std::vector<std::string>& same = titles[key];
    // However many sections share a name, they give one problem, worded with the first title seen.
    if (same.size() < 2) continue;
    problems["title:" + key] =
        "two projects or areas are named " + quote(same.front());
  }
  return problems;
}

// A problem counts as new when the base lacks it and at least one side lacks it too. One found in
// ours alone is still reported, while one both sides already have is not.
std::vector<std::string> NewProblems(
    const std::vector<record::Record>& merged,
    const std::vector<record::Record>& base,
    const std::vector<record::Record>& ours,
    const std::vector<record::Record>& theirs) {
  const auto now = Problems(merged);
  if (now.empty()) return {};
  const auto was = Problems(base);
  const auto left = Problems(ours);
  const auto right = Problems(theirs);
  std::vector<std::string> out;
  for (const auto& [key, message] : now) {
    if (was.contains(key)) continue;
    if (left.contains(key) && right.contains(key)) continue;
    out.push_back(message);
  }
  // The map runs in key order, so the messages are sorted again by their own text.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zorvil::outline

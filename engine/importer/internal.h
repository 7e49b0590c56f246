// The import item model every reader fills: items, the read document, the
// reading context with its shared budget, placement and nesting.
#ifndef ZORVIL_IMPORTER_INTERNAL_H_
#define ZORVIL_IMPORTER_INTERNAL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/string_view.h"
#include "checklist/checklist.h"
#include "importer/importer.h"
#include "links/links.h"
#include "temporal/when.h"

namespace zorvil::importer::internal {

// The counts of one read, shared by its document and every item of it.
struct budget {
  int items = 0;
  int reports = 0;
  std::optional<Refusal> refusal;  // the first limit reached

  // Each counts one and answers whether the read may go on.
  bool item();
  bool report();
};

// A repeat kept on an item.
struct recurrence {
  std::string source;  // the source rule(s) described
  std::string cookie;  // the library repeat text
  std::string anchor;  // "scheduled" or ""
  std::vector<std::string> next;
  bool fromCompletion = false;
};

// One imported task, project, area or heading.
struct node {
  node() = default;
  node(budget* counts, int line) : line(line), counts(counts) {}
  node(node&&) = default;
  node& operator=(node&&) = default;
  // Frees the subtree without recursion: a file may nest items thousands
  // deep.
  ~node();

  bool project = false;
  std::string nativeID;
  std::string title;
  std::vector<std::string> notes;
  bool completed = false;
  bool cancelled = false;
  bool someday = false;
  bool unfiled = false;
  bool area = false;
  bool explicitProject = false;
  bool heading = false;
  std::string closedOn;  // "YYYY-MM-DD" or ""
  bool closedLost = false;
  std::string priority;  // "A", "B", "C" or ""
  std::vector<std::string> tags;
  std::optional<When> start;
  std::optional<When> due;
  std::optional<recurrence> recur;
  std::string repeatsFrom;
  std::vector<links::FormalLink> links;
  std::vector<checklist::Item> checklist;
  std::vector<std::unique_ptr<node>> children;
  std::vector<Loss> losses;
  std::vector<Warning> warnings;
  int line = 0;
  int depth = 0;
  budget* counts = nullptr;  // none on scratch items, which count nothing

  void lose(std::string_view code, std::string_view field,
            std::string_view value, std::string_view kind,
            std::string_view reason);
  void warn(std::string_view code, std::string_view field,
            std::string_view value, std::string_view message);
};

// What a reader returns.
struct document {
  std::string format;
  std::vector<std::unique_ptr<node>> roots;
  std::vector<Warning> warnings;
  std::vector<Loss> losses;
  std::vector<MappingNote> mapping;
  std::vector<ColumnMapping> columns;
  std::shared_ptr<budget> counts;
  int empty = 0;

  void lose(std::string_view code, std::string_view field,
            std::string_view value, std::string_view kind,
            std::string_view reason, int line);
  void warn(std::string_view code, std::string_view field,
            std::string_view value, std::string_view message, int line);
};

// The reading context of one read.
struct parser {
  parser(Options options, Environment env);

  Options options;
  Environment env;
  temporal::Order order = temporal::Order::kMonthDayYear;
  std::shared_ptr<budget> counts;
  std::vector<std::string> assumedZones;

  // A document and items that count against this read's budget.
  document newDocument() const;
  std::unique_ptr<node> newNode(int line) const;

  // Appends the item to the parent's children (the roots when there is no
  // parent) and sets the depths of its subtree.
  node& place(document& doc, node* parent, std::unique_ptr<node> item);
  // Sets the depth of the item and its subtree below a parent of depth d;
  // the first task found deeper than MaxDepth refuses the read.
  void deepen(node& item, int d);
};

// The refusal of an item nested too deep.
Refusal tooDeep(const node& item, int depth, int maxDepth);

// A field or value cut to 240 bytes for a notice, with its full size.
std::string quotedText(std::string_view text);
// A function object, so that std::quoted never wins by argument-dependent
// lookup on a std::string.
inline constexpr struct {
  std::string operator()(std::string_view text) const {
    return quotedText(text);
  }
} quoted;

// This Abseil has its own string_view type.
inline absl::string_view Av(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace zorvil::importer::internal

#endif  // ZORVIL_IMPORTER_INTERNAL_H_

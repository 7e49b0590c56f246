// The proposal an import preview answers with: where items go, what repeats
// the library or the file, what the apply will do with each item, and the
// totals, written as JSON member by member.
#ifndef ZORVIL_IMPORTER_PROPOSAL_H_
#define ZORVIL_IMPORTER_PROPOSAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "importer/importer.h"
#include "jsonout/writer.h"
#include "links/links.h"

namespace zorvil::importer {

// Empty texts below are written as null where the member may be null.

// An optional value kept apart from its holder. A proposal has an item for
// every item of the file and few of them have these parts, so each item
// stays small instead of carrying room for all of them.
template <typename T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
  Boxed(std::optional<T> value) {
    if (value) value_ = std::make_unique<T>(*std::move(value));
  }
  Boxed(const Boxed& other)
      : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) *this = Boxed(other);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  template <typename... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() { value_.reset(); }
  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
};

struct Place {
  std::string ID;
  std::string Title;
  bool Exists = false;

  void JSON(jsonout::Writer& w) const;
};

struct Destination {
  bool Default = false;
  Place Tasks;
  Place Projects;

  void JSON(jsonout::Writer& w) const;
};

struct SelectionView {
  std::optional<std::vector<std::string>> Refs;
  std::string Duplicates;
  std::string Completed;
  std::string Ancestors;

  void JSON(jsonout::Writer& w) const;
};

struct Limits {
  int64_t MaxBytes = 8388608;
  int MaxItems = kMaxItems;
  int MaxDepth = 0;

  void JSON(jsonout::Writer& w) const;
};

struct Counts {
  int Items = 0;
  int Tasks = 0;
  int Projects = 0;
  int Completed = 0;
  int Duplicates = 0;
  int DuplicateTasks = 0;
  int DuplicateProjects = 0;
  int DuplicatesInLibrary = 0;
  int DuplicatesInFile = 0;
  int UntitledSkipped = 0;
  int ItemsWithLosses = 0;
  int Losses = 0;
  int Warnings = 0;
  int WillCreate = 0;
  int WillCarry = 0;
  int WillDetach = 0;
  int WillFill = 0;
  int WillShowInInbox = 0;
  int WillShowByDate = 0;

  void JSON(jsonout::Writer& w) const;
};

struct Duplicate {
  std::string Of;      // "library" or "file"
  std::string Reason;  // "source_id" or "title"
  std::string MatchedID;
  std::string MatchedIn;  // "live" or "archive"
  std::string MatchedRef;
  std::string Container;  // "archived", "closed", "unavailable" or ""

  void JSON(jsonout::Writer& w) const;
};

struct Fill {
  std::string ID;
  std::vector<std::string> Sets;
  std::vector<std::string> Kept;

  void JSON(jsonout::Writer& w) const;
};

struct Under {
  std::string Kind;  // "item", "heading" or "existing"
  std::string Ref;
  std::string ID;
  std::string Title;

  void JSON(jsonout::Writer& w) const;
};

struct Outcome {
  std::string Action;  // "create", "carry", "fill" or "skip"
  std::string Reason;
  std::optional<importer::Under> Under;
  bool Detached = false;
  std::string State;
  bool Dated = false;

  void JSON(jsonout::Writer& w) const;
};

struct RecurrenceView {
  std::string Source;
  std::string Rule;
  std::string RecurAnchor;  // left out when empty
  std::string Description;
  std::vector<std::string> Next;  // null when empty
  bool FromCompletion = false;
  std::string NextAssumption;

  void JSON(jsonout::Writer& w) const;
};

struct Item {
  std::string Ref;
  std::string ParentRef;
  std::string Kind;  // "project" or "task"
  std::string Title;
  std::string State;
  std::string Priority;
  std::vector<std::string> Tags;
  std::optional<When> Scheduled;
  std::optional<When> Deadline;
  Boxed<RecurrenceView> Recurrence;
  std::string Notes;
  std::vector<links::FormalLink> Links;
  std::string Checklist;  // the stored JSON array; left out when empty
  bool Completed = false;
  std::string Closed;
  std::string SourceID;
  int Line = 0;
  int Depth = 0;
  std::vector<Loss> Losses;
  std::vector<Warning> Warnings;
  Boxed<importer::Duplicate> Duplicate;
  Boxed<Fill> Fills;
  importer::Outcome Outcome;

  void JSON(jsonout::Writer& w) const;
};

struct LossReason {
  std::string Code;
  std::string Reason;
  int Count = 0;
  std::string Example;

  void JSON(jsonout::Writer& w) const;
};

struct LossSummary {
  std::string Field;
  std::string Kind;
  int Count = 0;
  std::vector<LossReason> Reasons;

  void JSON(jsonout::Writer& w) const;
};

struct Proposal {
  std::string Token;
  std::string Format;
  bool FormatDetected = false;
  importer::Destination Destination;
  SelectionView Selection;
  importer::Counts Counts;
  importer::Limits Limits;
  std::vector<MappingNote> Mapping;
  std::vector<ColumnMapping> Columns;
  std::vector<Item> Items;
  std::vector<LossSummary> Losses;
  std::vector<Loss> FileLosses;
  std::vector<Warning> Warnings;

  void JSON(jsonout::Writer& w) const;
};

}  // namespace zorvil::importer

#endif  // ZORVIL_IMPORTER_PROPOSAL_H_

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "imports/import_engine.h"
#include "imports/import_failure.h"
#include "imports/import_values.h"

namespace orvanta::imports {

// The user's choices over a proposal.
struct ImportSelection {
  std::unordered_set<std::string> excluded;  // refs left out
  bool keepDuplicates = false;
  bool includeCompleted = true;

  friend bool operator==(const ImportSelection&,
                         const ImportSelection&) = default;
};

// The item tree of a proposal: every ref in proposal order, and each
// parent's direct children in proposal order.
struct ImportOutline {
  std::vector<std::string> refs;
  std::unordered_map<std::string, std::vector<std::string>> children;

  [[nodiscard]] static ImportOutline of(const std::vector<ImportItem>& items);
  // `ref` and everything under it, in no particular order; a ref met twice
  // (a parent loop in a damaged proposal) is taken once.
  [[nodiscard]] std::vector<std::string> subtree(const std::string& ref) const;
  friend bool operator==(const ImportOutline&, const ImportOutline&) = default;
};

// The select object sent with every refresh and apply.
[[nodiscard]] ImportChoice selectObject(const ImportSelection& selection,
                                        const ImportOutline& outline);

// The workspace route where most of the imported tasks show: "folder:" and
// an id, "inbox", "upcoming" or "projects".
[[nodiscard]] QString landingRoute(const ImportRequest& request,
                                   const ImportProposal& proposal,
                                   const ImportResult& result);

// The ten library fields a column can feed, in their fixed order.
inline constexpr const char* kImportFields[] = {
    "title", "notes", "project",   "tags", "priority",
    "start", "due",   "completed", "url",  "id"};

// The state of one import, from the chosen source to the result: previews
// of the source, the user's choices (each followed by a debounced refresh),
// and the apply.
//
// Main thread only. Made by create() and shared-owned: the sheet holds it,
// and start() and commit() hold it while they run, so an apply already sent
// ends and answers its Done even when the sheet let go meanwhile. The
// engine's connection and the clock must outlive it.
//
// Every field is an observed property: its setter emits `<name>Changed()`
// only when the value really changes. Answers of previews are used only
// while `generation` still has the value it had when they were asked for;
// an apply is never compared with it. No operation throws: every failure
// ends up in `refusal` or `problem`.
class ImportSession : public QObject,
                      public std::enable_shared_from_this<ImportSession> {
  Q_OBJECT

 public:
  enum class Step { kSource, kReminders, kThings, kReview };

  struct WarningGroup {
    std::string code;
    std::int64_t count = 0;
    std::string example;  // the message of the first of them

    friend bool operator==(const WarningGroup&, const WarningGroup&) = default;
  };
  struct ColumnChoice {
    std::string column;
    std::optional<std::string> field;  // none: the column is not imported

    friend bool operator==(const ColumnChoice&, const ColumnChoice&) = default;
  };
  // The outcome of an apply that succeeded.
  struct Done {
    QString message;
    std::optional<std::string> revision;  // the store revision afterwards
    bool changed = false;
    QString route;

    friend bool operator==(const Done&, const Done&) = default;
  };
  // Rows pointing into the current proposal: valid until it changes.
  struct LossRow {
    const ImportItem* item;
    const ImportLoss* loss;
  };
  struct WarningRow {
    const ImportItem* item;  // nullptr: a warning about the whole file
    const ImportWarning* warning;
  };

  [[nodiscard]] static std::shared_ptr<ImportSession> create(
      ImportEngine engine, absl::Duration debounce, core::Clock& clock);
  ~ImportSession() override;

  // The first preview of a source; `format` none lets the engine detect
  // it, and `fallbackFormat` is tried once when it cannot.
  [[nodiscard]] QCoro::Task<> start(
      std::string text, QString name, std::optional<std::string> format,
      std::optional<std::string> fallbackFormat = std::nullopt);
  // A source that cannot be loaded at all.
  void refuse(ImportRefusal refusal);
  void reset();
  [[nodiscard]] bool canImport() const;
  // Applies the proposal on screen; none when nothing was applied.
  [[nodiscard]] QCoro::Task<std::optional<Done>> commit();

  void toggle(const std::string& ref);
  void setAll(bool included);
  void setKeepDuplicates(bool keep);
  void setIncludeCompleted(bool include);
  // A place id, or none for the engine's default filing.
  void setDestination(std::optional<std::string> place);
  void setColumn(const std::string& column, std::optional<std::string> field);
  // The date order in effect: the request's, the engine's, else "mdy".
  [[nodiscard]] std::string dateOrder() const;
  // The review's date-order control: a different order goes into the
  // request and is refreshed; the one in effect changes nothing.
  void chooseDateOrder(const std::string& order);
  void scheduleRefresh();

  [[nodiscard]] std::vector<LossRow> lossRows(const std::string& field,
                                              const std::string& kind) const;
  [[nodiscard]] std::vector<WarningRow> warningRows(
      const std::string& code) const;

  [[nodiscard]] absl::Duration debounce() const { return debounce_; }
  [[nodiscard]] Step step() const { return step_; }
  [[nodiscard]] bool reading() const { return reading_; }
  [[nodiscard]] const std::optional<ImportRefusal>& refusal() const {
    return refusal_;
  }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }
  [[nodiscard]] const std::optional<QString>& staleNote() const {
    return staleNote_;
  }
  [[nodiscard]] const QString& sourceName() const { return sourceName_; }
  [[nodiscard]] const std::optional<ImportEngine::Facts>& facts() const {
    return facts_;
  }
  [[nodiscard]] const std::optional<ImportProposal>& proposal() const {
    return proposal_;
  }
  [[nodiscard]] const ImportOutline& outline() const { return outline_; }
  [[nodiscard]] const ImportSelection& selection() const { return selection_; }
  [[nodiscard]] const std::vector<ColumnChoice>& columns() const {
    return columns_;
  }
  [[nodiscard]] const std::vector<WarningGroup>& warningGroups() const {
    return warningGroups_;
  }
  [[nodiscard]] bool updating() const { return updating_; }
  [[nodiscard]] bool importing() const { return importing_; }
  [[nodiscard]] const std::optional<ImportRequest>& request() const {
    return request_;
  }
  [[nodiscard]] bool settled() const { return settled_; }
  [[nodiscard]] std::int64_t generation() const { return generation_; }

  // The sheet moves between the source pages and gives the engine's facts.
  void setStep(Step step);
  void setFacts(std::optional<ImportEngine::Facts> facts);

 signals:
  void stepChanged();
  void readingChanged();
  void refusalChanged();
  void problemChanged();
  void staleNoteChanged();
  void sourceNameChanged();
  void factsChanged();
  void proposalChanged();
  void outlineChanged();
  void selectionChanged();
  void columnsChanged();
  void warningGroupsChanged();
  void updatingChanged();
  void importingChanged();
  void requestChanged();
  void settledChanged();
  void generationChanged();

 private:
  ImportSession(ImportEngine engine, absl::Duration debounce,
                core::Clock& clock);

  std::int64_t advanceGeneration();
  void cancelPending();
  void accept(ImportProposal proposal);
  [[nodiscard]] QString failureText(std::exception_ptr error) const;
  // The refresh preview once its wait is over; its caller keeps the
  // session alive while the preview is in flight.
  QCoro::Task<> refresh(std::int64_t generation);

  void setReading(bool value);
  void setRefusal(std::optional<ImportRefusal> value);
  void setProblem(std::optional<QString> value);
  void setStaleNote(std::optional<QString> value);
  void setSourceName(QString value);
  void setProposal(std::optional<ImportProposal> value);
  void setOutline(ImportOutline value);
  void setSelection(ImportSelection value);
  void setColumns(std::vector<ColumnChoice> value);
  void setWarningGroups(std::vector<WarningGroup> value);
  void setUpdating(bool value);
  void setImporting(bool value);
  void setRequest(std::optional<ImportRequest> value);
  void setSettled(bool value);

  const ImportEngine engine_;
  const absl::Duration debounce_;
  core::Clock& clock_;

  Step step_ = Step::kSource;
  bool reading_ = false;
  std::optional<ImportRefusal> refusal_;
  std::optional<QString> problem_;
  std::optional<QString> staleNote_;
  QString sourceName_;
  std::optional<ImportEngine::Facts> facts_;
  std::optional<ImportProposal> proposal_;
  ImportOutline outline_;
  ImportSelection selection_;
  std::vector<ColumnChoice> columns_;
  std::vector<WarningGroup> warningGroups_;
  bool updating_ = false;
  bool importing_ = false;
  std::optional<ImportRequest> request_;
  bool settled_ = false;
  std::int64_t generation_ = 0;
  // The scheduled refresh's token; cancelling it cuts its wait short.
  std::optional<core::CancelToken> pending_;
  // Whether the proposal on screen has an item to import, worked out once
  // per accepted proposal.
  bool importable_ = false;
};

}  // namespace orvanta::imports

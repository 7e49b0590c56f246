#pragma once

#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/boxed.h"
#include "core/defaults.h"
#include "core/errors.h"
#include "engine/task_flow.h"

// The editable form of a task's follow-up flow: everything the user types is
// kept as text, so half-typed numbers and titles survive, and checked only
// when the flow is made for saving. Plain values, main thread.
namespace orvanta::flows {

struct FlowDraft {
  // One follow-up of a step. `id` names the link in the editor only.
  struct Link {
    QUuid id;
    std::string target;  // the step it leads to
    std::string days;    // the delay in whole days, as typed
    std::optional<engine::FlowWeather> weather;  // none: any weather
    std::string query;                           // the text of the city search

    // The stored form; every key but `weather` required.
    [[nodiscard]] static Link fromJson(const nlohmann::json& value);

    friend bool operator==(const Link&, const Link&) = default;
  };

  struct Step {
    std::string id;
    std::string title;
    std::string limit;  // the most open copies, as typed; "0" unlimited
    std::vector<Link> next;
    std::string newTitle;   // a follow-up being composed; empty for none
    std::string checklist;  // one item per line

    // The stored form; every key required.
    [[nodiscard]] static Step fromJson(const nlohmann::json& value);

    // The editable form of a saved step; each link gets a fresh id.
    [[nodiscard]] static Step fromStep(const engine::TaskFlow::Step& step);

    // The checklist's lines, trimmed, without the empty ones.
    [[nodiscard]] std::vector<std::string> checklistItems() const;
    // The trimmed title, "Untitled task" when that is empty.
    [[nodiscard]] std::string displayTitle() const;

    friend bool operator==(const Step&, const Step&) = default;
  };

  // Why a draft cannot be saved: the step to select and the text to show.
  class Problem : public core::Error {
   public:
    Problem(std::string stepId, std::string message);

    [[nodiscard]] const std::string& stepId() const { return stepId_; }
    [[nodiscard]] const std::string& message() const { return message_; }

   private:
    std::string stepId_;
    std::string message_;
  };

  std::string revision;   // the task's revision the draft was made from
  std::string currentId;  // the step the task itself is
  std::vector<Step> steps;

  // The draft of a task: its saved flow, else one current step with the
  // task's title and the flow-origin step id ("start" without one).
  [[nodiscard]] static FlowDraft make(
      std::string revision, std::string title,
      const core::Boxed<engine::TaskFlow>& flow,
      const std::optional<std::string>& originStep);

  // Editing: each does nothing when its steps are missing or the composed
  // title is blank.
  // Turns the step's composed title into a new last step linked from it.
  void addFollowUp(std::string_view stepId);
  // Adds a link of 0 days, any weather (loops and repeats allowed).
  void link(std::string_view from, std::string_view to);
  // Removes the step and every link to it; never the current step.
  void removeStep(std::string_view stepId);

  // Queries.
  [[nodiscard]] Step* step(std::string_view id);
  [[nodiscard]] const Step* step(std::string_view id) const;
  // The steps with a link to `id`, in order.
  [[nodiscard]] std::vector<const Step*> stepsLinkingTo(
      std::string_view id) const;
  // The step ids a path from `start` reaches, `start` included.
  [[nodiscard]] std::set<std::string> reachable(std::string_view start) const;
  // The 1-based place of the step among the steps; 0 for none.
  [[nodiscard]] int number(std::string_view id) const;
  // The caption of a step in the editor's list: "Outside this path", or
  // "Current · Then 2, 3", "Then 4", "Current task", "Ends here".
  [[nodiscard]] std::string pathLabel(
      const Step& step, const std::set<std::string>& reachable) const;
  // The whole flow as text, one block per step; city names remembered in
  // `defaults` under the library namespace `scope`.
  [[nodiscard]] std::string plainText(std::string_view scope,
                                      const core::Defaults& defaults) const;

  // The flow to save. Throws Problem: the first failure in step order, and
  // within a step in the order of its checks.
  [[nodiscard]] engine::TaskFlow makeFlow() const;
  // One step as it is saved. Throws Problem.
  [[nodiscard]] engine::TaskFlow::Step makeStep(const Step& step) const;

  // The stored form: {revision, currentId, steps: [{id, title, limit, next:
  // [{id (upper-case UUID), target, days, weather?, query}], newTitle,
  // checklist}]}.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // Every key but `weather` required. Throws core::DecodingError.
  [[nodiscard]] static FlowDraft fromJson(const nlohmann::json& value);

  friend bool operator==(const FlowDraft&, const FlowDraft&) = default;
};

// The unsaved draft of one task's flow in the user defaults (bytes), under
// "Orvanta.followups.v1." + scope + "." + task id. `defaults` must outlive
// the store.
class FlowDraftStore {
 public:
  FlowDraftStore(std::string scope, std::string taskId,
                 core::Defaults& defaults);

  [[nodiscard]] QString key() const;
  // The stored draft; none when nothing is stored or it does not read.
  [[nodiscard]] std::optional<FlowDraft> load() const;
  // Stores the draft, or removes the stored one given none. A draft that
  // cannot be written leaves what is stored.
  void save(const std::optional<FlowDraft>& draft);

 private:
  std::string scope_;
  std::string taskId_;
  core::Defaults& defaults_;
};

}  // namespace orvanta::flows

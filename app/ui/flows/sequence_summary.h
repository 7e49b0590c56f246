#pragma once

#include <QWidget>
#include <vector>

#include "engine/item.h"
#include "workspace/workspace.h"

class QPushButton;

// The inspector's read-only list of the sequence a task belongs to: each
// step (current one first) as a button that reveals its task, the delay
// under each step that has a next one, and "Back to start" for a loop.
// Drawn from the workspace's snapshot when made. Main thread only; the
// workspace must outlive it.
namespace orvanta::ui::flows {

class SequenceSummary : public QWidget {
  Q_OBJECT

 public:
  SequenceSummary(workspace::Workspace& workspace, const engine::Item& item,
                  QWidget* parent = nullptr);

  // The step buttons in order; each is named "sequenceStep".
  [[nodiscard]] const std::vector<QPushButton*>& entries() const {
    return entries_;
  }

 private:
  std::vector<QPushButton*> entries_;
};

// "Immediately", "1 day later", "3 days later".
[[nodiscard]] QString laterText(std::int64_t days);

// Fills the inspector's sequence summary slot. Call once before the window
// is made.
void registerSequenceSummary();

}  // namespace orvanta::ui::flows

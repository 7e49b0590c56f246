/*
 * Shows the switch for syncing after the app has quit, with a problem line and a footer. A click
 * goes to the agent inside the section's own model, and the agent's change signal makes follow()
 * read everything back, so the widgets mirror the agent's state and hold none of their own.
 */
#include "ui/sync/sync_background_section.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/text_zoom.h"
#include "ui/sync/sheet_parts.h"

namespace orvanta::ui::sync {

// `source` is moved into the model, so the body must not use it again.
SyncBackgroundSection::SyncBackgroundSection(
    synclink::SyncController& controller, synclink::BackgroundSource source,
    core::Clock& clock, QWidget* parent)
    : QWidget(parent), model_(controller, std::move(source), clock) {
  setObjectName(QStringLiteral("sync-background"));
  // Read once, so the fonts keep the zoom that applied at construction.
  const double z = common::textZoomOf(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(4);
  auto* box = new QFrame(this);
  box->setFrameShape(QFrame::StyledPanel);
  box->setAutoFillBackground(true);
  box->setBackgroundRole(QPalette::Base);
  auto* items = new QVBoxLayout(box);
  items->setContentsMargins(12, 10, 12, 10);
  items->setSpacing(8);
  toggle_ = new QCheckBox(QStringLiteral("Sync after quitting"), box);
  toggle_->setObjectName(QStringLiteral("sync-background-toggle"));
  toggle_->setFont(styledFont(TextStyle::body, z));
  items->addWidget(toggle_);
  // No approval step on Linux: the systemd timer never waits for one.
  problem_ = wrappingLabel(QString(), box, TextStyle::body, z);
  problem_->setObjectName(QStringLiteral("sync-background-problem"));
  makeRed(problem_);
  items->addWidget(problem_);
  outer->addWidget(box);
  footer_ = wrappingLabel(QString(), this, TextStyle::caption, z);
  footer_->setObjectName(QStringLiteral("sync-background-footer"));
  makeSecondary(footer_);
  outer->addWidget(footer_);

  // Uses clicked, not toggled: follow() calls setChecked(), which emits toggled, and that would
  // send the agent's own state back to it as a new request.
  connect(toggle_, &QCheckBox::clicked, this,
          [this](bool on) { model_.agent().toggle(on); });
  connect(&model_.agent(), &system::AgentSwitch::changed, this,
          &SyncBackgroundSection::follow);
  follow();
}

// A click flips the box at once, and this puts it right: after a click to on, a missing report or
// one that says off unchecks it again.
void SyncBackgroundSection::follow() {
  const system::AgentSwitch& agent = model_.agent();
  // The toggle shows what the last report says, not the click.
  toggle_->setChecked(agent.report().has_value() && agent.report()->on);
  toggle_->setEnabled(agent.toggleEnabled());
  toggle_->setAccessibleDescription(agent.hint());
  // No problem clears the text and hides the line, so an old message cannot linger.
  const std::optional<QString>& problem = agent.problem();
  problem_->setText(problem.value_or(QString()));
  problem_->setVisible(problem.has_value());
  // The footer is refreshed only here, so its text changes when the agent signals a change.
  footer_->setText(model_.footer());
}

}  // namespace orvanta::ui::sync

/*
 * Shows a checkbox for refreshing reminders after quitting, with an approval button, a problem
 * text and a footer message. A click only passes the wish to the model's agent switch. When the
 * switch signals a change, follow() reads its state again and updates the widgets, so what is
 * shown comes from the agent and not from the click.
 */
#include "ui/reminders/reminder_refresh_section.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "ui/reminders/reminder_style.h"

namespace orvanta::ui::reminders {

ReminderRefreshSection::ReminderRefreshSection(
    orvanta::reminders::ReminderController& reminders,
    orvanta::reminders::RefreshSource source, core::Clock& clock,
    QWidget* parent)
    : QWidget(parent), model_(reminders, std::move(source), clock) {
  setObjectName(QStringLiteral("reminders-refresh"));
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
  toggle_ =
      new QCheckBox(QStringLiteral("Refresh reminders after quitting"), box);
  toggle_->setObjectName(QStringLiteral("reminders-refresh-toggle"));
  items->addWidget(toggle_);
  // systemd never waits for an approval, and the desktop has no page for
  // one: the button opens nothing.
  approval_ = new QPushButton(QStringLiteral("Open system settings…"), box);
  approval_->setObjectName(QStringLiteral("reminders-refresh-approval"));
  items->addWidget(approval_, 0, Qt::AlignLeft);
  problem_ = errorLabel(box, QStringLiteral("reminders-refresh-problem"));
  items->addWidget(problem_);
  outer->addWidget(box);
  footer_ = secondaryLabel(this, QStringLiteral("reminders-refresh-footer"));
  outer->addWidget(footer_);

  // clicked is emitted for the user's clicks but not for setChecked, so follow() can set the box
  // without sending another request to the agent.
  connect(toggle_, &QCheckBox::clicked, this,
          [this](bool on) { model_.agent().toggle(on); });
  connect(&model_.agent(), &system::AgentSwitch::changed, this,
          &ReminderRefreshSection::follow);
  // Fills the widgets from the agent's present state, before any change is signalled.
  follow();
}

void ReminderRefreshSection::follow() {
  const system::AgentSwitch& agent = model_.agent();
  // The report is optional: until there is one the box stays unticked and the footer hidden.
  const auto& report = agent.report();
  // The toggle shows what the last report says, not the click.
  toggle_->setChecked(report.has_value() && report->on);
  toggle_->setEnabled(agent.toggleEnabled());
  toggle_->setAccessibleDescription(agent.hint());
  approval_->setVisible(model_.approvalShown());
  // Without a problem the text is cleared and the label hidden, so an earlier message does not
  // linger.
  problem_->setText(agent.problem().value_or(QString()));
  problem_->setVisible(agent.problem().has_value());
  footer_->setText(report.has_value() ? report->message : QString());
  footer_->setVisible(report.has_value());
}

}  // namespace orvanta::ui::reminders

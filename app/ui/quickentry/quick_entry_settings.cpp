/*
 * Shows the choice of global shortcut and the state of its registration, all of which the
 * QuickEntryController holds. A choice in the picker or a click on "Try Again" only calls the
 * controller; its shortcutChanged and problemChanged signals then lead to showShortcut and
 * showProblem, which read the state afresh. The constructor calls both once after connecting, so
 * the widgets are right before the first signal.
 */
#include "ui/quickentry/quick_entry_settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"

namespace orvanta::ui::quickentry {

using system::QuickEntryShortcut;

// problemRow_ has to be declared before problem_ and retry_ in the class, since both take it as
// their parent while the members are being initialised.
QuickEntrySettings::QuickEntrySettings(system::QuickEntryController& controller,
                                       QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      picker_(new QComboBox(this)),
      problemRow_(new QWidget(this)),
      problem_(new QLabel(problemRow_)),
      retry_(new QPushButton(QStringLiteral("Try Again"), problemRow_)),
      footer_(new QLabel(this)) {
  setObjectName(QStringLiteral("quick-entry-settings"));
  auto* header = new QLabel(QStringLiteral("Quick Entry"), this);
  header->setObjectName(QStringLiteral("header"));
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);

  picker_->setObjectName(QStringLiteral("shortcut"));
  picker_->setAccessibleName(QStringLiteral("Global shortcut"));
  for (const QuickEntryShortcut shortcut : system::kQuickEntryShortcuts) {
    picker_->addItem(system::label(shortcut));
    // The spoken text goes on the entry just added, whose index is count() - 1. It differs from
    // the visible one: "Meta+Ctrl+N" is read as "meta control n".
    picker_->setItemData(picker_->count() - 1,
                         system::accessibilityLabel(shortcut),
                         Qt::AccessibleTextRole);
  }
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Global shortcut"), picker_);

  problemRow_->setObjectName(QStringLiteral("problem-row"));
  auto* warning = new QLabel(problemRow_);
  warning->setPixmap(common::IconCatalog::pixmap(
      QStringLiteral("exclamationmark.triangle"), QSize(16, 16),
      common::tintColor(workspace::Tint::orange, this), devicePixelRatioF()));
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  retry_->setObjectName(QStringLiteral("try-again"));
  auto* row = new QHBoxLayout(problemRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(warning, 0, Qt::AlignVCenter);
  row->addWidget(problem_, 1, Qt::AlignVCenter);
  row->addWidget(retry_, 0, Qt::AlignVCenter);

  footer_->setObjectName(QStringLiteral("footer"));
  footer_->setWordWrap(true);
  QPalette secondary = footer_->palette();
  secondary.setColor(QPalette::WindowText,
                     common::tintColor(workspace::Tint::secondary, this));
  footer_->setPalette(secondary);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addLayout(form);
  layout->addWidget(problemRow_);
  layout->addWidget(footer_);
  layout->addStretch(1);

  connect(picker_, &QComboBox::activated, this, [this](int index) {
    // The picker's index is used directly on kQuickEntryShortcuts, which works because the entries
    // were added in that order.
    if (index < 0 ||
        index >= static_cast<int>(system::kQuickEntryShortcuts.size())) {
      return;
    }
    controller_.choose(
        system::kQuickEntryShortcuts[static_cast<std::size_t>(index)]);
  });
  connect(retry_, &QPushButton::clicked, this,
          [this] { controller_.refresh(true); });
  connect(&controller_, &system::QuickEntryController::shortcutChanged, this,
          &QuickEntrySettings::showShortcut);
  connect(&controller_, &system::QuickEntryController::problemChanged, this,
          &QuickEntrySettings::showProblem);
  showShortcut();
  showProblem();
}

// Runs on each show, not only the first, so start has to bear repeated calls.
void QuickEntrySettings::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  controller_.start();
}

void QuickEntrySettings::showShortcut() {
  const QuickEntryShortcut shortcut = controller_.shortcut();
  // The enum value is the picker's index, so the values must follow the order of
  // kQuickEntryShortcuts. Setting the index does not emit activated, so this does not call choose
  // again.
  picker_->setCurrentIndex(static_cast<int>(shortcut));
  footer_->setText(
      shortcut == QuickEntryShortcut::kOff
          ? QStringLiteral("Choose a shortcut to add a task from any app while "
                           "Orvanta is running.")
          : QStringLiteral("Press Return to add to Inbox or Escape to keep a "
                           "draft. Orvanta must be running."));
}

void QuickEntrySettings::showProblem() {
  const std::optional<QString>& problem = controller_.problem();
  problem_->setText(problem.value_or(QString()));
  // Hiding the row takes the warning sign, the text and "Try Again" away together, and the layout
  // gives their room back.
  problemRow_->setVisible(problem.has_value());
}

}  // namespace orvanta::ui::quickentry

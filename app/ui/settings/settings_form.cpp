#include "ui/settings/settings_form.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/palette.h"
#include "ui/common/text_styles.h"

namespace orvanta::ui::settings {

SettingsPage::SettingsPage(const QString& name, QWidget* parent)
    : QScrollArea(parent),
      column_(new QWidget(this)),
      layout_(new QVBoxLayout(column_)) {
  setObjectName(name);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_->setObjectName(name + QStringLiteral("-column"));
  layout_->setContentsMargins(20, 16, 20, 16);
  layout_->setSpacing(6);
  setWidget(column_);
}

SettingsPage::Section SettingsPage::addSection(const QString& header,
                                               const QString& footer) {
  if (layout_->count() > 0) layout_->addSpacing(12);
  if (!header.isEmpty()) {
    auto* title = new QLabel(header, column_);
    title->setObjectName(QStringLiteral("header"));
    title->setFont(common::semibold(title->font()));
    layout_->addWidget(title);
  }
  auto* box = new QFrame(column_);
  box->setFrameShape(QFrame::StyledPanel);
  box->setAutoFillBackground(true);
  box->setBackgroundRole(QPalette::Base);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(10);
  layout_->addWidget(box);
  QLabel* note = nullptr;
  if (!footer.isEmpty()) {
    note = secondaryText(footer, column_);
    note->setObjectName(QStringLiteral("footer"));
    layout_->addWidget(note);
  }
  return {box, rows, note};
}

void SettingsPage::addWidget(QWidget* widget) {
  widget->setParent(column_);
  layout_->addWidget(widget);
}

void SettingsPage::finish() { layout_->addStretch(1); }

QLabel* secondaryText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  common::setTextColor(*label,
                       common::tintColor(workspace::Tint::secondary, parent));
  return label;
}

void addLabelledRow(QVBoxLayout& rows, const QString& label, QWidget* control) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* name = new QLabel(label, rows.parentWidget());
  name->setBuddy(control);
  row->addWidget(name, 1);
  row->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
  rows.addLayout(row);
}

QCheckBox* boundToggle(core::Defaults& defaults, const QString& key,
                       bool fallback, const QString& text, QWidget* parent) {
  auto* toggle = new QCheckBox(text, parent);
  toggle->setObjectName(key);
  auto show = [toggle, &defaults, key, fallback] {
    const bool on = defaults.boolValue(key).value_or(fallback);
    if (toggle->isChecked() != on) toggle->setChecked(on);
  };
  show();
  // Only a click writes; setChecked from a change elsewhere does not.
  QObject::connect(toggle, &QCheckBox::clicked, toggle,
                   [&defaults, key](bool on) { defaults.setBool(key, on); });
  QObject::connect(&defaults, &core::Defaults::changed, toggle,
                   [show, key](const QString& changed) {
                     if (changed == key) show();
                   });
  return toggle;
}

SegmentedPicker::SegmentedPicker(core::Defaults& defaults, QString key,
                                 QString fallback, Choices choices,
                                 QWidget* parent)
    : QWidget(parent),
      defaults_(defaults),
      key_(std::move(key)),
      fallback_(std::move(fallback)),
      choices_(std::move(choices)),
      group_(new QButtonGroup(this)) {
  setObjectName(key_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_->setExclusive(false);  // a foreign value checks none
  for (int i = 0; i < static_cast<int>(choices_.size()); ++i) {
    auto* segment =
        new QPushButton(choices_[static_cast<std::size_t>(i)].first, this);
    segment->setObjectName(choices_[static_cast<std::size_t>(i)].second);
    segment->setCheckable(true);
    segment->setMinimumWidth(84);
    group_->addButton(segment, i);
    row->addWidget(segment);
  }
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    defaults_.setText(key_, choices_[static_cast<std::size_t>(id)].second);
    // A click on the checked segment leaves it checked.
    refresh();
  });
  connect(&defaults_, &core::Defaults::changed, this,
          [this](const QString& changed) {
            if (changed == key_) refresh();
          });
  refresh();
}

QString SegmentedPicker::selected() const {
  for (QAbstractButton* segment : group_->buttons()) {
    if (segment->isChecked()) {
      return choices_[static_cast<std::size_t>(group_->id(segment))].second;
    }
  }
  return {};
}

void SegmentedPicker::choose(const QString& label) {
  for (QAbstractButton* segment : group_->buttons()) {
    if (segment->text() == label) segment->click();
  }
}

void SegmentedPicker::refresh() {
  const QString value = defaults_.textValue(key_).value_or(fallback_);
  for (QAbstractButton* segment : group_->buttons()) {
    const int id = group_->id(segment);
    segment->setChecked(choices_[static_cast<std::size_t>(id)].second == value);
  }
}

}  // namespace orvanta::ui::settings

/*
 * Lays out settings pages and ties controls to stored defaults. A page is filled by calling
 * addSection for each group and then finish once. Bound controls run one loop: a click writes the
 * key, and the changed signal of the defaults makes the control read it again, so clicks and
 * changes from elsewhere end in the same display code. Segments only reports clicks and shows what
 * it is told; SegmentedPicker turns those clicks into stored values and stored values back into an
 * index.
 */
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

// The layout is built on the column, so column_ has to stay declared before layout_.
SettingsPage::SettingsPage(const QString& name, QWidget* parent)
    : QScrollArea(parent),
      column_(new QWidget(this)),
      layout_(new QVBoxLayout(column_)) {
  setObjectName(name);
  setFrameShape(QFrame::NoFrame);
  // The column takes the viewport's width, which makes long texts wrap instead of running out of
  // sight with the horizontal bar off.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_->setObjectName(name + QStringLiteral("-column"));
  layout_->setContentsMargins(20, 12, 20, 12);
  layout_->setSpacing(6);
  setWidget(column_);
}

// Stacks title, box and note inside one frame; an empty header or footer adds no widget and so no
// gap. The widgets belong to their Qt parents, so the returned pointers last as long as the page
// keeps them.
SettingsPage::Section SettingsPage::addSection(const QString& header,
                                               const QString& footer) {
  auto* frame = new QWidget(column_);
  auto* parts = new QVBoxLayout(frame);
  // The 10 below each section adds to the column's spacing of 6, so sections stand 16 pixels
  // apart.
  parts->setContentsMargins(0, 0, 0, 10);
  parts->setSpacing(6);
  if (!header.isEmpty()) {
    auto* title = new QLabel(header, frame);
    title->setObjectName(QStringLiteral("header"));
    title->setFont(common::semibold(title->font()));
    parts->addWidget(title);
  }
  auto* box = new QFrame(frame);
  box->setFrameShape(QFrame::StyledPanel);
  // A child widget does not paint its background by default; without this the Base role would have
  // no effect.
  box->setAutoFillBackground(true);
  box->setBackgroundRole(QPalette::Base);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(12, 10, 12, 10);
  rows->setSpacing(10);
  parts->addWidget(box);
  QLabel* note = nullptr;
  if (!footer.isEmpty()) {
    note = secondaryText(footer, frame);
    note->setObjectName(QStringLiteral("footer"));
    parts->addWidget(note);
  }
  layout_->addWidget(frame);
  return {frame, box, rows, note};
}

// The stretch takes the spare height and keeps the sections at the top. It has to come last: a
// section added later would land beneath it.
void SettingsPage::finish() { layout_->addStretch(1); }

QLabel* secondaryText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // Keeps a text with markup characters as typed; a label would otherwise guess whether it is rich
  // text.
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
  // The label gets all spare width, which pushes the control to the right edge. Adding the control
  // also moves it to the widget that holds the rows.
  row->addWidget(name, 1);
  row->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
  rows.addLayout(row);
}

QCheckBox* boundToggle(core::Defaults& defaults, const QString& key,
                       bool fallback, const QString& text, QWidget* parent) {
  auto* toggle = new QCheckBox(text, parent);
  toggle->setObjectName(key);
  // Captures the key and fallback by value because it outlives this call inside the connection
  // below; the defaults are held by reference. A removed key shows the fallback again.
  auto show = [toggle, &defaults, key, fallback] {
    const bool on = defaults.boolValue(key).value_or(fallback);
    if (toggle->isChecked() != on) toggle->setChecked(on);
  };
  show();
  // Only a click writes; setChecked from a change elsewhere does not.
  QObject::connect(toggle, &QCheckBox::clicked, toggle,
                   [&defaults, key](bool on) { defaults.setBool(key, on); });
  // The toggle is the connection's context, so the link ends with it. After its own click the
  // signal finds the box already right and changes nothing.
  QObject::connect(&defaults, &core::Defaults::changed, toggle,
                   [show, key](const QString& changed) {
                     if (changed == key) show();
                   });
  return toggle;
}

Segments::Segments(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  group_->setExclusive(false);  // none on is a state of its own
  for (int i = 0; i < labels.size(); ++i) {
    // "&" is a text here, not a mnemonic.
    QString shown = labels[i];
    auto* segment =
        new QPushButton(shown.replace(u'&', QStringLiteral("&&")), this);
    // Keeps the label unescaped for choose() to compare: "A&B" is drawn from "A&&B" but still
    // found as "A&B".
    segment->setAccessibleName(labels[i]);
    segment->setCheckable(true);
    segment->setMinimumWidth(84);
    // The id is the label's index, which is what chosen() carries and setCurrent() compares.
    group_->addButton(segment, i);
    row->addWidget(segment);
  }
  // With 1 on and 2 clicked, Qt checks 2, setCurrent(1) undoes it, and chosen(2) lets the owner
  // call setCurrent(2). The old state is put back first so that an owner who does nothing leaves
  // the row unchanged.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    // The click toggled the segment; the owner's answer sets it again.
    setCurrent(current_);
    emit chosen(id);
  });
}

// An index of -1 matches no id and turns all segments off. setChecked does not emit idClicked, so
// this cannot start another round.
void Segments::setCurrent(int index) {
  current_ = index;
  for (QAbstractButton* segment : group_->buttons()) {
    segment->setChecked(group_->id(segment) == index);
  }
}

// Goes through click() so that chosen() is emitted; a label that matches no segment does nothing.
void Segments::choose(const QString& label) {
  for (QAbstractButton* segment : group_->buttons()) {
    if (segment->accessibleName() == label) segment->click();
  }
}

namespace {

QStringList labelsOf(const SegmentedPicker::Choices& choices) {
  QStringList labels;
  for (const auto& [label, value] : choices) labels.push_back(label);
  return labels;
}

}  // namespace

// The base class reads the labels from `choices` before the member takes it by move. The body uses
// key_, since `key` has been moved from by then.
SegmentedPicker::SegmentedPicker(core::Defaults& defaults, QString key,
                                 QString fallback, Choices choices,
                                 QWidget* parent)
    : Segments(labelsOf(choices), parent),
      defaults_(defaults),
      key_(std::move(key)),
      fallback_(std::move(fallback)),
      choices_(std::move(choices)) {
  setObjectName(key_);
  connect(this, &Segments::chosen, this, [this](int index) {
    // The index is in range because the ids were given one per choice. The refresh after the write
    // sets the segment even if storing the same value brought no signal.
    defaults_.setText(key_, choices_[static_cast<std::size_t>(index)].second);
    refresh();
  });
  connect(&defaults_, &core::Defaults::changed, this,
          [this](const QString& changed) {
            if (changed == key_) refresh();
          });
  refresh();
}

QString SegmentedPicker::selected() const {
  const int index = current();
  return index < 0 ? QString()
                   : choices_[static_cast<std::size_t>(index)].second;
}

void SegmentedPicker::refresh() {
  // The fallback replaces a missing key only: with none stored "regular" is looked up, while a
  // stored "roomy" is looked up as it is and ends at -1.
  const QString value = defaults_.textValue(key_).value_or(fallback_);
  int index = -1;
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    if (choices_[i].second == value) index = static_cast<int>(i);
  }
  setCurrent(index);
}

}  // namespace orvanta::ui::settings

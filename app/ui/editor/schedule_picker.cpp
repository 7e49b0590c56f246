/*
 * Edits a schedule field from a popover, with the field as the one store of the text. Typing,
 * presets, repeat controls and Clear all call the field's setText, and its textChanged signal then
 * brings the line edit, message, buttons and controls back in step through refreshState. Return,
 * Done, Clear and the presets also call the dismiss callback, while the repeat controls are given
 * no way to close the picker.
 */
#include "ui/editor/schedule_picker.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/editor/fonts.h"
#include "ui/editor/repeat_controls.h"

namespace orvanta::ui::editor {

using orvanta::editor::EditorScheduleField;

SchedulePicker::SchedulePicker(EditorScheduleField& field,
                               const core::Clock& clock,
                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), field_(field), dismiss_(std::move(dismiss)) {
  setObjectName(QStringLiteral("schedulePicker"));
  const double z = common::textZoomOf(parent);
  auto* column = new QVBoxLayout(this);
  const int inset = common::scaledLength(16, z);
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(common::scaledLength(10, z));
  setFixedWidth(common::scaledLength(field.pickerWidth(), z));

  auto* title = new QLabel(field.name(), this);
  title->setFont(headlineFont(z));
  column->addWidget(title);

  text_ = new QLineEdit(field.text(), this);
  text_->setPlaceholderText(field.prompt());
  text_->setAccessibleName(field.accessibleName());
  column->addWidget(text_);
  // textEdited fires for typing but not for setText, so the copy back from the field further down
  // does not write to the field again.
  connect(text_, &QLineEdit::textEdited, this,
          [this](const QString& text) { field_.setText(text); });
  // Return obeys the same rule as Done, which refreshState disables while there is an error.
  connect(text_, &QLineEdit::returnPressed, this, [this] {
    if (!field_.error()) dismiss_();
  });

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("message"));
  message_->setFont(calloutFont(z));
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room is reserved for a short message, so a change of text moves the controls below only when
  // it needs more height.
  message_->setMinimumHeight(common::scaledLength(40, z));
  message_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  column->addWidget(message_);

  if (field.repeating()) {
    // The first function reads the field's text and the second writes it, so a choice made here
    // takes the same path as typed text.
    controls_ = new RepeatControls(
        {[this] { return field_.text(); },
         [this](const QString& text) { field_.setText(text); }},
        field.canonical(), field.pickerAnchor(), clock, this);
    column->addWidget(controls_);
  } else {
    auto* grid = new QGridLayout;
    const int gap = common::scaledLength(8, z);
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    const QStringList& presets = EditorScheduleField::presets();
    // Three rows of two: the index runs from 0 to 5, with row 2, column 1 giving 2 * 2 + 1 = 5, so
    // presets() must hold at least six entries.
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 2; ++c) {
        const QString preset = presets[r * 2 + c];
        auto* button = new QPushButton(preset, this);
        button->setAutoDefault(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        grid->addWidget(button, r, c);
        presets_.push_back(button);
        // The preset is captured by value because the loop variable is gone when the click comes.
        // The field gets the lower-case form; the button keeps its label.
        connect(button, &QPushButton::clicked, this, [this, preset] {
          field_.setText(preset.toLower());
          dismiss_();
        });
      }
    }
    column->addLayout(grid);
  }

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  auto* row = new QHBoxLayout;
  clear_ = new QPushButton(QStringLiteral("Clear"), this);
  clear_->setAutoDefault(false);
  done_ = new QPushButton(QStringLiteral("Done"), this);
  done_->setAutoDefault(false);
  // The prominent button: the accent colour behind white text.
  QPalette prominent = done_->palette();
  prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
  prominent.setColor(QPalette::ButtonText,
                     prominent.color(QPalette::HighlightedText));
  done_->setPalette(prominent);
  row->addWidget(clear_);
  row->addStretch(1);
  row->addWidget(done_);
  column->addLayout(row);
  connect(clear_, &QPushButton::clicked, this, [this] {
    field_.setText(QString());
    dismiss_();
  });
  connect(done_, &QPushButton::clicked, this, [this] { dismiss_(); });

  connect(&field, &EditorScheduleField::textChanged, this, [this] {
    // While the user types, the texts normally match already; skipping setText then leaves the
    // cursor in place, as setText would move it to the end.
    if (text_->text() != field_.text()) text_->setText(field_.text());
    refreshState();
  });
  connect(&field, &EditorScheduleField::explanationChanged, this,
          &SchedulePicker::refreshState);
  connect(&field, &EditorScheduleField::anchorChanged, this, [this] {
    if (controls_ != nullptr) controls_->setAnchor(field_.pickerAnchor());
  });
  // Must follow the building of the widgets, since refreshState uses the message, both buttons and
  // the controls.
  refreshState();
}

void SchedulePicker::refreshState() {
  const std::optional<QString> error = field_.error();
  const std::optional<QString> preview = field_.previewText();
  QPalette tone = palette();
  tone.setColor(
      QPalette::WindowText,
      common::tintColor(
          error ? workspace::Tint::red : workspace::Tint::secondary, this));
  message_->setPalette(tone);
  // An error wins over the preview, and the hint shows only when there is neither.
  message_->setText(error ? *error : preview ? *preview : field_.hint());
  clear_->setEnabled(!field_.text().isEmpty());
  done_->setEnabled(!error);
  if (controls_ != nullptr) {
    // The anchor and the canonical form go in before refresh, so the redraw sees current values:
    // the controls fall back to the canonical form when the text gives no rule.
    controls_->setAnchor(field_.pickerAnchor());
    controls_->setCanonical(field_.canonical());
    controls_->refresh();
  }
}

// The text box takes the focus on showing, so typing can start without a click.
void SchedulePicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  text_->setFocus();
}

}  // namespace orvanta::ui::editor

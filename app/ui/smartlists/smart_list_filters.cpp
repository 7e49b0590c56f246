/*
 * Builds the editor's filter column and keeps its controls and the model's draft in step. Edits go
 * out through signals that stand for the user's own actions, each changing one field of the draft
 * by way of editDraft(). The draft comes back in through refresh(), which sets the controls with
 * their signals blocked so that showing a value doesn't count as an edit. refreshLibrary() first
 * collects the contexts and tags on which refresh() decides whether the suggestion menus are
 * enabled, so it has to run again when the library changes.
 */
#include "ui/smartlists/smart_list_filters.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "list/ordering.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "workspace/workspace.h"

namespace orvanta::ui::smartlists {

namespace {

using orvanta::smartlists::SmartList;
namespace texts = workspace::smart_list_editor;

// A string_view need not end in a zero byte, so its length is passed along.
QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Takes the theme's text colour at 55 % opacity instead of a fixed grey, so it suits light and
// dark palettes alike.
QColor secondaryColor(const QWidget* widget) {
  QColor color = widget->palette().color(QPalette::WindowText);
  color.setAlphaF(0.55);
  return color;
}

// The enumeration pickers: each value with its text, in menu order.
template <typename Value>
struct Choice {
  Value value;
  const char* title;
};

// Built on the first call and then shared. The order is that of the menu, and the handlers turn a
// picked index back into a value through this same vector. The entry for no filter must stay
// first, as indexOf() falls back to 0.
const std::vector<Choice<SmartList::Priority>>& priorityChoices() {
  static const std::vector<Choice<SmartList::Priority>> choices = {
      {SmartList::Priority::kAny, "Any priority"},
      {SmartList::Priority::kA, "Priority A"},
      {SmartList::Priority::kB, "Priority B"},
      {SmartList::Priority::kC, "Priority C"},
      {SmartList::Priority::kSet, "Has a priority"},
      {SmartList::Priority::kNone, "No priority"}};
  return choices;
}

const std::vector<Choice<SmartList::Deadline>>& deadlineChoices() {
  static const std::vector<Choice<SmartList::Deadline>> choices = {
      {SmartList::Deadline::kAny, "Any deadline"},
      {SmartList::Deadline::kOverdue, "Overdue"},
      {SmartList::Deadline::kToday, "Due today"},
      {SmartList::Deadline::kTomorrow, "Due tomorrow"},
      {SmartList::Deadline::kWeek, "Due in the next 7 days"},
      {SmartList::Deadline::kSet, "Has a deadline"},
      {SmartList::Deadline::kNone, "No deadline"}};
  return choices;
}

const std::vector<Choice<SmartList::Age>>& ageChoices() {
  static const std::vector<Choice<SmartList::Age>> choices = {
      {SmartList::Age::kAny, "Any age"},
      {SmartList::Age::kWeek, "At least 7 days old"},
      {SmartList::Age::kMonth, "At least 30 days old"},
      {SmartList::Age::kQuarter, "At least 90 days old"}};
  return choices;
}

// A picker named and announced by its row's label, its items' data the
// index into `choices`.
template <typename Value>
QComboBox* enumPicker(const QString& label,
                      const std::vector<Choice<Value>>& choices,
                      QWidget* parent) {
  auto* picker = new QComboBox(parent);
  picker->setObjectName(label);
  picker->setAccessibleName(label);
  for (const Choice<Value>& choice : choices) {
    // The item's position is what ties it to its choice: item 2 of the priorities is choices[2],
    // Priority B. Adding a separator or sorting the picker would break that.
    picker->addItem(QString::fromUtf8(choice.title));
  }
  return picker;
}

// The way back from a value to its row: Priority::kB gives 2. A value that isn't in the table
// gives 0, which in each of the three tables is the entry that doesn't filter.
template <typename Value>
int indexOf(const std::vector<Choice<Value>>& choices, Value value) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].value == value) return static_cast<int>(i);
  }
  return 0;
}

// Writes only when the text differs. While the user types, the draft already equals the field, and
// setting it again would throw the cursor to the end after each key.
void setTextQuietly(QLineEdit& field, const std::string& text) {
  const QString value = QString::fromStdString(text);
  if (field.text() == value) return;
  const QSignalBlocker quiet(&field);
  field.setText(value);
}

}  // namespace

SmartListFilters::SmartListFilters(workspace::SmartListEditorModel& model,
                                   double zoom, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("smartListFilters"));
  const double z = zoom;
  setFixedWidth(common::scaledLength(310, z));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(common::scaledLength(9, z));

  // Adds a caption and its control as one row. Pass either a widget or, for several controls, a
  // layout, which is then wrapped in a holder widget; with both null there would be nothing to
  // size. At zoom 1 the widths add up to the column's: 70 + 12 + 228 = 310.
  const auto addRow = [&](const QString& label, QWidget* control,
                          QLayout* controls = nullptr) {
    auto* row = new QHBoxLayout;
    row->setSpacing(common::scaledLength(12, z));
    auto* caption = new QLabel(label, this);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setFixedWidth(common::scaledLength(70, z));
    common::setTextColor(*caption, secondaryColor(this));
    row->addWidget(caption);
    auto* holder = control;
    if (controls != nullptr) {
      holder = new QWidget(this);
      holder->setLayout(controls);
    }
    holder->setFixedSize(common::scaledLength(228, z),
                         common::scaledLength(23, z));
    row->addWidget(holder);
    row->addStretch(1);
    column->addLayout(row);
  };

  base_ = new QComboBox(this);
  base_->setObjectName(QStringLiteral("Start with"));
  base_->setAccessibleName(QStringLiteral("Start with"));
  base_->setToolTip(
      QStringLiteral("Projects include open tasks in their subfolders."));
  // `activated` comes only from a choice by the user, not from setCurrentIndex(), so refreshing
  // the picker can't edit the draft.
  connect(base_, &QComboBox::activated, this, [this](int index) {
    const QString value = base_->itemData(index).toString();
    // An item without a value, such as a separator, must not empty the draft's base.
    if (value.isEmpty()) return;
    // The lambda refers to a local string, so editDraft() has to run it before it returns.
    model_.editDraft([&value](SmartList& l) { l.base = value.toStdString(); });
  });
  addRow(QStringLiteral("Start with"), base_);

  auto* matchRow = new QHBoxLayout;
  matchRow->setContentsMargins(0, 0, 0, 0);
  matchRow->setSpacing(0);
  // A button group is exclusive by default: checking one segment unchecks the other, which is why
  // refresh() checks just the one that applies.
  match_ = new QButtonGroup(this);
  const auto segment = [&](const QString& title, bool any) {
    auto* button = new QToolButton(this);
    button->setObjectName(title);
    button->setText(title);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    match_->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, any] {
      model_.editDraft([any](SmartList& l) {
        l.match = any ? SmartList::Match::kAny : SmartList::Match::kAll;
      });
    });
    matchRow->addWidget(button);
    return button;
  };
  matchAll_ = segment(QStringLiteral("All filters"), false);
  matchAny_ = segment(QStringLiteral("Any filter"), true);
  addRow(QStringLiteral("Match"), nullptr, matchRow);

  const auto textField = [this](const QString& label,
                                const QString& placeholder) {
    auto* field = new QLineEdit(this);
    field->setObjectName(label);
    field->setAccessibleName(label);
    field->setPlaceholderText(placeholder);
    return field;
  };
  // Context and Tag differ only in the field of SmartList they write, which is passed as a pointer
  // to member. The slot copies that pointer, since it runs long after this helper has returned.
  // The field is made before its menu, which needs it.
  const auto suggestionRow = [&](const QString& label, QLineEdit*& field,
                                 QToolButton*& menu,
                                 std::string SmartList::*member) {
    field = textField(label, QStringLiteral("Any"));
    connect(field, &QLineEdit::textEdited, this,
            [this, member](const QString& text) {
              model_.editDraft(
                  [&](SmartList& l) { l.*member = text.toStdString(); });
            });
    menu = suggestionMenu(*field, label);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(common::scaledLength(6, z));
    row->addWidget(field, 1);
    row->addWidget(menu);
    addRow(label, nullptr, row);
  };
  suggestionRow(QStringLiteral("Context"), context_, contextMenu_,
                &SmartList::context);
  suggestionRow(QStringLiteral("Tag"), tag_, tagMenu_, &SmartList::tag);

  priority_ = enumPicker(QStringLiteral("Priority"), priorityChoices(), this);
  connect(priority_, &QComboBox::activated, this, [this](int index) {
    model_.editDraft([index](SmartList& l) {
      l.priority = priorityChoices()[static_cast<std::size_t>(index)].value;
    });
  });
  addRow(QStringLiteral("Priority"), priority_);
  deadline_ = enumPicker(QStringLiteral("Deadline"), deadlineChoices(), this);
  connect(deadline_, &QComboBox::activated, this, [this](int index) {
    model_.editDraft([index](SmartList& l) {
      l.deadline = deadlineChoices()[static_cast<std::size_t>(index)].value;
    });
  });
  addRow(QStringLiteral("Deadline"), deadline_);
  age_ = enumPicker(QStringLiteral("Age"), ageChoices(), this);
  connect(age_, &QComboBox::activated, this, [this](int index) {
    model_.editDraft([index](SmartList& l) {
      l.age = ageChoices()[static_cast<std::size_t>(index)].value;
    });
  });
  addRow(QStringLiteral("Age"), age_);

  text_ = textField(QStringLiteral("Contains"), QStringLiteral("Search words"));
  connect(text_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.editDraft([&text](SmartList& l) { l.text = text.toStdString(); });
  });
  addRow(QStringLiteral("Contains"), text_);

  sort_ = new QComboBox(this);
  sort_->setObjectName(QStringLiteral("Sort by"));
  sort_->setAccessibleName(QStringLiteral("Sort by"));
  for (const texts::SortChoice& choice : texts::sortChoices()) {
    // Each item carries the stored sort value as its data, so the draft is matched by value and
    // the titles can change freely.
    sort_->addItem(fromUtf8(choice.title), fromUtf8(choice.value));
  }
  connect(sort_, &QComboBox::activated, this, [this](int index) {
    const std::string value = sort_->itemData(index).toString().toStdString();
    model_.editDraft([&value](SmartList& l) { l.sort = value; });
  });
  addRow(QStringLiteral("Sort by"), sort_);
  // Takes up the spare height, so the rows stay together at the top.
  column->addStretch(1);

  // Has to come last, as it fills the controls and menus made above.
  refreshLibrary();
}

// Makes the button beside a text field that offers known values. The menu starts empty and is
// filled by refreshSuggestions().
QToolButton* SmartListFilters::suggestionMenu(QLineEdit& field,
                                              const QString& label) {
  auto* button = new QToolButton(this);
  const QString name = QStringLiteral("Choose ") + label.toLower();
  button->setObjectName(name);
  button->setAccessibleName(name);
  button->setAutoRaise(true);
  button->setPopupMode(QToolButton::InstantPopup);
  // The icon is already a chevron, so Qt's own menu arrow is hidden.
  button->setStyleSheet(
      QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  button->setIcon(
      common::IconCatalog::icon(QStringLiteral("chevron.down.circle"),
                                palette().color(QPalette::WindowText)));
  button->setMenu(new QMenu(button));
  // The menu's items put their text into the field as typing would.
  connect(button->menu(), &QMenu::triggered, this, [&field](QAction* action) {
    field.setText(action->data().toString());
    // setText() doesn't emit textEdited, so it is sent by hand. Without it the field would show
    // the pick while the draft kept its old value.
    emit field.textEdited(field.text());
  });
  return button;
}

// Fills the menu anew each time: Any, a separator, then the suggestions in the order given. Two
// tags make four actions.
void SmartListFilters::refreshSuggestions(
    QToolButton& button, const std::vector<std::string>& suggestions) {
  QMenu& menu = *button.menu();
  menu.clear();
  QAction* any = menu.addAction(QStringLiteral("Any"));
  // The empty text is what the pick writes, so Any clears the field, whose placeholder then reads
  // Any again.
  any->setData(QString());
  menu.addSeparator();
  for (const std::string& suggestion : suggestions) {
    const QString text = QString::fromStdString(suggestion);
    // The value is kept as data because a menu label treats "&" as a shortcut mark; the pick reads
    // the data, not the label.
    menu.addAction(text)->setData(text);
  }
}

// Rebuilds the base picker only when its choices changed, then selects the draft's base. The
// choices depend on that base as well as on the library: a base whose project is gone has an entry
// of its own, which drops out once another is picked.
void SmartListFilters::refreshBases() {
  const std::string& current = model_.draft().base;
  const std::vector<texts::BaseChoice> choices =
      texts::baseChoices(model_.workspace().library(), current);
  std::vector<std::string> values;
  values.reserve(choices.size());
  for (const texts::BaseChoice& choice : choices) {
    // A divider counts as an empty value, so a divider that moved makes the lists differ too.
    values.push_back(choice.divider ? std::string() : choice.value);
  }
  // Clearing, filling and selecting each change the current index; with signals blocked none of
  // that is announced.
  const QSignalBlocker quiet(base_);
  if (values != baseValues_) {
    baseValues_ = std::move(values);
    base_->clear();
    const QIcon folder = common::IconCatalog::icon(
        QStringLiteral("folder"), palette().color(QPalette::WindowText));
    for (const texts::BaseChoice& choice : choices) {
      if (choice.divider) {
        base_->insertSeparator(base_->count());
      } else if (choice.folder) {
        base_->addItem(folder, QString::fromStdString(choice.title),
                       QString::fromStdString(choice.value));
      } else {
        base_->addItem(QString::fromStdString(choice.title),
                       QString::fromStdString(choice.value));
      }
    }
  }
  // findData() gives -1 for a base that isn't among the choices, which leaves the picker with
  // nothing selected.
  base_->setCurrentIndex(base_->findData(QString::fromStdString(current)));
}

// To be called when the library changed. The contexts and tags are kept because refresh() needs to
// know whether there are any, so they are set before it runs.
void SmartListFilters::refreshLibrary() {
  const engine::LibrarySnapshot& library = model_.workspace().library();
  contexts_ = list::allContexts(library);
  tags_ = list::allTags(library);
  refreshSuggestions(*contextMenu_, contexts_);
  refreshSuggestions(*tagMenu_, tags_);
  refresh();
}

// Brings each control in line with the draft. It is safe to repeat, since it changes no draft, and
// it uses the suggestions of the last refreshLibrary().
void SmartListFilters::refresh() {
  const SmartList& draft = model_.draft();
  refreshBases();
  (draft.match == SmartList::Match::kAny ? matchAny_ : matchAll_)
      ->setChecked(true);
  setTextQuietly(*context_, draft.context);
  setTextQuietly(*tag_, draft.tag);
  setTextQuietly(*text_, draft.text);
  // Disabled only with nothing to offer and nothing to clear.
  contextMenu_->setEnabled(!contexts_.empty() || !context_->text().isEmpty());
  // Reads the field, not the draft, so the texts have to be set first. With no tags in the
  // library, typing "x" enables the menu, and clearing the field disables it again.
  tagMenu_->setEnabled(!tags_.empty() || !tag_->text().isEmpty());
  const auto select = [](QComboBox& picker, int index) {
    const QSignalBlocker quiet(&picker);
    picker.setCurrentIndex(index);
  };
  select(*priority_, indexOf(priorityChoices(), draft.priority));
  select(*deadline_, indexOf(deadlineChoices(), draft.deadline));
  select(*age_, indexOf(ageChoices(), draft.age));
  // A stored sort that isn't among the choices gives -1, so the picker shows nothing rather than a
  // wrong order, and the draft keeps its value.
  select(*sort_, sort_->findData(QString::fromStdString(draft.sort)));
}

}  // namespace orvanta::ui::smartlists

/*
 * Draws an items::ChecklistEditor as widgets and sends user actions back to it; the widgets hold
 * no list of their own. A click, a menu choice or typing calls the editor, its `changed` signal
 * reaches rebuildLater, and one rebuild on a later turn of the event loop replaces the whole
 * content. Rows and menus refer to items by their position in the editor's list when they were
 * built. The edit sheet is filled once from the item being edited, writes text changes to the
 * editor as they happen, and ends the edit when it finishes.
 */
#include "ui/details/checklist.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/menu_entry.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/menu_builder.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/details/details_style.h"

namespace orvanta::ui::details {
namespace {

bool isTrue(const std::optional<bool>& flag) { return flag == true; }

QString textOf(const std::optional<std::string>& value) {
  return QString::fromStdString(value.value_or(std::string()));
}

// Marks the entry buttons entryFactory answers for.
constexpr char kEntryProperty[] = "orvantaChecklistEntry";

// What assistive technologies see of an entry: a button named by its title
// whose value is its mark, selected while done, pressed to tick it.
class EntryAccessible : public QAccessibleWidget {
 public:
  explicit EntryAccessible(QPushButton& button)
      : QAccessibleWidget(&button, QAccessible::Button) {}

  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return value();
    return QAccessibleWidget::text(kind);
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    // Reads the button's property on each call; a cancelled entry, like an unchecked one, is
    // reported as not selected.
    state.selected = value() == QLatin1String("Checked");
    return state;
  }
  [[nodiscard]] QStringList actionNames() const override {
    return QStringList{pressAction()} << QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction()) {
      if (button().isEnabled()) button().click();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

 private:
  [[nodiscard]] QPushButton& button() const {
    return *static_cast<QPushButton*>(widget());
  }
  [[nodiscard]] QString value() const {
    return button().property("value").toString();
  }
};

// Qt asks this about objects of the whole application, not just the checklist's, so it must return
// null for all but the marked buttons; Qt then goes on to its other factories.
QAccessibleInterface* entryFactory(const QString& /*key*/, QObject* object) {
  auto* button = qobject_cast<QPushButton*>(object);
  if (button == nullptr || !button->property(kEntryProperty).toBool()) {
    return nullptr;
  }
  return new EntryAccessible(*button);
}

// An entry: one flat button over the whole row, its mark, title and note.
class EntryRow : public QPushButton {
 public:
  // `parent` must not be null, as the secondary colour is read from it. The row is drawn for the
  // entry as it is now; a changed item is shown by a new row.
  EntryRow(const engine::ChecklistItem& entry, double z, QWidget* parent)
      : QPushButton(parent) {
    // Before anything asks for the button's accessible interface.
    static const bool installed = [] {
      QAccessible::installFactory(entryFactory);
      return true;
    }();
    (void)installed;
    // Must be set before setAccessibleName and setAccessibleDescription: these notify Qt's
    // accessibility, which may ask for the interface at once and keep the one it gets.
    setProperty(kEntryProperty, true);
    setFlat(true);
    setObjectName(QStringLiteral("checklist-entry"));
    setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 0; text-align: left; }"));
    const bool done = isTrue(entry.done);
    // Done wins over cancelled: an item with both flags shows as Checked with the filled mark.
    const bool cancelled = !done && isTrue(entry.cancelled);
    const QString value = done        ? QStringLiteral("Checked")
                          : cancelled ? QStringLiteral("Cancelled")
                                      : QStringLiteral("Unchecked");
    setAccessibleName(textOf(entry.title));
    setAccessibleDescription(value);
    // EntryAccessible reads this property for its value and its selected state, so the word
    // Checked must match the one it compares with.
    setProperty("value", value);
    // The mark is the editor's, not the button's: a click only reports itself, and a rebuild draws
    // the new state.
    setCheckable(false);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    auto* mark = new QLabel(this);
    const int size = QFontMetrics(font()).height();
    const QColor secondary = secondaryColour(*parent);
    mark->setPixmap(common::IconCatalog::pixmap(
        done        ? QStringLiteral("checkmark.square.fill")
        : cancelled ? QStringLiteral("xmark.square")
                    : QStringLiteral("square"),
        {size, size}, done ? palette().color(QPalette::Highlight) : secondary,
        devicePixelRatioF()));
    line->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(textOf(entry.title), this);
    title->setObjectName(QStringLiteral("checklist-title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont struck = title->font();
    struck.setStrikeOut(done || cancelled);
    title->setFont(struck);
    if (cancelled) setTextColour(*title, secondary);
    texts->addWidget(title);
    if (entry.note.has_value() && !entry.note->empty()) {
      auto* note = new QLabel(textOf(entry.note), this);
      note->setObjectName(QStringLiteral("checklist-note"));
      note->setTextFormat(Qt::PlainText);
      note->setWordWrap(true);
      note->setFont(fontOf(12, QFont::Normal, z));
      setTextColour(*note, secondary);
      texts->addWidget(note);
    }
    line->addLayout(texts, 1);
    // Runs after both labels exist, so the note is covered as well; clicks and right clicks on the
    // text then reach the button under it.
    for (QLabel* label : findChildren<QLabel*>()) {
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }

  // The button has no text of its own, so QPushButton's hints would ignore the labels; the
  // layout's are used instead.
  [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }
  [[nodiscard]] QSize minimumSizeHint() const override {
    return layout()->minimumSize();
  }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  // Wrapped titles and notes need more height as the row gets narrower, and only the layout knows
  // how much.
  [[nodiscard]] int heightForWidth(int width) const override {
    return layout()->heightForWidth(width);
  }
};

}  // namespace

Checklist::Checklist(items::ChecklistEditor& editor, QWidget* parent)
    : QWidget(parent), editor_(editor) {
  setObjectName(QStringLiteral("checklist"));
  new QVBoxLayout(this);
  connect(&editor_, &items::ChecklistEditor::changed, this,
          &Checklist::rebuildLater);
  // Looks at field_ when the signal arrives, since each rebuild replaces the field or leaves it
  // null when nothing is being added.
  connect(&editor_, &items::ChecklistEditor::focusRequested, this, [this] {
    if (field_ != nullptr) field_->setFocus();
  });
  rebuild();
}

void Checklist::rebuildLater() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before rebuilding, so a change raised by the rebuild itself, such as the field
    // taking focus, can queue another instead of being dropped.
    pending_ = false;
    rebuild();
  });
}

void Checklist::rebuild() {
  // Focus is read before the old field is hidden, as hiding takes it away. field_ is cleared next,
  // so that eventFilter no longer reacts to the old field's events.
  const bool hadFocus = field_ != nullptr && field_->hasFocus();
  field_ = nullptr;
  QLayout* old = layout();
  // The parts of the last build go; the layout is made again.
  for (QObject* child : children()) {
    // Hidden at once because deleteLater leaves the widgets alive until the event loop runs again,
    // and they would still be drawn among the new parts. An open item menu is a child too, so a
    // rebuild closes it.
    if (child->isWidgetType()) {
      static_cast<QWidget*>(child)->hide();
      child->deleteLater();
    }
  }
  // Deleting the layout leaves the widgets alone but takes its nested layouts with it; a widget
  // accepts a new layout only once the old one is gone.
  delete old;
  const double z = common::textZoomOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  const std::vector<engine::ChecklistItem>& list = editor_.items();
  if (!list.empty()) {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Checklist"), this);
    title->setFont(fontOf(13, QFont::DemiBold, z));
    header->addWidget(title);
    header->addStretch(1);
    auto* count = new QLabel(QString::fromStdString(editor_.progress()), this);
    count->setObjectName(QStringLiteral("checklist-count"));
    setTextColour(*count, secondaryColour(*this));
    header->addWidget(count);
    column->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(4);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const engine::ChecklistItem& shown = list[i];
      QWidget* row = nullptr;
      if (shown.heading.has_value()) {
        auto* heading = new QLabel(textOf(shown.heading), this);
        heading->setObjectName(QStringLiteral("checklist-heading"));
        heading->setFont(fontOf(12, QFont::DemiBold, z));
        heading->setWordWrap(true);
        setTextColour(*heading, secondaryColour(*this));
        // Adds 6 to the row spacing of 4, so a heading's text stands 10 below the row before it; a
        // heading at the very top gets no extra space.
        if (i > 0) heading->setContentsMargins(0, 6, 0, 0);
        row = heading;
      } else {
        auto* entry = new EntryRow(shown, z, this);
        entry->setEnabled(editor_.rowsEnabled());
        // Captures the index rather than the item, since `list` is the editor's own and its
        // elements can move when it changes.
        connect(entry, &QPushButton::clicked, this,
                [this, i] { editor_.toggleDone(i); });
        row = entry;
      }
      row->setProperty("position", static_cast<qulonglong>(i));
      if (!editor_.archived()) {
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(row, &QWidget::customContextMenuRequested, this,
                [this, i, row](const QPoint& at) {
                  showMenu(i, row->mapToGlobal(at));
                });
      }
      rows->addWidget(row);
    }
    column->addLayout(rows);
  }

  if (!editor_.readOnly()) {
    if (editor_.adding()) {
      // The editor's draft refills the field, so text typed before a rebuild is not lost with the
      // old field.
      field_ = new QLineEdit(editor_.draft(), this);
      field_->setObjectName(QStringLiteral("checklist-add"));
      field_->setPlaceholderText(editor_.addingHeading()
                                     ? QStringLiteral("Heading")
                                     : QStringLiteral("Checklist item"));
      connect(field_, &QLineEdit::textEdited, this,
              [this](const QString& typed) { editor_.setDraft(typed); });
      connect(field_, &QLineEdit::returnPressed, this,
              [this] { editor_.submitDraft(); });
      field_->installEventFilter(this);
      column->addWidget(field_);
      if (hadFocus || editor_.focused()) field_->setFocus();
    } else {
      auto* buttons = new QHBoxLayout;
      buttons->setSpacing(14);
      QPushButton* item =
          linkButton(list.empty() ? QStringLiteral("Add Checklist")
                                  : QStringLiteral("Add Item"),
                     "plus", this);
      item->setObjectName(QStringLiteral("checklist-add-item"));
      connect(item, &QPushButton::clicked, this,
              [this] { editor_.startAdding(false); });
      buttons->addWidget(item);
      QPushButton* heading =
          linkButton(QStringLiteral("Add Heading"), "text.badge.plus", this);
      heading->setObjectName(QStringLiteral("checklist-add-heading"));
      connect(heading, &QPushButton::clicked, this,
              [this] { editor_.startAdding(true); });
      buttons->addWidget(heading);
      buttons->addStretch(1);
      column->addLayout(buttons);
    }
  }
}

bool Checklist::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    editor_.stopAdding();
    // Escape is consumed here, so it does not travel on to a parent that would act on it, such as
    // a dialog that closes.
    return true;
  }
  if (watched == field_ && event->type() == QEvent::FocusIn) {
    editor_.setFocused(true);
  }
  return QWidget::eventFilter(watched, event);
}

void Checklist::showMenu(std::size_t position, const QPoint& global) {
  const std::vector<engine::ChecklistItem>& list = editor_.items();
  // The list may have shrunk since the row was built, as the rebuild comes later than the change.
  if (position >= list.size()) return;
  std::vector<core::MenuEntry> entries;
  if (!list[position].heading.has_value()) {
    entries.push_back(core::MenuEntry::item(
        isTrue(list[position].cancelled) ? "Restore Item" : "Cancel Item",
        [this, position] { editor_.toggleCancelled(position); }));
  }
  entries.push_back(core::MenuEntry::item(
      "Edit…", [this, position] { editor_.beginEdit(position); }));
  core::MenuEntry remove = core::MenuEntry::item(
      "Remove Item", [this, position] { editor_.removeItem(position); });
  remove.destructive = true;
  entries.push_back(std::move(remove));
  // popup returns at once, so the menu lives on the heap and deletes itself when closed; its
  // actions carry their own copy of `position`.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("checklist-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  common::fillMenu(*menu, entries);
  menu->popup(global);
}

// Without an item being edited the sheet gets no fields or buttons, and title_, note_ and save_
// stay null, which updateSave and fitNote allow for. A heading gets no note field, so note_ is
// null there too.
ChecklistEditSheet::ChecklistEditSheet(items::ChecklistEditor& editor,
                                       QWidget* parent)
    : QDialog(parent), editor_(editor) {
  setObjectName(QStringLiteral("checklist-edit"));
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  new common::ScaledSheetFrame(*this, 360);
  const double z = common::textZoomOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  const engine::ChecklistItem* edited = editor_.editedItem();
  if (edited != nullptr) {
    const bool heading = edited->heading.has_value();
    auto* title = new QLabel(
        heading ? QStringLiteral("Edit Heading") : QStringLiteral("Edit Item"),
        this);
    title->setObjectName(QStringLiteral("sheet-title"));
    title->setFont(fontOf(13, QFont::DemiBold, z));
    column->addWidget(title);
    title_ = new QLineEdit(editor_.editTitle(), this);
    title_->setObjectName(QStringLiteral("edit-title"));
    title_->setPlaceholderText(heading ? QStringLiteral("Heading")
                                       : QStringLiteral("Item"));
    connect(title_, &QLineEdit::textChanged, this, [this](const QString& t) {
      editor_.setEditTitle(t);
      updateSave();
    });
    column->addWidget(title_);
    if (!heading) {
      note_ = new QPlainTextEdit(editor_.editNote(), this);
      note_->setObjectName(QStringLiteral("edit-note"));
      note_->setPlaceholderText(QStringLiteral("Note"));
      connect(note_, &QPlainTextEdit::textChanged, this,
              [this] { editor_.setEditNote(note_->toPlainText()); });
      // The field grows with its text from 2 to 6 lines.
      connect(note_->document()->documentLayout(),
              &QAbstractTextDocumentLayout::documentSizeChanged, this,
              [this](const QSizeF& size) { fitNote(size.height()); });
      // The signal tells of later changes only, so the height for the starting text is set here.
      fitNote(note_->document()->documentLayout()->documentSize().height());
      column->addWidget(note_);
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("edit-cancel"));
    save_ = buttons->addButton(QStringLiteral("Save"),
                               QDialogButtonBox::AcceptRole);
    save_->setObjectName(QStringLiteral("edit-save"));
    save_->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
      if (!editor_.canSave()) return;
      // Must come before accept: accept emits finished, whose handler cancels an edit that is
      // still open.
      editor_.saveEdit();
      accept();
    });
    column->addWidget(buttons);
    // Sets the button's first state; after this only a change of the title calls it.
    updateSave();
  }
  // Closed by any means: no item is edited any more.
  connect(this, &QDialog::finished, &editor_, [editor = &editor_] {
    // Cancel and Escape arrive with the edit still open and drop it here; after a save that ended
    // the edit there is nothing left to cancel.
    if (editor->editing().has_value()) editor->cancelEdit();
  });
  connect(&editor_, &QObject::destroyed, this, &QDialog::close);
}

void ChecklistEditSheet::fitNote(double lines) {
  if (note_ == nullptr) return;
  // The plain text layout gives its height in lines, not pixels. One line is shown as 2, four as 4
  // and nine as 6; at a line spacing of 16 the text part is thus 32 to 96 pixels high, and longer
  // notes scroll.
  const int shown = std::clamp(static_cast<int>(std::ceil(lines)), 2, 6);
  const QMargins margins = note_->contentsMargins();
  const int frame = 2 * note_->frameWidth() + margins.top() + margins.bottom() +
                    2 * static_cast<int>(note_->document()->documentMargin());
  note_->setFixedHeight(shown * QFontMetrics(note_->font()).lineSpacing() +
                        frame);
}

void ChecklistEditSheet::updateSave() {
  if (save_ != nullptr) save_->setEnabled(editor_.canSave());
}

}  // namespace orvanta::ui::details

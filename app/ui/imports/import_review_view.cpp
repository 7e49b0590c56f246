/*
 * Builds a scrolling page from the proposal a session holds and draws it again whenever the
 * session or the text zoom changes. Session signals lead to redraw(), which hides the content when
 * there is no proposal and otherwise runs the draw methods in turn. The head and the toggles are
 * cleared and rebuilt each time, while column, loss, warning and item rows are kept by key through
 * placeRows and updated in place. Controls for the import write to the session, and its signals
 * bring the result back to the page. Which groups are open is held here instead, and changing it
 * redraws only that section.
 */
#include "ui/imports/import_review_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>

#include "imports/import_review.h"
#include "imports/import_session.h"
#include "imports/import_texts.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/imports/import_parts.h"
#include "ui/imports/import_style.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using Review = imp::ImportReview;

QString utf8(const std::string& text) { return QString::fromStdString(text); }

using style::calloutFont;
using style::setTextColor;
using style::zoomOf;

// Gives the widget a vertical layout without margins; callers that want margins set them
// afterwards. The widget owns the layout and can hold just one, so this is called once per widget.
QVBoxLayout* column(QWidget* widget, int spacing = 2) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Puts the rows of `keys` into `layout` in that order: kept rows are moved,
// new ones made, the rest deleted. `first` rows before them stay.
template <typename W>
void placeRows(QVBoxLayout* layout, int first, std::map<std::string, W*>& rows,
               const std::vector<std::string>& keys,
               const std::function<W*(const std::string&)>& make) {
  // Example: with rows a and b and keys b, c, b, the first b moves to `kept`, c is made, and the
  // second b is skipped because `kept` has it. That leaves a in `rows`, to be deleted.
  std::map<std::string, W*> kept;
  for (const std::string& key : keys) {
    auto found = rows.find(key);
    if (found != rows.end()) {
      kept.emplace(key, found->second);
      rows.erase(found);
    } else if (!kept.contains(key)) {
      kept.emplace(key, make(key));
    }
  }
  // What is left in `rows` has no key any more. Deletion waits for the event loop, since a row's
  // own signal may have led here; hiding takes the row off the page until then.
  for (auto& [key, widget] : rows) {
    widget->hide();
    widget->deleteLater();
  }
  rows = std::move(kept);
  int at = first;
  // A repeated key must not advance `at` a second time, or the rows after it would land one place
  // too far down.
  std::set<std::string> placed;
  for (const std::string& key : keys) {
    if (!placed.insert(key).second) continue;
    W* widget = rows.at(key);
    // Taking the row out first keeps the index right. Positions `first` to `at` - 1 hold the rows
    // already placed, and anything else, such as rows waiting for deletion, is pushed behind them.
    // With `first` 2 and keys b, c, row b goes to 2 and c to 3.
    layout->removeWidget(widget);
    layout->insertWidget(at++, widget);
  }
}

// An expanding group: a label row that opens it and the detail rows built
// only while it is open.
class Group : public QWidget {
 public:
  using Details = std::function<std::vector<Review::Detail>()>;

  // Makes the header and an empty body; setLabel and present must follow before the group shows
  // anything. `opened` gets the state the user asked for, and the owner answers by calling present
  // again.
  Group(const QString& id, std::function<void(bool)> opened, QWidget* parent)
      : QWidget(parent) {
    auto* layout = column(this, 0);
    header_ = new QPushButton(this);
    header_->setObjectName(id);
    header_->setFlat(true);
    header_->setCheckable(true);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);
    chevron_ = new QLabel(header_);
    row->addWidget(chevron_);
    name_ = new QLabel(header_);
    row->addWidget(name_);
    kind_ = new QLabel(header_);
    setTextColor(kind_, secondaryColor(parent));
    row->addWidget(kind_);
    row->addStretch(1);
    count_ = new QLabel(header_);
    setTextColor(count_, secondaryColor(parent));
    row->addWidget(count_);
    // The labels lie on top of the button, so mouse events have to pass through them for the whole
    // row to act as one button.
    for (QLabel* label : {name_, kind_, count_, chevron_})
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A push button takes its size hint from its own text and icon, not from a layout inside it,
    // so without this the row of labels could be cut off.
    header_->setMinimumHeight(row->sizeHint().height());
    layout->addWidget(header_);
    body_ = new QWidget(this);
    bodyLayout_ = column(body_, 4);
    bodyLayout_->setContentsMargins(32, 2, 10, 6);
    layout->addWidget(body_);
    // The button has already flipped its checked state when clicked arrives, so `open` is the new
    // state. clicked isn't raised by setChecked, which lets present set the state without calling
    // back.
    connect(header_, &QPushButton::clicked, this,
            [opened = std::move(opened)](bool open) { opened(open); });
  }

  void setLabel(const QString& name, const QString& kind, std::int64_t count) {
    name_->setText(name);
    kind_->setText(kind);
    kind_->setVisible(!kind.isEmpty());
    // Starts from the label's current font, so only the family changes and the size stays.
    QFont digits = count_->font();
    digits.setFamily(QStringLiteral("monospace"));
    count_->setFont(digits);
    count_->setText(imp::countText(count));
    // The button has no text of its own, so a screen reader needs this name: label, kind if there
    // is one, then count, parted by spaces.
    header_->setAccessibleName(
        name + (kind.isEmpty() ? QString() : QLatin1Char(' ') + kind) +
        QLatin1Char(' ') + imp::countText(count));
  }

  // Rebuilds the detail rows while open; a closed group holds none.
  void present(bool open, const Details& details, bool losses) {
    // Needed even after a click, because a group can also be opened through setLossOpen or
    // setWarningOpen without the button being touched.
    header_->setChecked(open);
    chevron_->setPixmap(common::IconCatalog::pixmap(
        open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
        QSize(12, 12), secondaryColor(this), devicePixelRatioF()));
    // Clearing comes before the early return, so closing a group drops its rows, and an open group
    // starts empty rather than adding a second set.
    clearLayout(bodyLayout_);
    body_->setVisible(open);
    if (!open) return;
    // `details` is called only here, so a closed group never has its details worked out. The call
    // is immediate, which is why callers may capture locals by reference.
    for (const Review::Detail& detail : details()) {
      auto* row = new QWidget(body_);
      row->setObjectName(detail.id);
      auto* stack = column(row, 2);
      stack->setContentsMargins(6, 0, 0, 0);
      if (detail.title) {
        auto* title = new QLabel(*detail.title, row);
        title->setWordWrap(true);
        stack->addWidget(title);
      }
      QLabel* text = secondaryLabel(detail.text, row);
      // Loss details show values from the source, so the user can select and copy them; warning
      // details stay plain.
      if (losses) text->setTextInteractionFlags(Qt::TextSelectableByMouse);
      stack->addWidget(text);
      bodyLayout_->addWidget(row);
    }
  }

 private:
  // Raw pointers to children; Qt's parent chain deletes them along with the group.
  QPushButton* header_;
  QLabel* chevron_;
  QLabel* name_;
  QLabel* kind_;
  QLabel* count_;
  QWidget* body_;
  QVBoxLayout* bodyLayout_;
};

// Returns the section's widget and hands its row layout back through `rows`. The caller puts the
// fixed rows in first, and their number is what the draw methods pass to placeRows as `first`.
QWidget* section(QWidget* parent, QVBoxLayout*& rows) {
  auto* widget = new QWidget(parent);
  rows = column(widget, 2);
  rows->setContentsMargins(0, 4, 0, 8);
  return widget;
}

}  // namespace

// Builds each part once, hidden or not; present then fills them in. The texts sit in one label
// widget handed to the check, so the title line, details and note belong to a single control.
ImportItemRow::ImportItemRow(std::function<void()> toggle, QWidget* parent)
    : QWidget(parent) {
  auto* label = new QWidget;
  auto* stack = column(label, 3);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  folder_ = new QLabel(label);
  folder_->setAccessibleName(QStringLiteral("Project"));
  line->addWidget(folder_);
  title_ = new QLabel(label);
  title_->setWordWrap(true);
  // The stretch gives the title the spare width, which keeps the badge at the far end of the line.
  line->addWidget(title_, 1);
  badge_ = new QLabel(label);
  line->addWidget(badge_);
  stack->addLayout(line);
  details_ = secondaryLabel(QString(), label);
  details_->setObjectName(QStringLiteral("import-item-details"));
  stack->addWidget(details_);
  note_ = secondaryLabel(QString(), label);
  note_->setObjectName(QStringLiteral("import-item-note"));
  stack->addWidget(note_);
  check_ = new ImportCheck(label, this);
  auto* layout = column(this, 0);
  layout->addWidget(check_);
  // Only user clicks run `toggle`; setChecked in present doesn't raise clicked, so drawing a row
  // can't change the selection.
  connect(check_, &QAbstractButton::clicked, this,
          [toggle = std::move(toggle)] { toggle(); });
}

// Runs on new and on kept rows alike, so each property must be set both ways. A row that was once
// completed, for example, needs its strike-out taken off when the item no longer is.
void ImportItemRow::present(const imp::ImportItem& item, bool chosen) {
  const bool project = item.kind == "project";
  // Skipped items get the secondary colour for title and note; for others the note is orange.
  const bool skipped = item.outcome.action == "skip";
  check_->setChecked(chosen);
  check_->setIndent(Review::indent(item.depth));
  // Icons are pixmaps and don't follow the font, so their size is worked out from the zoom on each
  // draw.
  const int symbol = common::scaledLength(15, zoomOf(this));
  folder_->setVisible(project);
  if (project) {
    folder_->setPixmap(common::IconCatalog::pixmap(
        QStringLiteral("folder"), QSize(symbol, symbol), secondaryColor(this),
        devicePixelRatioF()));
  }
  QFont font = common::bodyFont(zoomOf(this));
  font.setWeight(project ? QFont::DemiBold : QFont::Normal);
  font.setStrikeOut(item.completed);
  title_->setFont(font);
  title_->setText(utf8(item.title));
  setTextColor(title_, skipped ? secondaryColor(this)
                               : palette().color(QPalette::WindowText));
  badge_->setVisible(!item.losses.empty());
  if (!item.losses.empty()) {
    // One loss is read out as "change", two or more as "changes".
    const auto n = static_cast<std::int64_t>(item.losses.size());
    badge_->setPixmap(common::IconCatalog::pixmap(
        QStringLiteral("exclamationmark.circle"), QSize(symbol, symbol),
        orangeColor(this), devicePixelRatioF()));
    badge_->setAccessibleName(
        imp::countText(n) + QLatin1Char(' ') +
        (n == 1 ? QStringLiteral("change") : QStringLiteral("changes")));
  }
  // Kept rows follow a change of the text zoom too.
  details_->setFont(calloutFont(this));
  note_->setFont(calloutFont(this));
  const auto details = Review::itemDetails(item);
  details_->setVisible(details.has_value());
  // An empty string replaces the old text when there are no details, so a kept row doesn't hold on
  // to those of an earlier proposal.
  details_->setText(details.value_or(QString()));
  // The note depends on the choice as well as the item, so toggling an item can change or remove
  // it.
  const auto note = imp::outcomeText(item, chosen);
  note_->setVisible(note.has_value());
  note_->setText(note.value_or(QString()));
  setTextColor(note_, skipped ? secondaryColor(this) : orangeColor(this));
  check_->setAccessibleName(utf8(item.title));
  // Lines may have appeared, gone or wrapped differently, so the surrounding layout is told to ask
  // for the row's size again.
  check_->updateGeometry();
}

// Builds the fixed frame of the page once: sections, headers and notes. `openLosses` lets a caller
// start with groups already open; openWarnings_ starts empty.
ImportReview::ImportReview(std::shared_ptr<imp::ImportSession> session,
                           std::vector<engine::Project> projects,
                           std::set<std::string> openLosses, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      projects_(std::move(projects)),
      openLosses_(std::move(openLosses)) {
  auto* outer = column(this, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  content_ = new QWidget;
  auto* page = column(content_, 4);
  page->setContentsMargins(12, 12, 12, 12);
  scroll->setWidget(content_);

  // Only the empty layout is made here; drawHead fills it and replaces its content on each redraw.
  head_ = new QWidget(content_);
  column(head_, 4);
  page->addWidget(head_);

  // Receives the toggles' layout from section() and isn't used further, since drawHead reaches
  // that layout through toggles_->layout().
  QVBoxLayout* rows = nullptr;
  columns_ = section(content_, columnRows_);
  // The header and the note below take places 0 and 1, so drawColumns passes 2 as the first free
  // place. Adding another fixed row here means raising that number.
  columnRows_->addWidget(sectionHeader(QStringLiteral("Columns"), columns_));
  QLabel* columnsNote =
      secondaryLabel(QStringLiteral("Each column feeds one field. The preview "
                                    "below follows your changes."),
                     columns_);
  columnsNote->setObjectName(QStringLiteral("import-columns-note"));
  columnsNote->setContentsMargins(10, 0, 10, 0);
  columnRows_->addWidget(columnsNote);
  page->addWidget(columns_);

  losses_ = section(content_, lossRows_);
  // Again a header and a note, matching the 2 that drawLosses passes to placeRows.
  lossRows_->addWidget(
      sectionHeader(QStringLiteral("What will change"), losses_));
  QLabel* lossesNote = secondaryLabel(
      QStringLiteral("The names are the file’s own. Open one to see the tasks "
                     "and the original values."),
      losses_);
  lossesNote->setObjectName(QStringLiteral("import-losses-note"));
  lossesNote->setContentsMargins(10, 0, 10, 0);
  lossRows_->addWidget(lossesNote);
  page->addWidget(losses_);

  warnings_ = section(content_, warningRows_);
  // This section has a header but no note, so drawWarnings starts its rows at 1.
  warningRows_->addWidget(
      sectionHeader(QStringLiteral("Worth checking"), warnings_));
  page->addWidget(warnings_);

  toggles_ = section(content_, rows);
  page->addWidget(toggles_);

  items_ = section(content_, itemRows_);
  auto* header = new QHBoxLayout;
  header->addWidget(sectionHeader(QStringLiteral("Tasks"), items_));
  header->addStretch(1);
  auto* chooseAll = new QPushButton(items_);
  chooseAll->setObjectName(QStringLiteral("import-choose-all"));
  chooseAll->setFlat(true);
  chooseAll->setFont(calloutFont(this));
  chooseAll->setCursor(Qt::PointingHandCursor);
  setTextColor(chooseAll, accentColor(this));
  connect(chooseAll, &QPushButton::clicked, this, [this] {
    // Worked out at the time of the click by the same function that gives the button its title in
    // drawItems, so the action matches the words.
    session_->setAll(Review::chooseAll(session_->selection()).included);
  });
  header->addWidget(chooseAll);
  // The header line is one layout item at place 0, so the item rows start at 1.
  itemRows_->addLayout(header);
  page->addWidget(items_);
  // Takes up the spare height when the content is shorter than the viewport, so the sections stay
  // together at the top.
  page->addStretch(1);

  // One list works because these signals share a type. Each emission runs a full redraw, so a
  // session change that raises several signals draws the page several times.
  for (auto signal : {&imp::ImportSession::proposalChanged,
                      &imp::ImportSession::columnsChanged,
                      &imp::ImportSession::warningGroupsChanged,
                      &imp::ImportSession::selectionChanged,
                      &imp::ImportSession::staleNoteChanged,
                      &imp::ImportSession::problemChanged,
                      &imp::ImportSession::requestChanged,
                      &imp::ImportSession::sourceNameChanged}) {
    connect(session_.get(), signal, this, &ImportReview::redraw);
  }
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &ImportReview::redraw);
  // Comes last, since the draw methods use the widgets and layouts made above.
  redraw();
}

void ImportReview::setLossOpen(const std::string& id, bool open) {
  // insert and erase both tell whether the set changed. Opening a group that is already open, or
  // closing a closed one, therefore redraws nothing.
  if (open ? openLosses_.insert(id).second : openLosses_.erase(id) > 0)
    drawLosses();
}

void ImportReview::setWarningOpen(const std::string& code, bool open) {
  // The same rule as for losses, with the warning code as key.
  if (open ? openWarnings_.insert(code).second : openWarnings_.erase(code) > 0)
    drawWarnings();
}

void ImportReview::redraw() {
  // Without a proposal the old rows stay in place but hidden; the next proposal reuses those whose
  // keys come back.
  content_->setVisible(session_->proposal().has_value());
  // The draw methods for the head and the items read the proposal without a check of their own, so
  // they must not run past this point without one.
  if (!session_->proposal()) return;
  drawHead();
  drawColumns();
  drawLosses();
  drawWarnings();
  drawItems();
}

void ImportReview::drawHead() {
  const imp::ImportProposal& p = *session_->proposal();
  QLayout* head = head_->layout();
  // The head has no keyed rows, so it is emptied and built again from the session on each draw.
  clearLayout(head);
  auto* summary = new QLabel(imp::summaryLine(p), head_);
  summary->setObjectName(QStringLiteral("import-summary"));
  summary->setWordWrap(true);
  QFont headline = common::bodyFont(zoomOf(this));
  headline.setWeight(QFont::DemiBold);
  summary->setFont(headline);
  // The head's lines start where the section texts below them do.
  summary->setContentsMargins(10, 0, 10, 0);
  head->addWidget(summary);
  QLabel* source =
      secondaryLabel(imp::sourceLine(session_->sourceName(), p.format), head_);
  source->setObjectName(QStringLiteral("import-source-line"));
  source->setContentsMargins(10, 0, 10, 0);
  head->addWidget(source);
  // The notices are made only when the session or the proposal has something to say, so an
  // ordinary import shows none of them.
  if (const auto& stale = session_->staleNote()) {
    auto* notice =
        new ImportNotice(*stale, QStringLiteral("arrow.triangle.2.circlepath"),
                         orangeColor(this), head_);
    notice->setObjectName(QStringLiteral("import-stale"));
    head->addWidget(notice);
  }
  if (const auto& problem = session_->problem()) {
    auto* notice = new ImportNotice(
        *problem, QStringLiteral("exclamationmark.triangle.fill"),
        redColor(this), head_);
    notice->setObjectName(QStringLiteral("import-problem"));
    head->addWidget(notice);
  }
  if (const auto note = imp::leftOutNote(p)) {
    head->addWidget(new ImportNotice(*note, QStringLiteral("info.circle"),
                                     secondaryColor(this), head_));
  }

  // Where they go.
  head->addWidget(sectionHeader(QStringLiteral("Where they go"), head_));
  auto* where = new QHBoxLayout;
  where->setContentsMargins(10, 0, 10, 0);
  where->addWidget(new QLabel(QStringLiteral("Import into"), head_));
  auto* destination = new QComboBox(head_);
  destination->setObjectName(QStringLiteral("import-destination"));
  // Empty data stands for no particular project and is turned back into nullopt when chosen.
  destination->addItem(QStringLiteral("Inbox and projects"), QString());
  for (const engine::Project& project : projects_)
    destination->addItem(utf8(project.title), utf8(project.id));
  const auto& request = session_->request();
  const QString into =
      request && request->into ? utf8(*request->into) : QString();
  // findData gives -1 for a project that isn't in the list, and max turns that into 0, the "Inbox
  // and projects" entry.
  destination->setCurrentIndex(std::max(0, destination->findData(into)));
  // activated is raised by the user's choice and not by setCurrentIndex, so filling the box
  // doesn't write to the session.
  connect(destination, &QComboBox::activated, this, [this, destination](int i) {
    const QString id = destination->itemData(i).toString();
    session_->setDestination(id.isEmpty() ? std::nullopt
                                          : std::optional(id.toStdString()));
  });
  where->addWidget(destination, 1);
  // QLayout has no addLayout. The cast holds because the constructor gave head_ its layout through
  // column(), which makes a QVBoxLayout.
  static_cast<QVBoxLayout*>(head)->addLayout(where);
  QString sentence = imp::destinationSentence(p);
  if (const auto after = imp::afterImportSentence(p))
    sentence += QLatin1Char(' ') + *after;
  QLabel* whereLine = secondaryLabel(sentence, head_);
  whereLine->setObjectName(QStringLiteral("import-where"));
  whereLine->setContentsMargins(10, 0, 10, 4);
  head->addWidget(whereLine);

  // Duplicates and completed items.
  QLayout* toggles = toggles_->layout();
  // The toggles are rebuilt as well, because whether each one exists depends on the current
  // proposal.
  clearLayout(toggles);
  // The lambda captures by reference and is used only within this method; `set` is moved into the
  // connection, which outlives it.
  const auto addToggle = [&](const char* id, const QString& title,
                             const QString& note, bool on,
                             std::function<void(bool)> set) {
    auto* box = new QCheckBox(title, toggles_);
    box->setObjectName(QLatin1String(id));
    // Shows the session's state. Since the connection is to clicked, setting the box here doesn't
    // call `set`.
    box->setChecked(on);
    connect(box, &QCheckBox::clicked, this, std::move(set));
    toggles->addWidget(box);
    QLabel* under = secondaryLabel(note, toggles_);
    under->setContentsMargins(24, 0, 10, 4);
    toggles->addWidget(under);
  };
  const auto duplicates = Review::duplicatesNote(p);
  const auto completed = Review::completedNote(p);
  // The optional note decides whether the box appears: without a duplicates note there is no box
  // for it. The completed note works the same way.
  if (duplicates) {
    addToggle("import-duplicates",
              QStringLiteral("Import ones you already have"), *duplicates,
              session_->selection().keepDuplicates,
              [this](bool on) { session_->setKeepDuplicates(on); });
  }
  if (completed) {
    addToggle("import-completed", QStringLiteral("Include completed tasks"),
              *completed, session_->selection().includeCompleted,
              [this](bool on) { session_->setIncludeCompleted(on); });
  }
  // Hidden when neither box was made, so the section's margins leave no gap.
  toggles_->setVisible(duplicates || completed);
}

void ImportReview::drawColumns() {
  // Matched by index with imp::kImportFields, and the loop below runs to that array's size. A
  // field added, removed or moved there needs the same change here.
  static const char* const kTitles[] = {
      "Title",      "Notes",    "Project",   "Tags", "Priority",
      "Start date", "Deadline", "Completed", "Link", "Identifier"};
  const auto& choices = session_->columns();
  std::vector<std::string> keys;
  for (const auto& choice : choices) keys.push_back(choice.column);
  placeRows<QWidget>(
      columnRows_, 2, columnWidgets_, keys,
      [this](const std::string& name) -> QWidget* {
        auto* row = new QWidget(columns_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 0, 10, 0);
        line->addWidget(new QLabel(utf8(name), row), 1);
        auto* picker = new QComboBox(row);
        picker->setObjectName(QStringLiteral("import-column-") + utf8(name));
        picker->addItem(QStringLiteral("Not imported"), QString());
        for (std::size_t i = 0; i < std::size(imp::kImportFields); ++i)
          picker->addItem(QLatin1String(kTitles[i]),
                          QLatin1String(imp::kImportFields[i]));
        // `name` is captured by value because a kept row's picker outlives this draw and its list
        // of choices.
        connect(
            picker, &QComboBox::activated, this, [this, picker, name](int i) {
              const QString field = picker->itemData(i).toString();
              session_->setColumn(
                  name, field.isEmpty() ? std::nullopt
                                        : std::optional(field.toStdString()));
            });
        line->addWidget(picker);
        return row;
      });
  for (const auto& choice : choices) {
    auto* picker = columnWidgets_.at(choice.column)->findChild<QComboBox*>();
    // Kept rows are set from the session on each draw too. No field, or one the picker doesn't
    // know, selects entry 0, "Not imported".
    const QString field = choice.field ? utf8(*choice.field) : QString();
    picker->setCurrentIndex(std::max(0, picker->findData(field)));
  }
  columns_->setVisible(!choices.empty());
}

void ImportReview::drawLosses() {
  // setLossOpen calls this directly, without the check in redraw(), so the proposal is checked
  // here as well.
  if (!session_->proposal()) return;
  const auto& groups = session_->proposal()->losses;
  std::vector<std::string> keys;
  for (const auto& group : groups) keys.push_back(Review::lossGroupId(group));
  placeRows<QWidget>(lossRows_, 2, lossWidgets_, keys,
                     [this](const std::string& id) -> QWidget* {
                       // The group gets no object name yet: the key is the group id, while the
                       // name is made from the field, which is known only in the loop below.
                       return new Group(
                           QString(),
                           [this, id](bool open) { setLossOpen(id, open); },
                           losses_);
                     });
  for (const auto& group : groups) {
    const std::string id = Review::lossGroupId(group);
    // The map holds plain QWidget pointers because Group is local to this source file. The cast
    // holds since the factory above puts nothing but Groups into it.
    auto* widget = static_cast<Group*>(lossWidgets_.at(id));
    // The header is the only push button in a Group, so this finds it whether the group is open or
    // closed.
    widget->findChild<QPushButton*>()->setObjectName(
        QStringLiteral("import-loss-") + utf8(group.field));
    widget->setLabel(utf8(group.field), imp::lossKindWord(group.kind),
                     group.count);
    // Opening is looked up by id, so a group stays open across a new proposal as long as its id
    // comes back.
    widget->present(
        openLosses_.contains(id),
        [&] { return Review::lossDetails(*session_, group); }, true);
  }
  losses_->setVisible(!groups.empty());
}

void ImportReview::drawWarnings() {
  const auto& groups = session_->warningGroups();
  std::vector<std::string> keys;
  bool ambiguous = false;
  for (const auto& group : groups) {
    keys.push_back(group.code);
    // Remembers whether one of the groups concerns ambiguous dates, which decides below if the
    // date order row is needed.
    ambiguous = ambiguous || group.code == "ambiguous_date";
  }
  placeRows<QWidget>(
      warningRows_, 1, warningWidgets_, keys,
      [this](const std::string& code) -> QWidget* {
        return new Group(
            QStringLiteral("import-warning-") + utf8(code),
            [this, code](bool open) { setWarningOpen(code, open); }, warnings_);
      });
  for (const auto& group : groups) {
    // Safe to cast for the same reason as with the losses: only Groups are put into this map.
    auto* widget = static_cast<Group*>(warningWidgets_.at(group.code));
    widget->setLabel(imp::warningTitle(group.code), QString(), group.count);
    const std::string code = group.code;
    widget->present(
        openWarnings_.contains(code),
        [&] { return Review::warningDetails(*session_, code); }, false);
  }
  // The row exists just while there are ambiguous dates. It is made on the first draw that needs
  // it and kept for the ones after.
  if (ambiguous && dateOrder_ == nullptr) {
    dateOrder_ = new QWidget(warnings_);
    auto* line = new QHBoxLayout(dateOrder_);
    line->setContentsMargins(10, 4, 10, 4);
    line->addWidget(new QLabel(QStringLiteral("Read 03/04 as"), dateOrder_), 1);
    auto* picker = new QComboBox(dateOrder_);
    picker->setObjectName(QStringLiteral("import-date-order"));
    // The same "03/04" is March 4 when read month first and 3 April when read day first; the item
    // data is what the session gets.
    picker->addItem(QStringLiteral("March 4"), QStringLiteral("mdy"));
    picker->addItem(QStringLiteral("3 April"), QStringLiteral("dmy"));
    connect(picker, &QComboBox::activated, this, [this, picker](int i) {
      session_->chooseDateOrder(picker->itemData(i).toString().toStdString());
    });
    line->addWidget(picker);
  } else if (!ambiguous && dateOrder_ != nullptr) {
    dateOrder_->deleteLater();
    // Cleared at once although the deletion comes later, so a following draw makes a new row
    // instead of using the dying one.
    dateOrder_ = nullptr;
  }
  if (dateOrder_ != nullptr) {
    // Taken out and added again so that it stays last, behind groups that placeRows has just
    // inserted. For a new row the removal does nothing.
    warningRows_->removeWidget(dateOrder_);
    warningRows_->addWidget(dateOrder_);
    auto* picker = dateOrder_->findChild<QComboBox*>();
    // An order that matches neither entry selects the first one, "March 4".
    picker->setCurrentIndex(
        std::max(0, picker->findData(utf8(session_->dateOrder()))));
  }
  warnings_->setVisible(!groups.empty());
}

void ImportReview::drawItems() {
  const imp::ImportProposal& p = *session_->proposal();
  // The title follows the selection, so it is set on each draw; the action behind it is worked out
  // on click.
  items_->findChild<QPushButton*>(QStringLiteral("import-choose-all"))
      ->setText(Review::chooseAll(session_->selection()).title);
  std::vector<std::string> keys;
  keys.reserve(p.items.size());
  for (const auto& item : p.items) keys.push_back(item.ref);
  placeRows<ImportItemRow>(
      itemRows_, 1, itemWidgets_, keys, [this](const std::string& ref) {
        auto* row =
            new ImportItemRow([this, ref] { session_->toggle(ref); }, items_);
        // Named by ref, the same key that toggle() receives, so the name stays right for as long
        // as the row is kept.
        row->setObjectName(QStringLiteral("import-item-") + utf8(ref));
        return row;
      });
  // The selection lists what is left out, so an item missing from it counts as chosen. With items
  // a and b and only b excluded, a is presented as chosen and b as not.
  const auto& excluded = session_->selection().excluded;
  for (const auto& item : p.items)
    itemWidgets_.at(item.ref)->present(item, !excluded.contains(item.ref));
}

}  // namespace orvanta::ui::imports

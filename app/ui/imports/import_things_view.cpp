/*
 * Builds the scrolling page that shows what a ThingsPicker found in a Things database and offers
 * the Logbook years and another database to choose. The picker holds the state, and the view reads
 * it afresh each time it draws. The picker's signals and a change of the text zoom lead to
 * redraw(), which replaces the whole page and lets drawSummary() fill its upper part once there is
 * a summary. Clicks go the other way: a year calls the picker's toggleYear(), and the choose
 * button runs the callback given to the constructor.
 */
#include "ui/imports/import_things_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <utility>

#include "imports/import_texts.h"
#include "ui/common/text_zoom.h"
#include "ui/imports/import_parts.h"
#include "ui/imports/import_style.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using imp::countText;
using imp::plural;
using imp::things::ThingsPicker;

// "12 open to-dos, 3 open projects, 1 area."
QString foundSentence(const imp::things::ThingsDocument::Summary& s) {
  // A count of zero is still written out, unlike in the notes below, so the sentence keeps its
  // three parts.
  const auto part = [](std::int64_t n, const QString& noun) {
    return countText(n) + QLatin1Char(' ') + plural(n, noun);
  };
  return part(s.openTodos, QStringLiteral("open to-do")) +
         QStringLiteral(", ") +
         part(s.openProjects, QStringLiteral("open project")) +
         QStringLiteral(", ") + part(s.areas, QStringLiteral("area")) +
         QLatin1Char('.');
}

// The first two notes are fixed; the others appear only when their count is above zero. With two
// repeating to-dos, one left open and nothing else, the list has four notes.
QStringList wayNotes(const imp::things::ThingsDocument::Summary& s) {
  QStringList notes{
      QStringLiteral("Areas stay areas, with their projects inside them. "
                     "Headings become sections of their project."),
      QStringLiteral("Someday to-dos are put On Hold. Reminder times become "
                     "start times.")};
  // Apart from the counted notes because its text carries no number.
  if (s.repeating > 0) {
    notes << QStringLiteral(
        "Repeating to-dos come across once, at their current date, with "
        "their repeat.");
  }
  // Joins head, number, noun and tail, and adds nothing for zero. Three orphaned items give "Left
  // out, like the Trash: 3 items from deleted projects."
  const auto counted = [&notes](std::int64_t n, const QString& head,
                                const QString& noun, const QString& tail) {
    if (n > 0)
      notes << head + countText(n) + QLatin1Char(' ') + plural(n, noun) + tail;
  };
  counted(s.repeatsLost,
          QStringLiteral(
              "Imported once, without a repeat Orvanta can\u2019t express: "),
          QStringLiteral("to-do"), QStringLiteral("."));
  counted(s.repeatingProjects,
          QStringLiteral("Imported once, without their repeat: "),
          QStringLiteral("repeating project"), QStringLiteral("."));
  counted(s.leftOpen,
          QStringLiteral("Imported as cancelled, with the finished project "
                         "they were left in: "),
          QStringLiteral("open to-do"), QStringLiteral("."));
  counted(s.orphaned, QStringLiteral("Left out, like the Trash: "),
          QStringLiteral("item"), QStringLiteral(" from deleted projects."));
  return notes;
}

QLabel* footerLabel(const QString& text, QWidget* parent) {
  QLabel* label = secondaryLabel(text, parent);
  label->setContentsMargins(10, 0, 10, 8);
  return label;
}

}  // namespace

// Keeps a reference to the picker, which therefore has to outlive this view.
ImportThingsLibrary::ImportThingsLibrary(ThingsPicker& picker,
                                         std::function<void()> chooseDatabase,
                                         QWidget* parent)
    : QWidget(parent),
      picker_(picker),
      chooseDatabase_(std::move(chooseDatabase)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  // The page scrolls: notes and many years outgrow the sheet.
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  page->addWidget(scroll_);
  // A braced list needs elements of one type, so a signal added here must have the same signature
  // as the others.
  for (auto signal :
       {&ThingsPicker::loadingChanged, &ThingsPicker::libraryChanged,
        &ThingsPicker::summaryChanged, &ThingsPicker::sourceChanged,
        &ThingsPicker::problemChanged, &ThingsPicker::yearsChanged,
        &ThingsPicker::countChanged}) {
    connect(&picker_, signal, this, &ImportThingsLibrary::redraw);
  }
  // Fonts and lengths are computed while the page is built, so a new zoom needs a new page.
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &ImportThingsLibrary::redraw);
  // The signals report only later changes; this draws the state the picker already has.
  redraw();
}

void ImportThingsLibrary::redraw() {
  // A fresh page under the kept scroll position.
  const int at = scroll_->verticalScrollBar()->value();
  // takeWidget() gives up ownership, so the old page has to be deleted here. On the first call
  // there is none.
  if (QWidget* old = scroll_->takeWidget()) {
    old->hide();
    old->deleteLater();  // a clicked row may be in the middle of its event
  }
  content_ = new QWidget(this);  // the zoom of the sheet while it is built
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(4);

  // Summary, reading row and problem are tested separately, so an earlier result can stay in view
  // while another database is read or after it has failed.
  if (picker_.summary()) drawSummary(*col);
  if (picker_.loading()) {
    QWidget* reading = waitingRow(QStringLiteral("Reading Things…"), content_);
    reading->setObjectName(QStringLiteral("import-things-reading"));
    col->addWidget(reading);
  }
  if (picker_.problem()) {
    auto* notice = new ImportNotice(
        *picker_.problem(), QStringLiteral("exclamationmark.triangle.fill"),
        orangeColor(this), content_);
    notice->setObjectName(QStringLiteral("import-things-problem"));
    col->addWidget(notice);
  }
  auto* choose = new QPushButton(
      picker_.library() ? QStringLiteral("Choose Another Database…")
                        : QStringLiteral("Choose a Things Database…"),
      content_);
  choose->setObjectName(QStringLiteral("import-things-choose"));
  // Keeps the button from becoming the dialog's default and taking the Return key.
  choose->setAutoDefault(false);
  choose->setFont(common::bodyFont(style::zoomOf(this)));
  // With an empty callback the click does nothing.
  connect(choose, &QPushButton::clicked, this, [this] {
    if (chooseDatabase_) chooseDatabase_();
  });
  auto* chooseRow = new QHBoxLayout;
  chooseRow->setContentsMargins(10, 8, 10, 4);
  chooseRow->addWidget(choose);
  chooseRow->addStretch(1);
  col->addLayout(chooseRow);
  col->addWidget(footerLabel(
      QStringLiteral("A copy of Things Database.thingsdatabase, or the "
                     "main.sqlite inside it, works too."),
      content_));
  col->addStretch(1);
  // The scroll area takes ownership of the page from this view.
  scroll_->setWidget(content_);
  // The scroll bar limits a value to its range, which depends on the page's size, so the size is
  // settled before the old position is restored. On a shorter page the position ends at the
  // bottom.
  content_->adjustSize();
  scroll_->verticalScrollBar()->setValue(at);
}

// Needs a summary, which redraw() checks first. `col` has to be the layout of `content_`, the
// parent given to the widgets made here.
void ImportThingsLibrary::drawSummary(QVBoxLayout& col) {
  const auto& summary = *picker_.summary();
  const double z = style::zoomOf(this);

  col.addWidget(sectionHeader(QStringLiteral("Things 3"), content_));
  auto* found = new QLabel(foundSentence(summary), content_);
  found->setObjectName(QStringLiteral("import-things-found"));
  found->setWordWrap(true);
  found->setFont(common::bodyFont(z));
  found->setContentsMargins(10, 2, 10, 2);
  col.addWidget(found);
  // A URL that is not a local file has an empty local path, and is shown as its decoded text
  // instead.
  if (picker_.source()) {
    // A long path loses its middle.
    const QString path = picker_.source()->toLocalFile().isEmpty()
                             ? picker_.source()->toString(QUrl::FullyDecoded)
                             : picker_.source()->toLocalFile();
    // The font is set before the path is shortened, because the shortening measures with it. The
    // tooltip keeps the full path.
    auto* where = new QLabel(content_);
    where->setObjectName(QStringLiteral("import-things-source"));
    where->setFont(style::calloutFont(this));
    style::setTextColor(where, secondaryColor(this));
    where->setContentsMargins(10, 0, 10, 2);
    where->setToolTip(path);
    where->setText(where->fontMetrics().elidedText(
        path, Qt::ElideMiddle, common::scaledLength(600, z)));
    col.addWidget(where);
  }
  col.addWidget(footerLabel(
      QStringLiteral("Orvanta reads a copy of the Things database and changes "
                     "nothing in Things."),
      content_));

  if (!summary.logbook.empty()) {
    col.addWidget(sectionHeader(QStringLiteral("Logbook"), content_));
    // Walks the logbook backwards, so years held in rising order are listed newest first.
    for (auto it = summary.logbook.rbegin(); it != summary.logbook.rend();
         ++it) {
      // Copied, so the click handler below does not depend on a summary that may have been
      // replaced by then.
      const std::int64_t year = it->first;
      auto* label = new QWidget;
      auto* row = new QHBoxLayout(label);
      row->setContentsMargins(0, 0, 0, 0);
      auto* yearLabel = new QLabel(QString::number(year), label);
      yearLabel->setFont(common::bodyFont(z));
      row->addWidget(yearLabel);
      row->addStretch(1);
      row->addWidget(secondaryLabel(
          countText(it->second) + QLatin1Char(' ') +
              plural(it->second, QStringLiteral("completed item")),
          label, false));
      auto* check = new ImportCheck(label, content_);
      check->setObjectName(QStringLiteral("import-things-year-") +
                           QString::number(year));
      check->setAccessibleName(QString::number(year));
      // The tick comes from the picker at each redraw; the row is not the keeper of the choice.
      check->setChecked(picker_.years().contains(year));
      // clicked() is sent for the user's action and not for setChecked(), so drawing a row cannot
      // toggle its year. The toggle may redraw the page while this row is still handling its
      // click, hence the deferred deletion in redraw().
      connect(check, &QAbstractButton::clicked, this,
              [this, year] { picker_.toggleYear(year); });
      col.addWidget(check);
    }
    col.addWidget(footerLabel(
        QStringLiteral("One import takes up to ") +
            countText(ThingsPicker::kMaxItems) +
            QStringLiteral(" items. Bring more years in another import: what "
                           "is already here is skipped."),
        content_));
  }

  col.addWidget(sectionHeader(QStringLiteral("On the way"), content_));
  // Exactly kMaxItems still fits; the notice starts at one more. The footer above quotes the same
  // constant, so text and check agree.
  if (picker_.count() > ThingsPicker::kMaxItems) {
    auto* over = new ImportNotice(
        QStringLiteral("That is ") + countText(picker_.count()) +
            QStringLiteral(" items, more than one import takes. Choose fewer "
                           "years."),
        QStringLiteral("exclamationmark.triangle.fill"), orangeColor(this),
        content_);
    over->setObjectName(QStringLiteral("import-things-over"));
    col.addWidget(over);
  }
  for (const QString& note : wayNotes(summary)) {
    QLabel* line = secondaryLabel(note, content_);
    line->setContentsMargins(10, 1, 10, 1);
    col.addWidget(line);
  }
  col.addSpacing(8);
}

}  // namespace orvanta::ui::imports

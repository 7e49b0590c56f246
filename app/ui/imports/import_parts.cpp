/*
 * Draws import state from a session or a picker and sends the user's choices back to it. Both
 * pages follow one loop: a control calls an action or the picker, the model emits a change signal,
 * and `redraw` reads the whole state again. The source page keeps its rows and rebuilds only the
 * trouble area, while the Reminders page rebuilds all of its content. Rebuilding relies on
 * `clearLayout`, which defers deletion because the widget just clicked may be among those removed.
 * A change of text zoom enters the same loop.
 */
#include "ui/imports/import_parts.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "imports/import_session.h"
#include "imports/import_texts.h"
#include "imports/reminder_picker.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/imports/import_style.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using common::IconCatalog;

// `symbolLabel`, the check's margin and the check's painting all scale this one value, which keeps
// the drawn circle inside the space reserved for it.
constexpr int kSymbol = 18;  // points, the large symbol scale

using style::calloutFont;
using style::setTextColor;
using style::zoomOf;

QLabel* symbolLabel(const QString& symbol, const QColor& tint,
                    QWidget* parent) {
  auto* label = new QLabel(parent);
  const int size = common::scaledLength(kSymbol, zoomOf(parent));
  label->setPixmap(IconCatalog::pixmap(symbol, QSize(size, size), tint,
                                       parent->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

// A row of the source form: symbol, title over detail; a click anywhere
// runs its action.
class SourceRow : public QAbstractButton {
 public:
  // `detail` is an output: the constructor creates the second label empty and hands its pointer
  // back, so that the caller can set the text now or later.
  SourceRow(const QString& symbol, const QString& title, QLabel*& detail,
            QWidget* parent)
      : QAbstractButton(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    row->addWidget(symbolLabel(symbol, accentColor(parent), this), 0,
                   Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(3);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(common::bodyFont(zoomOf(parent)));
    stack->addWidget(titleLabel);
    detail = secondaryLabel(QString(), this);
    stack->addWidget(detail);
    row->addLayout(stack, 1);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The row paints only its pressed background. Symbol and texts are child widgets that draw
    // themselves on top of it.
    if (!isDown()) return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Midlight));
  }
};

}  // namespace

// A spinner row: an endless progress bar and its words.
QWidget* waitingRow(const QString& text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(10, 6, 10, 6);
  layout->setSpacing(10);
  auto* spinner = new QProgressBar(row);
  // An equal minimum and maximum of 0 puts a `QProgressBar` into its busy state, which shows
  // movement without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(common::scaledSize(QSizeF(40, 8), zoomOf(parent)));
  layout->addWidget(spinner, 0, Qt::AlignVCenter);
  auto* label = new QLabel(text, row);
  label->setFont(common::bodyFont(zoomOf(parent)));
  layout->addWidget(label, 1, Qt::AlignVCenter);
  row->setAccessibleName(text);  // one element: the words stand for it
  return row;
}

void clearLayout(QLayout* layout) {
  // Taking an item shifts the rest down, so index 0 is the next one each time, until a null
  // pointer marks the layout as empty.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();  // gone now; deleted once the event that led here ends
      // Deleting at once could destroy the sender of the running signal. A click on a list's
      // check, for example, can lead through the picker's change signal to `redraw` and back here
      // while that check is still handling the click.
      w->deleteLater();
    }
    // Only a nested layout answers here, such as the row around the completed toggle. Its widgets
    // belong to the surrounding widget and not to the layout, so they have to be taken out one by
    // one before the layout goes.
    if (QLayout* inner = item->layout()) clearLayout(inner);
    // This frees the layout item, or the nested layout itself, but not a widget the item stood
    // for; that one is left to `deleteLater`.
    delete item;
  }
}

QColor secondaryColor(const QWidget* widget) {
  return common::tintColor(workspace::Tint::secondary, widget);
}
QColor accentColor(const QWidget* widget) {
  return common::tintColor(workspace::Tint::blue, widget);
}
QColor orangeColor(const QWidget* widget) {
  return common::tintColor(workspace::Tint::orange, widget);
}
QColor redColor(const QWidget* widget) {
  return common::tintColor(workspace::Tint::red, widget);
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = calloutFont(parent);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  setTextColor(label, secondaryColor(parent));
  label->setContentsMargins(10, 10, 10, 2);
  return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent, bool callout) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // Callout size is the default from the declaration. The advice under a refused file passes false
  // to get the body size.
  label->setFont(callout ? calloutFont(parent)
                         : common::bodyFont(zoomOf(parent)));
  setTextColor(label, secondaryColor(parent));
  return label;
}

ImportNotice::ImportNotice(QString text, QString symbol, QColor tint,
                           QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(8);
  row->addWidget(symbolLabel(symbol, tint, this), 0, Qt::AlignTop);
  text_ = new QLabel(std::move(text), this);
  text_->setWordWrap(true);  // as many lines as it needs
  text_->setFont(common::bodyFont(zoomOf(parent)));
  row->addWidget(text_, 1);
  // The name is read back from the label because `text` has been moved from by now.
  setAccessibleName(text_->text());
}

QString ImportNotice::text() const { return text_->text(); }

// The label may be any widget, even a container with several lines. The layout makes it a child of
// the button, and the circle is painted by hand in the left margin that `relayout` keeps free.
ImportCheck::ImportCheck(QWidget* label, QWidget* parent)
    : QAbstractButton(parent), label_(label) {
  setCheckable(true);
  auto* row = new QHBoxLayout(this);
  row->setSpacing(0);
  row->addWidget(label_, 1);
  // Clicks on the label reach the button: the whole row answers.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // `toggled` also fires when code calls `setChecked`, so the description and the circle follow
  // changes from either side.
  connect(this, &QAbstractButton::toggled, this, [this] {
    describe();
    update();
  });
  // No `toggled` has fired yet, so the first description and the first margins are set by hand.
  describe();
  relayout();
}

void ImportCheck::setIndent(int points) {
  if (indent_ == points) return;
  indent_ = points;
  relayout();
}

// The symbol and the indent are the row's leading margin.
void ImportCheck::relayout() {
  // The left margin is indent, 10, symbol, 10. With lengths unscaled, an indent of 0 gives 0 + 10
  // + 18 + 10 = 38, and an indent of 20 gives 58. The zoom applies to the indent and the symbol
  // but not to the gaps. `paintEvent` starts the circle at indent + 10, so the two sums must
  // change together.
  const double z = zoomOf(this);
  layout()->setContentsMargins(common::scaledLength(indent_, z) + 10 +
                                   common::scaledLength(kSymbol, z) + 10,
                               6, 10, 6);
}

void ImportCheck::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

// The vertical start is the row's top margin of 6 plus half the spare height of a text line. A
// line of 30 and a symbol of 18 give 6 + 6 = 12. If the line is lower than the symbol, the
// difference turns negative and is cut to 0, so the circle never rises above the margin.
void ImportCheck::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int symbol = common::scaledLength(kSymbol, zoomOf(this));
  const int left = common::scaledLength(indent_, zoomOf(this)) + 10;
  // On the first line of the label.
  const int top =
      6 + std::max(0, (label_->fontMetrics().height() - symbol) / 2);
  IconCatalog::paint(painter,
                     isChecked() ? QStringLiteral("checkmark.circle.fill")
                                 : QStringLiteral("circle"),
                     QRectF(left, top, symbol, symbol),
                     isChecked() ? accentColor(this) : secondaryColor(this));
}

void ImportCheck::describe() {
  setAccessibleDescription(isChecked() ? QStringLiteral("Included")
                                       : QStringLiteral("Left out"));
}

ImportSourceChoices::ImportSourceChoices(
    std::shared_ptr<imp::ImportSession> session, Action chooseReminders,
    Action chooseThings, Action chooseFile, bool dropHint, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(12, 12, 12, 12);
  page->setSpacing(6);

  // The rows and the footer share one container, so `redraw` can disable them all with a single
  // call while a source is read.
  sources_ = new QWidget(this);
  auto* sources = new QVBoxLayout(sources_);
  sources->setContentsMargins(0, 0, 0, 0);
  sources->setSpacing(2);
  // Moves the action into the click handler, which then owns it for as long as the connection
  // lasts. The detail label is returned for rows whose text changes later; the Reminders and
  // Things rows ignore it.
  const auto addRow = [&](const char* id, const QString& symbol,
                          const QString& title, const QString& detail,
                          Action action) -> QLabel* {
    QLabel* detailLabel = nullptr;
    auto* row = new SourceRow(symbol, title, detailLabel, sources_);
    row->setObjectName(QLatin1String(id));
    detailLabel->setText(detail);
    connect(row, &QAbstractButton::clicked, this,
            [action = std::move(action)] { action(); });
    sources->addWidget(row);
    return detailLabel;
  };
  // The detail starts empty because it names the size limit, which `redraw` fills in.
  fileDetail_ =
      addRow("import-file", QStringLiteral("doc.text"),
             QStringLiteral("From a File…"), QString(), std::move(chooseFile));
  if (chooseReminders) {
    addRow("import-reminders", QStringLiteral("checklist"),
           QStringLiteral("From Reminders"),
           QStringLiteral(
               "Choose which lists to read. Nothing in Reminders changes."),
           std::move(chooseReminders));
  }
  if (chooseThings) {
    addRow("import-things", QStringLiteral("checkmark.square"),
           QStringLiteral("From Things 3"),
           QStringLiteral("Your areas, projects and to-dos, and the Logbook "
                          "years you choose. Nothing in Things changes."),
           std::move(chooseThings));
  }
  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(10, 4, 10, 4);
  footer->setSpacing(6);
  if (dropHint) {
    footer->addWidget(secondaryLabel(
        QStringLiteral("You can also drop a file onto this window."),
        sources_));
  }
  footer->addWidget(secondaryLabel(
      QStringLiteral("Files and reminders are read on this device. Importing "
                     "uploads nothing. Imported tasks sync like any others if "
                     "sync is on."),
      sources_));
  sources->addLayout(footer);
  page->addWidget(sources_);

  reading_ = waitingRow(QStringLiteral("Reading…"), this);
  reading_->setObjectName(QStringLiteral("import-reading"));
  page->addWidget(reading_);

  trouble_ = new QWidget(this);
  troubleLayout_ = new QVBoxLayout(trouble_);
  troubleLayout_->setContentsMargins(0, 0, 0, 0);
  page->addWidget(trouble_);
  page->addStretch(1);

  // Each of these signals leads to the same full redraw, so the order in which the session emits
  // them doesn't matter to this view.
  for (auto signal : {&imp::ImportSession::readingChanged,
                      &imp::ImportSession::refusalChanged,
                      &imp::ImportSession::problemChanged,
                      &imp::ImportSession::proposalChanged}) {
    connect(session_.get(), signal, this, &ImportSourceChoices::redraw);
  }
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &ImportSourceChoices::redraw);
  // Has to come after all the widgets above exist, since `redraw` uses each of them. It also gives
  // the reading row its first visibility.
  redraw();
}

void ImportSourceChoices::redraw() {
  const imp::ImportSession& s = *session_;
  // A proposal brings its own limit; before there is one, the default applies. The same value goes
  // into the file row and the refusal advice, so the two can't name different limits.
  const std::int64_t maxBytes =
      s.proposal() ? s.proposal()->limits.maxBytes : imp::kDefaultImportLimit;
  fileDetail_->setText(
      QStringLiteral("Todoist CSV, iCalendar, CSV, text, TaskPaper or "
                     "interchange JSON, up to ") +
      imp::fileSizeText(maxBytes) + QLatin1Char('.'));
  // No control reacts while a source is read.
  sources_->setEnabled(!s.reading());
  trouble_->setEnabled(!s.reading());
  reading_->setVisible(s.reading());

  // The old notices go first, so a refusal or problem that has been cleared disappears even when
  // nothing takes its place.
  clearLayout(troubleLayout_);
  // A refusal takes precedence: if the session also holds a problem, only the refusal and its
  // advice are shown.
  if (s.refusal()) {
    troubleLayout_->addWidget(
        sectionHeader(QStringLiteral("This file can’t be imported"), trouble_));
    auto* notice = new ImportNotice(
        s.refusal()->message(), QStringLiteral("exclamationmark.triangle.fill"),
        redColor(this), trouble_);
    notice->setObjectName(QStringLiteral("import-refusal"));
    troubleLayout_->addWidget(notice);
    QLabel* advice =
        secondaryLabel(imp::refusalAdvice(s.refusal()->reason(),
                                          s.refusal()->line(), maxBytes),
                       trouble_, false);
    advice->setObjectName(QStringLiteral("import-refusal-advice"));
    advice->setContentsMargins(10, 0, 10, 0);
    troubleLayout_->addWidget(advice);
  } else if (s.problem()) {
    troubleLayout_->addWidget(new ImportNotice(
        *s.problem(), QStringLiteral("exclamationmark.triangle.fill"),
        redColor(this), trouble_));
  }
}

// Holds the picker by reference and keeps only the outer layout for good. `redraw` fills that
// layout from the picker's current state.
ImportReminderLists::ImportReminderLists(imp::ReminderPicker& picker,
                                         QWidget* parent)
    : QWidget(parent), picker_(picker) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(12, 12, 12, 12);
  for (auto signal :
       {&imp::ReminderPicker::accessChanged, &imp::ReminderPicker::listsChanged,
        &imp::ReminderPicker::chosenChanged,
        &imp::ReminderPicker::includeCompletedChanged,
        &imp::ReminderPicker::problemChanged}) {
    connect(&picker_, signal, this, &ImportReminderLists::redraw);
  }
  connect(&common::TextZoom::instance(), &common::TextZoom::changed, this,
          &ImportReminderLists::redraw);
  redraw();
}

void ImportReminderLists::redraw() {
  // The cast holds because the constructor installs a `QVBoxLayout` and nothing here replaces it.
  auto* page = static_cast<QVBoxLayout*>(layout());
  // Removes the previous content and also the stretch below it, which is added again further down.
  // Otherwise one more stretch would pile up with each redraw.
  clearLayout(page);
  content_ = new QWidget(this);
  auto* col = new QVBoxLayout(content_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  page->addWidget(content_);
  page->addStretch(1);

  // The states are tried in order: a message about access ends the page here, then missing
  // authorization shows the wait, and only after both does the code read the lists.
  if (const auto message = picker_.accessMessage()) {
    auto* notice = new ImportNotice(*message, QStringLiteral("lock.fill"),
                                    orangeColor(this), content_);
    notice->setObjectName(QStringLiteral("import-reminders-blocked"));
    col->addWidget(notice);
    QLabel* footer = secondaryLabel(
        QStringLiteral(
            "You can still import a file exported from Reminders or another "
            "app."),
        content_);
    footer->setObjectName(QStringLiteral("import-reminders-footer"));
    footer->setContentsMargins(10, 0, 10, 0);
    col->addWidget(footer);
    return;
  }
  if (picker_.access() != imp::ReminderAccess::kAuthorized) {
    QWidget* waiting = waitingRow(
        QStringLiteral("Waiting for access to Reminders…"), content_);
    waiting->setObjectName(QStringLiteral("import-reminders-waiting"));
    col->addWidget(waiting);
    return;
  }
  col->addWidget(sectionHeader(QStringLiteral("Lists"), content_));
  for (const imp::ReminderList& list : picker_.lists()) {
    // Created without a parent; the `ImportCheck` below adopts it when adding it to its own
    // layout.
    auto* label = new QWidget;
    auto* stack = new QVBoxLayout(label);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    auto* title = new QLabel(QString::fromStdString(list.title), label);
    title->setFont(common::bodyFont(zoomOf(this)));
    stack->addWidget(title);
    if (list.account) {
      stack->addWidget(
          secondaryLabel(QString::fromStdString(*list.account), label));
    }
    auto* check = new ImportCheck(label, content_);
    check->setObjectName(QStringLiteral("import-list-") +
                         QString::fromStdString(list.title));
    check->setChecked(picker_.chosen().contains(list.id));
    // Listens to `clicked` and not `toggled`, because `clicked` comes from the user and not from
    // `setChecked`. The id is copied into the handler, as the loop's reference ends with the loop.
    connect(check, &QAbstractButton::clicked, this,
            [this, id = list.id] { picker_.toggleList(id); });
    col->addWidget(check);
  }
  QLabel* footer = secondaryLabel(
      QStringLiteral("Each list becomes a project. Orvanta reads the "
                     "reminders and changes nothing in Reminders."),
      content_);
  footer->setContentsMargins(10, 2, 10, 8);
  col->addWidget(footer);

  auto* completed =
      new QCheckBox(QStringLiteral("Include completed reminders"), content_);
  completed->setObjectName(QStringLiteral("import-reminders-completed"));
  completed->setFont(common::bodyFont(zoomOf(this)));
  completed->setChecked(picker_.includeCompleted());
  // Connected after `setChecked` on purpose: that call emits `toggled` when it turns the box on,
  // and an earlier connection would write the value back to the picker in the middle of a redraw.
  connect(completed, &QCheckBox::toggled, this,
          [this](bool on) { picker_.setIncludeCompleted(on); });
  auto* completedRow = new QHBoxLayout;
  completedRow->setContentsMargins(10, 4, 10, 4);
  completedRow->addWidget(completed);
  col->addLayout(completedRow);

  // A problem is added below the lists and doesn't replace them, so the choices above stay within
  // reach.
  if (picker_.problem()) {
    col->addWidget(new ImportNotice(
        *picker_.problem(), QStringLiteral("exclamationmark.triangle.fill"),
        orangeColor(this), content_));
  }
}

}  // namespace orvanta::ui::imports

/*
 * Builds the scrollable screen on which the user compares two task libraries, picks a side for
 * tasks that differ and confirms combining them. ReviewScreen reads what it shows from
 * PairingSetup and replaces its whole form whenever that model signals a change. Clicks on choices
 * and actions do not edit the form themselves: they start work on the model, and the outcome comes
 * back through its signals. The one piece of state kept here is which rows are unfolded, because
 * the widgets do not survive a rebuild.
 */
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <string>

#include "absl/time/clock.h"
#include "core/async.h"
#include "synclink/pairing_sheet.h"
#include "synclink/rejoin_review.h"
#include "ui/sync/screens.h"
#include "ui/sync/sheet_parts.h"

namespace orvanta::ui::sync {
namespace {

using synclink::RejoinReview;
using synclink::RejoinSide;
using Screen = synclink::PairingSetup::Screen;

QString fromStd(const std::string& text) {
  return QString::fromStdString(text);
}

QWidget* progressLine(const QString& text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(line);
  // A range of 0 to 0 turns the bar into a busy indicator, as there is no measurable progress to
  // show.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumWidth(80);
  row->addWidget(spinner);
  // versions() passes an empty text and gets the bar alone, without a label or an accessible name.
  if (!text.isEmpty()) row->addWidget(new QLabel(text, line), 1);
  line->setAccessibleName(text);
  return line;
}

// The review screen: rebuilt from the model on every change of the review,
// its loading or its details; which rows are unfolded is kept by task id.
class ReviewScreen final : public QScrollArea {
 public:
  explicit ReviewScreen(const SheetContext& context)
      : context_(context),
        controller_(context.controller),
        setup_(context.setup) {
    setObjectName(QStringLiteral("sync-review-screen"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The signals are connected before the first rebuild() and before screenChanged() starts any
    // work, so a change made by that work reaches the form. The explicit screenChanged() call at
    // the end covers a setup that is already on the review screen, for which no signal would come.
    connect(&setup_, &synclink::PairingSetup::rejoinChanged, this,
            &ReviewScreen::rebuild);
    connect(&setup_, &synclink::PairingSetup::loadingChanged, this,
            &ReviewScreen::rebuild);
    connect(&setup_, &synclink::PairingSetup::detailsChanged, this,
            &ReviewScreen::rebuild);
    connect(&setup_, &synclink::PairingSetup::screenChanged, this,
            &ReviewScreen::screenChanged);
    rebuild();
    screenChanged();
  }

 private:
  void screenChanged() {
    if (setup_.screen() != Screen::review) return;
    // The model asks only when no review is shown or loading, and drops an
    // answer that comes after the screen moved on.
    core::spawn(&setup_, setup_.prepareReview(controller_));
  }

  // Replaces the form with a new one made from the current model state. What must outlast this has
  // to live in the model, in open_ or in the saved scroll position; anything held only by a
  // widget, such as keyboard focus, goes with the old form.
  void rebuild() {
    const int scrolled = verticalScrollBar()->value();
    // takeWidget() hands ownership of the old form back to this code. It is deleted later rather
    // than at once because rebuild() can run inside a signal of one of its own children: the "Both
    // versions" button calls it from its toggled handler, and an immediate delete would destroy
    // the button while it is still emitting.
    if (QWidget* old = takeWidget()) old->deleteLater();
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(16);
    const double z = context_.zoom;

    const Section intro = addSection(*layout, z);
    intro.box->addWidget(symbolLabel(QStringLiteral("checkmark.circle"),
                                     QStringLiteral("Code ready"), z,
                                     intro.widget));
    intro.box->addWidget(wrappingLabel(
        QStringLiteral("Connect this device to the existing sync and combine "
                       "tasks, projects and archive from both libraries?"),
        intro.widget, TextStyle::body, z));
    intro.box->addWidget(wrappingLabel(
        QStringLiteral("Tasks from this device will be added to the synced "
                       "library and shared with its other devices. Images, "
                       "reminders and settings stay on each device."),
        intro.widget, TextStyle::body, z));

    const std::optional<RejoinReview>& review = setup_.rejoin();
    // Three cases follow. Without a review but while loading, a busy line appears; without either,
    // just the introduction and the actions remain; with a review, its content stays on show even
    // while loading, and addActions() adds the busy line instead.
    if (!review.has_value()) {
      if (setup_.loading()) {
        const Section checking = addSection(*layout, z);
        checking.box->addWidget(progressLine(
            QStringLiteral("Checking both libraries…"), checking.widget));
      }
    } else {
      addReview(*layout, *review);
    }
    addActions(*layout, review);
    layout->addStretch(1);
    disableWhileWorking(*form, controller_);
    setWidget(form);
    // A widget set on a shown scroll area stays hidden until told.
    form->show();
    // The scroll bar clamps the value to its current range, so an old position beyond the end of a
    // shorter form is harmless.
    verticalScrollBar()->setValue(scrolled);
  }

  // Adds up to four sections in a fixed order: the blocking issues, the heading with its bulk
  // buttons, the differing tasks, and the summary. The summary is there for every review, the
  // others only when their list has entries. Blocking issues and differing tasks can appear
  // together.
  void addReview(QVBoxLayout& layout, const RejoinReview& review) {
    const double z = context_.zoom;
    if (!review.blocked.empty()) {
      const Section blocked = addSection(
          layout, z, QStringLiteral("These libraries can’t be combined"));
      for (const RejoinReview::Issue& issue : review.blocked) {
        QLabel* text = wrappingLabel(synclink::blockedText(issue),
                                     blocked.widget, TextStyle::body, z);
        makeRed(text);
        blocked.box->addWidget(text);
      }
      blocked.box->addWidget(wrappingLabel(
          QStringLiteral("Nothing has changed on either side. Cancel, or use a "
                         "code for a different library."),
          blocked.widget, TextStyle::body, z));
    }
    if (!review.differs.empty()) {
      const Section header = addSection(layout, z);
      header.box->addWidget(wrappingLabel(fromStd(review.differsHeadline()),
                                          header.widget, TextStyle::headline,
                                          z));
      QLabel* hint = wrappingLabel(
          QStringLiteral("Each row starts with the most recent edit. Check the "
                         "edit times if a device clock might be wrong."),
          header.widget, TextStyle::body, z);
      makeSecondary(hint);
      header.box->addWidget(hint);
      auto* bulk = new QWidget(header.widget);
      auto* bulkRow = new QHBoxLayout(bulk);
      bulkRow->setContentsMargins(0, 0, 0, 0);
      // Both buttons come from one table, so their side, text and object name stay together.
      for (const auto& [side, text, name] :
           {std::tuple{RejoinSide(RejoinSide::library),
                       QStringLiteral("Use Library for all"),
                       QStringLiteral("rejoin-use-library")},
            std::tuple{RejoinSide(RejoinSide::device),
                       QStringLiteral("Use This Device for all"),
                       QStringLiteral("rejoin-use-device")}}) {
        QPushButton* button = plainButton(text, bulk);
        button->setObjectName(name);
        button->setFlat(true);
        // The side is copied into the handler under its own name because the table it comes from
        // is gone after the loop. The radio buttons in the rows are not touched here; they move
        // when the model reports a changed review.
        connect(button, &QPushButton::clicked, this, [this, side = side] {
          core::spawn(&setup_, setup_.prefer(side, controller_));
        });
        bulkRow->addWidget(button);
      }
      bulkRow->addStretch(1);
      header.box->addWidget(bulk);

      const Section rows = addSection(layout, z);
      for (const RejoinReview::Differ& row : review.differs) {
        rows.box->addWidget(rejoinRow(row, review, rows.widget));
      }
    }

    const Section summary = addSection(layout, z);
    summary.box->addWidget(wrappingLabel(fromStd(review.addedSummary()),
                                         summary.widget, TextStyle::body, z));
    if (!review.differs.empty() || !review.blocked.empty()) {
      QLabel* note = wrappingLabel(
          QStringLiteral("Tasks deleted on either side while disconnected come "
                         "back. Delete them again after connecting."),
          summary.widget, TextStyle::body, z);
      makeSecondary(note);
      summary.box->addWidget(note);
    }
    // Issues that belong to a task are shown by rejoinRow() beneath its choices; these have no row
    // of their own and go into the summary.
    for (const RejoinReview::Issue& issue : review.unattachedIssues()) {
      QLabel* text = wrappingLabel(fromStd(issue.message), summary.widget,
                                   TextStyle::body, z);
      makeRed(text);
      summary.box->addWidget(text);
    }
    // Held back while there are blocking issues, because the text in that section tells the user
    // to cancel or use another code, and asking for changed choices as well would contradict it.
    if (!review.plan.ok && review.blocked.empty()) {
      QLabel* problem = wrappingLabel(
          QStringLiteral("Change the choices marked above to combine."),
          summary.widget, TextStyle::body, z);
      problem->setObjectName(QStringLiteral("rejoin-plan-problem"));
      makeRed(problem);
      summary.box->addWidget(problem);
    }
  }

  // Builds one differing task: its titles, the project line, the choice between both sides, its
  // issues and the foldable comparison. The task id is part of the object names, which keeps the
  // rows distinguishable. The library's title serves as heading and accessible name; the device's
  // title is added only when it is not the same.
  QWidget* rejoinRow(const RejoinReview::Differ& row,
                     const RejoinReview& review, QWidget* parent) {
    const double z = context_.zoom;
    const QString id = fromStd(row.id);
    auto* item = new QWidget(parent);
    item->setObjectName(QStringLiteral("rejoin-row-") + id);
    item->setAccessibleName(fromStd(row.library.title));
    auto* stack = new QVBoxLayout(item);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(6);
    stack->addWidget(wrappingLabel(fromStd(row.library.title), item,
                                   TextStyle::headline, z));
    if (row.device.title != row.library.title) {
      stack->addWidget(wrappingLabel(
          QStringLiteral("On this device: ") + fromStd(row.device.title), item,
          TextStyle::body, z));
    }
    QLabel* line =
        wrappingLabel(synclink::projectLine(row), item, TextStyle::body, z);
    makeSecondary(line);
    stack->addWidget(line);

    auto* picker = new QWidget(item);
    picker->setObjectName(QStringLiteral("rejoin-choice-") + id);
    picker->setAccessibleName(QStringLiteral("Keep"));
    auto* options = new QVBoxLayout(picker);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(2);
    auto* group = new QButtonGroup(picker);
    // A choice already made wins over the suggestion. With no choice and the device suggested,
    // "This Device" is checked; once the library has been chosen, the next rebuild checks
    // "Library" although the suggestion is unchanged.
    const RejoinSide shown = row.choice.value_or(row.suggested);
    // Read once, so both edit times of the row are worded against the same moment.
    const absl::Time now = context_.clock.now();
    const absl::TimeZone zone = absl::LocalTimeZone();
    for (const auto& [side, prefix, version] :
         {std::tuple{RejoinSide(RejoinSide::library),
                     QStringLiteral("Library · "), &row.library},
          std::tuple{RejoinSide(RejoinSide::device),
                     QStringLiteral("This Device · "), &row.device}}) {
      auto* option = new QRadioButton(
          prefix + fromStd(synclink::editTimeText(version->updated, now, zone)),
          picker);
      option->setObjectName(QStringLiteral("rejoin-choice-") + id +
                            QStringLiteral("-") +
                            fromStd(std::string(side.text())));
      option->setChecked(side == shown);
      group->addButton(option);
      options->addWidget(option);
      // clicked comes from user action and not from setChecked(), so building the row never sends
      // a choice. The handler copies the side and the id, because row refers into a review that
      // may have been replaced by the time of the click.
      connect(option, &QRadioButton::clicked, this,
              [this, side = side, shown, id = row.id] {
                // Clicking the side that was shown starts no work, which also means that a
                // suggestion left as it is does not get recorded through choose().
                if (side == shown) return;
                core::spawn(&setup_, setup_.choose(side, id, controller_));
              });
    }
    stack->addWidget(picker);

    for (const RejoinReview::Issue& issue : review.issues(row.id)) {
      QLabel* text =
          wrappingLabel(fromStd(issue.message), item, TextStyle::body, z);
      makeRed(text);
      stack->addWidget(text);
    }

    // Looking up an unknown id inserts false, so a row starts folded the first time it is built.
    // Later rebuilds find the value the user last set.
    const bool open = open_[row.id];
    auto* disclosure = new QToolButton(item);
    disclosure->setText(QStringLiteral("Both versions"));
    disclosure->setObjectName(QStringLiteral("rejoin-versions-") + id);
    disclosure->setCheckable(true);
    // This must come before toggled is connected. Checking the button for an open row emits
    // toggled, and with the handler in place that would call rebuild() in the middle of a rebuild,
    // again for each new form.
    disclosure->setChecked(open);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    disclosure->setAutoRaise(true);
    connect(disclosure, &QToolButton::toggled, this,
            [this, id = row.id](bool unfolded) {
              // Stored before rebuild(), which reads it to decide whether the comparison is built.
              // Folding a row starts no loading.
              open_[id] = unfolded;
              if (unfolded) {
                core::spawn(&setup_, setup_.loadDetail(id, controller_));
              }
              // Redraws right away, so the row reacts to the click even while its details are
              // still on their way; detailsChanged triggers another rebuild when they change.
              rebuild();
            });
    stack->addWidget(disclosure);
    if (open) stack->addWidget(versions(row.id, item));
    return item;
  }

  // Lists the fields of one task with the library's value above the device's. Until the model
  // holds details for the id, a busy line stands in their place.
  QWidget* versions(const std::string& id, QWidget* parent) {
    const double z = context_.zoom;
    const auto found = setup_.details().find(id);
    if (found == setup_.details().end()) return progressLine({}, parent);
    auto* box = new QWidget(parent);
    auto* fields = new QVBoxLayout(box);
    fields->setContentsMargins(16, 0, 0, 0);
    fields->setSpacing(8);
    for (const auto& [field, values] : found->second) {
      auto* entry = new QWidget(box);
      auto* lines = new QVBoxLayout(entry);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(2);
      auto* label = new QLabel(synclink::detailLabel(field), entry);
      label->setFont(styledFont(TextStyle::subheadline, z, true));
      lines->addWidget(label);
      lines->addWidget(
          wrappingLabel(QStringLiteral("Library: ") +
                            fromStd(synclink::displayText(values.library)),
                        entry, TextStyle::body, z));
      lines->addWidget(
          wrappingLabel(QStringLiteral("This device: ") +
                            fromStd(synclink::displayText(values.device)),
                        entry, TextStyle::body, z));
      fields->addWidget(entry);
    }
    return box;
  }

  // Adds the closing section. It is built for every state of the screen, so the user can go for a
  // different code even when there is no review or combining is ruled out.
  void addActions(QVBoxLayout& layout,
                  const std::optional<RejoinReview>& review) {
    const double z = context_.zoom;
    const Section actions = addSection(layout, z);
    QPushButton* combine = prominentButton(
        QStringLiteral("Combine Tasks and Connect"), actions.widget);
    combine->setObjectName(QStringLiteral("sync-combine-confirm"));
    // Combining needs a finished check, a review, a plan that works and no blocking issue. While a
    // changed choice is being checked, loading() alone keeps the button off, even if the plan on
    // show is fine. has_value() has to stand before the two reads through review.
    combine->setEnabled(!setup_.loading() && review.has_value() &&
                        review->plan.ok && review->blocked.empty());
    connect(combine, &QPushButton::clicked, this,
            [this] { core::spawn(&setup_, setup_.combine(controller_)); });
    actions.box->addWidget(combine);
    QPushButton* different =
        plainButton(QStringLiteral("Use a Different Code"), actions.widget);
    connect(different, &QPushButton::clicked, this,
            [this] { synclink::useDifferentCode(setup_); });
    actions.box->addWidget(different);
    // Requires a review, since rebuild() already shows its own busy line when there is none; so at
    // most one of the two is visible.
    if (setup_.loading() && review.has_value()) {
      actions.box->addWidget(
          progressLine(QStringLiteral("Checking choices…"), actions.widget));
    }
    actions.box->addWidget(
        new StatusLinesView(controller_, setup_, actions.widget));
  }

  // The context is a copy, but controller_ and setup_ are references to objects the screen does
  // not own; both must outlive it.
  SheetContext context_;
  synclink::SyncController& controller_;
  synclink::PairingSetup& setup_;
  // Keyed by task id rather than by position, so the fold state stays with its task if a new
  // review orders the rows differently.
  std::map<std::string, bool> open_;
};

}  // namespace

// The screen is created without a parent, so the caller has to put it into a widget tree or delete
// it.
QWidget* makeReviewScreen(const SheetContext& context) {
  return new ReviewScreen(context);
}

}  // namespace orvanta::ui::sync

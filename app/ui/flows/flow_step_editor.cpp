/*
 * Builds the panel for one step of a task flow: title, options for new copies, outgoing links with
 * delay and weather, a city search and a field for adding follow-ups. The model's draft holds the
 * data. Widgets keep step and link ids, look them up afresh, and write by changing a copy of the
 * draft and passing it to setDraft(). The sync() methods carry values the other way, from draft to
 * widgets, and have to run after the draft changes. Link rows and menus are rebuilt when a text
 * key of their contents differs from the last one; otherwise rows are updated in place, which
 * keeps focus and cursor.
 */
#include "ui/flows/flow_step_editor.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/whole_number.h"
#include "engine/task_flow.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/flows/flow_motion.h"
#include "weather/followups.h"

namespace orvanta::ui::flows {
namespace {

using common::IconCatalog;
using common::scaledLength;
using common::textZoomOf;
using Draft = orvanta::flows::FlowDraft;

// The system font at `points` (13 is the body text), at the text zoom.
QFont pointFont(double points, const QWidget* widget) {
  QFont font = common::bodyFont(textZoomOf(widget));
  // Scales relative to the zoomed body font instead of setting a size outright. If the body font
  // is 13 points, 19 gives 19; if zoom makes it 26, the same call gives 38.
  font.setPointSizeF(font.pointSizeF() * points / 13.0);
  return font;
}

QColor secondary(const QWidget* widget) {
  return common::tintColor(workspace::Tint::secondary, widget);
}

QLabel* noteLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFont(common::calloutFont(textZoomOf(parent)));
  common::setTextColor(*label, secondary(parent));
  return label;
}

QToolButton* symbolButton(const QString& symbol, const QString& name,
                          const QString& help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  const int side = scaledLength(16, textZoomOf(parent));
  button->setIcon(IconCatalog::icon(symbol, secondary(parent)));
  button->setIconSize(QSize(side, side));
  button->setAccessibleName(name);
  button->setToolTip(help);
  return button;
}

// A text field's text set without moving a cursor that is already there.
void keepText(QLineEdit* field, const std::string& text) {
  const QString value = QString::fromStdString(text);
  // setText() would put the cursor at the end, so typing in the middle of a word would jump once
  // the draft echoes the text back. It sends no textEdited either, so this does not write to the
  // draft again. A null field is allowed: the editor has either a title field or a copy title,
  // depending on the step.
  if (field != nullptr && field->text() != value) field->setText(value);
}

std::string trimmedText(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

// One choice in the weather box. `value` is what the draft stores and what the box keeps as item
// data, so changing it cuts off links saved with the old word; `title` and `symbol` are display
// matters.
struct Condition {
  const char* value;
  const char* title;
  const char* symbol;
};
constexpr Condition kConditions[] = {
    {"clear", "Clear day", "sun.max.fill"},
    {"dry", "Dry day", "cloud.sun.fill"},
    {"rain", "Rainy day", "cloud.rain.fill"},
    {"snow", "Snowy day", "cloud.snow.fill"},
    {"frost", "Freezing day", "thermometer.snowflake"}};

// The link `id` of the step `stepId`, or null.
const Draft::Link* findLink(const Draft& draft, const std::string& stepId,
                            const QUuid& id) {
  // The result points into `draft` and must not be used after that draft is replaced. Null covers
  // both a missing step and a missing link, which can happen while a widget outlives its link.
  const Draft::Step* step = draft.step(stepId);
  if (step == nullptr) return nullptr;
  for (const Draft::Link& l : step->next) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

// Edits that link in a copy of the draft and hands the copy back.
void editLinkOf(orvanta::flows::FlowEditorModel& model,
                const std::string& stepId, const QUuid& id,
                const std::function<void(Draft::Link&)>& edit) {
  // `edit` works on the copy, so the model sees one finished change through setDraft(). If the
  // step or the link is gone, the model is not touched and setDraft() is not called.
  Draft draft = model.draft();
  Draft::Step* step = draft.step(stepId);
  if (step == nullptr) return;
  for (Draft::Link& l : step->next) {
    if (l.id == id) {
      edit(l);
      model.setDraft(std::move(draft));
      return;
    }
  }
}

}  // namespace

// ---- FlowNumber ----

FlowNumber::FlowNumber(int number, bool selected, QWidget* parent)
    : QWidget(parent), number_(number), selected_(selected) {
  setAccessibleName(QStringLiteral("Step %1").arg(number));
  QFont font = common::semibold(pointFont(12, parent));
  font.setStyleHint(QFont::Monospace);
  setFont(font);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FlowNumber::sizeHint() const {
  // The badge is at least as wide as it is high. At a side of 23, text 8 wide gives max(23, 20) =
  // 23, a circle; text 20 wide gives 32, a capsule.
  const int side = scaledLength(23, textZoomOf(this));
  const int text = fontMetrics().horizontalAdvance(QString::number(number_));
  return {std::max(side, text + 12), side};
}

void FlowNumber::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = common::tintColor(workspace::Tint::blue, this);
  QColor fill = selected_ ? accent : secondary(this);
  // The faint alpha goes on the local fill alone. The number is drawn with a fresh secondary
  // colour below and stays at its full strength.
  if (!selected_) fill.setAlphaF(0.12);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  const QRectF r = QRectF(rect());
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.setPen(selected_ ? QColor(Qt::white) : secondary(this));
  painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
}

// ---- FlowCityPicker ----

FlowCityPicker::FlowCityPicker(
    orvanta::flows::FlowEditorModel& model, std::string stepId, QUuid linkId,
    std::shared_ptr<weather::WeatherProvider> provider, QWidget* parent)
    : QWidget(parent),
      model_(model),
      stepId_(std::move(stepId)),
      linkId_(linkId),
      search_(provider, model.workspace().defaults(), model.scope()) {
  // Both halves of the picker, the chosen city and the search, are built once here; sync() shows
  // one of them depending on whether the link's weather has a city. This keeps the search field
  // and its results alive while the user goes back and forth.
  setObjectName(QStringLiteral("flow-city-picker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(scaledLength(31, textZoomOf(parent)), 0, 0, 0);
  column->setSpacing(8);

  chosen_ = new QWidget(this);
  auto* chosenRow = new QHBoxLayout(chosen_);
  chosenRow->setContentsMargins(0, 0, 0, 0);
  cityName_ = noteLabel(QString(), chosen_);
  cityName_->setObjectName(QStringLiteral("flow-city-name"));
  chosenRow->addWidget(cityName_);
  auto* pin = new QLabel(chosen_);
  const int side = scaledLength(14, textZoomOf(parent));
  pin->setPixmap(IconCatalog::pixmap(
      QStringLiteral("mappin"), QSize(side, side),
      palette().color(QPalette::WindowText), devicePixelRatioF()));
  chosenRow->addWidget(pin);
  chosenRow->addStretch(1);
  auto* change = new QPushButton(QStringLiteral("Change"), chosen_);
  change->setObjectName(QStringLiteral("flow-city-change"));
  change->setFlat(true);
  connect(change, &QPushButton::clicked, this, [this] {
    // Clearing just the city brings the search half back on the next sync(). The condition and the
    // search words stay in the link, so the field still shows the last query.
    editLink([](Draft::Link& l) {
      if (l.weather) l.weather->city.clear();
    });
  });
  chosenRow->addWidget(change);
  column->addWidget(chosen_);

  searching_ = new QWidget(this);
  auto* searchColumn = new QVBoxLayout(searching_);
  searchColumn->setContentsMargins(0, 0, 0, 0);
  searchColumn->setSpacing(8);
  auto* fieldRow = new QHBoxLayout;
  query_ = new QLineEdit(searching_);
  query_->setObjectName(QStringLiteral("flow-city-query"));
  query_->setPlaceholderText(QStringLiteral("City or town"));
  // The search words live in the draft, not in this widget, so they survive when the row around
  // the picker is rebuilt.
  if (const Draft::Link* l = link()) {
    query_->setText(QString::fromStdString(l->query));
  }
  fieldRow->addWidget(query_, 1);
  auto* spinner = new QProgressBar(searching_);
  // An equal minimum and maximum of 0 turns the bar into a busy indicator, as the search has no
  // measurable progress.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(common::scaledSize(QSizeF(30, 8), textZoomOf(parent)));
  spinner->setObjectName(QStringLiteral("flow-city-searching"));
  spinner_ = spinner;
  fieldRow->addWidget(spinner_);
  find_ = new QPushButton(QStringLiteral("Find City"), searching_);
  find_->setObjectName(QStringLiteral("flow-city-find"));
  // In a dialog an auto-default button can be pressed by Return in another field. Return in the
  // query field has its own connection to the search below.
  find_->setAutoDefault(false);
  fieldRow->addWidget(find_);
  searchColumn->addLayout(fieldRow);
  auto* credit = noteLabel(QString(), searching_);
  // noteLabel() sets plain text, which would show the link tags as characters; the format has to
  // be switched for the links to work.
  credit->setTextFormat(Qt::RichText);
  credit->setOpenExternalLinks(true);
  credit->setText(
      QStringLiteral("Find City sends your search to <a href=\"%1\">Open-Meteo"
                     "</a>. Places from <a href=\"%2\">GeoNames</a> · <a "
                     "href=\"%3\">CC BY 4.0</a>.")
          .arg(QLatin1String(weather::kOpenMeteoSite),
               QLatin1String(weather::kGeoNamesSite),
               QLatin1String(weather::kCcBy4Licence)));
  searchColumn->addWidget(credit);
  status_ = noteLabel(QString(), searching_);
  status_->setObjectName(QStringLiteral("flow-city-status"));
  searchColumn->addWidget(status_);
  results_ = new QVBoxLayout;
  results_->setSpacing(2);
  searchColumn->addLayout(results_);
  column->addWidget(searching_);

  note_ = noteLabel(QString(), this);
  note_->setObjectName(QStringLiteral("flow-city-note"));
  column->addWidget(note_);

  const auto runSearch = [this] {
    search_.search(query_->text().toStdString());
  };
  connect(query_, &QLineEdit::returnPressed, this, runSearch);
  connect(find_, &QPushButton::clicked, this, runSearch);
  // textEdited reports the user's typing but not setText(), so sync() can fill the field without
  // clearing the search. Each keystroke resets the search first, since its cities belong to the
  // earlier words, and then stores the new text in the link.
  connect(query_, &QLineEdit::textEdited, this, [this](const QString& text) {
    search_.resetSearch();
    editLink([&text](Draft::Link& l) { l.query = text.toStdString(); });
  });
  // The result buttons are redrawn when the search reports a change, not in sync(), so a sync()
  // for some other edit leaves them in place.
  connect(&search_, &orvanta::flows::FlowCitySearch::changed, this, [this] {
    drawResults();
    sync();
  });
  sync();
}

const Draft::Link* FlowCityPicker::link() const {
  return findLink(model_.draft(), stepId_, linkId_);
}

void FlowCityPicker::editLink(const std::function<void(Draft::Link&)>& edit) {
  editLinkOf(model_, stepId_, linkId_, edit);
}

void FlowCityPicker::sync() {
  const Draft::Link* l = link();
  // A link without weather has nothing to show here. The owning row is replaced in that case,
  // because linksKey() changes when weather is removed, so the picker just waits.
  if (l == nullptr || !l->weather) return;
  const bool hasCity = !l->weather->city.empty();
  chosen_->setVisible(hasCity);
  searching_->setVisible(!hasCity);
  if (hasCity) {
    cityName_->setText(QString::fromStdString(engine::FlowWeather::cityName(
        l->weather->city, model_.scope(), model_.workspace().defaults())));
  }
  keepText(query_, l->query);
  // A held request marks a search under way: the busy bar shows and Find City is off until it is
  // gone. The button also stays off while the query is not searchable.
  spinner_->setVisible(search_.request().has_value());
  find_->setEnabled(!search_.request() &&
                    orvanta::flows::FlowCitySearch::searchable(l->query));
  status_->setVisible(search_.status().has_value());
  status_->setText(search_.status().value_or(QString()));
  // The switch belongs to the model's scope, and a switch that was never set reads as off, so the
  // note then asks the user to enable checks.
  const bool checks = model_.workspace()
                          .defaults()
                          .boolValue(weather::WeatherFollowups::switchKey(
                              QString::fromStdString(model_.scope())))
                          .value_or(false);
  note_->setText(
      checks
          ? QStringLiteral(
                "After the delay, this task waits for a matching forecast.")
          : QStringLiteral("Enable checks for follow-ups in Weather Rules."));
}

void FlowCityPicker::drawResults() {
  // takeAt() hands over the layout item but leaves its widget in the parent, so both need
  // removing. The button is hidden at once to make room and deleted later, so that one whose click
  // is still being handled outlives its handler.
  while (QLayoutItem* item = results_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const weather::WeatherPlace& place : search_.cities()) {
    auto* row = new QPushButton(
        QString::fromStdString(place.displayName()) + QStringLiteral("  ›"),
        searching_);
    row->setObjectName(QStringLiteral("flow-city-place"));
    row->setFlat(true);
    row->setAutoDefault(false);
    row->setStyleSheet(QStringLiteral("text-align: left"));
    // The place is captured by value, because the search's list of cities may be replaced while
    // the button exists. pick() turns it into the text that is stored as the link's city.
    connect(row, &QPushButton::clicked, this, [this, place] {
      const std::string city = search_.pick(place);
      editLink([&city](Draft::Link& l) {
        // Without this check a link whose weather was removed meanwhile would be dereferenced
        // while empty.
        if (l.weather) l.weather->city = city;
      });
    });
    results_->addWidget(row);
    // A child added to a parent that is already on screen starts hidden, so it has to be shown
    // explicitly.
    row->show();
  }
}

// ---- FlowLinkRow ----

QString FlowLinkRow::dayWord(const std::string& days) {
  // Compares the text as typed, not a number: "1" gives "day", while "0", "2" and an empty field
  // give "days".
  return days == "1" ? QStringLiteral("day") : QStringLiteral("days");
}

FlowLinkRow::FlowLinkRow(orvanta::flows::FlowEditorModel& model,
                         std::string stepId, QUuid linkId,
                         std::shared_ptr<weather::WeatherProvider> provider,
                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      stepId_(std::move(stepId)),
      linkId_(linkId) {
  // Title, step number and symbol are read from the draft once, here. sync() later refreshes the
  // delay, the weather choice and the picker; a changed target gives a new linksKey() and thereby
  // a new row. A missing link or target leads to an empty title and number 0, not a crash.
  setObjectName(QStringLiteral("flow-link-row"));
  const Draft& draft = model_.draft();
  const Draft::Link* l = link();
  const Draft::Step* target = l != nullptr ? draft.step(l->target) : nullptr;
  const QString title = target != nullptr
                            ? QString::fromStdString(target->displayTitle())
                            : QString();
  // A link back to its own step is a repeat. It gets a plain label instead of a button, since its
  // target is the step already being edited.
  const bool repeating = l != nullptr && l->target == stepId_;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  auto* head = new QWidget(this);
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(0, 0, 0, 0);
  headRow->setSpacing(8);
  headRow->addWidget(new FlowNumber(
      target != nullptr ? draft.number(target->id) : 0, false, head));
  auto* name = new QLabel(title, head);
  name->setFont(common::medium(pointFont(14, this)));
  headRow->addWidget(name);
  const int side = scaledLength(14, textZoomOf(parent));
  auto* symbol = new QLabel(head);
  symbol->setPixmap(IconCatalog::pixmap(
      repeating ? QStringLiteral("repeat") : QStringLiteral("chevron.forward"),
      QSize(side, side),
      repeating ? common::tintColor(workspace::Tint::blue, this)
                : secondary(this),
      devicePixelRatioF()));
  headRow->addWidget(symbol);
  if (repeating) {
    head->setObjectName(QStringLiteral("flow-link-repeat"));
    head->setAccessibleName(QStringLiteral("Repeat this step as ") + title);
    head->setToolTip(QStringLiteral("Repeats this step"));
    first->addWidget(head);
  } else {
    auto* open = new QToolButton(this);
    open->setObjectName(QStringLiteral("flow-link-open"));
    open->setAutoRaise(true);
    open->setAccessibleName(
        QStringLiteral("Edit step %1, ")
            .arg(target != nullptr ? draft.number(target->id) : 0) +
        title);
    open->setToolTip(QStringLiteral("Edit \u201c") + title +
                     QStringLiteral("\u201d and its follow-ups"));
    auto* openRow = new QHBoxLayout(open);
    openRow->setContentsMargins(0, 0, 0, 0);
    // The head covers the button it sits in. Letting the mouse through means clicks, hover and the
    // tool tip reach the button and not the labels.
    head->setAttribute(Qt::WA_TransparentForMouseEvents);
    openRow->addWidget(head);
    // A tool button sizes itself by its own icon and text and ignores a layout put inside it;
    // without this minimum the head would be cut off.
    open->setMinimumSize(head->sizeHint());
    // Copied as a string because `target` points into the current draft, which may be replaced
    // before the click.
    const std::string targetId = target != nullptr ? target->id : "";
    connect(open, &QToolButton::clicked, this,
            [this, targetId] { model_.setSelection(targetId); });
    first->addWidget(open);
  }
  first->addStretch(1);
  auto* unlink = symbolButton(
      QStringLiteral("minus.circle"), QStringLiteral("Remove link to ") + title,
      QStringLiteral("Remove just this link. The step stays "
                     "available to link again."),
      this);
  unlink->setObjectName(QStringLiteral("flow-link-remove"));
  connect(unlink, &QToolButton::clicked, this, [this] {
    Draft draft = model_.draft();
    Draft::Step* step = draft.step(stepId_);
    if (step == nullptr) return;
    // Removes by link id, not by target, so another link to the same step stays. The target
    // remains among the draft's steps and can be linked again.
    std::erase_if(step->next,
                  [this](const Draft::Link& l) { return l.id == linkId_; });
    model_.setDraft(std::move(draft));
  });
  first->addWidget(unlink);
  column->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setContentsMargins(scaledLength(31, textZoomOf(parent)), 0, 0, 0);
  second->setSpacing(7);
  auto* delay = noteLabel(QStringLiteral("Delay"), this);
  delay->setWordWrap(false);
  second->addWidget(delay);
  days_ =
      new FlowCount(l != nullptr ? QString::fromStdString(l->days) : QString(),
                    QStringLiteral("Delay in days for ") + title, this);
  days_->setObjectName(QStringLiteral("flow-link-days"));
  second->addWidget(days_);
  dayWord_ = noteLabel(QString(), this);
  dayWord_->setWordWrap(false);
  dayWord_->setObjectName(QStringLiteral("flow-link-day-word"));
  second->addWidget(dayWord_);
  second->addSpacing(4);
  second->addStretch(1);
  weather_ = new QComboBox(this);
  weather_->setObjectName(QStringLiteral("flow-link-weather"));
  weather_->setAccessibleName(QStringLiteral("Weather for ") + title);
  // "Any Weather" carries an empty string as its data. sync() looks up an empty string for a link
  // without weather and so finds this entry, and the handler below reads it as a wish to remove
  // the weather.
  weather_->addItem(IconCatalog::icon(QStringLiteral("cloud"), secondary(this)),
                    QStringLiteral("Any Weather"), QString());
  weather_->insertSeparator(1);
  for (const Condition& c : kConditions) {
    weather_->addItem(
        IconCatalog::icon(QLatin1String(c.symbol), secondary(this)),
        QLatin1String(c.title), QLatin1String(c.value));
  }
  weather_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  second->addWidget(weather_);
  column->addLayout(second);

  // The picker exists just for links that have weather when the row is built, and `picker_` is
  // tested for null in sync(). Adding or removing weather changes linksKey(), so the editor builds
  // a new row instead of patching this one.
  if (l != nullptr && l->weather) {
    picker_ = new FlowCityPicker(model_, stepId_, linkId_, provider, this);
    column->addWidget(picker_);
  }

  const auto editLink = [this](const std::function<void(Draft::Link&)>& edit) {
    editLinkOf(model_, stepId_, linkId_, edit);
  };
  connect(
      days_, &FlowCount::valueChanged, this, [editLink](const QString& value) {
        editLink(
            [&value](Draft::Link& each) { each.days = value.toStdString(); });
      });
  // `activated` comes from a user's choice and not from setCurrentIndex(), so sync() can set the
  // box without writing to the draft.
  connect(weather_, &QComboBox::activated, this, [this, editLink](int index) {
    const std::string choice =
        weather_->itemData(index).toString().toStdString();
    // Changing from rain to snow replaces the condition and keeps the chosen city. Going from no
    // weather to rain starts with an empty city, which makes the new picker open on its search
    // half. Choosing no weather drops condition and city together.
    editLink([&choice](Draft::Link& each) {
      if (choice.empty()) {
        each.weather.reset();
      } else if (each.weather) {
        each.weather->condition = choice;
      } else {
        each.weather = engine::FlowWeather{"", choice};
      }
    });
  });
  sync();
}

const Draft::Link* FlowLinkRow::link() const {
  return findLink(model_.draft(), stepId_, linkId_);
}

void FlowLinkRow::sync() {
  const Draft::Link* l = link();
  if (l == nullptr) return;
  days_->setValue(QString::fromStdString(l->days));
  dayWord_->setText(dayWord(l->days));
  const QString choice =
      l->weather ? QString::fromStdString(l->weather->condition) : QString();
  const int index = weather_->findData(choice);
  // A condition that is not among the choices gives -1 and leaves the box as it was.
  if (index >= 0 && index != weather_->currentIndex()) {
    weather_->setCurrentIndex(index);
  }
  if (picker_ != nullptr) picker_->sync();
}

// ---- FlowStepEditor ----

QString FlowStepEditor::sourcesText(const std::vector<int>& numbers) {
  // Up to three sources are listed, so 1 and 3 give "From 1, 3"; five give "From 5 steps", which
  // keeps the header button short.
  if (numbers.size() > 3) {
    return QStringLiteral("From %1 steps").arg(numbers.size());
  }
  QStringList parts;
  for (int n : numbers) parts << QString::number(n);
  return QStringLiteral("From ") + parts.join(QStringLiteral(", "));
}

FlowStepEditor::FlowStepEditor(
    orvanta::flows::FlowEditorModel& model, std::string stepId,
    std::shared_ptr<weather::WeatherProvider> provider,
    std::function<void()> remove, QWidget* parent)
    : QWidget(parent),
      model_(model),
      stepId_(std::move(stepId)),
      provider_(provider),
      remove_(std::move(remove)) {
  // The step of the open task (`current`) and other steps get different widgets, decided once
  // here. For the current step the header shows the task's own title read-only and the step's
  // title is edited among the options as the title of new copies; for the rest the header field
  // edits the step's title. So `titleField_` or `copyTitle_` stays unset, and code using them has
  // to allow for that.
  setObjectName(QStringLiteral("flow-step-editor"));
  const double z = textZoomOf(parent);
  const bool current = stepId_ == model_.draft().currentId;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(21, 17, 21, 17);
  column->setSpacing(14);

  // Header: the title, the sources menu and the remove button.
  auto* titleRow = new QHBoxLayout;
  if (current) {
    auto* title = new QLabel(QString::fromStdString(model_.item().title), this);
    title->setObjectName(QStringLiteral("flow-step-title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    // A long title wraps but is held to two lines of its own font; the tool tip carries the whole
    // text.
    title->setMaximumHeight(
        QFontMetrics(common::semibold(pointFont(19, this))).lineSpacing() * 2);
    title->setFont(common::semibold(pointFont(19, this)));
    title->setToolTip(QString::fromStdString(model_.item().title));
    titleRow->addWidget(title, 1);
  } else {
    titleField_ = new QLineEdit(this);
    titleField_->setObjectName(QStringLiteral("flow-step-title-field"));
    titleField_->setFrame(false);
    titleField_->setPlaceholderText(QStringLiteral("Task title"));
    titleField_->setAccessibleName(
        QStringLiteral("Task title for all paths to this step"));
    titleField_->setToolTip(
        QStringLiteral("Edit the title for all paths to this step"));
    titleField_->setFont(common::semibold(pointFont(19, this)));
    connect(
        titleField_, &QLineEdit::textEdited, this, [this](const QString& text) {
          editStep([&text](Draft::Step& s) { s.title = text.toStdString(); });
        });
    titleRow->addWidget(titleField_, 1);
  }
  sources_ = new QToolButton(this);
  sources_->setObjectName(QStringLiteral("flow-step-sources"));
  sources_->setPopupMode(QToolButton::InstantPopup);
  sources_->setAutoRaise(true);
  sources_->setToolTip(QStringLiteral("Show a step that creates this task"));
  // The menu starts empty; rebuildMenus() fills it and hides the button while no step links here.
  // Replacing the menu object elsewhere would break that, as it is fetched back through the
  // button.
  sources_->setMenu(new QMenu(sources_));
  titleRow->addWidget(sources_);
  if (!current) {
    auto* remove =
        symbolButton(QStringLiteral("trash"), QStringLiteral("Remove Step…"),
                     QStringLiteral("Remove this step and its links"), this);
    remove->setObjectName(QStringLiteral("flow-step-remove"));
    connect(remove, &QToolButton::clicked, this, [this] {
      if (remove_) remove_();
    });
    titleRow->addWidget(remove);
  }
  column->addLayout(titleRow);
  pathNote_ = noteLabel(QString(), this);
  pathNote_->setObjectName(QStringLiteral("flow-step-path-note"));
  column->addWidget(pathNote_);

  // The options of new copies.
  options_ = new QWidget(this);
  auto* optionsColumn = new QVBoxLayout(options_);
  optionsColumn->setContentsMargins(0, 0, 0, 0);
  auto* optionsHead = new QHBoxLayout;
  optionsHead->setSpacing(9);
  optionsToggle_ = new QToolButton(options_);
  optionsToggle_->setObjectName(QStringLiteral("flow-step-options"));
  optionsToggle_->setCheckable(true);
  optionsToggle_->setAutoRaise(true);
  optionsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  optionsToggle_->setArrowType(Qt::RightArrow);
  // A single ampersand would be taken as a shortcut marker; two draw one.
  optionsToggle_->setText(QStringLiteral("Checklist && limits"));
  optionsToggle_->setFont(common::medium(common::calloutFont(z)));
  optionsHead->addWidget(optionsToggle_);
  optionsSummary_ = noteLabel(QString(), options_);
  optionsSummary_->setObjectName(QStringLiteral("flow-step-options-summary"));
  optionsSummary_->setWordWrap(false);
  optionsHead->addWidget(optionsSummary_);
  optionsHead->addStretch(1);
  optionsColumn->addLayout(optionsHead);
  optionsBody_ = new QWidget(options_);
  optionsBody_->setObjectName(QStringLiteral("flow-step-options-body"));
  auto* body = new QVBoxLayout(optionsBody_);
  body->setContentsMargins(0, 9, 0, 0);
  body->setSpacing(9);
  if (current) {
    copyTitle_ = new QLineEdit(optionsBody_);
    copyTitle_->setObjectName(QStringLiteral("flow-step-copy-title"));
    copyTitle_->setPlaceholderText(QStringLiteral("Title for new copies"));
    copyTitle_->setAccessibleName(QStringLiteral("Title for new copies"));
    connect(
        copyTitle_, &QLineEdit::textEdited, this, [this](const QString& text) {
          editStep([&text](Draft::Step& s) { s.title = text.toStdString(); });
        });
    body->addWidget(copyTitle_);
    body->addWidget(noteLabel(
        QStringLiteral("These settings only affect new copies. This task "
                       "keeps its title and notes."),
        optionsBody_));
  }
  auto* limitRow = new QHBoxLayout;
  limitRow->setSpacing(8);
  limitRow->addWidget(
      new QLabel(QStringLiteral("Maximum open copies"), optionsBody_));
  limit_ = new FlowCount(QString(), QStringLiteral("Maximum open copies"),
                         optionsBody_);
  limit_->setObjectName(QStringLiteral("flow-step-limit"));
  // The limit is stored as the text entered, not as a number. An unreadable value therefore stays
  // in the draft, where sync() marks it with "Check limit" instead of silently changing it.
  connect(limit_, &FlowCount::valueChanged, this, [this](const QString& v) {
    editStep([&v](Draft::Step& s) { s.limit = v.toStdString(); });
  });
  limitRow->addWidget(limit_);
  unlimited_ = noteLabel(QStringLiteral("Unlimited"), optionsBody_);
  unlimited_->setWordWrap(false);
  limitRow->addWidget(unlimited_);
  limitRow->addStretch(1);
  body->addLayout(limitRow);
  body->addWidget(noteLabel(
      QStringLiteral(
          "At the limit, Orvanta skips the new copy. Use 0 for no limit."),
      optionsBody_));
  auto* checklistTitle =
      new QLabel(QStringLiteral("Checklist for new copies"), optionsBody_);
  checklistTitle->setFont(common::medium(common::bodyFont(z)));
  body->addWidget(checklistTitle);
  checklist_ = new QPlainTextEdit(optionsBody_);
  checklist_->setObjectName(QStringLiteral("flow-step-checklist"));
  checklist_->setPlaceholderText(QStringLiteral("One item per line"));
  checklist_->setAccessibleName(
      QStringLiteral("Checklist for new copies, one item per line"));
  checklist_->setFixedHeight(scaledLength(66, z));
  // Unlike a line edit's textEdited, this signal also fires when code sets the text, which is why
  // sync() blocks the signals while it fills the field.
  connect(checklist_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = checklist_->toPlainText().toStdString();
    editStep([&text](Draft::Step& s) { s.checklist = text; });
  });
  body->addWidget(checklist_);
  optionsColumn->addWidget(optionsBody_);
  // The toggle is the one control for opening and closing, whether by click or from showEvent(),
  // so arrow and body stay in step.
  connect(optionsToggle_, &QToolButton::toggled, this, [this](bool open) {
    optionsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // The state the editor appears with is there at once.
    reveal(*optionsBody_, open, prepared_ ? motion() : std::nullopt);
  });
  // Matches the toggle, which starts unchecked. Hidden directly because no toggled signal is sent
  // for a state that does not change.
  optionsBody_->setVisible(false);
  column->addWidget(options_);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  auto* heading = new QHBoxLayout;
  auto* onCompletion = new QLabel(QStringLiteral("On completion"), this);
  onCompletion->setFont(common::semibold(common::bodyFont(z)));
  heading->addWidget(onCompletion);
  heading->addStretch(1);
  linkMenu_ = new QToolButton(this);
  linkMenu_->setObjectName(QStringLiteral("flow-step-link-menu"));
  linkMenu_->setText(QStringLiteral("Link to Step"));
  linkMenu_->setIcon(IconCatalog::icon(
      QStringLiteral("link"), common::tintColor(workspace::Tint::blue, this)));
  linkMenu_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  linkMenu_->setPopupMode(QToolButton::InstantPopup);
  linkMenu_->setAutoRaise(true);
  linkMenu_->setToolTip(
      QStringLiteral("Reuse a step, or link back to make a loop"));
  linkMenu_->setMenu(new QMenu(linkMenu_));
  heading->addWidget(linkMenu_);
  column->addLayout(heading);

  // Filled by rebuildLinks(); the rows are kept in `rows_` in the same order.
  linkRows_ = new QVBoxLayout;
  linkRows_->setSpacing(14);
  column->addLayout(linkRows_);

  addRow_ = new QWidget(this);
  addRow_->setObjectName(QStringLiteral("new-follow-up"));
  addRow_->setMinimumHeight(scaledLength(26, z));
  // A click on the row that no control takes goes to the field.
  addRow_->installEventFilter(this);
  auto* addRow = new QHBoxLayout(addRow_);
  addRow->setContentsMargins(0, 0, 0, 0);
  addRow->setSpacing(8);
  auto* plus = new QToolButton(this);
  plus->setObjectName(QStringLiteral("flow-step-add-follow-up"));
  plus->setAutoRaise(true);
  plus->setIcon(
      IconCatalog::icon(QStringLiteral("plus.circle.fill"),
                        common::tintColor(workspace::Tint::blue, this)));
  plus->setIconSize(common::scaledSize(QSizeF(18, 18), z));
  plus->setAccessibleName(QStringLiteral("Add follow-up"));
  plus->setToolTip(QStringLiteral("Add this task as a follow-up"));
  addRow->addWidget(plus);
  newTitle_ = new QLineEdit(this);
  newTitle_->setObjectName(QStringLiteral("flow-step-new-follow-up"));
  newTitle_->setFrame(false);
  newTitle_->setPlaceholderText(QStringLiteral("New follow-up"));
  newTitle_->setFont(pointFont(14, this));
  addRow->addWidget(newTitle_, 1);
  add_ = new QPushButton(QStringLiteral("Add"), this);
  add_->setObjectName(QStringLiteral("flow-step-add"));
  add_->setAutoDefault(false);
  addRow->addWidget(add_);
  column->addWidget(addRow_);
  // Stored in the draft on each keystroke, so a half-typed follow-up outlives this editor, and
  // commitFollowUp() can work from the draft without reading the field.
  connect(newTitle_, &QLineEdit::textEdited, this, [this](const QString& text) {
    editStep([&text](Draft::Step& s) { s.newTitle = text.toStdString(); });
  });
  connect(newTitle_, &QLineEdit::returnPressed, this,
          &FlowStepEditor::commitFollowUp);
  connect(add_, &QPushButton::clicked, this, &FlowStepEditor::commitFollowUp);
  // With text waiting, the plus button adds it like Return or Add; with a blank field it puts the
  // cursor there, so the button does something useful in both cases. Spaces alone count as blank.
  connect(plus, &QToolButton::clicked, this, [this] {
    const Draft::Step* s = step();
    if (s != nullptr && !trimmedText(s->newTitle).empty()) {
      commitFollowUp();
    } else {
      newTitle_->setFocus();
    }
  });

  endHint_ = noteLabel(
      current ? QStringLiteral("Add one or more tasks, or link back to a step "
                               "to repeat it.")
              : QStringLiteral("This path ends here unless you add another "
                               "task or link."),
      this);
  endHint_->setObjectName(QStringLiteral("flow-step-end-hint"));
  column->addWidget(endHint_);
  column->addStretch(1);
  // Has to come last: sync() uses the widgets created above, and it also builds the first link
  // rows and menus.
  sync();
}

const Draft::Step* FlowStepEditor::step() const {
  return model_.draft().step(stepId_);
}

void FlowStepEditor::editStep(const std::function<void(Draft::Step&)>& edit) {
  // Same pattern as editLinkOf(): change a copy, hand it back once, do nothing if the step is
  // gone. `s` points into the copy, so it must not be used after the move.
  Draft draft = model_.draft();
  Draft::Step* s = draft.step(stepId_);
  if (s == nullptr) return;
  edit(*s);
  model_.setDraft(std::move(draft));
}

void FlowStepEditor::commitFollowUp() {
  Draft draft = model_.draft();
  // Passes just the step id; the title comes from the step's stored `newTitle`. The focus returns
  // to the field afterwards, so several follow-ups can be typed in a row.
  draft.addFollowUp(stepId_);
  model_.setDraft(std::move(draft));
  newTitle_->setFocus();
}

void FlowStepEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows, for example after the window was hidden, must not move the focus or reopen
  // options the user has closed.
  if (prepared_) return;
  const Draft::Step* s = step();
  if (s != nullptr) {
    if (s->next.empty()) newTitle_->setFocus();
    const std::optional<std::int64_t> limit = core::wholeNumber(s->limit);
    // The options open by themselves when something in them needs attention: a limit that is no
    // whole number or is negative, or a blank title for new copies on the current step. A limit of
    // "3" or "0" with a title leaves them closed, "-1" opens them.
    const bool open =
        !limit || *limit < 0 ||
        (stepId_ == model_.draft().currentId && trimmedText(s->title).empty());
    optionsToggle_->setChecked(open);
  }
  // Set after setChecked(), so the toggled handler still sees false and shows the body without a
  // motion.
  prepared_ = true;
}

bool FlowStepEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == addRow_ && event->type() == QEvent::MouseButtonPress) {
    // The event is passed on below, not consumed, so the row's normal handling still takes place.
    newTitle_->setFocus(Qt::MouseFocusReason);
  }
  return QWidget::eventFilter(watched, event);
}

std::optional<Motion> FlowStepEditor::motion() const {
  // Asked anew for each use, since both the reduced motion setting and the visibility can change.
  // Before the editor is on screen this gives none.
  return motionFor(model_.workspace().reduceMotion(), *this, flowSpring());
}

// While the body is closing this already says false, though the body can still be seen.
bool FlowStepEditor::optionsOpen() const { return revealed(*optionsBody_); }

std::string FlowStepEditor::linksKey() const {
  std::string key;
  const Draft::Step* s = step();
  if (s == nullptr) return key;
  // The key holds what needs a new row: the links' ids and order, their targets, and whether there
  // is weather and a city. A link to step b reads "{id}-b|" without weather, "{id}wb|" with
  // weather but no city and "{id}cb|" with one. Delay, condition and search words are left out on
  // purpose: they change as the user types, and a rebuild would take the focus away, so sync() of
  // the row handles them.
  for (const Draft::Link& l : s->next) {
    key += l.id.toString().toStdString();
    key += l.weather ? (l.weather->city.empty() ? "w" : "c") : "-";
    key += l.target;
    key += '|';
  }
  return key;
}

void FlowStepEditor::rebuildLinks() {
  KeyedRows was;
  for (FlowLinkRow* row : rows_) {
    was.emplace_back(row->linkId().toString().toStdString(), row);
  }
  // Has to be read before the rows are hidden below, because placesOf() skips hidden rows and
  // nothing would slide.
  const RowPlaces before = placesOf(was);
  for (FlowLinkRow* row : rows_) {
    linkRows_->removeWidget(row);
    row->hide();
    // The rebuild may have been set off by a control inside this very row, such as its remove
    // button or weather box. Deferred deletion lets that handler return first.
    row->deleteLater();
  }
  rows_.clear();
  const Draft::Step* s = step();
  if (s == nullptr) return;
  KeyedRows now;
  for (const Draft::Link& l : s->next) {
    // A link whose step no longer exists gets no row, so `rows_` can be shorter than the step's
    // list of links. Match rows by link id, not by index.
    if (model_.draft().step(l.target) == nullptr) continue;
    auto* row = new FlowLinkRow(model_, stepId_, l.id, provider_, this);
    linkRows_->addWidget(row);
    row->show();
    rows_.push_back(row);
    now.emplace_back(l.id.toString().toStdString(), row);
  }
  // Rows of the same links slide and new ones fade in; a row rebuilt for
  // its weather keeps its place.
  const std::optional<Motion> moving = motion();
  QScrollArea* area = scrollAreaOf(*this);
  if (moving && area != nullptr && !before.empty()) {
    // The new rows have no places until the layout has run. moveRows() takes their positions as
    // the end of the slide, so settling has to come first.
    settle(*area);
    moveRows(before, now, moving, *this);
  }
}

void FlowStepEditor::scrollAfterLinks() {
  const Draft::Step* s = step();
  if (s == nullptr) return;
  std::vector<QUuid> weathered;
  for (const Draft::Link& l : s->next) {
    if (l.weather) weathered.push_back(l.id);
  }
  // Compares the links with those at the last call. Going from 2 to 3 links counts as grown and
  // scrolls the add row to the bottom edge, ready for the next entry; removing a link does not
  // scroll.
  const std::size_t count = s->next.size();
  const bool grew = count > linkCount_;
  std::optional<QUuid> gained;
  // Looks for the first link that has weather now and had none before, which is the row that has
  // just gained a picker. Losing weather changes the list too but leaves `gained` empty.
  if (weathered != weathered_) {
    for (const QUuid& id : weathered) {
      if (std::find(weathered_.begin(), weathered_.end(), id) ==
          weathered_.end()) {
        gained = id;
        break;
      }
    }
  }
  // Stored before the check for a scroll area, so a change seen without one is not taken for new
  // at the next call.
  linkCount_ = count;
  weathered_ = std::move(weathered);
  QScrollArea* area = scrollAreaOf(*this);
  if (area == nullptr) return;
  const std::optional<Motion> moving = motion();
  if (grew) {
    scrollTo(*area, valueShowing(*area, *addRow_, true), moving);
  }
  // Comes second on purpose: if a link is both new and has weather, this scroll replaces the one
  // started above, since scrollTo() stops a running one.
  if (gained) {
    for (FlowLinkRow* row : rows_) {
      if (row->linkId() == *gained) {
        scrollTo(*area, valueShowing(*area, *row, false), moving);
        break;
      }
    }
  }
}

void FlowStepEditor::rebuildMenus() {
  const Draft& draft = model_.draft();
  // Clearing a menu on each sync() would disturb one that is open, so the contents are summed up
  // in a key first. Steps a "Pack" and b "Go" with b linking here give "a", "Pack", "b", "Go" on
  // lines of their own, then "<b". The order of steps is part of it, so reordering rebuilds the
  // menus too.
  std::string key;
  for (const Draft::Step& s : draft.steps) key += s.id + '\n' + s.title + '\n';
  for (const Draft::Step* source : draft.stepsLinkingTo(stepId_)) {
    key += "<" + source->id;
  }
  if (key == builtMenus_) return;
  builtMenus_ = key;
  const auto label = [&draft](const Draft::Step& s) {
    return QString::number(draft.number(s.id)) + QStringLiteral("  ") +
           QString::fromStdString(s.displayTitle());
  };
  QMenu* links = linkMenu_->menu();
  links->clear();
  for (const Draft::Step& s : draft.steps) {
    QString text = label(s);
    if (s.id == stepId_) text += QStringLiteral(" (repeat)");
    // The id is copied for the action, as the loop's step belongs to a draft that may be gone when
    // the action is chosen. The action then links in a fresh copy of the draft, keeping edits made
    // since the menu was built.
    const std::string to = s.id;
    links->addAction(text, this, [this, to] {
      Draft next = model_.draft();
      next.link(stepId_, to);
      model_.setDraft(std::move(next));
    });
  }
  QMenu* sources = sources_->menu();
  sources->clear();
  std::vector<int> numbers;
  for (const Draft::Step* source : draft.stepsLinkingTo(stepId_)) {
    numbers.push_back(draft.number(source->id));
    const std::string id = source->id;
    sources->addAction(label(*source), this,
                       [this, id] { model_.setSelection(id); });
  }
  // Without a source the button would read just "From ", so it is hidden.
  sources_->setVisible(!numbers.empty());
  sources_->setText(sourcesText(numbers));
}

void FlowStepEditor::sync() {
  const Draft::Step* s = step();
  // Covers a step that was removed while its editor is still around; the widgets keep their last
  // values.
  if (s == nullptr) return;
  const Draft& draft = model_.draft();
  const bool current = stepId_ == draft.currentId;
  if (titleField_ != nullptr) keepText(titleField_, s->title);
  keepText(copyTitle_, s->title);
  keepText(newTitle_, s->newTitle);
  // Add appears as soon as there is something to add; the test trims spaces, as the plus button
  // does.
  add_->setVisible(!trimmedText(s->newTitle).empty());
  limit_->setValue(QString::fromStdString(s->limit));
  unlimited_->setVisible(s->limit == "0");
  const QString checklist = QString::fromStdString(s->checklist);
  // Setting the text resets the cursor and undo history, so it is done when the text really
  // differs and not for the echo of the user's own typing.
  if (checklist_->toPlainText() != checklist) {
    const QSignalBlocker quiet(checklist_);
    checklist_->setPlainText(checklist);
  }

  const auto linking = draft.stepsLinkingTo(stepId_);
  const std::set<std::string> reachable = draft.reachable(draft.currentId);
  const std::optional<std::int64_t> limit = core::wholeNumber(s->limit);
  // A step off the path from the current one gets that note first, whatever links to it.
  // Otherwise, two or more linking steps bring a note on copies: a limit of 2 explains how copies
  // are counted, a limit of 0 or an unreadable one suggests setting a limit. With one source or
  // none there is no note.
  if (!reachable.contains(stepId_)) {
    pathNote_->setText(QStringLiteral(
        "This step is outside the current path. Link to it from another step "
        "to use it again."));
  } else if (linking.size() >= 2) {
    pathNote_->setText(
        limit && *limit > 0
            ? QStringLiteral("Orvanta counts open copies across all paths.")
            : QStringLiteral(
                  "Each link creates a copy. Set a limit to skip duplicates."));
  } else {
    pathNote_->clear();
  }
  pathNote_->setVisible(!pathNote_->text().isEmpty());

  // The options matter for steps that create copies. They are hidden for the current step while no
  // step links to it and its title, limit and checklist are still plain; one setting that differs
  // keeps them in view, so it cannot be hidden from the user.
  const bool shows = !current || !linking.empty() ||
                     s->title != model_.item().title || s->limit != "0" ||
                     !s->checklist.empty();
  options_->setVisible(shows);
  // A limit of 3 with four checklist items reads "Up to 3 open  ☑ 4". A limit of 0 adds no text,
  // so without items the summary is empty. The colour is set in both branches, or the orange of a
  // bad limit would stay after it was corrected.
  QString summary;
  if (limit && *limit >= 0) {
    if (*limit > 0) summary = QStringLiteral("Up to %1 open").arg(*limit);
    common::setTextColor(*optionsSummary_, secondary(this));
  } else {
    summary = QStringLiteral("Check limit");
    common::setTextColor(*optionsSummary_,
                         common::tintColor(workspace::Tint::orange, this));
  }
  const auto items = s->checklistItems();
  if (!items.empty()) {
    summary += (summary.isEmpty() ? QString() : QStringLiteral("  ")) +
               QStringLiteral("☑ %1").arg(items.size());
  }
  optionsSummary_->setText(summary);

  endHint_->setVisible(s->next.empty());
  rebuildMenus();
  // After a rebuild the rows need no sync(), since each row's constructor ends with its own.
  const std::string key = linksKey();
  if (key != builtLinks_) {
    builtLinks_ = key;
    rebuildLinks();
  } else {
    for (FlowLinkRow* row : rows_) row->sync();
  }
  // Runs after the rows are rebuilt, because it looks for the new row in `rows_` and measures it.
  if (synced_) {
    scrollAfterLinks();
  } else {
    // The values the editor starts with scroll nothing.
    synced_ = true;
    // The starting point for scrollAfterLinks(): an editor opened on 3 links scrolls when a fourth
    // arrives, not for the three it found.
    linkCount_ = s->next.size();
    for (const Draft::Link& l : s->next) {
      if (l.weather) weathered_.push_back(l.id);
    }
  }
}

}  // namespace orvanta::ui::flows

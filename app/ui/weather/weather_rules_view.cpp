/*
 * Builds the sheet that lists the yearly weather rules and holds the form for a new one, as a thin
 * Qt layer over WeatherRulesModel. Clicks and typing go straight to the model, and its signals
 * bring the result back to the widgets. A change in which widgets are needed runs rebuildBlock,
 * which replaces the rows or the form as a whole; a change of state or text runs refresh or
 * refreshFeedback on the widgets already there. The form's pointers are null whenever their
 * widgets are not shown, and the refresh code depends on that. Scrolling and height fitting are
 * queued, so they run after the current handler has finished.
 */
#include "ui/weather/weather_rules_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/unicode.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"
#include "weather/weather_checks.h"

namespace orvanta::ui::weather {
namespace {

namespace rules = orvanta::weather;
using rules::WeatherCondition;
using rules::WeatherRulesModel;
using Tint = workspace::Tint;

// The unscaled sheet size. The constructor uses it both to work out the zoom and to frame the
// sheet, and the two must agree, or the scale would be computed for another size than the sheet
// gets.
constexpr double kWidth = 548;
constexpr double kHeight = 582;

// The model's strings are read as UTF-8, the counterpart of toStdString in the edit handlers.
// refresh depends on this round trip when it compares a field's text with the draft.
QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor secondaryColor(const QWidget* widget) {
  return common::tintColor(Tint::secondary, widget);
}

// The points are taken off before the zoom is applied, so the difference scales with the text: a
// 13 point system font less 2 is 11, and the zoom then works on 11. The floor of 1 keeps the size
// positive, also for a font set in pixels, whose point size Qt reports as -1.
QFont systemFontLess(double points, double z) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - points));
  return common::scaledFont(font, z);
}

QFont captionFont(double z) { return systemFontLess(2, z); }

// Word wrap makes the label's height depend on its width. This is why fitScrollArea asks the
// content for heightForWidth before it falls back on a plain size hint.
QLabel* textLine(const QString& text, const QFont& font, const QColor& color,
                 QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(font);
  common::setTextColor(*label, color);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  // A plain horizontal line is painted in the palette's WindowText colour, so the colour is set
  // there rather than through a style sheet.
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, secondaryColor(parent).lighter(150));
  line->setPalette(palette);
  return line;
}

// A button drawn as a link: accent text, no frame.
QPushButton* linkButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // In a dialog, push buttons are auto-default unless told otherwise, and Return could then press
  // a link.
  button->setAutoDefault(false);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { border: none; padding: 0; text-align: left; }"));
  QPalette palette = button->palette();
  // The accent is taken from the parent's palette once, at creation. Links get a new colour only
  // when their row is built again.
  palette.setColor(QPalette::ButtonText,
                   parent->palette().color(QPalette::Highlight));
  button->setPalette(palette);
  return button;
}

QString symbolOf(WeatherCondition condition) {
  // No default case, so a compiler that checks enum switches can point out a condition added
  // later. A value outside the enumerators falls through to the empty name below.
  switch (condition) {
    case WeatherCondition::clear:
      return QStringLiteral("sun.max.fill");
    case WeatherCondition::dry:
      return QStringLiteral("cloud.sun.fill");
    case WeatherCondition::rain:
      return QStringLiteral("cloud.rain.fill");
    case WeatherCondition::snow:
      return QStringLiteral("cloud.snow.fill");
    case WeatherCondition::frost:
      return QStringLiteral("thermometer.snowflake");
  }
  return {};
}

Tint tintOf(WeatherCondition condition) {
  // Conditions share colours in groups: clear and dry are orange, snow and frost teal. The list
  // row and the form's combo box both take their colour from here, so they match.
  switch (condition) {
    case WeatherCondition::clear:
    case WeatherCondition::dry:
      return Tint::orange;
    case WeatherCondition::rain:
      return Tint::blue;
    case WeatherCondition::snow:
    case WeatherCondition::frost:
      return Tint::teal;
  }
  return Tint::secondary;
}

// The explanation shown under the form's sentence. form sets it when the form is built and refresh
// sets it again on a draft change, so both must go through this function.
QString descriptionOf(WeatherCondition condition) {
  switch (condition) {
    case WeatherCondition::clear:
      return QStringLiteral("The daily forecast is clear or mainly clear.");
    case WeatherCondition::dry:
      return QStringLiteral("No precipitation is forecast for the entire day.");
    case WeatherCondition::rain:
      return QStringLiteral(
          "The forecast includes measurable rain or showers.");
    case WeatherCondition::snow:
      return QStringLiteral("The forecast includes measurable snowfall.");
    case WeatherCondition::frost:
      return QStringLiteral("The forecast low reaches 32°F (0°C) or below.");
  }
  return {};
}

// A switch: a check box without a text of its own.
QCheckBox* switchBox(const QString& label, QWidget* parent) {
  // With no text on the box, a screen reader has nothing to read out unless the accessible name is
  // set. The caller places the visible heading beside it.
  auto* box = new QCheckBox(parent);
  box->setAccessibleName(label);
  box->setObjectName(label);
  return box;
}

}  // namespace

// The model is given a reference to *agent_, so the agent must not be null, and agent_ has to be
// declared before model_ in the class, because members are initialised in declaration order. The
// body creates the lasting widgets first, then connects the model's signals, then fills the sheet,
// since rebuildBlock and refresh use nearly all of these widgets without a null check.
WeatherRulesView::WeatherRulesView(
    workspace::Workspace& workspace,
    std::shared_ptr<system::BackgroundAgentService> agent,
    rules::WeatherProvider& provider, std::function<void()> dismiss,
    system::InstalledTest installed, QWidget* parent)
    : QWidget(parent),
      agent_(std::move(agent)),
      model_(workspace, *agent_, provider, std::move(dismiss),
             std::move(installed)),
      zoom_(common::sheetScale(kWidth, kHeight,
                               common::TextZoom::instance().value(),
                               common::sheetScreen())) {
  setObjectName(QStringLiteral("weather-rules"));
  sheets::frameSheet(*this, kWidth, kHeight);
  const double z = zoom_;
  const QFont callout = common::calloutFont(z);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(
      common::scaledLength(24, z), common::scaledLength(20, z),
      common::scaledLength(24, z), common::scaledLength(20, z));
  stack->setSpacing(common::scaledLength(12, z));

  // The header.
  auto* header = new QHBoxLayout();
  header->setSpacing(common::scaledLength(10, z));
  const QFont title2 = common::semibold(common::title2Font(z));
  auto* sun = new QLabel(this);
  const int side = QFontMetrics(title2).height();
  sun->setPixmap(common::IconCatalog::pixmap(
      QStringLiteral("sun.max.fill"), {side, side},
      common::tintColor(Tint::orange, this), devicePixelRatioF()));
  header->addWidget(sun);
  auto* title = new QLabel(QStringLiteral("Weather Rules"), this);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(title2);
  header->addWidget(title);
  header->addStretch(1);
  auto* spinner = new QProgressBar(this);
  spinner->setObjectName(QStringLiteral("progress"));
  // A range of 0 to 0 puts the bar in Qt's busy mode, which shows activity without a percentage.
  // refresh shows it only while the model is busy.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(common::scaledLength(48, z),
                        common::scaledLength(8, z));
  progress_ = spinner;
  header->addWidget(progress_);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("Done"));
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, [this] { model_.done(); });
  header->addWidget(done);
  stack->addLayout(header);

  stack->addWidget(textLine(
      QStringLiteral("Checks start at 7 a.m. in the city you choose. Each "
                     "year, the first matching forecast adds a task for that "
                     "day."),
      common::bodyFont(z), secondaryColor(this), this));
  stack->addWidget(divider(this));

  // The scroll area: the rows or the form, then the feedback line.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("weather-scroll"));
  // The content follows the width of the viewport, so long lines wrap and no horizontal bar is
  // needed.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, common::scaledLength(4, z),
                             common::scaledLength(6, z),
                             common::scaledLength(4, z));
  column->setSpacing(common::scaledLength(12, z));
  // A lasting host for the replaceable block. rebuildBlock swaps what is inside it, while the host
  // keeps its place above the feedback line and gives refresh one widget to disable during work.
  fields_ = new QWidget(content);
  fields_->setObjectName(QStringLiteral("weather-fields"));
  fieldsLayout_ = new QVBoxLayout(fields_);
  fieldsLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(fields_);
  // A sibling of fields_, not a child, so the message survives a rebuild and is not greyed out
  // while the fields are disabled.
  feedback_ =
      textLine(QString(), common::bodyFont(z), secondaryColor(this), content);
  feedback_->setObjectName(QStringLiteral("weather-feedback"));
  column->addWidget(feedback_);
  // Takes up the spare height, so that a short list stays at the top instead of spreading out.
  column->addStretch(1);
  scroll_->setWidget(content);
  stack->addWidget(scroll_, 1);

  // The action bar.
  actions_ = new QWidget(this);
  actions_->setObjectName(QStringLiteral("weather-actions"));
  auto* bar = new QHBoxLayout(actions_);
  bar->setContentsMargins(0, 0, 0, 0);
  newRule_ = new QPushButton(
      common::IconCatalog::icon(QStringLiteral("plus"),
                                palette().color(QPalette::ButtonText)),
      QStringLiteral("New Rule"), actions_);
  newRule_->setObjectName(QStringLiteral("New Rule"));
  connect(newRule_, &QPushButton::clicked, this,
          [this] { model_.startNewRule(); });
  bar->addWidget(newRule_);
  back_ = new QPushButton(QStringLiteral("Back"), actions_);
  back_->setObjectName(QStringLiteral("Back"));
  connect(back_, &QPushButton::clicked, this, [this] { model_.showRules(); });
  bar->addWidget(back_);
  bar->addStretch(1);
  checkNow_ = new QPushButton(QStringLiteral("Check Now"), actions_);
  checkNow_->setObjectName(QStringLiteral("Check Now"));
  connect(checkNow_, &QPushButton::clicked, this,
          [this] { model_.startCheck(std::nullopt); });
  bar->addWidget(checkNow_);
  enableRule_ = new QPushButton(QStringLiteral("Enable Rule"), actions_);
  enableRule_->setObjectName(QStringLiteral("Enable Rule"));
  enableRule_->setDefault(true);
  connect(enableRule_, &QPushButton::clicked, this,
          [this] { model_.addRule(); });
  bar->addWidget(enableRule_);
  for (QPushButton* button : {newRule_, back_, checkNow_}) {
    button->setAutoDefault(false);
  }
  stack->addWidget(actions_);
  // Under the form's buttons: the height the short form leaves.
  formRoom_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  // The layout owns the spacer; the member is kept so that fitScrollArea can resize it. It starts
  // with no height, as the list needs none.
  stack->addSpacerItem(formRoom_);
  stack->addWidget(divider(this));

  // The two switches.
  const auto section = [&](const QString& heading, QLabel* detail,
                           QCheckBox* box) {
    auto* row = new QHBoxLayout();
    row->setSpacing(common::scaledLength(10, z));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(common::scaledLength(3, z));
    QLabel* head = textLine(heading, common::medium(common::bodyFont(z)),
                            palette().color(QPalette::WindowText), this);
    texts->addWidget(head);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addWidget(box, 0, Qt::AlignTop);
    stack->addLayout(row);
  };
  followups_ = switchBox(QStringLiteral("Check weather for follow-ups"), this);
  // clicked is emitted for the user's action and not for setChecked, so refresh can set the box
  // from the model without sending the value back to it. The background switch below and the
  // switches in the rows work the same way.
  connect(followups_, &QCheckBox::clicked, this,
          [this](bool on) { model_.setAllowFollowups(on); });
  section(QStringLiteral("Check weather for follow-ups"),
          textLine(QStringLiteral("Send the cities in this library’s "
                                  "follow-ups to Open-Meteo. Task titles stay "
                                  "on your computer."),
                   callout, secondaryColor(this), this),
          followups_);
  background_ = switchBox(QStringLiteral("Check when Orvanta is closed"), this);
  background_->setToolTip(QStringLiteral(
      "Check the default library every 15 minutes while signed in and "
      "awake."));
  connect(background_, &QCheckBox::clicked, this,
          [this](bool on) { model_.setBackgroundChecks(on); });
  // Created empty; refresh fills it with the model's text about the agent.
  agentText_ = textLine(QString(), callout, secondaryColor(this), this);
  agentText_->setObjectName(QStringLiteral("agent-state"));
  section(QStringLiteral("Check when Orvanta is closed"), agentText_,
          background_);

  // One arg call with three values replaces the markers in a single pass. Chained calls would scan
  // the text again and could take a percent sequence inside an address for a marker.
  auto* credits = textLine(
      QStringLiteral("Daily conditions from <a href=\"%1\">Open-Meteo</a>. "
                     "Cities from <a href=\"%2\">GeoNames</a>. "
                     "<a href=\"%3\">CC BY 4.0</a>.")
          .arg(QString::fromLatin1(rules::kOpenMeteoSite),
               QString::fromLatin1(rules::kGeoNamesSite),
               QString::fromLatin1(rules::kCcBy4Licence)),
      captionFont(z), secondaryColor(this), this);
  credits->setObjectName(QStringLiteral("attribution"));
  credits->setTextFormat(Qt::RichText);
  credits->setOpenExternalLinks(true);
  stack->addWidget(credits);

  // For changes that add or remove widgets: the set of rules, the switch between list and form,
  // the search results, or the library itself.
  const auto rebuild = [this] { rebuildBlock(); };
  connect(&model_, &WeatherRulesModel::rulesChanged, this, rebuild);
  connect(&model_, &WeatherRulesModel::editingChanged, this, rebuild);
  connect(&model_, &WeatherRulesModel::citiesChanged, this, rebuild);
  connect(&workspace, &workspace::Workspace::libraryChanged, this, rebuild);
  // query_ exists only while no city is chosen, so it tells which shape the form has now. After a
  // pick the draft has a city but query_ is still there: true != false, so the block is rebuilt.
  // While a title is typed without a city it is false != false, and a plain refresh keeps the
  // field and its cursor.
  connect(&model_, &WeatherRulesModel::draftChanged, this, [this] {
    // Picking or changing the city changes the form's shape.
    if (model_.editing() &&
        model_.draft().city.has_value() != (query_ == nullptr)) {
      rebuildBlock();
    } else {
      refresh();
    }
  });
  // The braces need one common type, so a signal can join this list only if it has the same
  // signature as the others.
  for (const auto signal :
       {&WeatherRulesModel::busyChanged, &WeatherRulesModel::agentStateChanged,
        &WeatherRulesModel::allowFollowupsChanged}) {
    connect(&model_, signal, this, &WeatherRulesView::refresh);
  }
  // Kept apart from refresh, which leaves the feedback line alone. Both signals are needed because
  // the text and its colour can change separately.
  connect(&model_, &WeatherRulesModel::statusChanged, this,
          &WeatherRulesView::refreshFeedback);
  connect(&model_, &WeatherRulesModel::failureChanged, this,
          &WeatherRulesView::refreshFeedback);
  connect(&model_, &WeatherRulesModel::promptChanged, this,
          &WeatherRulesView::ask);
  connect(&model_, &WeatherRulesModel::typingTitleChanged, this, [this] {
    if (model_.typingTitle() && title_ != nullptr) title_->setFocus();
  });
  // The signals report later changes only, so the first contents are put in by hand.
  rebuildBlock();
  refreshFeedback();
}

// Loads the sheet's data on the first show rather than in the constructor. appeared_ keeps a later
// show, such as after the window was hidden, from loading again. The focus line covers a model
// that already wants the title typed by now, when a change signal might not follow.
void WeatherRulesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  model_.loadSheet();
  if (model_.typingTitle() && title_ != nullptr) title_->setFocus();
}

void WeatherRulesView::keyPressEvent(QKeyEvent* event) {
  // Escape takes the same path as the Done button. Accepting the event keeps it from travelling on
  // to the parent widget, which could act on it a second time.
  if (event->key() == Qt::Key_Escape) {
    model_.done();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Return in the title field does no more than the platform's default;
    // the dialog's default button is not pressed by it.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool WeatherRulesView::event(QEvent* event) {
  // The window active again: the agent may have been switched elsewhere.
  if (event->type() == QEvent::WindowActivate && appeared_) {
    // Skipped until the first show has run loadSheet. The event still goes on to the base class,
    // which needs it for its own handling.
    model_.refreshAgentState();
  }
  return QWidget::event(event);
}

// Replaces the list or the form by a new one built from the model. The form's pointers are cleared
// first, because the widgets they name are about to go; form sets again the ones it creates, and
// the others stay null for refresh to test.
void WeatherRulesView::rebuildBlock() {
  const bool editing = model_.editing();
  title_ = nullptr;
  condition_ = nullptr;
  month_ = nullptr;
  description_ = nullptr;
  query_ = nullptr;
  findCity_ = nullptr;
  // Read before the old block is hidden, since hiding a widget takes the focus away from it and
  // the test below would then fail.
  QWidget* focused = QApplication::focusWidget();
  const bool hadFocus =
      focused != nullptr && block_ != nullptr && block_->isAncestorOf(focused);
  if (block_ != nullptr) {
    // Later: the press that asked for the rebuild may come from inside it.
    block_->hide();
    // Taking the parent away removes the old block from the layout at once, so it leaves no gap
    // beside the new one. It then has no owner, and deleteLater is what frees it.
    block_->setParent(nullptr);
    block_->deleteLater();
  }
  block_ = new QWidget(fields_);
  auto* layout = new QVBoxLayout(block_);
  layout->setContentsMargins(0, 0, 0, 0);
  if (editing) {
    layout->setSpacing(common::scaledLength(13, zoom_));
    layout->addWidget(form());
  } else {
    layout->setSpacing(common::scaledLength(18, zoom_));
    // The rows are made without a parent; adding them to the layout gives them to the block, which
    // later deletes them with itself.
    for (const rules::WeatherRule& rule : model_.rules()) {
      layout->addWidget(ruleRow(rule));
    }
  }
  fieldsLayout_->addWidget(block_);
  // Focus goes to the city field only if it was somewhere in the old block, so a rebuild does not
  // steal it from another part of the sheet. With a city chosen there is no query field and focus
  // is not restored.
  if (hadFocus && query_ != nullptr && !model_.draft().city) {
    query_->setFocus();
  }
  // Gives the new widgets their enabled state and queues the height fitting.
  refresh();
  // Scrolls only when the view has changed between list and form. A rebuild within one of them,
  // such as for new search results, leaves the scroll position to the user.
  if (editing != wasEditing_) {
    wasEditing_ = editing;
    scrollToFields();
  }
}

// Builds one row of the list. The handlers capture a copy of the rule or its id, not the
// reference, because the model's list may change while the row still exists.
QWidget* WeatherRulesView::ruleRow(const rules::WeatherRule& rule) {
  const double z = zoom_;
  auto* row = new QWidget();
  row->setObjectName(QStringLiteral("rule-") + qs(rule.id));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(common::scaledLength(10, z));
  auto* symbol = new QLabel(row);
  const QSize frame = common::scaledSize({22, 20}, z);
  symbol->setFixedSize(frame);
  symbol->setAlignment(Qt::AlignCenter);
  // The icon is square and must fit the frame, so the shorter side counts: a 22 by 20 frame gives
  // a 20 by 20 icon.
  const int side = std::min(frame.width(), frame.height());
  symbol->setPixmap(common::IconCatalog::pixmap(
      symbolOf(rule.condition), {side, side},
      common::tintColor(tintOf(rule.condition), this), devicePixelRatioF()));
  line->addWidget(symbol, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(common::scaledLength(4, z));
  const QFont callout = common::calloutFont(z);
  texts->addWidget(textLine(qs(rule.title),
                            common::semibold(common::bodyFont(z)),
                            palette().color(QPalette::WindowText), row));
  texts->addWidget(textLine(qs(rule.phrase()), callout,
                            palette().color(QPalette::WindowText), row));
  texts->addWidget(textLine(qs(rule.place.displayName()), callout,
                            secondaryColor(this), row));
  // No outcome means no extra line. Otherwise the text is either a link to the task or plain text,
  // orange if it needs attention; a message and a Retry link can follow, each independently of
  // that choice.
  if (const auto outcome = model_.outcomeLine(rule)) {
    if (outcome->link) {
      QPushButton* link = linkButton(qs(outcome->text), row);
      link->setObjectName(QStringLiteral("outcome"));
      link->setFont(callout);
      link->setToolTip(QStringLiteral("Show task"));
      connect(link, &QPushButton::clicked, this,
              [this, rule] { model_.showTask(rule); });
      texts->addWidget(link, 0, Qt::AlignLeft);
    } else {
      QLabel* text =
          textLine(qs(outcome->text), callout,
                   outcome->attention ? common::tintColor(Tint::orange, this)
                                      : secondaryColor(this),
                   row);
      text->setObjectName(QStringLiteral("outcome"));
      texts->addWidget(text);
    }
    if (outcome->message) {
      texts->addWidget(textLine(qs(*outcome->message), captionFont(z),
                                secondaryColor(this), row));
    }
    if (outcome->retry) {
      QPushButton* retry = linkButton(QStringLiteral("Retry"), row);
      retry->setObjectName(QStringLiteral("Retry"));
      retry->setFont(callout);
      connect(retry, &QPushButton::clicked, this,
              [this, rule] { model_.retry(rule); });
      texts->addWidget(retry, 0, Qt::AlignLeft);
    }
  }
  line->addLayout(texts, 1);

  QCheckBox* enabled =
      switchBox(QStringLiteral("Enable ") + qs(rule.title), row);
  enabled->setChecked(rule.enabled);
  const std::string id = rule.id;
  // Sends the new state together with the rule's id, so the edit does not depend on the row's
  // position in the list.
  connect(enabled, &QCheckBox::clicked, this, [this, id](bool on) {
    model_.applyEdit(rules::WeatherStore::Enable{id, on});
  });
  line->addWidget(enabled, 0, Qt::AlignTop);
  auto* trash = new QToolButton(row);
  trash->setObjectName(QStringLiteral("Remove Rule…"));
  trash->setAccessibleName(QStringLiteral("Remove Rule…"));
  trash->setToolTip(QStringLiteral("Remove this rule"));
  trash->setAutoRaise(true);
  trash->setIcon(
      common::IconCatalog::icon(QStringLiteral("trash"), secondaryColor(this)));
  connect(trash, &QToolButton::clicked, this,
          [this, rule] { model_.confirmRemove(rule); });
  line->addWidget(trash, 0, Qt::AlignTop);
  return row;
}

// Builds the form from the draft. Each edit handler fetches the current draft again, changes one
// field in a copy and hands the whole back; reusing the draft seen here would undo edits made
// since to the other fields. The model's draftChanged signal then brings the change to the rest of
// the form.
QWidget* WeatherRulesView::form() {
  const double z = zoom_;
  const rules::WeatherDraft& draft = model_.draft();
  auto* box = new QWidget();
  box->setObjectName(QStringLiteral("weather-form"));
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(common::scaledLength(13, z));

  title_ = new QLineEdit(qs(draft.title), box);
  title_->setObjectName(QStringLiteral("Task title"));
  title_->setAccessibleName(QStringLiteral("Task title"));
  title_->setPlaceholderText(
      QStringLiteral("Task title, such as Clean the hot tub"));
  title_->setFrame(false);
  title_->setFont(common::medium(common::title3Font(z)));
  // textEdited is emitted for typing and not for setText, so refresh can write to the field
  // without starting another edit.
  connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
    rules::WeatherDraft next = model_.draft();
    next.title = text.toStdString();
    model_.setDraft(std::move(next));
  });
  stack->addWidget(title_);

  auto* sentence = new QHBoxLayout();
  sentence->setSpacing(common::scaledLength(6, z));
  sentence->addWidget(new QLabel(QStringLiteral("First"), box));
  condition_ = new QComboBox(box);
  condition_->setObjectName(QStringLiteral("Condition"));
  condition_->setAccessibleName(QStringLiteral("Condition"));
  const QLocale locale;
  // Entries are added in the order of kAllConditions, while the selected index is the numeric
  // value of the condition. The two must agree: a condition with the value 2 has to be the third
  // entry, or the box would show one condition and store another.
  for (const WeatherCondition condition : rules::kAllConditions) {
    // The length is passed along with the data, so the text need not end in a null character. It
    // is put in lower case because it stands in the middle of a sentence.
    condition_->addItem(
        common::IconCatalog::icon(symbolOf(condition),
                                  common::tintColor(tintOf(condition), this)),
        locale.toLower(QString::fromUtf8(
            rules::conditionText(condition).data(),
            static_cast<qsizetype>(rules::conditionText(condition).size()))));
  }
  condition_->setCurrentIndex(static_cast<int>(draft.condition));
  connect(condition_, &QComboBox::activated, this, [this](int index) {
    rules::WeatherDraft next = model_.draft();
    // at() checks the index and throws if it is out of range, where plain indexing would read past
    // the list.
    next.condition = rules::kAllConditions.at(static_cast<std::size_t>(index));
    model_.setDraft(std::move(next));
  });
  sentence->addWidget(condition_);
  sentence->addWidget(new QLabel(QStringLiteral("in"), box));
  month_ = new QComboBox(box);
  month_->setObjectName(QStringLiteral("Month"));
  month_->setAccessibleName(QStringLiteral("Month"));
  for (int m = 1; m <= 12; ++m) month_->addItem(qs(core::monthName(m)));
  // Months count from 1 and entries from 0, so March, 3, is entry 2. The clamp keeps an odd value
  // selectable: 0 becomes 1 and entry 0, and 13 becomes 12 and entry 11. The handler below adds
  // the 1 back.
  month_->setCurrentIndex(std::clamp(draft.month, 1, 12) - 1);
  connect(month_, &QComboBox::activated, this, [this](int index) {
    rules::WeatherDraft next = model_.draft();
    next.month = index + 1;
    model_.setDraft(std::move(next));
  });
  sentence->addWidget(month_);
  sentence->addWidget(new QLabel(QStringLiteral("every year"), box));
  sentence->addStretch(1);
  stack->addLayout(sentence);

  description_ = textLine(descriptionOf(draft.condition),
                          common::calloutFont(z), secondaryColor(this), box);
  description_->setObjectName(QStringLiteral("condition-description"));
  stack->addWidget(description_);

  // The form has one of two shapes: the chosen city with a Change button, or the search field with
  // its results. query_ and findCity_ are created only in the second, and the draftChanged handler
  // in the constructor reads the shape from that.
  if (draft.city) {
    auto* picked = new QHBoxLayout();
    auto* pin = new QLabel(box);
    const int side = QFontMetrics(font()).height();
    pin->setPixmap(common::IconCatalog::pixmap(
        QStringLiteral("mappin"), {side, side},
        palette().color(QPalette::WindowText), devicePixelRatioF()));
    picked->addWidget(pin, 0, Qt::AlignTop);
    QLabel* name = textLine(qs(draft.city->displayName()), common::bodyFont(z),
                            palette().color(QPalette::WindowText), box);
    name->setObjectName(QStringLiteral("city"));
    picked->addWidget(name, 1);
    auto* change = new QPushButton(QStringLiteral("Change"), box);
    change->setObjectName(QStringLiteral("Change"));
    change->setAutoDefault(false);
    connect(change, &QPushButton::clicked, this,
            [this] { model_.clearCity(); });
    picked->addWidget(change, 0, Qt::AlignTop);
    stack->addLayout(picked);
  } else {
    auto* search = new QHBoxLayout();
    query_ = new QLineEdit(qs(draft.query), box);
    query_->setObjectName(QStringLiteral("City or town"));
    query_->setAccessibleName(QStringLiteral("City or town"));
    query_->setPlaceholderText(QStringLiteral("City or town"));
    connect(query_, &QLineEdit::textEdited, this, [this](const QString& text) {
      rules::WeatherDraft next = model_.draft();
      next.query = text.toStdString();
      model_.setDraft(std::move(next));
    });
    // Return in the field starts the same search as the Find City button.
    connect(query_, &QLineEdit::returnPressed, this,
            [this] { model_.searchCities(); });
    search->addWidget(query_, 1);
    findCity_ = new QPushButton(QStringLiteral("Find City"), box);
    findCity_->setObjectName(QStringLiteral("Find City"));
    findCity_->setAutoDefault(false);
    connect(findCity_, &QPushButton::clicked, this,
            [this] { model_.searchCities(); });
    search->addWidget(findCity_);
    stack->addLayout(search);
    if (!model_.cities().empty()) {
      auto* results = new QVBoxLayout();
      results->setSpacing(0);
      for (const rules::WeatherPlace& place : model_.cities()) {
        // The button has no text; its label and chevron are child widgets in a layout of its own.
        // That is why the height and the accessible name have to be set by hand below.
        auto* pick = new QPushButton(box);
        pick->setObjectName(QStringLiteral("place-") +
                            QString::number(place.id));
        pick->setFlat(true);
        pick->setAutoDefault(false);
        pick->setCursor(Qt::PointingHandCursor);
        auto* inside = new QHBoxLayout(pick);
        inside->setContentsMargins(0, common::scaledLength(6, z),
                                   common::scaledLength(10, z),
                                   common::scaledLength(6, z));
        auto* label = new QLabel(qs(place.displayName()), pick);
        // Lets the mouse through to the button. Otherwise the label would be the widget under the
        // pointer and would get the press first.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addWidget(label, 1);
        auto* chevron = new QLabel(pick);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Two thirds of the line height in whole pixels: a height of 18 gives 12, and 17 gives 34
        // / 3, cut to 11.
        const int side = QFontMetrics(font()).height() * 2 / 3;
        chevron->setPixmap(common::IconCatalog::pixmap(
            QStringLiteral("chevron.right"), {side, side}, secondaryColor(this),
            devicePixelRatioF()));
        inside->addWidget(chevron);
        // A push button works out its size hint from its own text and icon, not from a layout
        // placed inside it, so without this the row could be too low for the label.
        pick->setMinimumHeight(inside->sizeHint().height());
        pick->setAccessibleName(qs(place.displayName()));
        // The place is captured by value, since the results it came from can be replaced while the
        // button is still there.
        connect(pick, &QPushButton::clicked, this,
                [this, place] { model_.pickCity(place); });
        results->addWidget(pick);
      }
      stack->addLayout(results);
    }
  }
  stack->addWidget(textLine(
      QStringLiteral("Open-Meteo receives city searches, then the chosen "
                     "city’s coordinates and time zone for forecasts. Your "
                     "task text stays private."),
      common::calloutFont(z), secondaryColor(this), box));
  return box;
}

// Copies the model's state into the existing widgets without creating or removing any. It works
// for both the list and the form: the widgets that only the form has are tested for null. It can
// run as often as needed, because the setters used here do not trigger the handlers that write to
// the model.
void WeatherRulesView::refresh() {
  const bool busy = model_.busy();
  const bool editing = model_.editing();
  progress_->setVisible(busy);
  // Disabling the two containers blocks everything inside them during work. The enabled states set
  // on single buttons below are kept by Qt and count again once the container is enabled.
  fields_->setEnabled(!busy);
  actions_->setEnabled(!busy);
  newRule_->setVisible(!editing);
  checkNow_->setVisible(!editing);
  checkNow_->setEnabled(model_.canCheckNow());
  // With no rules there is no list to go back to, so the form then offers no Back button.
  back_->setVisible(editing && !model_.rules().empty());
  enableRule_->setVisible(editing);
  enableRule_->setEnabled(model_.canEnableRule());
  // Once the block is laid out at its width.
  QMetaObject::invokeMethod(
      this, [this] { fitScrollArea(); }, Qt::QueuedConnection);
  // Null while the list is shown or a city is already chosen.
  if (findCity_ != nullptr) findCity_->setEnabled(model_.canFindCity());
  const rules::WeatherDraft& draft = model_.draft();
  // Written only if different. Typing comes back here through draftChanged with the same text, and
  // setText would move the cursor to the end after each key in the middle of a word.
  if (title_ != nullptr && title_->text().toStdString() != draft.title) {
    title_->setText(qs(draft.title));
  }
  if (query_ != nullptr && query_->text().toStdString() != draft.query) {
    query_->setText(qs(draft.query));
  }
  if (condition_ != nullptr) {
    condition_->setCurrentIndex(static_cast<int>(draft.condition));
    description_->setText(descriptionOf(draft.condition));
  }
  if (month_ != nullptr) {
    month_->setCurrentIndex(std::clamp(draft.month, 1, 12) - 1);
  }
  followups_->setChecked(model_.allowFollowups());
  const system::BackgroundAgentStatus state = model_.agentState();
  // The switch shows the state the agent is really in, not the last click, so a request that did
  // not take effect is turned back by the next refresh.
  background_->setChecked(system::isActive(state));
  background_->setEnabled(state != system::BackgroundAgentStatus::kUnavailable);
  agentText_->setText(qs(model_.agentText()));
  // Ties the explanation to the switch for screen readers, which would otherwise meet it only as a
  // separate label.
  background_->setAccessibleDescription(agentText_->text());
}

// Shows the model's feedback, or hides the line if there is none. The colour is set before the
// early return, so a failure flag that changes under the same text still recolours it.
void WeatherRulesView::refreshFeedback() {
  const std::optional<std::string> text = model_.feedback();
  feedback_->setVisible(text.has_value());
  feedback_->setText(qs(text.value_or("")));
  common::setTextColor(*feedback_, model_.failure()
                                       ? common::tintColor(Tint::red, this)
                                       : secondaryColor(this));
  // Scrolls only for a new text. A repeated signal with the same message must not pull the user
  // back down.
  if (text == shownFeedback_) return;
  shownFeedback_ = text;
  if (!text) return;
  // Once the line is laid out: its bottom at the area's bottom.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Brings the geometry up to date, as a new text may have changed the line's height and the
        // layout may not have run yet.
        scroll_->widget()->layout()->activate();
        QScrollBar* bar = scroll_->verticalScrollBar();
        // bottom() is the last row inside the line, hence the + 1. With a bottom of 599 and a
        // viewport of 400 the value is 200, which shows rows 200 to 599. If the content fits, the
        // result is negative and is clamped to the bar's minimum.
        const int bottom = feedback_->geometry().bottom();
        bar->setValue(std::clamp(bottom - scroll_->viewport()->height() + 1,
                                 bar->minimum(), bar->maximum()));
      },
      Qt::QueuedConnection);
}

// Puts the top of the rows or the form at the top of the area. It is queued so that the new block
// is in the layout by the time its position is read, and the clamp covers content too short to
// scroll that far.
void WeatherRulesView::scrollToFields() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        scroll_->widget()->layout()->activate();
        QScrollBar* bar = scroll_->verticalScrollBar();
        bar->setValue(std::clamp(fields_->geometry().top(), bar->minimum(),
                                 bar->maximum()));
      },
      Qt::QueuedConnection);
}

// Sets the height of the scroll area for the list or the form. refresh queues it, so it runs again
// after each state change and has to give the same result when nothing has changed.
void WeatherRulesView::fitScrollArea() {
  if (!model_.editing()) {
    // The rules take what room there is, and scroll beyond it.
    scroll_->setMinimumHeight(0);
    scroll_->setMaximumHeight(QWIDGETSIZE_MAX);
    formRoom_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer does not tell its layout about changeSize, so the layout has to be invalidated for
    // the new size to count.
    layout()->invalidate();
    return;
  }
  // The form is as tall as it needs, within the room of the list, so that
  // its buttons follow it.
  layout()->activate();
  QWidget* content = scroll_->widget();
  int needed = content->heightForWidth(scroll_->viewport()->width());
  // A negative answer is Qt's way of saying that the height does not depend on the width.
  if (needed < 0) needed = content->sizeHint().height();
  needed += 2 * scroll_->frameWidth();
  // The area and the spacer share one stretch of the sheet, so their sum stays the same across
  // calls. With 300 in the area and a form that needs 220, the area gets 220 and the spacer grows
  // to 80; the next call again finds 300. Counting only the area would let the form shrink but
  // never grow back.
  const int room = scroll_->height() + formRoom_->geometry().height();
  scroll_->setFixedHeight(std::min(needed, room));
  formRoom_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  layout()->invalidate();
}

// Opens a box for the model's current prompt. It does nothing if the prompt was just cleared,
// which also sends promptChanged, or if a box is already open. The confirm handler holds its own
// copy of the prompt, because the model's is gone by the time it runs.
void WeatherRulesView::ask() {
  const std::optional<rules::WeatherPrompt>& prompt = model_.prompt();
  if (!prompt || question_) return;
  auto* box = new QMessageBox(window());
  box->setObjectName(QStringLiteral("weather-question"));
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(qs(rules::WeatherPrompt::title()));
  box->setText(qs(rules::WeatherPrompt::title()));
  box->setInformativeText(qs(prompt->message()));
  QPushButton* confirm = box->addButton(
      qs(prompt->button()), prompt->destructive() ? QMessageBox::DestructiveRole
                                                  : QMessageBox::AcceptRole);
  confirm->setObjectName(qs(prompt->button()));
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // The box deletes itself, and nothing here resets question_. Asking again therefore relies on
  // question_ becoming empty by itself when the box is deleted, as a QPointer does.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The box's own handling closes it (clearing the prompt) first.
  connect(confirm, &QPushButton::clicked, this,
          [this, asked = *prompt] { model_.confirmPrompt(asked); });
  // finished is emitted however the box is closed, so Cancel and Escape clear the prompt as well
  // as the confirm button.
  connect(box, &QMessageBox::finished, this, [this] { model_.clearPrompt(); });
  question_ = box;
  // open() returns at once instead of blocking in a nested event loop; the answer arrives through
  // the connections above.
  box->open();
}

// Registers the function that builds this view when a weather sheet is asked for. Without an agent
// it returns null, since the constructor dereferences the agent. The view is returned without a
// parent, so the caller has to take ownership, and it shares ownership of the agent, which keeps
// the model's reference valid.
void registerWeatherRules() {
  sheets::SheetBuilders::shared().add<workspace::sheet::Weather>(
      [](const workspace::sheet::Weather&,
         const sheets::SheetContext& context) -> QWidget* {
        std::shared_ptr<system::BackgroundAgentService> agent =
            context.weatherAgent;
        if (!agent) return nullptr;
        return new WeatherRulesView(context.workspace, std::move(agent),
                                    rules::defaultProvider(), context.dismiss);
      });
}

}  // namespace orvanta::ui::weather

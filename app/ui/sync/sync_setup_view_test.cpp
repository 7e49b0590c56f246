#include "ui/sync/sync_setup_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "engine/backend_error.h"
#include "sync/cloud.h"
#include "sync/link_failure.h"
#include "sync/pair_key.h"
#include "synclink/background_section.h"
#include "synclink/library_link.h"
#include "synclink/pairing_setup.h"
#include "synclink/pairing_sheet.h"
#include "synclink/scripted_link.h"
#include "synclink/sync_activity.h"
#include "synclink/sync_controller.h"
#include "synclink/sync_pane.h"
#include "synclink/sync_wire.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_window_state.h"
#include "testing/memory_keys.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/sync_stand_in.h"
#include "ui/sync/pairing_graphic.h"
#include "ui/sync/sync_background_section.h"
#include "ui/sync/sync_controls.h"
#include "ui/sync/sync_notice.h"

namespace orvanta::ui::sync {
namespace {

using synclink::PairingSetup;
using synclink::RejoinReview;
using synclink::RejoinSide;
using synclink::SyncController;
using synclink::scripted::failing;
using synclink::scripted::kScriptedCode;
using synclink::scripted::ScriptedLink;
using Screen = PairingSetup::Screen;
using Case = orvanta::sync::LinkFailure::Case;

// The model's exact text for a code it cannot parse; a change of wording there has to be made here
// too.
const QString kUnreadable =
    "That code couldn’t be read. Copy or scan the code again from your "
    "connected device.";

// What zbarimg reads from `image`, or "" when it reads nothing.
QString decoded(const QImage& image) {
  // zbarimg is a separate program that reads files, so the image goes through a temporary PNG. The
  // raw option leaves out the symbol type before the text, and trimming drops the newline after
  // it. If the program is not installed the wait fails, which marks the test as failed.
  QTemporaryDir dir;
  const QString path = dir.filePath("code.png");
  EXPECT_TRUE(image.save(path, "PNG"));
  QProcess zbar;
  zbar.start("zbarimg", {"--raw", "-q", path});
  EXPECT_TRUE(zbar.waitForFinished(20000)) << "zbarimg (scripts/setup)";
  return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// Lets queued work (spawned tasks, deferred deletions) run.
void settle() {
  // One round can queue work for the next, for instance a finished task that rebuilds a form and
  // leaves the old one to be deleted, hence several rounds. Deferred deletions are sent explicitly
  // because processEvents() does not deliver them when called outside a running event loop.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// Makes a row whose two sides agree on title and project, so that a test changes just the side it
// is about. The title is copied to the library side before it is moved to the device side; the
// other order would leave the library's empty.
RejoinReview::Differ differ(std::string id, std::string title) {
  RejoinReview::Differ row;
  row.id = std::move(id);
  row.kind = "task";
  row.library.title = title;
  row.library.project = "Home";
  row.library.updated = "2023-11-14T09:05:00Z#desk";
  row.device.title = std::move(title);
  row.device.project = "Home";
  row.device.updated = "2023-11-13T18:30:00Z#laptop";
  row.fields = {"title"};
  return row;
}

// Both arguments are JSON text, so a string needs quotes of its own inside the literal, and null
// stands for a side without a value.
RejoinReview::Values values(const char* library, const char* device) {
  return {
      .library = engine::JSONValue::fromJson(nlohmann::json::parse(library)),
      .device = engine::JSONValue::fromJson(nlohmann::json::parse(device))};
}

// Runs the dialog over a real controller and pairing model with a scripted link. The factory gives
// no background agent, since these tests do not touch one.
class SyncSetupViewTest : public ::testing::Test {
 protected:
  SyncSetupViewTest() {
    auto owned =
        std::make_unique<ScriptedLink>(clock, dir.filePath("transaction.lock"));
    // The controller takes ownership of the link. The raw pointer is kept for scripting and
    // reading calls, and holds as long as the controller does.
    link = owned.get();
    controller = std::make_unique<SyncController>(
        std::move(owned), clock,
        []() -> std::unique_ptr<system::BackgroundAgentService> {
          return nullptr;
        });
  }
  ~SyncSetupViewTest() override {
    // Deletions left by the dialog run here, while the model, clock and clipboard it refers to
    // still exist.
    view.reset();
    settle();
  }

  // Shows a new dialog on the given screen. The old one has to go first, because its destructor
  // closes the model: dropped after setScreen(), it would clear the screen just set.
  SyncSetupView& open(std::optional<Screen> screen) {
    view.reset();
    setup.setScreen(screen);
    view =
        std::make_unique<SyncSetupView>(*controller, setup, clock, clipboard);
    view->show();
    return *view;
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    // Each page has status lines of its own: the current page's come first.
    T* found = page()->findChild<T*>(name);
    // The Done button sits in the bar above the pages, so a name missing from the current page is
    // looked for in the whole dialog.
    if (found == nullptr) found = view->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  // The button with `text` on the current page.
  QPushButton* button(const QString& text) const {
    // Matches by the text a user sees and skips buttons hidden inside the dialog, since a page may
    // keep some that belong to another of its states.
    for (QPushButton* b : page()->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisibleTo(view.get())) return b;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
  }
  // Whether a label on the current page shows `text`.
  bool shows(const QString& text) const {
    for (QLabel* label : page()->findChildren<QLabel*>()) {
      if (label->text() == text && label->isVisibleTo(view.get())) return true;
    }
    return false;
  }
  QWidget* page() const {
    return view->findChild<QStackedWidget*>()->currentWidget();
  }
  // Gets to the review screen the way a user does, by having a valid code checked, with the given
  // review queued as the link's answer. The assertions end this helper and not the calling test,
  // so a failure here can be followed by others.
  void showReview(RejoinReview review) {
    link->reviews.push_back({std::move(review)});
    setup.setInput(kScriptedCode);
    ASSERT_TRUE(setup.checkCode());
    settle();
    ASSERT_TRUE(setup.rejoin().has_value());
  }

  // The members are destroyed from the bottom up: the dialog first, then the model and the
  // controller with its link, and last the clock and directory they use.
  QTemporaryDir dir;
  core::FakeClock clock;
  testing::FakeClipboard clipboard;
  ScriptedLink* link = nullptr;
  std::unique_ptr<SyncController> controller;
  PairingSetup setup;
  std::unique_ptr<SyncSetupView> view;
};

TEST(PairingGraphic, TheSymbolReadsBackAsTheCode) {
  const QImage image = qrImage(kScriptedCode);
  ASSERT_FALSE(image.isNull());
  // 47 bytes at level M: a version 4 symbol (33 modules), and the quiet
  // zone of 4 each side.
  EXPECT_EQ(image.width(), 41);
  EXPECT_EQ(image.height(), 41);
  // The image has one pixel per module, so 33 modules and twice 4 of quiet zone make 41. Pixel 3
  // is the last of the quiet zone and pixel 4 the first of the symbol.
  EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::black));  // a finder's corner
  // Enlarged eight times, to 328 pixels a side, for the reader. The fast transformation repeats
  // pixels without blending, which keeps the module edges sharp.
  EXPECT_EQ(decoded(image.scaled(image.size() * 8, Qt::KeepAspectRatio,
                                 Qt::FastTransformation)),
            kScriptedCode);

  PairingGraphic graphic(kScriptedCode, 1.5);
  EXPECT_TRUE(graphic.hasImage());
  EXPECT_EQ(graphic.size(), QSize(366 + 32, 366 + 32));
  EXPECT_EQ(graphic.accessibleName(), "Private pairing QR code");
  // Grabbing the widget checks what it paints, not just the image it was built from.
  EXPECT_EQ(decoded(graphic.grab().toImage()), kScriptedCode);

  // Letters keep their case.
  EXPECT_EQ(decoded(qrImage("ov1-MiXeD")
                        .scaled(QSize(400, 400), Qt::KeepAspectRatio,
                                Qt::FastTransformation)),
            "ov1-MiXeD");
}

TEST(PairingGraphic, ATextTooLongForASymbolShowsTheFallback) {
  // Longer than any QR symbol can hold: the largest takes 2331 bytes at level M.
  const QString tooLong(3000, QLatin1Char('x'));
  EXPECT_TRUE(qrImage(tooLong).isNull());
  PairingGraphic graphic(tooLong, 1);
  EXPECT_FALSE(graphic.hasImage());
  QLabel* fallback = graphic.findChild<QLabel*>();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->text(), "Use Copy Code to connect your other device.");
}

TEST_F(SyncSetupViewTest, TheFrameTitlesDismissalAndClosing) {
  // With no screen the dialog still opens, on its blank page, because a missing screen ends only a
  // dialog that is already visible.
  open(std::nullopt);
  EXPECT_EQ(view->windowTitle(), "Sync");
  EXPECT_EQ(view->size(), QSize(560, 640));
  EXPECT_EQ(view->windowModality(), Qt::WindowModal);

  const struct {
    Screen screen;
    const char* title;
  } titles[] = {{Screen::start, "Start Sync"},
                {Screen::join, "Join Existing Sync"},
                {Screen::review, "Combine Your Tasks?"},
                {Screen::share, "Connect Another Device"},
                {Screen::connected, "Connected"}};
  // Only the model is touched in this loop; the titles have to follow through its signal.
  for (const auto& [screen, title] : titles) {
    link->reviews.push_back({RejoinReview{}});
    setup.setScreen(screen);
    EXPECT_EQ(view->windowTitle(), QString(title));
    EXPECT_EQ(view->title(), QString(title));
  }
  setup.close();
  settle();

  // While the controller works: the form is off, Escape is refused, Done
  // still closes.
  open(Screen::start);
  // The answer takes a second on the fake clock, so the controller stays working until the clock
  // is advanced further down.
  link->receipts["start"].push_back(
      {synclink::scripted::linked(), absl::Seconds(1)});
  QTest::mouseClick(find<QPushButton>("sync-create-confirm"), Qt::LeftButton);
  EXPECT_TRUE(controller->working());
  // Only the page is off. The Done button is in the bar outside it and can still be pressed below.
  EXPECT_FALSE(page()->isEnabled());
  EXPECT_TRUE(find("sync-status-connecting")->isVisibleTo(view.get()));
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_TRUE(view->isVisible());
  // Closing the window takes the same path as Escape, through reject(), and is refused as well.
  view->close();
  EXPECT_TRUE(view->isVisible());
  QTest::mouseClick(find<QPushButton>("sync-setup-done"), Qt::LeftButton);
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(setup.screen(), std::nullopt);
  // Lets the start finish with no sheet to receive it. Its code must not be displayed and must not
  // bring a screen back.
  clock.advance(absl::Seconds(1));
  settle();
  // The start finished after the sheet closed: nothing comes back.
  EXPECT_EQ(setup.screen(), std::nullopt);
  EXPECT_EQ(setup.displayed(), std::nullopt);

  // "Join Existing Sync Instead" clears an earlier error.
  open(Screen::start);
  controller->setError("Earlier.");
  EXPECT_TRUE(find("sync-status-error")->isVisibleTo(view.get()));
  // One press has three effects to check: the screen changes, the controller's error is cleared
  // and the field starts empty.
  QTest::mouseClick(button("Join Existing Sync Instead"), Qt::LeftButton);
  EXPECT_EQ(view->windowTitle(), "Join Existing Sync");
  EXPECT_EQ(controller->error(), std::nullopt);
  EXPECT_EQ(find<QLineEdit>("sync-pairing-input")->text(), "");

  // The dialog going away closes the model.
  setup.setInput("OV1");
  // No button ends the dialog this time, so the screen and the typed text can be cleared only by
  // way of its destructor.
  view.reset();
  EXPECT_EQ(setup.screen(), std::nullopt);
  EXPECT_EQ(setup.input(), "");
}

TEST_F(SyncSetupViewTest, TheJoinScreenChecksTheCodeAndAsksForAReview) {
  open(Screen::join);
  auto* field = find<QLineEdit>("sync-pairing-input");
  auto* review = find<QPushButton>("sync-review");
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(field->inputMethodHints().testFlag(Qt::ImhSensitiveData));
  EXPECT_EQ(field->placeholderText(), "Pairing code");
  EXPECT_FALSE(review->isEnabled());
  // Blank text shows that the field and the button look at different things: the field holds the
  // model's text unchanged, while the button needs something left after trimming.
  setup.setInput("  \n");
  EXPECT_EQ(field->text(), "  \n");
  EXPECT_FALSE(review->isEnabled());

  field->clear();
  QTest::keyClicks(field, "OV1-x");
  EXPECT_EQ(setup.input(), "OV1-x");
  EXPECT_TRUE(review->isEnabled());
  // The text typed is not a readable code, so had Return pressed the review button, a notice would
  // now be set. A missing notice shows that it did not.
  QTest::keyClick(field, Qt::Key_Return);  // does nothing
  EXPECT_EQ(setup.notice(), std::nullopt);
  QTest::mouseClick(review, Qt::LeftButton);
  auto* notice = find<QLabel>("sync-status-notice");
  EXPECT_TRUE(notice->isVisibleTo(view.get()));
  EXPECT_EQ(notice->text(), kUnreadable);
  EXPECT_EQ(view->windowTitle(), "Join Existing Sync");
  // A refused code stays in the field, where it can be corrected.
  EXPECT_EQ(field->text(), "OV1-x");

  link->reviews.push_back({RejoinReview{}});
  // Spaces and a newline, as pasting may add them, surround a valid code. The link has to receive
  // it without them.
  setup.setInput("  " + kScriptedCode + "\n");
  QTest::mouseClick(review, Qt::LeftButton);
  settle();
  EXPECT_EQ(view->windowTitle(), "Combine Your Tasks?");
  ASSERT_EQ(link->reviewCalls.size(), 1u);
  EXPECT_EQ(link->reviewCalls[0].name, "review");
  EXPECT_EQ(link->reviewCalls[0].code, kScriptedCode);

  // Only the screenshot is made from here on, with part of a code typed into a new sheet.
  setup.close();
  open(Screen::join);
  QTest::keyClicks(find<QLineEdit>("sync-pairing-input"), "OV1-AAEC");
  testing::saveScreenshot(*view, "sync-join");
}

// Pastes 300 damaged forms of a valid code and expects one of two outcomes: a code that still
// parses reaches the review, and any other leaves the join screen up. The expected outcome is
// worked out separately with PairKey::fromCode().
TEST_F(SyncSetupViewTest, DamagedPastedCodesAreReadOrRefusedWithTheNotice) {
  open(Screen::join);
  const QByteArray valid = kScriptedCode.toUtf8();
  // The fixed seed gives the same damaged codes in each run, so a failure can be repeated.
  QRandomGenerator random(125);
  int accepted = 0;
  for (int round = 0; round < 300; ++round) {
    const QByteArray damaged = synclink::scripted::damagedCode(valid, random);
    // The dialog is kept for all rounds. Closing the model finishes it and clears the input, and
    // setting the screen again puts the page back to an empty field.
    setup.close();
    setup.setScreen(Screen::join);
    // Assigned rather than appended: refused rounds use up no answer, and those would pile up.
    link->reviews = {{RejoinReview{}}};
    auto* field = find<QLineEdit>("sync-pairing-input");
    // paste() reads the application's own clipboard, so the fake one is of no use here.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(damaged));
    field->setFocus();
    field->paste();
    // Compared with the field and not with the damaged bytes, because the line edit may alter what
    // is pasted. The parsing below also works on the text that arrived.
    ASSERT_EQ(setup.input(), field->text()) << damaged.toHex().toStdString();
    bool readable = true;
    try {
      (void)orvanta::sync::PairKey::fromCode(setup.input().trimmed());
    } catch (const orvanta::sync::LinkFailure&) {
      readable = false;
    }
    auto* review = find<QPushButton>("sync-review");
    EXPECT_EQ(review->isEnabled(), !setup.input().trimmed().isEmpty());
    if (review->isEnabled()) QTest::mouseClick(review, Qt::LeftButton);
    settle();
    if (readable) {
      ++accepted;
      EXPECT_EQ(setup.screen(), Screen::review);
      EXPECT_EQ(setup.notice(), std::nullopt);
    } else {
      EXPECT_EQ(setup.screen(), Screen::join) << damaged.toHex().toStdString();
      // Damage can leave nothing but blanks. The button is then off, nothing is checked and no
      // notice appears.
      if (review->isEnabled()) {
        EXPECT_EQ(setup.notice(), kUnreadable);
      }
    }
  }
  // If the damage spoiled each code, the accepting branch would go untested without anyone
  // noticing.
  EXPECT_GT(accepted, 0);
}

TEST_F(SyncSetupViewTest, ACodeStaysTwoMinutesAndNotBeyondAnInactiveApp) {
  open(Screen::join);
  auto* field = find<QLineEdit>("sync-pairing-input");
  QTest::keyClicks(field, "O");
  clock.advance(absl::Seconds(60));
  field->clear();
  // Typing again at 60 seconds must not start the two minutes afresh: they run from the first
  // character.
  QTest::keyClicks(field, kScriptedCode);  // more typing
  link->reviews.push_back({RejoinReview{}});
  QTest::mouseClick(find<QPushButton>("sync-review"), Qt::LeftButton);
  settle();
  ASSERT_TRUE(setup.rejoin().has_value());
  EXPECT_EQ(view->windowTitle(), "Combine Your Tasks?");
  // 60 + 59 = 119 seconds since the first character, so the review is still there. One second more
  // makes 120: the code and the review go, and the sheet is back on the empty join screen.
  clock.advance(absl::Seconds(59));
  EXPECT_TRUE(setup.rejoin().has_value());
  clock.advance(absl::Seconds(1));
  settle();
  EXPECT_EQ(setup.rejoin(), std::nullopt);
  EXPECT_EQ(view->windowTitle(), "Join Existing Sync");
  EXPECT_EQ(field->text(), "");
  // The expired review is also given back to the link, and only once.
  EXPECT_EQ(link->count("discard"), 1);

  QTest::keyClicks(field, "OV1");
  // The signal is emitted by hand, which needs no real switch between windows. Becoming active
  // again must not bring the code back.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(setup.input(), "");
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(field->text(), "");
}

TEST_F(SyncSetupViewTest, TheReviewShowsProblemsBlocksAndBothVersions) {
  open(Screen::join);
  RejoinReview choices;
  choices.differs = {differ("a", "Call the plumber")};
  choices.differs[0].device.title = "Call plumber";
  // The plan is refused although nothing is blocked, so the plan's own problem text is what shows
  // and what keeps the confirm button off.
  choices.plan.ok = false;
  // Passed as a copy, since the later reviews in this test are built from the same choices.
  showReview(choices);
  EXPECT_TRUE(find("rejoin-plan-problem")->isVisibleTo(view.get()));
  EXPECT_FALSE(find<QPushButton>("sync-combine-confirm")->isEnabled());
  EXPECT_TRUE(shows("On this device: Call plumber"));
  auto* library = find<QRadioButton>("rejoin-choice-a-library");
  EXPECT_TRUE(library->isChecked());
  EXPECT_TRUE(library->text().startsWith("Library · "));

  // Picking this device asks a re-plan with it.
  RejoinReview planned = choices;
  // The answer to the new plan carries the choice back, because the radio buttons are drawn from
  // the review and not from the click.
  planned.differs[0].choice = RejoinSide::device;
  planned.plan.ok = true;
  link->reviews.push_back({planned});
  // click(): a wide radio button takes presses only on its own label.
  find<QRadioButton>("rejoin-choice-a-device")->click();
  settle();
  // The first call is the one showReview() caused. The second must ask for a new plan and carry
  // the row's new choice under its id.
  ASSERT_EQ(link->reviewCalls.size(), 2u);
  EXPECT_EQ(link->reviewCalls[1].name, "reviewAgain");
  EXPECT_EQ(link->reviewCalls[1].choices.at("a"), RejoinSide::device);
  EXPECT_TRUE(find<QRadioButton>("rejoin-choice-a-device")->isChecked());
  // findChild() is called directly here, because find() fails the test when a widget is missing,
  // and missing is what is wanted.
  EXPECT_EQ(view->findChild<QWidget*>("rejoin-plan-problem"), nullptr);
  EXPECT_TRUE(find<QPushButton>("sync-combine-confirm")->isEnabled());

  // Unfolding asks for the row's fields, listed by name.
  RejoinReview detailed = planned;
  // The scheduled field appears under the title Start Date, while due_soon appears as its key with
  // a capital letter. The null on the device side has to read as None.
  detailed.detail =
      RejoinReview::Detail{{"a",
                            {{"scheduled", values("\"2023-11-20\"", "null")},
                             {"due_soon", values("true", "false")}}}};
  link->reviews.push_back({detailed});
  auto* unfold = find<QToolButton>("rejoin-versions-a");
  unfold->click();
  settle();
  std::vector<QString> labels;
  // Collects just the two field titles, in the order in which the row holds them, and ignores its
  // other labels.
  for (QLabel* label : find("rejoin-row-a")->findChildren<QLabel*>()) {
    if (label->text() == "Due_soon" || label->text() == "Start Date") {
      labels.push_back(label->text());
    }
  }
  EXPECT_EQ(labels, (std::vector<QString>{"Due_soon", "Start Date"}));
  EXPECT_TRUE(shows("This device: None"));

  // A blocked review: the reason's own text, and no combining.
  RejoinReview blocked = choices;
  // The plan itself is fine this time, so the blocked entry alone must keep the confirm button
  // off. Its third value is the engine's own wording, which must not reach the screen.
  blocked.plan.ok = true;
  blocked.blocked = {{"h", "starter_heading", "engine words"}};
  setup.close();
  open(Screen::join);
  showReview(blocked);
  EXPECT_TRUE(
      shows("The Inbox or Projects heading differs in a way that "
            "can’t be combined."));
  EXPECT_FALSE(shows("engine words"));
  EXPECT_EQ(view->findChild<QWidget*>("rejoin-plan-problem"), nullptr);
  EXPECT_FALSE(find<QPushButton>("sync-combine-confirm")->isEnabled());

  // "Use a Different Code" goes back to an empty join screen.
  QTest::mouseClick(button("Use a Different Code"), Qt::LeftButton);
  EXPECT_EQ(view->windowTitle(), "Join Existing Sync");
  EXPECT_EQ(find<QLineEdit>("sync-pairing-input")->text(), "");
}

// Sets up a crowded review for the picture: two differing rows with different choices, one of them
// unfolded, a blocked entry and the counts.
TEST_F(SyncSetupViewTest, TheReviewScreenshot) {
  open(Screen::join);
  RejoinReview review;
  review.differs = {differ("a", "Call the plumber"),
                    differ("b", "Order tiles")};
  review.differs[0].device.title = "Call plumber";
  review.differs[1].device.project = "Kitchen";
  review.differs[1].fields = {"scheduled", "notes"};
  review.differs[1].choice = RejoinSide::device;
  review.counts = {.identical = 12,
                   .differs = 2,
                   .deviceOnly = 3,
                   .libraryOnly = 1,
                   .blocked = 1};
  review.blocked = {{"x", "kind", ""}};
  review.plan.ok = true;
  showReview(review);
  RejoinReview detailed = review;
  detailed.detail = RejoinReview::Detail{
      {"b",
       {{"scheduled", values("\"2023-11-20\"", "\"2023-11-22\"")},
        {"notes", values("\"Blue, 20 × 20\"", "\"Blue\"")}}}};
  // Unfolding a row asks the link for the review again, this time with the field values, so a
  // second answer is needed before the click.
  link->reviews.push_back({detailed});
  find<QToolButton>("rejoin-versions-b")->click();
  settle();
  EXPECT_TRUE(shows("Library: Blue, 20 × 20"));
  // The unfolded row in sight, with the blocked issue above it.
  auto* screen = find<QScrollArea>("sync-review-screen");
  // With margins of 0 the area scrolls no further than it must to bring the row into view.
  screen->ensureWidgetVisible(find("rejoin-row-b"), 0, 0);
  testing::saveScreenshot(*view, "sync-review");
}

TEST_F(SyncSetupViewTest, TheShareScreenRevealsCopiesAndHidesTheCode) {
  open(Screen::share);
  EXPECT_TRUE(shows("Code hidden"));
  // The label exists from the start and is merely hidden, so the test asks for visibility rather
  // than presence.
  EXPECT_FALSE(find("sync-code-text")->isVisibleTo(view.get()));
  QTest::mouseClick(button("Show Code"), Qt::LeftButton);
  settle();
  auto* code = find<QLabel>("sync-code-text");
  EXPECT_TRUE(code->isVisibleTo(view.get()));
  // No code was queued, so this is what the scripted link answers by default.
  EXPECT_EQ(code->text(), kScriptedCode);
  EXPECT_EQ(code->accessibleName(), "Pairing code");
  auto* graphic = view->findChild<PairingGraphic*>();
  ASSERT_NE(graphic, nullptr);
  EXPECT_TRUE(graphic->isVisibleTo(view.get()));
  EXPECT_TRUE(
      shows("Can’t scan? Use Copy Code here, then enter the code on "
            "your other device."));
  testing::saveScreenshot(*view, "sync-share");

  auto* copy = find<QPushButton>("sync-copy-code");
  EXPECT_EQ(copy->text(), "Copy Code");
  QTest::mouseClick(copy, Qt::LeftButton);
  ASSERT_TRUE(clipboard.held.has_value());
  EXPECT_EQ(clipboard.text(), kScriptedCode);
  // The extra entry marks the copy as a secret for clipboard managers that honour the hint, so
  // that they can keep it out of their history.
  EXPECT_EQ(clipboard.held->extra,
            (std::vector<std::pair<QString, QByteArray>>{
                {"x-kde-passwordManagerHint", "secret"}}));
  EXPECT_EQ(copy->text(), "Code Copied");

  QTest::mouseClick(button("Another Computer"), Qt::LeftButton);
  // The graphic must be gone from the widget tree and not just hidden, whereas the code's text
  // stays visible for this kind of device.
  EXPECT_EQ(view->findChild<PairingGraphic*>(), nullptr);
  EXPECT_TRUE(shows("Copy here. Paste on your computer or in a browser."));
  EXPECT_TRUE(shows("In a browser, open " + synclink::browserAddress() +
                    " and choose Sync. On a phone, tap the gear, then Sync. "
                    "Paste the code there."));
  EXPECT_TRUE(synclink::browserAddress().startsWith("https://"));
  EXPECT_TRUE(
      shows("You can also select the code above, or transfer it using "
            "a password manager you trust."));
  EXPECT_FALSE(
      shows("Can’t scan? Use Copy Code here, then enter the code on "
            "your other device."));
  EXPECT_TRUE(code->isVisibleTo(view.get()));

  // Hiding also drops the code from the model and resets the copied state, so the copy button
  // cannot go on claiming a copy of a code no longer shown.
  QTest::mouseClick(button("Hide Code"), Qt::LeftButton);
  EXPECT_TRUE(shows("Code hidden"));
  EXPECT_EQ(setup.displayed(), std::nullopt);
  EXPECT_FALSE(setup.copied());

  // A failed reveal: hidden again, with the model's notice.
  link->codes.push_back({failing(Case::keychain)});
  QTest::mouseClick(button("Show Code"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(shows("Code hidden"));
  EXPECT_TRUE(find("sync-status-notice")->isVisibleTo(view.get()));
}

// Runs the undo twice, once answered with an unlinked receipt, which closes the sheet, and once
// with a network failure, which keeps the sheet open with the error on it.
TEST_F(SyncSetupViewTest, TheConnectedScreenUndoesOrStaysWithTheError) {
  const struct {
    std::variant<synclink::LinkReceipt, std::exception_ptr> undo;
    bool closes;
  } cases[] = {
      {synclink::LinkReceipt{}, true},
      {failing(Case::network), false},
  };
  for (const auto& [undo, closes] : cases) {
    // Clears what the round before may have left, in particular the error of a failed undo.
    setup.close();
    controller->setError(std::nullopt);
    open(Screen::join);
    RejoinReview review;
    review.differs = {differ("a", "Call the plumber")};
    review.plan.ok = true;
    showReview(review);
    // The count given to linked() is the number of choices used, which returns in the accessible
    // name below as 2 tasks.
    link->receipts["join"].push_back({synclink::scripted::linked(2)});
    QTest::mouseClick(find<QPushButton>("sync-combine-confirm"),
                      Qt::LeftButton);
    settle();
    ASSERT_EQ(setup.screen(), Screen::connected);
    EXPECT_EQ(find("rejoin-connected")->accessibleName(),
              "Connected. 2 tasks used your choices.");

    link->receipts["undo"].push_back({undo});
    QTest::mouseClick(find<QPushButton>("rejoin-undo"), Qt::LeftButton);
    auto* confirm = find<QMessageBox>("rejoin-undo-confirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Undo this reconnect?");
    QPushButton* act = nullptr;
    // The box's buttons are found by their text, since they have no object names.
    for (QAbstractButton* b : confirm->buttons()) {
      if (b->text() == "Undo Reconnect") act = static_cast<QPushButton*>(b);
    }
    ASSERT_NE(act, nullptr);
    QTest::mouseClick(act, Qt::LeftButton);
    settle();
    EXPECT_EQ(link->count("undo"), 1);
    // Success ends the sheet through the model, which has no screen left. After a failure the
    // connected screen stays up, so the undo can be tried again.
    EXPECT_EQ(view->isVisible(), !closes);
    if (closes) {
      EXPECT_EQ(setup.screen(), std::nullopt);
    } else {
      EXPECT_EQ(setup.screen(), Screen::connected);
      EXPECT_TRUE(find("sync-status-error")->isVisibleTo(view.get()));
    }
    // The count of undo calls is checked against 1 in each round, so the record starts empty
    // again.
    link->calls.clear();
  }
}

// Starts sync against a real engine and a local service, then checks that the code on screen holds
// the same key as the key store.
TEST(SyncSetupViewRealEngine, StartingShowsTheCodeOfTheKeptKey) {
  testing::SyncStandIn service;
  ASSERT_TRUE(service.listening());
  core::FakeClock clock;
  testing::RealEngine engine;
  auto keys = std::make_unique<testing::MemoryKeys>();
  // Taken before the store is moved into the link. The store stays at the same address, so the
  // reference is good for as long as the controller lives.
  testing::MemoryKeys& held = *keys;
  auto link = std::make_unique<synclink::LibraryLink>(
      synclink::SyncWire(engine.backend()), std::move(keys),
      std::make_unique<orvanta::sync::OrvantaCloud>(clock,
                                                    QUrl(service.endpoint())),
      engine.scratchDir() + QStringLiteral("/Orvanta/Sync/library"), clock);
  SyncController controller(
      std::move(link), clock,
      []() -> std::unique_ptr<system::BackgroundAgentService> {
        return nullptr;
      });
  PairingSetup setup;
  testing::FakeClipboard clipboard;
  setup.setScreen(Screen::start);
  SyncSetupView view(controller, setup, clock, clipboard);
  view.show();
  auto* start = view.findChild<QPushButton*>("sync-create-confirm");
  ASSERT_NE(start, nullptr);
  QTest::mouseClick(start, Qt::LeftButton);
  // The engine and the service need real time, which the fake clock does not provide, so events
  // are run until the code appears. An error ends the loop early, and the limit of 60 seconds
  // keeps a stuck run from hanging.
  QDeadlineTimer deadline(std::chrono::seconds(60));
  while (!setup.displayed().has_value() && !deadline.hasExpired() &&
         !controller.error().has_value()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // Checked before the code, so that a failed start reports its own error and not merely a missing
  // code.
  ASSERT_EQ(controller.error(), std::nullopt);
  ASSERT_TRUE(setup.displayed().has_value());
  EXPECT_EQ(view.windowTitle(), "Connect Another Device");
  auto* code = view.findChild<QLabel*>("sync-code-text");
  ASSERT_NE(code, nullptr);
  ASSERT_TRUE(held.stored.has_value());
  // Compares the decoded keys and not two strings, which shows that the displayed code leads back
  // to what was stored.
  EXPECT_EQ(orvanta::sync::PairKey::fromCode(code->text()).master(),
            *held.stored);
}

// Goes the whole way through the pane: the start card, the sheet, Done and then Sync Now, with a
// real engine and a local service behind it.
TEST(SyncControlsRealEngine, StartSyncThenSyncNowLeavesConnected) {
  testing::SyncStandIn service;
  ASSERT_TRUE(service.listening());
  core::FakeClock clock;
  testing::RealEngine engine;
  auto link = std::make_unique<synclink::LibraryLink>(
      synclink::SyncWire(engine.backend()),
      std::make_unique<testing::MemoryKeys>(),
      std::make_unique<orvanta::sync::OrvantaCloud>(clock,
                                                    QUrl(service.endpoint())),
      engine.scratchDir() + QStringLiteral("/Orvanta/Sync/library"), clock);
  SyncController controller(
      std::move(link), clock,
      []() -> std::unique_ptr<system::BackgroundAgentService> {
        return nullptr;
      });
  testing::FakeClipboard clipboard;
  SyncControls pane(controller, clock, clipboard);
  pane.resize(560, 640);
  pane.show();
  // Runs events until the condition holds or a minute has passed. It asks once more at the end, so
  // a condition met at the last moment still counts.
  const auto waitFor = [&](const std::function<bool()>& done) {
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return pane.findChild<QWidget*>("sync-start"); }));

  QTest::mouseClick(pane.findChild<QPushButton*>("sync-start"), Qt::LeftButton);
  ASSERT_NE(pane.sheet(), nullptr);
  QTest::mouseClick(
      pane.sheet()->findChild<QPushButton*>("sync-create-confirm"),
      Qt::LeftButton);
  // An error ends the wait too, and the assertion after it then names the error at once instead of
  // after a minute.
  ASSERT_TRUE(waitFor([&] {
    return pane.pane().setup().displayed().has_value() ||
           controller.error().has_value();
  }));
  ASSERT_EQ(controller.error(), std::nullopt);
  ASSERT_TRUE(controller.receipt().linked);
  QTest::mouseClick(pane.sheet()->findChild<QPushButton*>("sync-setup-done"),
                    Qt::LeftButton);
  settle();

  // Looked up only now: linking rebuilt the form, and a button found earlier would belong to a
  // deleted one.
  auto* syncNow = pane.findChild<QPushButton*>("sync-now");
  ASSERT_NE(syncNow, nullptr);
  // Starting sync already made requests, so only a count above this one shows that the click
  // caused another.
  const std::size_t asked = service.requests().size();
  QTest::mouseClick(syncNow, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] {
    // Both parts are needed: being idle does not prove that a request was made, and a request that
    // was made may still be unfinished.
    return !controller.working() && service.requests().size() > asked;
  }));
  settle();
  EXPECT_EQ(controller.error(), std::nullopt);
  EXPECT_EQ(pane.findChild<QLabel*>("sync-status-title")->text(), "Connected");
  ASSERT_TRUE(controller.receipt().checked.has_value());
  const QString line = pane.findChild<QLabel*>("sync-status-line")->text();
  EXPECT_TRUE(line.startsWith("Last synced ")) << line.toStdString();
  EXPECT_EQ(line, synclink::lastSynced(*controller.receipt().checked));
}

// An agent the test reads: how often it was unregistered.
class CountingAgent final : public system::BackgroundAgentService {
 public:
  // The counter belongs to the fixture, so the count outlives the agent, which the controller
  // owns.
  explicit CountingAgent(int& unregisters) : unregisters_(unregisters) {}
  QCoro::Task<system::BackgroundAgentStatus> status() override {
    co_return system::BackgroundAgentStatus::kEnabled;
  }
  QCoro::Task<> registerAgent() override { co_return; }
  QCoro::Task<> unregisterAgent() override {
    ++unregisters_;
    co_return;
  }

 private:
  int& unregisters_;
};

// Sync after quitting as the test scripts it: each action's answers in
// order (a report, or the text of a failure), each after `takes` on the
// test's clock; a status without a scripted answer gets `status`.
class ScriptedBackground {
 public:
  using Action = synclink::SyncBackground::Action;
  using Report = synclink::SyncBackground::Report;
  using Answer = std::variant<Report, QString>;

  explicit ScriptedBackground(core::Clock& clock) : clock_(clock) {}

  // The function returned points back at this object, which must therefore outlive the pane that
  // holds it.
  synclink::BackgroundSource source() {
    return [this](Action action) { return answer(action); };
  }
  [[nodiscard]] long count(Action action) const {
    return std::count(calls.begin(), calls.end(), action);
  }

  std::vector<Action> calls;
  std::map<Action, std::deque<Answer>> answers;
  // The answer to a status read unless one is queued: the agent is off but can be switched on.
  // Tests change its fields in place to alter what later reads find.
  Report status{.status = system::BackgroundAgentStatus::kDisabled,
                .canEnable = true,
                .reason = "disabled",
                .message =
                    "Keep this connected library in sync after you "
                    "quit Orvanta. Reminders and weather checks have "
                    "separate settings."};
  // Applies to each answer, including those for reads that follow a change. At zero nothing
  // sleeps, and settle() is enough to finish an action.
  absl::Duration takes = absl::ZeroDuration();

 private:
  // The call is recorded and its answer chosen before the wait. A read in flight therefore counts
  // already, and a change to status during the wait affects only the reads after it.
  QCoro::Task<Report> answer(Action action) {
    calls.push_back(action);
    Answer next = status;
    std::deque<Answer>& queue = answers[action];
    if (!queue.empty()) {
      next = queue.front();
      queue.pop_front();
    } else if (action != Action::status) {
      // A change the test did not script fails with this text, so an unexpected enable or disable
      // cannot pass as a success.
      next = QStringLiteral("Not scripted.");
    }
    if (takes > absl::ZeroDuration()) (void)co_await clock_.sleep(takes);
    if (const auto* failure = std::get_if<QString>(&next)) {
      // Thrown after the wait, so that a failure takes as long as a report.
      throw engine::BackendError(*failure, 0);
    }
    co_return std::get<Report>(next);
  }

  core::Clock& clock_;
};

// A copy of the pane's own text, which is private to its source file. The tests count it to make
// sure that each layout shows it exactly once.
const QString kPaneFooter =
    "Orvanta sends an end-to-end encrypted copy of tasks, projects and archive "
    "to its sync service. Images, reminders and settings stay on this device.";

// Runs the pane over a real controller, with scripted answers for the link, the background source
// and the agent.
class SyncControlsTest : public ::testing::Test {
 protected:
  SyncControlsTest() {
    auto owned =
        std::make_unique<ScriptedLink>(clock, dir.filePath("transaction.lock"));
    link = owned.get();
    controller = std::make_unique<SyncController>(
        std::move(owned), clock,
        [this]() -> std::unique_ptr<system::BackgroundAgentService> {
          return std::make_unique<CountingAgent>(unregisters);
        });
  }
  ~SyncControlsTest() override {
    // Forms and sheets left for deferred deletion go here, while the models they use still exist.
    pane.reset();
    settle();
  }

  // The pane shown after a refresh with the link's scripted status.
  SyncControls& show() {
    // Each call makes a new pane. Showing it spawns a refresh, and settle() lets that finish and
    // the form be rebuilt, so widgets of the form should be looked up after this returns.
    pane = std::make_unique<SyncControls>(*controller, clock, clipboard,
                                          background.source());
    pane->resize(560, 640);
    pane->show();
    settle();
    return *pane;
  }
  template <typename T = QWidget>
  T* find(const QString& name) const {
    T* found = pane->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
  }
  QPushButton* button(const QString& text) const {
    for (QPushButton* b : pane->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisibleTo(pane.get())) return b;
    }
    // Unlike the sheet's fixture, a missing button is not a failure here; callers can test the
    // result.
    return nullptr;
  }
  // Counts labels instead of giving a yes or no, so that a text shown twice is caught.
  int showing(const QString& text) const {
    int count = 0;
    for (QLabel* label : pane->findChildren<QLabel*>()) {
      if (label->text() == text && label->isVisibleTo(pane.get())) ++count;
    }
    return count;
  }
  // Clicks the button of the open confirmation named `name` labelled `text`.
  void confirm(const QString& name, const QString& text) {
    // A box deletes itself after closing, and the settle() below lets that happen. The next box
    // with the same name is then the one found.
    auto* box = pane->findChild<QMessageBox*>(name);
    ASSERT_NE(box, nullptr) << name.toStdString();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == text) {
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
        return;
      }
    }
    ADD_FAILURE() << "no " << text.toStdString();
  }

  QTemporaryDir dir;
  core::FakeClock clock;
  testing::FakeClipboard clipboard;
  ScriptedLink* link = nullptr;
  // Declared before the controller, whose agents hold a reference to it, and so destroyed after
  // it. The background script stands before the pane for the same reason.
  int unregisters = 0;
  std::unique_ptr<SyncController> controller;
  ScriptedBackground background{clock};
  std::unique_ptr<SyncControls> pane;
};

TEST_F(SyncControlsTest, AnUnlinkedDeviceShowsTheTwoCards) {
  show();
  EXPECT_EQ(find("sync-status-symbol")->property("symbol").toString(),
            "lock.icloud.fill");
  EXPECT_EQ(find<QLabel>("sync-status-title")->text(), "Sync your devices");
  EXPECT_EQ(find<QLabel>("sync-status-line")->text(),
            "Your lists stay available offline.");
  EXPECT_NE(find("sync-join"), nullptr);
  EXPECT_NE(find("sync-start"), nullptr);
  EXPECT_EQ(showing(kPaneFooter), 1);
  EXPECT_EQ(showing("Start once, on the device with your tasks. Then join from "
                    "your phone, iPad or other computer."),
            1);
  // The section exists whenever there is a source. While the device is unlinked it must stay
  // hidden and must not ask the source anything.
  EXPECT_FALSE(pane->background()->isVisibleTo(pane.get()));
  EXPECT_TRUE(background.calls.empty());
  testing::saveScreenshot(*pane, "sync-pane-unlinked");

  // The cards open the sheet on their screens, the earlier error gone.
  controller->setError("Earlier.");
  // The sheet opens within the click, as the model's signal is delivered at once, so no settle()
  // is needed before looking at it.
  QTest::mouseClick(find<QPushButton>("sync-join"), Qt::LeftButton);
  ASSERT_NE(pane->sheet(), nullptr);
  EXPECT_EQ(pane->sheet()->windowTitle(), "Join Existing Sync");
  EXPECT_EQ(controller->error(), std::nullopt);
  QTest::mouseClick(pane->sheet()->findChild<QPushButton*>("sync-setup-done"),
                    Qt::LeftButton);
  settle();
  // Null only because settle() ran the deferred deletion. Until then the pane still holds the
  // finished sheet and would not open another.
  EXPECT_EQ(pane->sheet(), nullptr);
  EXPECT_EQ(pane->pane().setup().screen(), std::nullopt);
  QTest::mouseClick(find<QPushButton>("sync-start"), Qt::LeftButton);
  ASSERT_NE(pane->sheet(), nullptr);
  EXPECT_EQ(pane->sheet()->windowTitle(), "Start Sync");

  // The pane going away closes the sheet and its model.
  pane->hide();
  settle();
  EXPECT_EQ(pane->pane().setup().screen(), std::nullopt);
  EXPECT_EQ(pane->sheet(), nullptr);
}

TEST_F(SyncControlsTest, ALinkedDeviceWithAnUndoableReconnect) {
  link->statusAnswer = synclink::LinkReceipt{
      .linked = true, .checked = absl::FromUnixSeconds(1'700'000'000)};
  synclink::RejoinRecovery recovery;
  recovery.undoAvailable = true;
  // One task was chosen from this device, which together with undoAvailable is what makes the undo
  // appear. Setting it to 0 further down takes the undo away.
  recovery.deviceChosen = 1;
  link->recoveryAnswer = std::optional<synclink::RejoinRecovery>(recovery);
  show();
  EXPECT_EQ(find("sync-status-symbol")->property("symbol").toString(),
            "checkmark.icloud.fill");
  EXPECT_EQ(find<QLabel>("sync-status-title")->text(), "Connected");
  EXPECT_EQ(find<QLabel>("sync-status-line")->text(),
            synclink::lastSynced(absl::FromUnixSeconds(1'700'000'000)));
  EXPECT_TRUE(find<QLabel>("sync-status-line")
                  ->text()
                  .startsWith("Last synced Nov 14, 2023"));
  EXPECT_NE(find("sync-undo-reconnect"), nullptr);
  EXPECT_EQ(pane->findChild<QWidget*>("sync-join"), nullptr);
  EXPECT_EQ(showing(kPaneFooter), 1);
  EXPECT_NE(button("Open Orvanta in a Browser"), nullptr);
  // Sync after quitting sits between the status and the undo.
  ASSERT_NE(pane->background(), nullptr);
  EXPECT_TRUE(pane->background()->isVisibleTo(pane.get()));
  EXPECT_EQ(find<QLabel>("sync-background-footer")->text(),
            QString::fromStdString(background.status.message));
  // Positions are mapped into the pane before they are compared, since the three widgets have
  // different parents. Sync Now must come above the section and the undo below it.
  EXPECT_LT(pane->background()->mapTo(pane.get(), QPoint()).y(),
            find("sync-undo-reconnect")->mapTo(pane.get(), QPoint()).y());
  EXPECT_GT(pane->background()->mapTo(pane.get(), QPoint()).y(),
            find("sync-now")->mapTo(pane.get(), QPoint()).y());
  testing::saveScreenshot(*pane, "sync-pane-linked");

  // Without chosen tasks there is nothing to undo.
  recovery.deviceChosen = 0;
  link->recoveryAnswer = std::optional<synclink::RejoinRecovery>(recovery);
  orvanta::testing::runTask(controller->refresh());
  settle();
  EXPECT_EQ(pane->findChild<QWidget*>("sync-undo-reconnect"), nullptr);

  // "Delete Synced Copy…": the question, then the remote copy goes, the
  // agent is switched off and the sheet's model closes.
  QTest::mouseClick(button("Disconnect This Device…"), Qt::LeftButton);
  auto* only = pane->findChild<QMessageBox*>("sync-removal-confirm");
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->text(), "Disconnect this device?");
  EXPECT_EQ(only->informativeText(),
            "Other devices will continue syncing. Save your pairing code on "
            "another device first.");
  // Cancelling sends nothing to the link, and it closes this box before the next one with the same
  // name opens.
  confirm("sync-removal-confirm", "Cancel");
  EXPECT_EQ(link->count("disconnect"), 0);

  QTest::mouseClick(button("Delete Synced Copy…"), Qt::LeftButton);
  auto* box = pane->findChild<QMessageBox*>("sync-removal-confirm");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Delete the synced copy for everyone?");
  EXPECT_EQ(box->informativeText(),
            "This stops sync for every device using this code. Each device "
            "keeps its local library.");
  // Opens a screen while the question is up, so that the removal has a pairing model to close.
  pane->pane().setup().setScreen(Screen::share);
  confirm("sync-removal-confirm", "Delete Synced Copy");
  EXPECT_EQ(link->count("disconnect remote"), 1);
  EXPECT_EQ(unregisters, 1);
  EXPECT_EQ(pane->pane().setup().screen(), std::nullopt);
  EXPECT_EQ(find<QLabel>("sync-status-title")->text(), "Sync your devices");
}

TEST_F(SyncControlsTest, ABrokenConnectionCopiesItsCodeBeforeTheReset) {
  // An interrupted link makes the refresh report a connection that is incomplete but still has its
  // key, which is the layout with the copy and reset buttons.
  link->receipts["status"].push_back({failing(Case::interrupted)});
  show();
  ASSERT_TRUE(controller->incomplete());
  ASSERT_TRUE(controller->recoverable());
  EXPECT_EQ(find<QLabel>("sync-status-title")->text(),
            "Connection needs attention");
  EXPECT_EQ(showing(kPaneFooter), 1);
  EXPECT_FALSE(find<QPushButton>("sync-reset-connection")->isEnabled());
  EXPECT_FALSE(pane->background()->isVisibleTo(pane.get()));

  // A copy answered after the application left the active state drops.
  link->codes.push_back({kScriptedCode.toStdString(), absl::Seconds(1)});
  QTest::mouseClick(find<QPushButton>("sync-copy-recovery"), Qt::LeftButton);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  // The application is active again when the code arrives, and the copy must still be dropped,
  // because it was left in between.
  clock.advance(absl::Seconds(1));
  settle();
  EXPECT_FALSE(clipboard.held.has_value());
  EXPECT_EQ(find<QPushButton>("sync-copy-recovery")->text(),
            "Copy Recovery Code");

  QTest::mouseClick(find<QPushButton>("sync-copy-recovery"), Qt::LeftButton);
  settle();
  EXPECT_EQ(clipboard.text(), kScriptedCode);
  EXPECT_EQ(find<QPushButton>("sync-copy-recovery")->text(),
            "Recovery Code Copied");
  // Looked up after the copy, which rebuilt the form: the earlier button was a different widget
  // and was off.
  auto* reset = find<QPushButton>("sync-reset-connection");
  EXPECT_TRUE(reset->isEnabled());
  QTest::mouseClick(reset, Qt::LeftButton);
  auto* box = pane->findChild<QMessageBox*>("sync-removal-confirm");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Disconnect this device?");
  EXPECT_EQ(box->informativeText(),
            "Reset removes the local pairing key. You need a saved copy of "
            "the code or another paired device to reconnect.");
  confirm("sync-removal-confirm", "Disconnect");
  // A reset is an ordinary disconnect, counted separately from the one that deletes the remote
  // copy.
  EXPECT_EQ(link->count("disconnect"), 1);
}

// ---- Sync after quitting ----

using BackgroundAction = synclink::SyncBackground::Action;

TEST_F(SyncControlsTest, SyncAfterQuittingReadsTheStatusWhenIdleAndActive) {
  link->statusAnswer = synclink::scripted::linked();
  show();
  // Read on show, and again once the window turned active.
  const long first = background.count(BackgroundAction::status);
  ASSERT_GE(first, 1);
  const auto reads = [&] {
    return background.count(BackgroundAction::status) - first;
  };
  // This pointer can be kept for the whole test: the section moves from form to form and is not
  // built again.
  auto* toggle = find<QCheckBox>("sync-background-toggle");
  EXPECT_EQ(toggle->text(), "Sync after quitting");
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_EQ(toggle->accessibleDescription(),
            QString::fromStdString(background.status.message));
  EXPECT_FALSE(find("sync-background-problem")->isVisibleTo(pane.get()));

  // A window in the background keeps its last report.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  settle();
  EXPECT_EQ(reads(), 0);

  // Back in front while the application syncs: the read waits in half
  // second steps until the controller is idle.
  link->receipts["sync"].push_back(
      {synclink::scripted::linked(), absl::Milliseconds(1200)});
  core::spawn(controller.get(), controller->syncNow());
  ASSERT_TRUE(controller->working());
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_FALSE(toggle->isEnabled());
  // Steps of 500 ms find the controller busy at 500 and 1000. The sync ends at 1200, between two
  // steps, so nothing is read until the next one at 1500.
  clock.advance(absl::Milliseconds(1000));
  settle();
  EXPECT_EQ(reads(), 0);
  clock.advance(absl::Milliseconds(200));
  settle();
  ASSERT_FALSE(controller->working());
  EXPECT_EQ(reads(), 0);
  // Changed before the step at 1500, so the read made then has to show the new state.
  background.status.registered = true;
  background.status.optedIn = true;
  background.status.message = "Orvanta syncs this connection.";
  clock.advance(absl::Milliseconds(300));
  settle();
  EXPECT_EQ(reads(), 1);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(find<QLabel>("sync-background-footer")->text(),
            "Orvanta syncs this connection.");

  // Pausing restarts the read; so does resuming.
  link->receipts["sync"].push_back(
      {synclink::scripted::failing(Case::conflict)});
  orvanta::testing::runTask(controller->syncNow());
  clock.advance(system::AgentSwitch::kIdleStep);
  settle();
  ASSERT_TRUE(controller->paused());
  EXPECT_EQ(reads(), 2);
  orvanta::testing::runTask(controller->syncNow());
  clock.advance(system::AgentSwitch::kIdleStep);
  settle();
  ASSERT_FALSE(controller->paused());
  EXPECT_EQ(reads(), 3);

  // Unlinked, the section goes; linked again, it starts empty and asks.
  link->statusAnswer = synclink::LinkReceipt{};
  orvanta::testing::runTask(controller->refresh());
  settle();
  EXPECT_FALSE(pane->background()->isVisibleTo(pane.get()));
  EXPECT_EQ(pane->background()->model().agent().report(), std::nullopt);
  // The delay holds the read open long enough to see the section without a report, with its
  // checking text and the toggle off.
  background.takes = absl::Seconds(1);
  link->statusAnswer = synclink::scripted::linked();
  orvanta::testing::runTask(controller->refresh());
  settle();
  EXPECT_TRUE(pane->background()->isVisibleTo(pane.get()));
  EXPECT_EQ(find<QLabel>("sync-background-footer")->text(),
            "Checking background sync…");
  EXPECT_FALSE(toggle->isEnabled());
  clock.advance(absl::Seconds(1));
  settle();
  EXPECT_EQ(reads(), 4);
  EXPECT_TRUE(toggle->isEnabled());

  // Hidden, a read in flight is dropped.
  background.status.message = "Too late.";
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  // The read is counted as soon as it is asked for, although its answer is a second away. The pane
  // is hidden before that answer comes, and the report must stay empty.
  EXPECT_EQ(reads(), 5);
  pane->hide();
  clock.advance(absl::Seconds(1));
  settle();
  EXPECT_EQ(pane->background()->model().agent().report(), std::nullopt);
}

// Each row is a report and the toggle expected for it. In these rows the toggle is on where
// optedIn is set, and can be used where canEnable or registered is set; the status value alone
// changes neither.
TEST_F(SyncControlsTest, SyncAfterQuittingTheToggleFollowsTheReport) {
  using Status = system::BackgroundAgentStatus;
  const struct {
    const char* name;
    Status status;
    bool canEnable, registered, optedIn;
    bool on, enabled;
  } cases[] = {
      {"off", Status::kDisabled, true, false, false, false, true},
      {"on", Status::kEnabled, true, true, true, true, true},
      {"registered, not opted in", Status::kEnabled, true, true, false, false,
       true},
      {"alternate library", Status::kDisabled, false, false, false, false,
       false},
      {"unavailable", Status::kUnavailable, false, false, false, false, false},
      // A registered agent can always be switched off.
      {"registered, cannot enable", Status::kEnabled, false, true, true, true,
       true},
      // No approval step: nothing more than the toggle.
      {"requires approval", Status::kRequiresApproval, true, true, true, true,
       true},
  };
  link->statusAnswer = synclink::scripted::linked();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    background.status.status = c.status;
    background.status.canEnable = c.canEnable;
    background.status.registered = c.registered;
    background.status.optedIn = c.optedIn;
    // A new pane for each row starts without a report, so nothing is carried over from the row
    // before.
    show();
    auto* toggle = find<QCheckBox>("sync-background-toggle");
    EXPECT_EQ(toggle->isChecked(), c.on);
    EXPECT_EQ(toggle->isEnabled(), c.enabled);
    // The section offers no button in any of these states, not even where approval is required.
    EXPECT_EQ(pane->background()->findChildren<QPushButton*>().size(), 0);
  }
}

TEST_F(SyncControlsTest, SyncAfterQuittingAFailedChangeRereadsTheStatus) {
  link->statusAnswer = synclink::scripted::linked();
  show();
  auto* toggle = find<QCheckBox>("sync-background-toggle");
  ASSERT_TRUE(toggle->isEnabled());
  const long first = background.count(BackgroundAction::status);

  // While the change runs the toggle waits and no read starts; the toggle
  // shows the report, not the click.
  const QString refused =
      "Background sync applies only to this computer’s default library.";
  background.answers[BackgroundAction::enable].push_back(refused);
  background.takes = absl::Seconds(1);
  // The check box ticks itself at a click, so finding it unticked below means that the section set
  // it back to the report.
  toggle->click();
  settle();
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_TRUE(pane->background()->model().agent().busy());
  // Leaving and coming back would normally start a read. With a change running it must not, so the
  // count stays where it was.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_EQ(background.count(BackgroundAction::status), first);
  background.status.registered = true;
  background.status.canEnable = false;
  // One second for the refused change and one for the status read that follows it. The fields
  // changed just above are what that second action reports.
  clock.advance(absl::Seconds(2));
  settle();
  EXPECT_EQ(background.count(BackgroundAction::enable), 1);
  EXPECT_EQ(background.count(BackgroundAction::status), first + 1);
  EXPECT_FALSE(pane->background()->model().agent().busy());
  auto* problem = find<QLabel>("sync-background-problem");
  EXPECT_TRUE(problem->isVisibleTo(pane.get()));
  EXPECT_EQ(problem->text(), refused);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_TRUE(toggle->isEnabled());  // registered: it can be switched off

  // A later read clears the text.
  background.takes = absl::ZeroDuration();
  // The text belongs to the failed change. Once a plain read succeeds, it must disappear.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_FALSE(problem->isVisibleTo(pane.get()));

  // Switching off fails and so does the read after it: no report, the
  // first failure's text.
  background.status.optedIn = true;
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  ASSERT_TRUE(toggle->isChecked());
  // Two failures are queued, one for the change and one for the read after it. The user has to see
  // the first, which tells why the switch did not happen.
  background.answers[BackgroundAction::disable].push_back(
      QStringLiteral("The timer stays."));
  background.answers[BackgroundAction::status].push_back(
      QStringLiteral("Nothing read."));
  toggle->click();
  settle();
  EXPECT_EQ(problem->text(), "The timer stays.");
  EXPECT_EQ(find<QLabel>("sync-background-footer")->text(),
            "Checking background sync…");
  // With no report left, the toggle is neither on nor usable, although the agent was on a moment
  // ago.
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(toggle->isEnabled());

  // A change that succeeds takes its report and clears the text.
  ScriptedBackground::Report enabled = background.status;
  enabled.message = "Orvanta syncs this connection.";
  background.answers[BackgroundAction::enable].push_back(enabled);
  background.status.optedIn = false;
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settle();
  ASSERT_TRUE(toggle->isEnabled());
  toggle->click();
  settle();
  EXPECT_FALSE(problem->isVisibleTo(pane.get()));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(find<QLabel>("sync-background-footer")->text(),
            "Orvanta syncs this connection.");
}

TEST_F(SyncControlsTest, ThePausedNoticeOpensANewPaneEachTime) {
  testing::FakeWindowState windows;
  windows.onScreen = false;
  QWidget window;
  window.resize(800, 500);
  window.show();
  synclink::SyncActivity activity(*controller, windows, clock);
  // Declared after the window, so it is destroyed first and drops out of the window's children,
  // which the window would otherwise delete. No background source is given, so its sheets have no
  // such section.
  SyncNoticeHost host(window, activity, *controller, clock, clipboard);
  settle();
  EXPECT_FALSE(host.notice().isVisibleTo(&window));

  link->receipts["status"].push_back({failing(Case::interrupted)});
  orvanta::testing::runTask(controller->refresh());
  ASSERT_TRUE(host.notice().isVisibleTo(&window));
  EXPECT_EQ(host.notice().text(), "Sync paused · Review");
  // QRect::bottom() is the last row inside the rectangle, so a gap of 6 gives the height less 7:
  // row 493 in a window 500 high.
  EXPECT_EQ(host.notice().geometry().bottom(), window.height() - 7);

  QTest::mouseClick(&host.notice(), Qt::LeftButton);
  SyncReviewSheet* sheet = host.sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->size(), QSize(540, 490));
  EXPECT_EQ(sheet->controls().findChild<QLabel*>("sync-status-title")->text(),
            "Connection needs attention");
  // A tracking pointer, so that the check after Done can see the pane really being destroyed and
  // not only hidden.
  QPointer<SyncControls> first = &sheet->controls();
  QTest::mouseClick(sheet->findChild<QPushButton*>("sync-review-done"),
                    Qt::LeftButton);
  settle();
  EXPECT_EQ(host.sheet(), nullptr);
  EXPECT_EQ(first, nullptr);  // the pane went with its sheet

  QTest::mouseClick(&host.notice(), Qt::LeftButton);
  ASSERT_NE(host.sheet(), nullptr);
  // The new sheet brings its own pairing model, which starts without a screen.
  EXPECT_EQ(host.sheet()->controls().pane().setup().screen(), std::nullopt);
}

}  // namespace
}  // namespace orvanta::ui::sync

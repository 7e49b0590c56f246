// The Calendar tab: the switch, the access notes with their buttons, the
// calendars by account in the locale's order, the choice of a calendar and
// the tab's reads on showing and on coming back to the front.
#include "ui/calendar/settings_pane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "calendar/calendar_factory.h"
#include "calendar/calendar_provider.h"
#include "core/defaults.h"
#include "testing/fake_calendar_provider.h"
#include "testing/fake_window_state.h"
#include "testing/run_task.h"
#include "ui/calendar/view_hooks.h"

namespace orvanta::ui::calendar {
namespace {

namespace cal = orvanta::calendar;
using orvanta::testing::FakeCalendarProvider;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using ::testing::ElementsAre;

// Runs the real context and the real tab over a fake provider, defaults in memory and a fake
// window state. A test calls make(), acts on widgets found by object name, and calls settle()
// before it looks at the result.
class CalendarSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A changed copy of the environment: the process's own variables stay as they are, and the
    // folder follows the temporary directory.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data.path());
    folder = cal::calendarsFolder(env);
  }
  void TearDown() override {
    // The pane holds a reference to the context, so it goes first.
    pane.reset();
    context.reset();
    // The hooks are shared by the whole process, and a test may have stored lambdas that refer to
    // its local variables.
    CalendarViewHooks::shared() = {};
  }

  // The tab over `provider` (the fake when none), calendars on or off.
  void make(bool enabled,
            std::unique_ptr<cal::CalendarProvider> provider = {}) {
    // A test may call make() repeatedly; the old pane must be gone before its context is replaced
    // below.
    pane.reset();
    defaults.setBool("calendar.enabled", enabled);
    if (!provider) {
      auto made = std::make_unique<FakeCalendarProvider>();
      // The context takes ownership of the provider, so this is a borrowed pointer, good while
      // that context lives. A test that passes its own fake sets the member itself before the
      // call.
      fake = made.get();
      // Team 10 comes before Team 9 and the accounts are mixed, so the order expected in the tab
      // cannot simply be that of the answer.
      fake->calendarsAnswer = {
          {"w10", "Team 10", "Work", {0.2, 0.4, 0.9}},
          {"c1", "Family", "iCloud", {0.9, 0.6, 0.1}},
          {"w9", "Team 9", "Work", {0.3, 0.7, 0.3}},
          {"h1", "Birthdays", "On This Computer", {0.8, 0.2, 0.5}},
      };
      provider = std::move(made);
    }
    context = std::make_unique<cal::CalendarContext>(
        std::move(provider), std::make_unique<cal::CalendarDefaults>(defaults),
        folder);
    pane = std::make_unique<CalendarSettings>(*context, windows);
    pane->resize(520, 560);
    pane->show();
    settle();
  }

  // Waits until the fake holds no call, then lets the tasks and the redraw finish. A failed ASSERT
  // leaves only this function, not the test that called it.
  void settle() {
    ASSERT_TRUE(
        waitUntil([&] { return fake == nullptr || fake->waiting() == 0; }));
    // One turn may not be enough: a resumed task can emit a change, which starts the zero timer,
    // which redraws in a later turn.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }

  // isVisibleTo() asks whether the widget would show if the pane did, so the answer does not
  // depend on the pane being on screen.
  [[nodiscard]] bool shows(const QString& name) const {
    auto* widget = pane->findChild<QWidget*>(name);
    return widget != nullptr && widget->isVisibleTo(pane.get());
  }
  [[nodiscard]] QString note() const {
    auto* label = pane->findChild<QLabel*>("calendars-state");
    return label != nullptr ? label->text() : QString();
  }
  // The shown texts of the labels and checkboxes, top to bottom.
  [[nodiscard]] std::vector<QString> texts() const {
    std::vector<QString> out;
    // Children come in the order they were added, each followed by its own children. This equals
    // top to bottom because rebuild() creates the sections in that order.
    for (QWidget* widget : pane->findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(pane.get())) continue;
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        out.push_back(label->objectName() + " " + label->text());
      } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        out.push_back(box->objectName());
      }
    }
    return out;
  }

  QTemporaryDir data;
  QString folder;
  core::MemoryDefaults defaults;
  orvanta::testing::FakeWindowState windows;
  // Null when the provider is not a fake; settle() then skips its wait.
  FakeCalendarProvider* fake = nullptr;
  std::unique_ptr<cal::CalendarContext> context;
  std::unique_ptr<CalendarSettings> pane;
};

// Follows one context through listing, choosing and switching off. The expected list has Team 9
// before Team 10: the numbers in titles count by value, not digit by digit.
TEST_F(CalendarSettingsTest, AccountsAndCalendarsInTheLocalesOrder) {
  make(true);
  const QString footer =
      "calendars-footer See appointments beside your tasks in Today and "
      "Upcoming. Orvanta reads them on this computer and never changes, syncs "
      "or shares them.";
  EXPECT_THAT(
      texts(),
      ElementsAre("calendars-enabled", footer, "calendars-account iCloud",
                  "calendar-Family", "calendars-account On This Computer",
                  "calendar-Birthdays", "calendars-account Work",
                  "calendar-Team 9", "calendar-Team 10"));
  EXPECT_FALSE(shows("calendars-state"));

  // A checkbox chooses; with every one off the note asks for a choice.
  for (const char* name : {"calendar-Team 9", "calendar-Team 10",
                           "calendar-Family", "calendar-Birthdays"}) {
    // Looked up anew on each pass, since the click before it led to a rebuild that deleted the
    // earlier checkboxes.
    auto* box = pane->findChild<QCheckBox*>(name);
    ASSERT_NE(box, nullptr) << name;
    // No choice has been stored yet, and without one the calendars start out chosen.
    EXPECT_TRUE(box->isChecked());
    box->click();
    settle();
  }
  EXPECT_TRUE(context->selected().empty());
  // An empty choice is stored as an empty list. It differs from having no stored value, which gave
  // the checked boxes above.
  EXPECT_EQ(defaults.textValue("calendar.selected"), "[]");
  EXPECT_EQ(note(), "No calendars chosen. Choose the ones to show below.");
  pane->findChild<QCheckBox*>("calendar-Team 9")->click();
  settle();
  EXPECT_THAT(context->selected(), ElementsAre("w9"));
  EXPECT_TRUE(pane->findChild<QCheckBox*>("calendar-Team 9")->isChecked());

  // Off: the switch and the footer alone; it stays off.
  pane->findChild<QCheckBox*>("calendars-enabled")->click();
  settle();
  EXPECT_THAT(texts(), ElementsAre("calendars-enabled", footer));
  EXPECT_EQ(defaults.boolValue("calendar.enabled"), false);
}

// For each state of access, checks the note's text and that just the button named in the case is
// visible.
TEST_F(CalendarSettingsTest, NotesAndTheirButtons) {
  struct Case {
    const char* name;
    cal::CalendarAccess access;
    QString note;
    QString button;  // empty: none
  };
  const Case cases[] = {
      {"denied", cal::CalendarAccess::kDenied,
       "Calendar access is off for Orvanta. Allow Orvanta to read " + folder +
           " to see events here.",
       "calendars-open-settings"},
      {"write only", cal::CalendarAccess::kWriteOnly,
       "Orvanta may add events but cannot read them. Choose Full Access in "
       "system settings to see events here.",
       "calendars-open-settings"},
      {"undecided", cal::CalendarAccess::kNotDetermined,
       "Orvanta needs your permission to read calendars.", "calendars-allow"},
  };
  // Collects whatever the hooks are asked to open. It must stay empty, because the settings button
  // has no action.
  std::vector<QString> opened;
  CalendarViewHooks::shared().openDefaultApp = [&](const QString& type) {
    opened.push_back(type);
  };
  CalendarViewHooks::shared().openSettings = [&] {
    opened.push_back("settings");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_unique<FakeCalendarProvider>();
    provider->accessAnswer = c.access;
    // Set before make() moves the provider away, so that settle() inside make() waits on the right
    // fake.
    fake = provider.get();
    make(true, std::move(provider));
    EXPECT_EQ(note(), c.note);
    for (const char* button : {"calendars-open-settings", "calendars-allow"}) {
      EXPECT_EQ(shows(button), c.button == button) << button;
    }
    EXPECT_FALSE(shows("calendars-account"));
    if (c.button == "calendars-open-settings") {
      auto* open = pane->findChild<QPushButton*>(c.button);
      EXPECT_EQ(open->text(), "Open system settings");
      QTest::mouseClick(open, Qt::LeftButton);
      settle();
      EXPECT_TRUE(opened.empty());
    }
  }
}

// Holds the provider's calls to look at the tab in the middle of a request, then lets them go and
// checks the end state.
TEST_F(CalendarSettingsTest, AllowingWaitsForTheAnswerThenListsTheCalendars) {
  auto provider = std::make_unique<FakeCalendarProvider>();
  provider->accessAnswer = cal::CalendarAccess::kNotDetermined;
  provider->calendarsAnswer = {{"h1", "Birthdays", "On This Computer", {}}};
  fake = provider.get();
  make(true, std::move(provider));
  auto* allow = pane->findChild<QPushButton*>("calendars-allow");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->text(), "Allow Calendar Access…");
  // Held only from here on: make() has to settle first, and that needs its calls to finish.
  fake->hold = true;
  allow->click();
  ASSERT_TRUE(waitUntil([&] { return fake->waiting() > 0; }));
  // access() first, then the request.
  while (fake->requestCalls == 0) {
    // Each pass lets the held call go and waits for the next one, until the one held is the
    // request itself.
    fake->release();
    ASSERT_TRUE(waitUntil([&] { return fake->waiting() > 0; }));
  }
  // settle() would not do here, as it waits for the held request to end. A few turns are enough
  // for the redraw.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(note(), "Waiting for your answer…");
  EXPECT_FALSE(shows("calendars-allow"));
  EXPECT_FALSE(pane->findChild<QCheckBox*>("calendars-enabled")->isEnabled());
  // Holding ends before the release, so that calls made as a result are not held in turn.
  fake->hold = false;
  while (fake->waiting() > 0) fake->release();
  settle();
  // accessAnswer was kNotDetermined, so the grant comes from the request.
  EXPECT_EQ(context->access(), cal::CalendarAccess::kGranted);
  EXPECT_TRUE(pane->findChild<QCheckBox*>("calendars-enabled")->isEnabled());
  EXPECT_TRUE(shows("calendar-Birthdays"));
  EXPECT_FALSE(shows("calendars-state"));
}

// This provider offers no remedy, so the note has neither button. `fake` stays null throughout.
TEST_F(CalendarSettingsTest, WithoutTheInstalledAppOnlyTheNoteShows) {
  make(true, std::make_unique<cal::NoCalendarProvider>());
  EXPECT_EQ(note(), "Open the installed Orvanta app to use calendars.");
  EXPECT_FALSE(shows("calendars-allow"));
  EXPECT_FALSE(shows("calendars-open-settings"));
  EXPECT_FALSE(shows("calendars-account"));
  // The switch still stores its value.
  pane->findChild<QCheckBox*>("calendars-enabled")->click();
  settle();
  EXPECT_EQ(defaults.boolValue("calendar.enabled"), false);
}

// Counts calls of access() to tell when the tab reads.
TEST_F(CalendarSettingsTest, TheTabReadsOnShowingAndOnComingToTheFront) {
  make(true);
  // Later counts are compared with this one, since making the context and the tab may take more
  // than one read.
  const int first = fake->accessCalls;
  EXPECT_GE(first, 1);
  pane->hide();
  pane->show();
  settle();
  EXPECT_EQ(fake->accessCalls, first);
  windows.activate();
  settle();
  EXPECT_EQ(fake->accessCalls, first + 1);
  // A hidden tab ignores the activation, so the count stays at first + 1.
  pane->hide();
  windows.activate();
  settle();
  EXPECT_EQ(fake->accessCalls, first + 1);
}

}  // namespace
}  // namespace orvanta::ui::calendar

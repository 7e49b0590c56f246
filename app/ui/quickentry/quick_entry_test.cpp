// The quick-entry panel over a scripted engine and the real one, and the
// settings section.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/defaults.h"
#include "editor/draft_store.h"
#include "engine/location.h"
#include "list/list_test_snapshot.h"
#include "system/quick_entry_controller.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/quickentry/quick_entry_panel.h"
#include "ui/quickentry/quick_entry_settings.h"
#include "workspace/workspace.h"

namespace orvanta::ui::quickentry {
namespace {

using orvanta::testing::FakeTransport;
using orvanta::testing::waitUntil;
using Json = nlohmann::json;

// Serves both as the library's namespace and as the prefix of its keys in the defaults, so the
// tests can set and look up the same entries as the workspace.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Wraps `data` in the envelope of a successful answer: status 200, the data, and the store
// revision in the metadata.
QByteArray ok(const Json& data, const std::string& revision = "s1") {
  return QByteArray::fromStdString(
      Json{{"status", 200},
           {"body", {{"data", data}, {"meta", {{"store_revision", revision}}}}}}
          .dump());
}

Json requestOf(const FakeTransport::Request& request) {
  return Json::parse(request.line.toStdString());
}

// An engine with an empty library that parses "today" and "tomorrow" and
// adds tasks, or refuses them with `refusal`.
struct ScriptedEngine {
  // Read anew for each request, so a test may set it at any time before it submits.
  std::optional<std::string> refusal;
  std::string revision = "s1";

  // Answers one request by its path. The snapshot is matched by its beginning, so that a query may
  // follow; the other routes must match in full, and what matches none gets a 404.
  QByteArray answer(const QByteArray& line) {
    const Json request = Json::parse(line.toStdString());
    const std::string path = request.at("path");
    if (path.starts_with("/api/v1/snapshot")) {
      Json document = list::testing::documentOf(Json::array());
      // The tag starts with the current revision, so it changes along with it once a task has been
      // added.
      document["meta_etag"] = revision + ".0123456789ab";
      return ok(document, revision);
    }
    if (path == "/api/v1/history") {
      return ok(
          {{"undo", nullptr}, {"redo", nullptr}, {"store_revision", revision}},
          revision);
    }
    if (path == "/api/v1/meta") return ok({{"version", "1.22.0"}}, revision);
    if (path == "/api/v1/dates/parse?input=tomorrow") {
      return ok({{"input", "tomorrow"}, {"date", "2026-03-06"}});
    }
    if (path == "/api/v1/dates/parse?input=today") {
      return ok({{"input", "today"}, {"date", "2026-03-05"}});
    }
    if (path == "/api/v1/tasks" && request.at("method") == "POST") {
      // A refusal returns before the revision moves on, as nothing was stored.
      if (refusal) {
        return QByteArray::fromStdString(
            Json{{"status", 409},
                 {"body",
                  {{"error", {{"code", "conflict"}, {"message", *refusal}}}}}}
                .dump());
      }
      // The revision goes from "s1" to "s2", and later snapshot and history answers carry the new
      // one. The task sent back is built from the request's own body.
      revision = "s2";
      return ok(list::testing::taskJson("0000beef", request.at("body")),
                revision);
    }
    return R"({"status":404,"body":{"error":{"message":"No such route."}}})";
  }
};

// Finds a widget by type and object name at any depth, so the names set in the widgets are part of
// what these tests rely on. A missing one throws and fails the test by name instead of handing out
// a null reference.
template <typename T>
T& child(QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) throw std::runtime_error(name);
  return *found;
}

// Puts a workspace over the scripted engine, with defaults in memory and a fixed clock. `ws` is
// declared last and so destroyed first, while the transport, defaults and clock it was given still
// exist.
class QuickEntryPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transport.respond(
        [this](const QByteArray& line) { return engine.answer(line); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Set before the workspace is made, so that no checklist migration sends requests of its own;
    // some tests expect none at all.
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
  }

  // The defaults key under which the panel's draft is kept, for checking whether one is stored.
  [[nodiscard]] QString draftKey() const {
    return editor::draftKey(kNamespace, editor::draft_identity::kQuickEntry);
  }

  // Acts as a user's choice: setCurrentIndex alone does not emit activated, which is the signal
  // the panel listens to.
  void choosePlace(QuickEntryPanel& panel, int index) {
    auto& place = child<QComboBox>(panel, "place");
    place.setCurrentIndex(index);
    emit place.activated(index);
  }

  // The POST requests sent so far.
  [[nodiscard]] std::vector<Json> posts() const {
    std::vector<Json> found;
    for (const auto& request : transport.requests()) {
      Json parsed = requestOf(request);
      if (parsed.at("method") == "POST") found.push_back(std::move(parsed));
    }
    return found;
  }

  ScriptedEngine engine;
  FakeTransport transport;
  core::MemoryDefaults defaults;
  // Noon UTC of the day that the scripted engine gives for "today".
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};
  std::unique_ptr<workspace::Workspace> ws;
};

// Sizes are rounded to whole pixels: 508 × 112 at 1.5 is 762 × 168, and at 0.85 it is 431.8 ×
// 95.2, hence 432 × 95. The icon's 36 becomes 54 and then 30.6, hence 31.
TEST_F(QuickEntryPanelTest, OpensAtTheStoredTextSize) {
  defaults.setText("textSize", "150");
  QuickEntryPanel panel(*ws, defaults);
  panel.show();
  EXPECT_EQ(panel.size(), QSize(762, 168));
  EXPECT_EQ(child<QLabel>(panel, "icon").width(), 54);
  EXPECT_DOUBLE_EQ(panel.zoom(), 1.5);
  EXPECT_EQ(panel.windowTitle(), "Orvanta Quick Entry");
  EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
  // Qt::Tool is made of several bits shared with other window types, so the whole type is compared
  // under its mask.
  EXPECT_EQ(panel.windowFlags() & Qt::WindowType_Mask, Qt::Tool);

  // A visible panel keeps its size until it is shown afresh.
  defaults.setText("textSize", "85");
  panel.show();
  EXPECT_EQ(panel.size(), QSize(762, 168));
  panel.hide();
  panel.show();
  EXPECT_EQ(panel.size(), QSize(432, 95));  // 508 × 112 at 85 %
  EXPECT_EQ(child<QLabel>(panel, "icon").width(), 31);
}

// Return goes to the model's submit even while Add is disabled, so this also shows that submit
// itself turns down a title of spaces only.
TEST_F(QuickEntryPanelTest, ABlankTitleAddsNothing) {
  QuickEntryPanel panel(*ws, defaults);
  panel.show();
  auto& title = child<QLineEdit>(panel, "title");
  auto& add = child<QPushButton>(panel, "add");
  EXPECT_FALSE(add.isEnabled());
  QTest::keyClicks(&title, "   ");
  EXPECT_FALSE(add.isEnabled());
  QTest::keyClick(&title, Qt::Key_Return);
  (void)waitUntil([] { return false; }, std::chrono::milliseconds(50));
  // The wait before this gives a request sent by mistake the time to show up.
  EXPECT_TRUE(transport.requests().empty());
  EXPECT_TRUE(panel.isVisible());
  // The title is now three spaces and a letter, which is enough to enable Add.
  QTest::keyClick(&title, Qt::Key_A);
  EXPECT_TRUE(add.isEnabled());
  EXPECT_EQ(add.text(), "Add");
}

// Follows one save from the first key to the emptied panel: the draft is stored, the date looked
// up, the task posted, then the panel hidden and the draft removed.
TEST_F(QuickEntryPanelTest, ReturnAddsTheTaskForTomorrowAndEmptiesThePanel) {
  QuickEntryPanel panel(*ws, defaults);
  panel.show();
  auto& title = child<QLineEdit>(panel, "title");
  auto& add = child<QPushButton>(panel, "add");
  QTest::keyClicks(&title, "Call Anna");
  choosePlace(panel, 2);
  EXPECT_EQ(child<QComboBox>(panel, "place").currentText(), "Tomorrow");
  // The draft is there before Return is pressed, so it comes from editing and not from submitting.
  ASSERT_TRUE(defaults.bytesValue(draftKey()).has_value());

  QTest::keyClick(&title, Qt::Key_Return);
  // Saving: the field and menu wait, Add says so.
  EXPECT_FALSE(title.isEnabled());
  EXPECT_FALSE(child<QComboBox>(panel, "place").isEnabled());
  EXPECT_EQ(add.text(), "Adding…");
  ASSERT_TRUE(waitUntil([&] { return !panel.model().saving(); }));

  // At least two, since the workspace may send more after the date lookup and the POST.
  ASSERT_GE(transport.requests().size(), 2U);
  EXPECT_EQ(requestOf(transport.requests()[0]),
            Json::parse(R"({"path":"/api/v1/dates/parse?input=tomorrow",)"
                        R"("method":"GET"})"));
  const std::vector<Json> sent = posts();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].at("path"), "/api/v1/tasks");
  EXPECT_EQ(sent[0].at("body").at("title"), "Call Anna");
  // The date is the engine's answer for "tomorrow", which shows that the lookup's result went into
  // the task.
  EXPECT_EQ(sent[0].at("body").at("scheduled"), "2026-03-06");
  EXPECT_EQ(ws->notice(), "Task added");

  EXPECT_FALSE(panel.isVisible());
  EXPECT_EQ(title.text(), "");
  EXPECT_EQ(child<QComboBox>(panel, "place").currentIndex(), 0);
  EXPECT_FALSE(defaults.bytesValue(draftKey()).has_value());
  EXPECT_TRUE(title.isEnabled());
  // Add is off again because the title is empty, while the title field itself is ready for the
  // next task.
  EXPECT_FALSE(add.isEnabled());
  EXPECT_EQ(add.text(), "Add");
}

// The engine refuses the task, so the panel stays open with the title and draft kept, and grows by
// the height of the text and 8 more.
TEST_F(QuickEntryPanelTest, ARefusalGrowsThePanelDownUntilTheNextKey) {
  engine.refusal = "The library is locked by another program.";
  QuickEntryPanel panel(*ws, defaults);
  panel.show();
  const QRect before = panel.geometry();
  auto& title = child<QLineEdit>(panel, "title");
  QTest::keyClicks(&title, "Call Anna");
  QTest::keyClick(&title, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !panel.model().saving(); }));

  auto& problem = child<QLabel>(panel, "problem");
  EXPECT_TRUE(problem.isVisible());
  EXPECT_EQ(problem.text(), "The library is locked by another program.");
  EXPECT_EQ(problem.toolTip(), problem.text());
  EXPECT_EQ(problem.palette().color(QPalette::WindowText).red(), 0xDC);
  EXPECT_EQ(panel.height(), 112 + problem.height() + 8);
  EXPECT_GT(problem.height(), 0);
  // Top and left are compared with the values from before the refusal: only the bottom edge may
  // move.
  EXPECT_EQ(panel.geometry().top(), before.top());
  EXPECT_EQ(panel.geometry().left(), before.left());
  EXPECT_TRUE(panel.isVisible());
  EXPECT_EQ(title.text(), "Call Anna");
  EXPECT_TRUE(defaults.bytesValue(draftKey()).has_value());

  // An edit clears the problem. showProblem then gets no text while the line is still showing, so
  // it does not return early and sets the first size again.
  QTest::keyClick(&title, Qt::Key_S);
  EXPECT_FALSE(problem.isVisible());
  EXPECT_EQ(panel.geometry(), before);
}

// Checks both ways a draft is kept: in the same panel after hiding, and in a new panel over the
// same defaults.
TEST_F(QuickEntryPanelTest, EscapeKeepsTheDraftForTheNextPanel) {
  {
    QuickEntryPanel panel(*ws, defaults);
    panel.show();
    auto& title = child<QLineEdit>(panel, "title");
    QTest::keyClicks(&title, "Water plants");
    choosePlace(panel, 1);
    QTest::keyClick(&title, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    // Shown again: the same text, the insertion point at its end.
    panel.show();
    EXPECT_EQ(title.text(), "Water plants");
    // "Water plants" has 12 characters, so 12 is the position after the last one.
    EXPECT_EQ(title.cursorPosition(), 12);
    child<QPushButton>(panel, "close").click();
    EXPECT_FALSE(panel.isVisible());
  }
  // The first panel is gone by now, so the text and the place can only come from what was stored.
  QuickEntryPanel again(*ws, defaults);
  EXPECT_EQ(child<QLineEdit>(again, "title").text(), "Water plants");
  EXPECT_EQ(child<QComboBox>(again, "place").currentText(), "Today");
  EXPECT_TRUE(transport.requests().empty());
}

// A second window is needed to take the activation away. The test then does the same during a
// save, which hiding must not stop.
TEST_F(QuickEntryPanelTest, ClickingElsewhereHidesItAlsoWhileSaving) {
  QuickEntryPanel panel(*ws, defaults);
  QWidget elsewhere;
  elsewhere.resize(200, 100);
  elsewhere.show();
  panel.show();
  ASSERT_TRUE(waitUntil([&] { return panel.isActiveWindow(); }));
  elsewhere.activateWindow();
  // Waited for, because the panel hides from a timer and not in the activation event itself.
  EXPECT_TRUE(waitUntil([&] { return panel.isHidden(); }));

  panel.show();
  ASSERT_TRUE(waitUntil([&] { return panel.isActiveWindow(); }));
  QTest::keyClicks(&child<QLineEdit>(panel, "title"), "Call Anna");
  QTest::keyClick(&child<QLineEdit>(panel, "title"), Qt::Key_Return);
  // Checked before the other window is activated; if the save were already over, the rest would
  // not test hiding during one.
  ASSERT_TRUE(panel.model().saving());
  elsewhere.activateWindow();
  EXPECT_TRUE(waitUntil([&] { return panel.isHidden(); }));
  // The save goes on and lands on the hidden panel.
  ASSERT_TRUE(waitUntil([&] { return !panel.model().saving(); }));
  // Hiding neither drops the request nor sends it twice.
  EXPECT_EQ(posts().size(), 1U);
  EXPECT_EQ(child<QLineEdit>(panel, "title").text(), "");
  EXPECT_TRUE(panel.isHidden());
}

// Saves a picture of the panel with a title and Today chosen. The size is checked first, so that
// the picture is of zoom 1.
TEST_F(QuickEntryPanelTest, Screenshot) {
  QuickEntryPanel panel(*ws, defaults);
  panel.show();
  QTest::keyClicks(&child<QLineEdit>(panel, "title"), "Water the plants");
  choosePlace(panel, 1);
  EXPECT_EQ(panel.size(), QSize(508, 112));
  (void)orvanta::testing::saveScreenshot(panel, "quick-entry-panel");
}

// The same path as with the scripted engine, but the task has to turn up in the library that the
// real engine wrote.
TEST(QuickEntryRealEngineTest, AddsATaskForTodayToTheInbox) {
  orvanta::testing::RealEngine real;
  real.writeLibrary(engine::starterLibrary());
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  // No checklist migration: nothing of the workspace is left waiting for
  // the engine when the test ends.
  defaults.setBool(real.location().libraryNamespace + ".checklistsMigrated",
                   true);
  workspace::Workspace ws(real.location(), defaults, clock, real.backend());
  // Longer than the default wait would need to be for scripted answers, as a real engine does the
  // work here.
  constexpr auto kWait = std::chrono::seconds(20);
  QuickEntryPanel panel(ws, defaults);
  panel.show();
  auto& title = child<QLineEdit>(panel, "title");
  QTest::keyClicks(&title, "Water plants");
  auto& place = child<QComboBox>(panel, "place");
  place.setCurrentIndex(1);
  // Emitted by hand for the same reason as in choosePlace, which belongs to the fixture and is not
  // at hand here.
  emit place.activated(1);
  QTest::keyClick(&title, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !panel.model().saving(); }, kWait));
  EXPECT_EQ(panel.model().problem(), std::nullopt);
  EXPECT_FALSE(panel.isVisible());

  const engine::Item* added = nullptr;
  for (const engine::Item& item : ws.library().items()) {
    if (item.title == "Water plants") added = &item;
  }
  // Asserted and not just expected, since the lines below read through the pointer.
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->sectionId, "a0000001");  // the Inbox
  // Compared with the library's own day, so the test holds no fixed date.
  EXPECT_EQ(added->scheduled, ws.library().today());
}

// ---- The settings section ----

class TakenRegistration : public system::QuickEntryRegistration {};

// Drives the settings through a failed registration and a successful retry, using a registration
// function made by the test.
TEST(QuickEntrySettingsTest, ShowsTheProblemWithTryAgain) {
  core::MemoryDefaults defaults;
  bool taken = true;
  int registrations = 0;
  // The function captures `taken` and `registrations` by reference, so the test can change the
  // outcome later and count the attempts. A failure is reported by throwing.
  system::QuickEntryController controller(
      defaults,
      [&](system::QuickEntryShortcut shortcut, std::function<void()>)
          -> std::unique_ptr<system::QuickEntryRegistration> {
        ++registrations;
        if (taken) throw system::inUseFailure(shortcut);
        return std::make_unique<TakenRegistration>();
      },
      [] {});
  QuickEntrySettings settings(controller);
  settings.resize(460, 170);
  settings.show();  // starts the controller
  EXPECT_TRUE(controller.started());

  auto& picker = child<QComboBox>(settings, "shortcut");
  auto& footer = child<QLabel>(settings, "footer");
  QStringList labels;
  QStringList spoken;
  for (int i = 0; i < picker.count(); ++i) {
    labels << picker.itemText(i);
    spoken << picker.itemData(i, Qt::AccessibleTextRole).toString();
  }
  EXPECT_EQ(labels,
            QStringList({"Off", "Meta+Ctrl+N", "Meta+Ctrl+J", "Meta+Ctrl+I"}));
  EXPECT_EQ(spoken, QStringList({"off", "meta control n", "meta control j",
                                 "meta control i"}));
  EXPECT_EQ(picker.currentText(), "Off");
  EXPECT_EQ(footer.text(),
            "Choose a shortcut to add a task from any app while Orvanta is "
            "running.");
  EXPECT_FALSE(child<QWidget>(settings, "problem-row").isVisible());

  picker.setCurrentIndex(1);
  emit picker.activated(1);
  // The choice is stored and stays selected although its registration failed, so that "Try Again"
  // can use it.
  EXPECT_EQ(defaults.textValue("quickEntryShortcut"), "control-command-n");
  EXPECT_EQ(picker.currentText(), "Meta+Ctrl+N");
  EXPECT_TRUE(child<QWidget>(settings, "problem-row").isVisible());
  EXPECT_EQ(child<QLabel>(settings, "problem").text(),
            "Meta+Ctrl+N is already in use. Choose another shortcut or free "
            "it in the other app.");
  EXPECT_EQ(footer.text(),
            "Press Return to add to Inbox or Escape to keep a draft. Orvanta "
            "must be running.");
  (void)orvanta::testing::saveScreenshot(settings, "quick-entry-settings");

  // From here on registration succeeds, as if the other app had given the shortcut up.
  taken = false;
  child<QPushButton>(settings, "try-again").click();
  // One attempt came from choosing the shortcut and one from the retry; starting with the shortcut
  // off made none.
  EXPECT_EQ(registrations, 2);
  EXPECT_TRUE(controller.registered());
  EXPECT_FALSE(child<QWidget>(settings, "problem-row").isVisible());
}

}  // namespace
}  // namespace orvanta::ui::quickentry

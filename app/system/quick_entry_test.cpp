// The quick-entry shortcut, its controller over a fake registration, and the
// panel model's stored draft.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "editor/draft_store.h"
#include "engine/backend_error.h"
#include "engine/location.h"
#include "system/quick_entry_controller.h"
#include "system/quick_entry_panel_model.h"
#include "system/quick_entry_shortcut.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"

namespace orvanta::system {
namespace {

using orvanta::testing::waitUntil;
using Shortcut = QuickEntryShortcut;

const QString kKey = QString::fromLatin1(kQuickEntryShortcutKey);

// Checks each shortcut's row in both directions, from enum to text and back, then the failure
// messages and the texts that must not parse.
TEST(QuickEntryShortcutTest, StoredValuesLabelsAndSpokenLabels) {
  struct Row {
    Shortcut shortcut;
    const char* raw;
    const char* label;
    const char* spoken;
    std::optional<char> letter;
  };
  const std::vector<Row> rows = {
      {Shortcut::kOff, "off", "Off", "off", std::nullopt},
      {Shortcut::kN, "control-command-n", "Meta+Ctrl+N", "meta control n", 'n'},
      {Shortcut::kJ, "control-command-j", "Meta+Ctrl+J", "meta control j", 'j'},
      {Shortcut::kI, "control-command-i", "Meta+Ctrl+I", "meta control i", 'i'},
  };
  // Collected in enum order, so the comparison with the choices below checks their order as well
  // as their content.
  std::vector<std::string> raws;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.shortcut), row.raw);
    EXPECT_EQ(quickEntryShortcut(row.raw), row.shortcut);
    EXPECT_EQ(label(row.shortcut), QString::fromUtf8(row.label));
    EXPECT_EQ(accessibilityLabel(row.shortcut), QString::fromUtf8(row.spoken));
    EXPECT_EQ(keyLetter(row.shortcut), row.letter);
    raws.emplace_back(row.raw);
  }
  EXPECT_EQ(quickEntryShortcutChoices(), raws);
  EXPECT_EQ(enableFailure(Shortcut::kN).message(),
            "Orvanta couldn’t enable Meta+Ctrl+N. Try another shortcut.");
  // Off has no keys to register, yet the message still forms, with its plain label in place of a
  // key combination.
  EXPECT_EQ(enableFailure(Shortcut::kOff).message(),
            "Orvanta couldn’t enable Off. Try another shortcut.");
  EXPECT_EQ(inUseFailure(Shortcut::kJ).message(),
            "Meta+Ctrl+J is already in use. Choose another shortcut or free it "
            "in the other app.");
  EXPECT_EQ(inUseFailure(Shortcut::kJ).status(), 0);

  // Near misses: wrong case, a leading or trailing space, nothing at all, and the bare letter.
  // Parsing neither trims nor folds case, so each gives none, and read as a stored value each
  // means off.
  for (const char* other : {"Control-Command-N", " control-command-n",
                            "control-command-n ", "", "OFF", "n"}) {
    EXPECT_EQ(quickEntryShortcut(other), std::nullopt) << other;
    EXPECT_EQ(storedQuickEntryShortcut(QString::fromUtf8(other)),
              Shortcut::kOff)
        << other;
  }
  EXPECT_EQ(storedQuickEntryShortcut(std::nullopt), Shortcut::kOff);
}

// A registration the test can see: counted while it lives.
class FakeRegistration : public QuickEntryRegistration {
 public:
  // Keeps a reference to the caller's counter, so the counter must outlive the registration. The
  // count goes up here and down in the destructor, which makes a leaked or early released
  // registration visible.
  explicit FakeRegistration(int& live) : live_(live) { ++live_; }
  ~FakeRegistration() override { --live_; }

 private:
  int& live_;
};

// Gives the controller a register function that records what it is asked for and can be told to
// refuse. Tests read `attempts` for the calls made, `live` for the registrations held now and
// `presented` for the runs of the present action.
class QuickEntryControllerTest : public ::testing::Test {
 protected:
  QuickEntryController::Register registerAction() {
    // Captures the fixture, which outlives the controllers because they are locals of the test
    // bodies.
    return [this](Shortcut shortcut, std::function<void()> press)
               -> std::unique_ptr<QuickEntryRegistration> {
      // The old registration has gone before a new one is asked for.
      EXPECT_EQ(live, 0);
      // Recorded before the refusal, so `attempts` counts failed tries too.
      attempts.push_back(shortcut);
      lastPress = std::move(press);
      // Thrown before a registration is made, so `live` stays at 0 after a refusal.
      if (refuse) throw inUseFailure(shortcut);
      return std::make_unique<FakeRegistration>(live);
    };
  }

  std::unique_ptr<QuickEntryController> make(core::Defaults& store) {
    return std::make_unique<QuickEntryController>(store, registerAction(),
                                                  [this] { ++presented; });
  }

  core::MemoryDefaults defaults;
  std::vector<Shortcut> attempts;
  std::function<void()> lastPress;
  int live = 0;
  int presented = 0;
  bool refuse = false;
};

// Follows one controller from a value stored before start, through a press and a later change, to
// its destruction.
TEST_F(QuickEntryControllerTest, StoredBeforeStartRegistersWithThePanel) {
  defaults.setText(kKey, "control-command-j");
  auto controller = make(defaults);
  EXPECT_TRUE(attempts.empty());  // nothing before start
  controller->start();
  EXPECT_EQ(attempts, std::vector<Shortcut>{Shortcut::kJ});
  EXPECT_EQ(live, 1);
  EXPECT_EQ(controller->shortcut(), Shortcut::kJ);
  EXPECT_EQ(controller->problem(), std::nullopt);
  ASSERT_TRUE(lastPress);
  // Calling the stored function stands in for a press of the hot key. It must lead to the same
  // action as present(), so the count goes from 1 here to 2 below.
  lastPress();
  EXPECT_EQ(presented, 1);
  controller->present();
  EXPECT_EQ(presented, 2);

  // A second start (the settings section) changes nothing, and a later
  // change is applied once.
  controller->start();
  EXPECT_EQ(attempts.size(), 1U);
  defaults.setText(kKey, "control-command-n");
  // The write reaches refresh() only through the queued call, so the test waits for the second
  // attempt. The fixed wait after it gives an unwanted third one time to show up.
  EXPECT_TRUE(waitUntil([&] { return attempts.size() == 2; }));
  (void)waitUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(attempts, (std::vector<Shortcut>{Shortcut::kJ, Shortcut::kN}));
  EXPECT_EQ(live, 1);

  // Destroying the controller must release the hot key, as the registration is owned by it alone.
  controller.reset();
  EXPECT_EQ(live, 0);
}

// Two defaults objects on one file play the two processes: a write through one must reach the
// controller that listens to the other.
TEST_F(QuickEntryControllerTest, OffWrittenByAnotherProcessUnregisters) {
  QTemporaryDir folder;
  const QString file = folder.filePath("Orvanta.conf");
  core::SettingsDefaults ours(file);
  core::SettingsDefaults theirs(file);  // as the settings command has it
  ours.setText(kKey, "control-command-i");
  auto controller = make(ours);
  controller->start();
  ASSERT_EQ(live, 1);
  theirs.setText(kKey, "off");
  EXPECT_TRUE(waitUntil([&] { return live == 0; }));
  EXPECT_EQ(controller->shortcut(), Shortcut::kOff);
  EXPECT_FALSE(controller->registered());
  // Still the one attempt from start: off releases the old registration without asking for a new
  // one.
  EXPECT_EQ(attempts.size(), 1U);
}

// Walks through a refused shortcut, a retry that works, a forced renewal, and a second refusal
// that is cleared by choosing off.
TEST_F(QuickEntryControllerTest, AFailureShowsItsTextUntilTryAgainWorks) {
  auto controller = make(defaults);
  controller->start();
  EXPECT_TRUE(attempts.empty());  // off registers nothing
  refuse = true;
  int problemSignals = 0;
  QObject::connect(controller.get(), &QuickEntryController::problemChanged,
                   [&] { ++problemSignals; });
  // choose() applies the shortcut before it returns, so the results are checked without a wait.
  controller->choose(Shortcut::kN);
  EXPECT_EQ(defaults.textValue(kKey), "control-command-n");
  EXPECT_EQ(controller->shortcut(), Shortcut::kN);  // kept and shown
  EXPECT_EQ(controller->problem(),
            "Meta+Ctrl+N is already in use. Choose another shortcut or free "
            "it in the other app.");
  EXPECT_EQ(live, 0);
  // One signal only: clearing a problem that was already empty emits nothing, and the refusal then
  // sets the text.
  EXPECT_EQ(problemSignals, 1);

  // The observation's second refresh finds nothing to do; choosing the
  // shortcut in force again does not register again either.
  (void)waitUntil([] { return false; }, std::chrono::milliseconds(50));
  controller->choose(Shortcut::kN);
  // The refused kN is already the shortcut in force, so neither the queued refresh nor the second
  // choose() gets past the comparison in refresh().
  EXPECT_EQ(attempts.size(), 1U);

  refuse = false;
  // Needs `force`, since the stored value has not changed since the refusal.
  controller->refresh(true);  // Try Again
  EXPECT_EQ(attempts.size(), 2U);
  EXPECT_EQ(controller->problem(), std::nullopt);
  EXPECT_EQ(live, 1);
  // Try Again always registers anew, the old one let go first.
  controller->refresh(true);
  EXPECT_EQ(attempts.size(), 3U);
  EXPECT_EQ(live, 1);

  refuse = true;
  controller->choose(Shortcut::kJ);
  ASSERT_TRUE(controller->problem());
  // Off clears the problem left by the refused kJ, though nothing is registered in its place.
  controller->choose(Shortcut::kOff);
  EXPECT_EQ(controller->problem(), std::nullopt);
  EXPECT_EQ(controller->shortcut(), Shortcut::kOff);
  // The four are the refused kN, its two forced renewals and the refused kJ; choosing off adds
  // none.
  EXPECT_EQ(attempts.size(), 4U);
}

// A value that does not parse behaves as off from the start: the controller runs, holds nothing
// and never asks for a registration.
TEST_F(QuickEntryControllerTest, AnUnknownStoredValueReadsOff) {
  for (const char* stored : {"control-command-x", "Control-Command-J", ""}) {
    defaults.setText(kKey, stored);
    auto controller = make(defaults);
    controller->start();
    EXPECT_EQ(controller->shortcut(), Shortcut::kOff) << stored;
    EXPECT_FALSE(controller->registered());
  }
  EXPECT_TRUE(attempts.empty());
}

TEST_F(QuickEntryControllerTest, ARefreshScheduledBeforeTheEndDoesNothing) {
  defaults.setText(kKey, "control-command-j");
  auto controller = make(defaults);
  // start() is not called, so this queued refresh is the only thing that could register the stored
  // kJ. The controller is its context object, and Qt drops the call when that is destroyed.
  controller->scheduleRefresh();
  controller.reset();
  (void)waitUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(attempts.empty());
}

// The model reads the draft others wrote (an earlier run, maybe damaged).
TEST(QuickEntryPanelModelTest, DamagedStoredDraftsLoadAsNoneOrAsADraft) {
  const QString ns = QStringLiteral("0123456789abcdef01234567");
  engine::LibraryLocation location;
  location.libraryNamespace = ns;
  core::MemoryDefaults defaults;
  core::FakeClock clock(absl::FromUnixSeconds(1772712000));
  orvanta::testing::FakeTransport transport;
  workspace::Workspace ws(location, defaults, clock, transport);
  const QString key = editor::draftKey(ns, editor::draft_identity::kQuickEntry);

  editor::EditorDraft stored = editor::EditorDraft::fromItem(nullptr);
  stored.title = "Call Anna";
  stored.scheduled = "tomorrow";
  editor::EditorDraftStore(key, defaults).save(stored);
  // Takes the bytes the store itself wrote, so the damage below begins from a draft in the real
  // stored form.
  const nlohmann::json good =
      nlohmann::json::parse(defaults.bytesValue(key)->toStdString());
  {
    // The undamaged draft must load in full first; otherwise the rounds below could pass with
    // nothing ever loading.
    const QuickEntryPanelModel model(ws, defaults);
    EXPECT_EQ(model.title(), "Call Anna");
    EXPECT_EQ(model.place(), QuickEntryPlace::kTomorrow);
    EXPECT_EQ(model.draftKey(), key);
  }

  // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(132);
  const std::vector<nlohmann::json> extras = {"today", "tomorrow", "yesterday",
                                              "\xF0\x9F\x8C\xB1"};
  for (int round = 0; round < 400; ++round) {
    nlohmann::json damaged = good;
    // The remainder is 0 to 2, so each round makes one to three changes.
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) {
      orvanta::testing::damageJson(damaged, random, extras);
    }
    QByteArray bytes = QByteArray::fromStdString(damaged.dump());
    // Every fifth round, 80 of the 400, also cuts the text short. The new length is 0 to size
    // minus 1, so at least one byte goes and the text may end up empty; the check for empty keeps
    // the remainder from dividing by zero.
    if (round % 5 == 0 && !bytes.isEmpty()) {
      bytes.truncate(static_cast<int>(random() % bytes.size()));
    }
    defaults.setBytes(key, bytes);
    // The store's own answer for the same bytes is the expectation. The test need not know which
    // damage is still readable, only that the model agrees with load() and falls back to an empty
    // title and the Inbox when there is no draft.
    const std::optional<editor::EditorDraft> loaded =
        editor::EditorDraftStore(key, defaults).load();
    const QuickEntryPanelModel model(ws, defaults);
    // Prints the damaged text with a failure, so the input can be seen without replaying the
    // rounds.
    SCOPED_TRACE(bytes.toStdString());
    EXPECT_EQ(model.title().toStdString(), loaded ? loaded->title : "");
    EXPECT_EQ(model.place(), loaded ? quickEntryPlace(loaded->scheduled)
                                    : QuickEntryPlace::kInbox);
  }
}

}  // namespace
}  // namespace orvanta::system

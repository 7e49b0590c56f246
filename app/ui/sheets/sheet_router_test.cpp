/*
 * Drives the router from outside: the tests set sheets on a real Workspace and look at the dialogs
 * that appear under the window. Most builders return plain labels whose text tells which one ran,
 * and some also keep a copy of the SheetContext so that the test can call its callbacks later.
 * Builders live in a process-wide registry, so each test registers its own and TearDown empties
 * it. After each change settle() has to run before the dialogs are inspected.
 */
#include "ui/sheets/sheet_router.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "editor/editor_draft.h"
#include "system/background_agent.h"
#include "testing/fake_transport.h"
#include "testing/screenshot.h"
#include "ui/sheets/compatibility_notice.h"

namespace orvanta::ui::sheets {
namespace {

namespace sheet = workspace::sheet;
using workspace::Workspace;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Sets up a workspace on a temporary data directory with in-memory defaults, a fake clock and a
// fake transport, plus a visible window that owns the router.
class SheetRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    window->show();
    presentSheets(*ws, *window);
  }
  void TearDown() override {
    // The window goes first, because it owns the router, whose reference to the workspace must
    // stay valid while it is destroyed. The transport is drained while the workspace still exists.
    window.reset();
    transport.drain();
    ws.reset();
    SheetBuilders::shared().clear();
  }

  static void settle() {
    // Several passes, since handling one event can post another that only a later pass picks up.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  // The dialogs on show over the window.
  std::vector<QDialog*> shown() const {
    std::vector<QDialog*> dialogs;
    for (QDialog* dialog : window->findChildren<QDialog*>("sheet")) {
      // A closed dialog can remain a child of the window until its deferred deletion, so only
      // visible ones count.
      if (dialog->isVisible()) dialogs.push_back(dialog);
    }
    return dialogs;
  }
  QDialog* only() const {
    const auto dialogs = shown();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used here.
    // Callers that go on to use the dialog check for null themselves.
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.empty() ? nullptr : dialogs.front();
  }
  static QLabel* labelNamed(QDialog* dialog, const char* text) {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == text) return label;
    }
    return nullptr;
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QWidget> window;
};

template <typename Case>
void addLabel(const char* text) {
  // The lambda keeps only the pointer, so `text` must outlive the registration; the callers pass
  // string literals.
  SheetBuilders::shared().add<Case>(
      [text](const Case&, const SheetContext&) { return new QLabel(text); });
}

TEST_F(SheetRouterTest, OneWindowModalDialogAtATimeTheNewIdentityReplacing) {
  addLabel<sheet::Find>("find");
  addLabel<sheet::Shortcuts>("shortcuts");
  ws->setSheet(sheet::Find{});
  settle();
  QDialog* first = only();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowModality(), Qt::WindowModal);
  EXPECT_EQ(first->parentWidget(), window.get());
  EXPECT_NE(labelNamed(first, "find"), nullptr);

  // Set while the first dialog is still open, so follow() has to close one and open the other in a
  // single step.
  ws->setSheet(sheet::Shortcuts{});
  settle();
  QDialog* second = only();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(labelNamed(second, "shortcuts"), nullptr);
  // The replaced one did not clear the new sheet as it closed.
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(std::holds_alternative<sheet::Shortcuts>(*ws->sheet()));
}

TEST_F(SheetRouterTest, AValueOfTheSameIdentityKeepsTheShownDialog) {
  int built = 0;
  SheetBuilders::shared().add<sheet::Editor>(
      [&built](const sheet::Editor& editor, const SheetContext&) {
        ++built;
        return new QLabel(QString::fromStdString(editor.parentId.value_or("")));
      });
  ws->setSheet(sheet::Editor{std::nullopt, "p1", "TODO"});
  settle();
  QDialog* first = only();
  // The parent and the third field differ, but neither value names a task and the identity stays
  // the same. The builder therefore runs once and the label still reads "p1".
  ws->setSheet(sheet::Editor{std::nullopt, "p2", std::nullopt});
  settle();
  EXPECT_EQ(only(), first);
  EXPECT_EQ(built, 1);
  EXPECT_NE(labelNamed(first, "p1"), nullptr);
}

TEST_F(SheetRouterTest, EveryWayOfClosingLeavesNoSheet) {
  const struct {
    const char* how;
    // Each way gets the dialog, the workspace and the context, and uses just the one it needs.
    std::function<void(QDialog&, Workspace&, const SheetContext&)> close;
  } cases[] = {
      {"rejected", [](QDialog& d, Workspace&, const SheetContext&) {
         d.reject();
       }},
      {"closed", [](QDialog& d, Workspace&, const SheetContext&) {
         d.close();
       }},
      {"dismissed by its view",
       [](QDialog&, Workspace&, const SheetContext& c) { c.dismiss(); }},
      {"set to none", [](QDialog&, Workspace& w, const SheetContext&) {
         w.setSheet(std::nullopt);
       }},
  };
  // SheetContext holds a reference and so cannot be assigned; emplace destroys the old copy and
  // constructs a new one on each build.
  std::optional<SheetContext> context;
  SheetBuilders::shared().add<sheet::Archive>(
      [&context](const sheet::Archive&, const SheetContext& given) {
        context.emplace(given);
        return new QLabel("archive");
      });
  // Each round opens the sheet anew, which also shows that the previous close left the router able
  // to present the same identity again.
  for (const auto& c : cases) {
    ws->setSheet(sheet::Archive{});
    settle();
    QDialog* dialog = only();
    ASSERT_NE(dialog, nullptr) << c.how;
    ASSERT_TRUE(context.has_value());
    c.close(*dialog, *ws, *context);
    settle();
    EXPECT_FALSE(ws->sheet().has_value()) << c.how;
    EXPECT_TRUE(shown().empty()) << c.how;
  }
  // The view of a replaced sheet cannot close its successor.
  ws->setSheet(sheet::Archive{});
  settle();
  // Copied while the archive sheet is open. Its dismiss is bound to that dialog, so once `find`
  // has replaced it the call must change nothing.
  const SheetContext stale = *context;
  ws->setSheet(sheet::Find{});
  settle();
  stale.dismiss();
  settle();
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(std::holds_alternative<sheet::Find>(*ws->sheet()));
  // `find` has no builder in this test, yet its empty dialog still counts as the one on show.
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(SheetRouterTest, WhatEachCaseIsGiven) {
  std::optional<SheetContext> editorContext, captureContext, weatherContext;
  SheetBuilders::shared().add<sheet::Editor>(
      [&](const sheet::Editor&, const SheetContext& c) {
        editorContext.emplace(c);
        return new QLabel("editor");
      });
  SheetBuilders::shared().add<sheet::Capture>(
      [&](const sheet::Capture&, const SheetContext& c) {
        captureContext.emplace(c);
        return new QLabel("capture");
      });
  SheetBuilders::shared().add<sheet::Weather>(
      [&](const sheet::Weather&, const SheetContext& c) {
        weatherContext.emplace(c);
        return new QLabel("weather");
      });
  SheetBuilders::shared().add<sheet::Sequence>(
      [](const sheet::Sequence& s, const SheetContext&) {
        return new QLabel(s.task ? "edit sequence" : "new sequence");
      });

  ws->setSheet(sheet::Editor{});
  settle();
  ASSERT_TRUE(editorContext.has_value());
  EXPECT_TRUE(editorContext->onSaved);
  EXPECT_EQ(editorContext->weatherAgent, nullptr);
  // A task the snapshot does not hold is only selected.
  editorContext->onSaved("t9");
  EXPECT_EQ(ws->selected(), std::optional<std::string>("t9"));

  // The same text is stored in the defaults, typed in the quick field and used as the draft's
  // title, and the capture carries the defaults key. Saving as "t10" must then remove the stored
  // text, empty the field and select the new task.
  defaults.setText(kNamespace + ".quick.today", "Call Bob");
  ws->setRoute("today");
  ws->setQuick("Call Bob");
  auto draft = std::make_shared<editor::EditorDraft>(
      editor::EditorDraft::fromItem(nullptr));
  draft->title = "Call Bob";
  ws->setSheet(sheet::Capture{draft, "capture.today",
                              kNamespace + QStringLiteral(".quick.today")});
  settle();
  ASSERT_TRUE(captureContext.has_value());
  captureContext->onSaved("t10");
  EXPECT_FALSE(defaults.textValue(kNamespace + ".quick.today").has_value());
  EXPECT_EQ(ws->quick(), "");
  EXPECT_EQ(ws->selected(), std::optional<std::string>("t10"));

  ws->setSheet(sheet::Weather{});
  settle();
  ASSERT_TRUE(weatherContext.has_value());
  EXPECT_NE(weatherContext->weatherAgent, nullptr);
  // An empty std::function tests false, which is how a view can tell that its case has no save
  // callback.
  EXPECT_FALSE(weatherContext->onSaved);

  ws->setSheet(sheet::Sequence{});
  settle();
  QDialog* dialog = only();
  ASSERT_NE(dialog, nullptr);
  // The router puts its own notice around a sequence's view, so the builder's label is reached
  // through content(). A default Sequence has no task, hence "new sequence".
  auto* notice = dialog->findChild<CompatibilityNotice*>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->content()->property("text").toString(), "new sequence");
}

TEST_F(SheetRouterTest, AnUnregisteredCaseShowsAnEmptyDialogWithClose) {
  // No builder is registered here, so build() returns null and the router falls back to its own
  // button box.
  ws->setSheet(sheet::Postcard{});
  settle();
  QDialog* dialog = only();
  ASSERT_NE(dialog, nullptr);
  QPushButton* close = nullptr;
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == "Close") close = button;
  }
  ASSERT_NE(close, nullptr);
  // Rules out any further button beside the one found above.
  EXPECT_EQ(dialog->findChildren<QPushButton*>().size(), 1);
  orvanta::testing::saveScreenshot(*dialog,
                                   QStringLiteral("sheet-unregistered"));
  // The click passes through the button box's rejected signal to the dialog's reject(), and the
  // resulting `finished` clears the sheet.
  close->click();
  settle();
  EXPECT_FALSE(ws->sheet().has_value());
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace orvanta::ui::sheets

// The Things 3 step of the import sheet offscreen over databases the tests
// make: what the database holds, the logbook years and their count, the
// over-limit notice, the missing default database, and a read through the
// real engine that reaches the review.
#include "ui/imports/import_things_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "imports/things_fixtures.h"
#include "testing/fake_reminder_source.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "ui/imports/import_parts.h"
#include "ui/imports/import_sheet.h"
#include "workspace/workspace.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
namespace fixtures = imp::things::fixtures;
using orvanta::testing::waitUntil;
using Step = imp::ImportSession::Step;

// A sheet on its Things step whose default database is `found`.
class ThingsStepHost {
 public:
  // Builds the sheet on a model whose reminder source is a fake and whose default Things databases
  // are exactly `found`, so a database installed on the machine plays no part. An empty `found`
  // stands for a computer without one.
  ThingsStepHost(workspace::Workspace& ws, std::vector<QUrl> found) {
    dialog_ = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog_.get());
    auto model = std::make_unique<imp::ImportSheetModel>(
        ws, [] {},
        imp::ImportSheetModel::Sources{
            std::make_shared<testing::FakeReminderSource>(),
            [found] { return found; }},
        absl::ZeroDuration());
    // The dialog is the parent and owns the sheet, so `sheet_` is a plain pointer that is valid
    // only while `dialog_` lives.
    sheet_ = new ImportSheet(std::move(model), dialog_.get());
    layout->addWidget(sheet_);
    dialog_->show();
    // Enters the Things step the way a user does, by clicking its entry, so the step's own start
    // of the read runs too. The sheet has to be shown and laid out first for the click to land.
    QTest::mouseClick(sheet_->findChild<QWidget*>("import-things"),
                      Qt::LeftButton);
  }
  ~ThingsStepHost() {
    // Destroys the dialog by hand, ahead of the members, so that events still queued are delivered
    // while the workspace exists. A test must therefore declare its host after the workspace it
    // uses.
    dialog_.reset();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  [[nodiscard]] ImportSheet& sheet() const { return *sheet_; }
  [[nodiscard]] imp::things::ThingsPicker& picker() const {
    return sheet_->model().things();
  }
  template <typename T = QWidget>
  T* find(const QString& name) const {
    // Answers the first child of that name, hidden or not, and null when there is none. Where a
    // redraw may have left an older widget of the same name behind, look for the one that isn't
    // hidden instead, as text() does.
    return sheet_->findChild<T*>(name);
  }
  // The shown widget of that name's text (labels, notices and buttons).
  [[nodiscard]] QString text(const QString& name) const {
    // Several widgets can carry one name, so the first that isn't hidden and has a readable type
    // wins. An empty string means none was found, which the tests use to assert that a line is
    // absent.
    for (QWidget* widget : sheet_->findChildren<QWidget*>(name)) {
      if (widget->isHidden()) continue;
      if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
      }
      if (auto* notice = qobject_cast<ImportNotice*>(widget)) {
        return notice->text();
      }
    }
    return {};
  }
  bool settled() const {
    // Needs both halves: before a read has begun the picker isn't loading either, but it then has
    // neither a library nor a problem. A database that can't be read also counts as settled.
    return waitUntil([this] {
      return !picker().loading() &&
             (picker().library() != nullptr || picker().problem());
    });
  }

 private:
  std::unique_ptr<QDialog> dialog_;
  ImportSheet* sheet_;
};

// The fixture for tests that need no engine: a workspace over a scripted transport and a temporary
// folder for the databases.
class ImportThingsStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers each request alike, with the import capability switched on, whatever was asked. A
    // test that needs another reply has to script its own.
    transport_.respond([](const QByteArray&) {
      return testing::okReply({{"capabilities", {{"import", true}}}});
    });
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    ws_ = std::make_unique<workspace::Workspace>(location, defaults_, clock_,
                                                 transport_);
  }
  // Makes a database file called `name`, lets `fill` write its contents and answers its URL. The
  // Db object ends with this call, so the fixture no longer holds the file when the sheet comes to
  // read it.
  template <typename Fill>
  QUrl thingsDatabase(const QString& name, Fill fill) {
    const QString path = dir_.filePath(name);
    fixtures::Db db(path);
    fill(db);
    return QUrl::fromLocalFile(path);
  }

  // The workspace is built on the transport, defaults and clock, so it's declared last and
  // destroyed first. Keep new members that it uses above it.
  QTemporaryDir dir_;
  testing::FakeTransport transport_;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  std::unique_ptr<workspace::Workspace> ws_;
};

TEST_F(ImportThingsStep, ShowsWhatTheDatabaseHoldsAndCountsTheChosenYears) {
  ThingsStepHost host(*ws_,
                      {thingsDatabase("small.sqlite", fixtures::fillSmall)});
  EXPECT_EQ(host.sheet().model().session().step(), Step::kThings);
  EXPECT_EQ(host.text("import-title"), "Import from Things 3");
  ASSERT_TRUE(host.settled());
  EXPECT_EQ(host.text("import-things-found"),
            "2 open to-dos, 1 open project, 1 area.");
  EXPECT_TRUE(host.text("import-things-source").endsWith("small.sqlite"));
  EXPECT_EQ(host.text("import-things-choose"), "Choose Another Database…");
  EXPECT_TRUE(host.text("import-things-over").isEmpty());
  auto* read = host.find<QPushButton>("import-things-read");
  // The four items match the summary above: 2 to-dos, 1 project and 1 area. No logbook year is
  // counted until it is chosen.
  EXPECT_EQ(read->text(), "Review 4 Items");
  EXPECT_TRUE(read->isEnabled());

  // Largest year first.
  const auto years = host.sheet().findChildren<ImportCheck*>();
  std::vector<QString> names;
  // The search also returns hidden checks, which would add stale names to the list, so they are
  // skipped. The order of the rest is what the expectation below compares.
  for (ImportCheck* check : years) {
    if (!check->isHidden()) names.push_back(check->objectName());
  }
  EXPECT_EQ(names, (std::vector<QString>{"import-things-year-2024",
                                         "import-things-year-2023"}));
  // Choosing 2023 brings in its one logbook item, so the count goes from 4 to 5. The same `read`
  // pointer is used throughout, which requires the button to survive the redraw that follows a
  // choice.
  QTest::mouseClick(host.find("import-things-year-2023"), Qt::LeftButton);
  EXPECT_EQ(read->text(), "Review 5 Items");
  QApplication::processEvents();
  // The choice redraws the page, so the first match may be the old, hidden check. The loop
  // replaces it with the shown one, which is the one that carries the new state and takes the next
  // click.
  auto* year = host.find<ImportCheck>("import-things-year-2023");
  for (ImportCheck* check :
       host.sheet().findChildren<ImportCheck*>("import-things-year-2023")) {
    if (!check->isHidden()) year = check;
  }
  EXPECT_TRUE(year->isChecked());
  // Clicking again takes the year back out, and the count returns from 5 to 4.
  QTest::mouseClick(year, Qt::LeftButton);
  EXPECT_EQ(read->text(), "Review 4 Items");
}

TEST_F(ImportThingsStep, MoreThanOneImportTakesCannotBeReviewed) {
  ThingsStepHost host(*ws_,
                      {thingsDatabase("many.sqlite", [](fixtures::Db& db) {
                        fixtures::fillMany(db, 10'001);
                      })});
  ASSERT_TRUE(host.settled());
  // The number in the notice is the 10,001 passed to fillMany, with a thousands separator.
  EXPECT_EQ(host.text("import-things-over"),
            "That is 10,001 items, more than one import takes. Choose fewer "
            "years.");
  auto* read = host.find<QPushButton>("import-things-read");
  EXPECT_FALSE(read->isEnabled());
  // Return could start the review without the button, so a disabled button alone proves too
  // little. Neither a read nor a change of step may follow the key.
  QTest::keyClick(&host.sheet(), Qt::Key_Return);
  EXPECT_FALSE(host.picker().loading());
  EXPECT_EQ(host.sheet().model().session().step(), Step::kThings);
}

TEST_F(ImportThingsStep, WithoutADefaultDatabaseTheUserIsAskedToChooseOne) {
  ThingsStepHost host(*ws_, {});
  ASSERT_TRUE(host.settled());
  EXPECT_EQ(host.text("import-things-problem"),
            "Things 3 isn\u2019t set up on this computer. If you have a copy "
            "of a Things database, choose it.");
  EXPECT_EQ(host.text("import-things-choose"), "Choose a Things Database…");
  EXPECT_TRUE(host.text("import-things-found").isEmpty());
  EXPECT_FALSE(host.find<QPushButton>("import-things-read")->isEnabled());
  // The button opens the chooser for a database.
  QPushButton* choose = nullptr;
  // Takes the button that isn't hidden, since an earlier drawing may have left one with the same
  // name.
  for (auto* button :
       host.sheet().findChildren<QPushButton*>("import-things-choose")) {
    if (!button->isHidden()) choose = button;
  }
  ASSERT_NE(choose, nullptr);
  QTest::mouseClick(choose, Qt::LeftButton);
  // The click has already returned here, so the chooser must open without blocking in a loop of
  // its own. Rejecting it closes it with no file chosen.
  ASSERT_NE(host.sheet().thingsChooser(), nullptr);
  host.sheet().thingsChooser()->reject();
}

TEST(ImportThingsRealEngine, AReadThingsLibraryReachesTheReview) {
  QTemporaryDir dir;
  const QString path = dir.filePath("small.sqlite");
  {
    // The block ends the fixture's hold on the file before the engine and the sheet start.
    fixtures::Db db(path);
    fixtures::fillSmall(db);
  }
  // Declaration order matters from here on: the host goes first at the end of the test, then the
  // workspace, and the engine they talk to goes last.
  testing::RealEngine engine;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  workspace::Workspace ws(engine.location(), defaults, clock, engine.backend());
  ThingsStepHost host(ws, {QUrl::fromLocalFile(path)});
  ASSERT_TRUE(host.settled());
  QTest::mouseClick(host.find("import-things-read"), Qt::LeftButton);
  // A real import takes longer than a scripted one, hence the 20 seconds. If the review isn't
  // reached, the session's own problem is printed with the failure.
  ASSERT_TRUE(waitUntil(
      [&] { return host.sheet().model().session().step() == Step::kReview; },
      std::chrono::seconds(20)))
      << host.sheet().model().session().problem().value_or("").toStdString();
  EXPECT_EQ(host.sheet().model().session().sourceName(), "Things 3");
  EXPECT_EQ(host.text("import-title"), "Review Import");
}

}  // namespace
}  // namespace orvanta::ui::imports

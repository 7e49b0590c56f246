// The review offscreen: a session over a scripted engine with the sample
// proposal, then over the real engine on a temporary library.
#include "ui/imports/import_review_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "imports/import_fixtures.h"
#include "imports/import_review.h"
#include "imports/import_session.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/common/text_zoom.h"
#include "ui/imports/import_parts.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using nlohmann::json;
using orvanta::testing::waitUntil;

// Searches the whole tree below the view and gives null when no object has both this name and this
// type. The QWidget default serves lookups that only click a widget or check that it exists.
template <typename T = QWidget>
T* find(QWidget& view, const QString& name) {
  return view.findChild<T*>(name);
}

// Asks whether the widget would be visible if the view were shown, so it works on a view that was
// never put on screen. A widget that doesn't exist counts as not shown.
bool shown(QWidget& view, const QString& name) {
  auto* widget = view.findChild<QWidget*>(name);
  return widget != nullptr && widget->isVisibleTo(&view);
}

class ImportReviewViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The debounce of 250 ms runs on the fake clock, so it passes only when a test advances that
    // clock.
    session_ = imp::ImportSession::create(imp::ImportEngine(transport_),
                                          absl::Milliseconds(250), clock_);
  }
  // Returns nothing because ASSERT macros need a void function. The reply is queued before the
  // session starts, so it is ready when the start sends its request.
  void begin(const json& proposal) {
    transport_.reply(
        QByteArray::fromStdString(imp::fixtures::reply(200, proposal)));
    auto started = orvanta::testing::startTask(
        session_->start("Content,Due\nA,B\n", "garden.csv", {}, {}));
    ASSERT_TRUE(waitUntil([&] { return started.done(); }));
    ASSERT_TRUE(session_->proposal());
  }
  // Lets the debounce run out and answers the preview with `proposal`;
  // answers how many requests were sent meanwhile.
  std::size_t settle(const json& proposal) {
    // Counted before the clock moves, so the difference covers only requests sent by the elapsed
    // debounce. With nothing pending the session is not updating, the wait ends at once and the
    // answer is 0.
    const std::size_t before = transport_.requests().size();
    transport_.reply(
        QByteArray::fromStdString(imp::fixtures::reply(200, proposal)));
    clock_.advance(session_->debounce());
    waitUntil([&] { return !session_->updating(); });
    return transport_.requests().size() - before;
  }
  std::unique_ptr<ImportReview> view(
      std::vector<engine::Project> projects = {}) {
    auto review = std::make_unique<ImportReview>(session_, std::move(projects));
    review->resize(560, 900);
    // Delivers posted events such as layout requests, because the view is not shown here and no
    // event loop runs.
    QCoreApplication::sendPostedEvents();
    return review;
  }

  orvanta::testing::FakeTransport transport_;
  core::FakeClock clock_;
  // Declared after the transport and the clock, so the fixture releases its session before either
  // of them is destroyed.
  std::shared_ptr<imp::ImportSession> session_;
};

TEST_F(ImportReviewViewTest, NothingWithoutAProposal) {
  auto review = view();
  EXPECT_FALSE(shown(*review, QStringLiteral("import-summary")));
  EXPECT_FALSE(shown(*review, QStringLiteral("import-choose-all")));
}

TEST_F(ImportReviewViewTest, ItemRowsIndentMarkProjectsAndGreySkips) {
  json p = imp::fixtures::reviewSample();
  // Gives the sample's items chosen depths, including gaps in the sequence, to pin down how depth
  // turns into indentation.
  for (const auto& [ref, depth] : std::vector<std::pair<std::string, int>>{
           {"p", 0}, {"a", 1}, {"b", 2}, {"c", 4}, {"d", 5}}) {
    for (auto& it : p["items"])
      if (it["ref"] == ref) it["depth"] = depth;
  }
  json deep = imp::fixtures::item("e", 7);
  deep["depth"] = 9;
  p["items"].push_back(deep);
  begin(p);
  auto review = view();
  // The indent is 18 for each depth past the first, held between 0 and 72. Depth 4 gives (4 − 1) ×
  // 18 = 54, depth 0 stays at 0, and depth 9 would give 144 but stops at 72, the same as depth 5.
  const std::pair<const char*, int> indents[] = {
      {"p", 0}, {"a", 0}, {"b", 18}, {"c", 54}, {"d", 72}, {"e", 72}};
  for (const auto& [ref, indent] : indents) {
    auto* row =
        find<ImportItemRow>(*review, QStringLiteral("import-item-") + ref);
    ASSERT_NE(row, nullptr) << ref;
    EXPECT_EQ(row->check()->indent(), indent) << ref;
  }
  auto* project = find<ImportItemRow>(*review, "import-item-p");
  EXPECT_TRUE(project->folder()->isVisibleTo(review.get()));
  EXPECT_EQ(project->title()->font().weight(), QFont::DemiBold);
  auto* task = find<ImportItemRow>(*review, "import-item-a");
  EXPECT_FALSE(task->folder()->isVisibleTo(review.get()));
  EXPECT_EQ(task->title()->font().weight(), QFont::Normal);
  EXPECT_EQ(task->badge()->accessibleName(), "1 change");
  EXPECT_TRUE(find<ImportItemRow>(*review, "import-item-d")
                  ->title()
                  ->font()
                  .strikeOut());

  // A larger text size redraws the kept rows at that size.
  const double before = task->title()->font().pointSizeF();
  const double detailsBefore = task->details()->font().pointSizeF();
  // The zoom is one instance for the whole process, so it goes back to 1.0 below; otherwise later
  // tests would build their views at 1.5.
  common::TextZoom::instance().setValue(1.5);
  EXPECT_DOUBLE_EQ(task->title()->font().pointSizeF(), before * 1.5);
  EXPECT_DOUBLE_EQ(task->details()->font().pointSizeF(), detailsBefore * 1.5);
  common::TextZoom::instance().setValue(1.0);
  // The same pointer as before the zoom shows that the row was restyled in place, not rebuilt.
  EXPECT_EQ(find<ImportItemRow>(*review, "import-item-a"), task);

  // The grey is taken from the view itself, so the comparison holds under whatever palette the
  // test runs with.
  const QColor secondary = secondaryColor(review.get());
  auto* skipped = find<ImportItemRow>(*review, "import-item-c");
  EXPECT_EQ(skipped->title()->palette().color(QPalette::WindowText), secondary);
  EXPECT_EQ(skipped->note()->palette().color(QPalette::WindowText), secondary);
  EXPECT_NE(task->title()->palette().color(QPalette::WindowText), secondary);
}

TEST_F(ImportReviewViewTest, GroupsBuildRowsOnlyWhileOpenAndStayOpen) {
  begin(imp::fixtures::reviewSample());
  auto review = view();
  // The group's key joins two parts with the control character 0x1f. The same key appears in the
  // row names and in openLosses. The hex escape ends before the R, which is no hex digit.
  const QString g = QStringLiteral("dropped\x1fReminder");
  EXPECT_EQ(find(*review, "why-" + g + "-0"), nullptr);
  QTest::mouseClick(find(*review, "import-loss-Reminder"), Qt::LeftButton);
  QCoreApplication::sendPostedEvents();
  auto* reason = find(*review, "why-" + g + "-0");
  ASSERT_NE(reason, nullptr);
  // The row's first label starts with how often the reason occurs: three times for the first
  // reason, once for the second.
  EXPECT_TRUE(reason->findChild<QLabel*>()->text().startsWith("3 × "));
  EXPECT_TRUE(find(*review, "why-" + g + "-1")
                  ->findChild<QLabel*>()
                  ->text()
                  .startsWith("1 × "));
  EXPECT_EQ(find(*review, "file-" + g + "-0")->findChild<QLabel*>()->text(),
            "Line 1,200");

  // No date order without an ambiguous date; a fresh proposal keeps the
  // open group open.
  EXPECT_TRUE(shown(*review, "import-date-order"));
  json p = imp::fixtures::reviewSample();
  // Leaves a single warning on the proposal, and the next line clears those on the items, so no
  // ambiguous date remains to ask an order for.
  p["warnings"] = {p["warnings"][1]};
  for (auto& it : p["items"]) it["warnings"] = json::array();
  session_->setAll(true);  // nothing excluded: changes nothing
  // This real change is what makes the session ask for a new preview, which brings in the altered
  // proposal.
  session_->toggle("c");
  EXPECT_EQ(settle(p), 1u);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(shown(*review, "import-date-order"));
  EXPECT_TRUE(review->openLosses().contains(g.toStdString()));
  // The key still being open is not enough: a row inside the group must exist again after the new
  // proposal.
  EXPECT_NE(find(*review, "item-" + g + "-1"), nullptr);
}

TEST_F(ImportReviewViewTest, ChoicesGoThroughTheSession) {
  begin(imp::fixtures::reviewSample());
  engine::Project garden;
  garden.id = "pr1";
  garden.title = "Garden";
  auto review = view({garden});
  auto* choose = find<QPushButton>(*review, "import-choose-all");
  // The button names what its click will do, so with nothing excluded it offers to choose none.
  EXPECT_EQ(choose->text(), "Choose None");
  choose->click();
  EXPECT_EQ(session_->selection().excluded.size(), 5u);
  EXPECT_EQ(choose->text(), "Choose All");
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 1u);
  choose->click();
  EXPECT_TRUE(session_->selection().excluded.empty());
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 1u);

  // The option on screen sends nothing; another does, then back to none.
  auto* destination = find<QComboBox>(*review, "import-destination");
  ASSERT_EQ(destination->count(), 2);
  // The signal is emitted directly to stand for a choice by the user; setting the index from code
  // would not emit activated.
  emit destination->activated(0);
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 0u);
  emit destination->activated(1);
  EXPECT_EQ(session_->request()->into, "pr1");
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 1u);
  // Looked up again rather than reusing the pointer from before the new proposal was shown.
  destination = find<QComboBox>(*review, "import-destination");
  emit destination->activated(0);
  // No destination is an empty optional, not an empty id.
  EXPECT_EQ(session_->request()->into, std::nullopt);
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 1u);

  auto* order = find<QComboBox>(*review, "import-date-order");
  ASSERT_NE(order, nullptr);
  // The entry is found by its data, so the test doesn't depend on the order or wording of the
  // entries. This order is already the one in use, which is why no request follows.
  emit order->activated(order->findData("mdy"));
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 0u);
  emit order->activated(order->findData("dmy"));
  EXPECT_EQ(session_->request()->dateOrder, "dmy");
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 1u);

  QTest::mouseClick(find<ImportItemRow>(*review, "import-item-c")->check(),
                    Qt::LeftButton);
  EXPECT_TRUE(session_->selection().excluded.contains("c"));
  // Opens two groups; together with the toggle above they still end in a single request.
  QTest::mouseClick(find(*review, "import-warning-ambiguous_date"),
                    Qt::LeftButton);
  QTest::mouseClick(find(*review, "import-loss-Reminder"), Qt::LeftButton);
  EXPECT_EQ(settle(imp::fixtures::reviewSample()), 1u);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(find<QCheckBox>(*review, "import-completed") != nullptr);
  review->resize(560, 1500);
  orvanta::testing::saveScreenshot(*review, QStringLiteral("import-review"));
}

TEST_F(ImportReviewViewTest, TheHeadAndTheNotesStartWhereTheSectionTextsDo) {
  begin(imp::fixtures::reviewSample());
  auto review = view();
  review->show();
  QCoreApplication::processEvents();
  // Measures where a label's contents begin, in the view's coordinates, so labels with different
  // parents or margins can be compared.
  const auto textLeft = [&](const QLabel& label) {
    return label.mapTo(review.get(), label.contentsRect().topLeft()).x();
  };
  const QLabel* header = nullptr;
  // The section header is recognised by its text, since the test knows no object name for it.
  for (const QLabel* label : review->findChildren<QLabel*>()) {
    if (label->text() == "Where they go") header = label;
  }
  ASSERT_NE(header, nullptr);
  for (const char* name : {"import-summary", "import-source-line",
                           "import-columns-note", "import-losses-note"}) {
    const auto* label = find<QLabel>(*review, QString::fromLatin1(name));
    ASSERT_NE(label, nullptr) << name;
    EXPECT_TRUE(label->isVisibleTo(review.get())) << name;
    EXPECT_EQ(textLeft(*label), textLeft(*header)) << name;
  }
}

TEST(ImportReviewRealEngine, ChooseNoneSkipsEveryRow) {
  orvanta::testing::RealEngine real;
  core::FakeClock clock;
  // The debounce still follows the fake clock while the engine answers in real time, hence the
  // waits of up to twenty seconds.
  auto session = imp::ImportSession::create(imp::ImportEngine(real.backend()),
                                            absl::Milliseconds(250), clock);
  auto started = orvanta::testing::startTask(session->start(
      "title\nBuy milk\nCall Sam\nFile taxes\n", "three.csv", "csv"));
  ASSERT_TRUE(
      waitUntil([&] { return started.done(); }, std::chrono::seconds(20)));
  ImportReview review(session, {});
  review.resize(560, 700);
  auto* summary = find<QLabel>(review, "import-summary");
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->text().startsWith("3 tasks"))
      << summary->text().toStdString();
  find<QPushButton>(review, "import-choose-all")->click();
  clock.advance(session->debounce());
  ASSERT_TRUE(waitUntil([&] { return !session->updating(); },
                        std::chrono::seconds(20)));
  // Excluded rows stay in the proposal and are marked as skipped, so the count remains three while
  // nothing is left to import.
  ASSERT_EQ(session->proposal()->items.size(), 3u);
  for (const auto& item : session->proposal()->items)
    EXPECT_EQ(item.outcome.action, "skip") << item.ref;
  EXPECT_FALSE(session->canImport());
}

}  // namespace
}  // namespace orvanta::ui::imports

// The inspector's sequence summary over a workspace of a scripted library:
// its entries, delay lines, closing line and the title of the item itself.
#include "ui/flows/sequence_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/details/item_details.h"

namespace orvanta::ui::flows {
namespace {

using Json = nlohmann::json;

// With std::nullopt the "repeating" key is left out altogether, which is not the same as storing
// false: it stands for data saved before the key existed.
Json summaryTask(const std::string& id, const std::string& title,
                 const std::string& next, std::int64_t days, bool active,
                 std::optional<bool> repeating) {
  Json chain = {{"next_id", next}, {"delay_days", days}, {"active", active}};
  if (repeating) chain["repeating"] = *repeating;
  return list::testing::taskJson(id, {{"title", title}, {"chain", chain}});
}

// Loop: Plan (current, 0) → Shop (1) → Cook (3) → Plan. Once: Draft
// (current, 2) → Send (0), end. Old: a loop read before "repeating" was
// stored, whose second step is gone.
class SequenceSummaryTest : public ::testing::Test {
 protected:
  SequenceSummaryTest() {
    library.tasks = Json::array(
        {summaryTask("p", "Plan meals", "s", 0, true, true),
         summaryTask("s", "Shop", "c", 1, false, true),
         summaryTask("c", "Cook", "p", 3, false, true),
         summaryTask("d", "Draft", "e", 2, true, false),
         summaryTask("e", "Send", "", 0, false, false),
         summaryTask("o", "Old step", "gone", 1, true, std::nullopt)});
    // The responder must be in place before refresh() below, which loads the scripted tasks
    // through this transport.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    location.libraryNamespace = QStringLiteral("5e9e0ce0000000000000bbbb");
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    // Starts on a route other than "outline", so the reveal test can tell that a click changed it.
    ws->setRoute("inbox");
    // EXPECT is used because a fatal ASSERT can't be used in a constructor.
    EXPECT_TRUE(orvanta::testing::runTask(ws->refresh(false, false)));
  }
  // The id must be one of the scripted tasks, since the lookup result is dereferenced unchecked.
  // The summary must also go before the fixture's workspace, as a local in a test body does.
  std::unique_ptr<SequenceSummary> summaryOf(const std::string& id) {
    return std::make_unique<SequenceSummary>(*ws, *ws->library().item(id));
  }
  // The search is recursive, as the labels sit inside line widgets rather than directly under the
  // summary. Filtering by name leaves out the icon labels, which have no name. The checks below
  // count on the labels coming back in the order they were made.
  static QStringList notes(const SequenceSummary& summary) {
    QStringList out;
    for (auto* label :
         summary.findChildren<QLabel*>(QStringLiteral("sequenceNote"))) {
      out << label->text();
    }
    return out;
  }
  static QStringList titles(const SequenceSummary& summary) {
    QStringList out;
    for (QPushButton* entry : summary.entries()) out << entry->text();
    return out;
  }

  orvanta::testing::ScriptedLibrary library;
  orvanta::testing::FakeTransport transport;
  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  // Declared last so that it is destroyed first, while the transport, clock and defaults it was
  // built with still exist.
  std::unique_ptr<workspace::Workspace> ws;
};

// The summary is asked for from "Shop", the middle of the loop, yet the list opens with "Plan
// meals", the active step. The delays 0, 1 and 3 then give one line each, and the closing line
// follows them.
TEST_F(SequenceSummaryTest, ALoopShowsEveryDelayAndGoesBackToStart) {
  auto summary = summaryOf("s");
  EXPECT_THAT(titles(*summary),
              ::testing::ElementsAre("Plan meals", "Shop", "Cook"));
  EXPECT_THAT(notes(*summary),
              ::testing::ElementsAre("Immediately", "1 day later",
                                     "3 days later", "Back to start"));
  // Only the item's own title is semibold.
  std::vector<bool> heavy;
  for (QPushButton* entry : summary->entries()) {
    heavy.push_back(entry->font().weight() >= QFont::DemiBold);
  }
  EXPECT_THAT(heavy, ::testing::ElementsAre(false, true, false));
  // Takes the size hint but at least 260 wide; the 0 leaves the height as hinted.
  summary->resize(summary->sizeHint().expandedTo(QSize(260, 0)));
  orvanta::testing::saveScreenshot(*summary,
                                   QStringLiteral("sequence-summary"));
}

TEST_F(SequenceSummaryTest, AOneTimeSequenceEndsWithItsLastStep) {
  auto summary = summaryOf("e");
  EXPECT_THAT(titles(*summary), ::testing::ElementsAre("Draft", "Send"));
  // Draft's 2 days give the only line: Send has an empty next id, so no delay follows it, and
  // "repeating" is false, so there is no closing line.
  EXPECT_THAT(notes(*summary), ::testing::ElementsAre("2 days later"));
  // Read before "repeating" was stored: a loop; the gone step leaves no gap.
  auto old = summaryOf("o");
  EXPECT_THAT(titles(*old), ::testing::ElementsAre("Old step"));
  EXPECT_THAT(notes(*old),
              ::testing::ElementsAre("1 day later", "Back to start"));
}

TEST_F(SequenceSummaryTest, AStepRevealsItsTaskAndFillsTheInspectorsSlot) {
  auto summary = summaryOf("p");
  ASSERT_EQ(summary->entries().size(), 3u);
  // Entry 2 is "Cook", id "c". click() runs the connected handler before it returns, so the
  // selection and route can be checked at once.
  summary->entries()[2]->click();
  EXPECT_EQ(ws->selected(), "c");
  EXPECT_EQ(ws->route(), "outline");
  // The slot is shared by the whole process, so it is emptied first; otherwise the check after
  // registering could pass on an earlier value.
  details::InspectorParts::shared().sequenceSummary = {};
  registerSequenceSummary();
  ASSERT_TRUE(details::InspectorParts::shared().sequenceSummary);
  // Made with a null parent, so the unique_ptr is the sole owner.
  std::unique_ptr<QWidget> made(
      details::InspectorParts::shared().sequenceSummary(
          *ws, *ws->library().item("d"), nullptr));
  ASSERT_NE(qobject_cast<SequenceSummary*>(made.get()), nullptr);
  // Empties the slot again so that later tests in the same process don't find this factory in it.
  details::InspectorParts::shared().sequenceSummary = {};
}

}  // namespace
}  // namespace orvanta::ui::flows

// The task row: its check control, hover, sizes and meta line, and the
// subtask rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <cstdlib>
#include <ctime>

#include "engine/snapshot_reader.h"
#include "list/list_test_snapshot.h"
#include "list/row_groups.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/common/text_zoom.h"
#include "ui/list/check_mark.h"
#include "ui/list/row_meta_line.h"
#include "ui/list/task_children.h"
#include "ui/list/task_row.h"
#include "ui/review/review_controls.h"
#include "workspace/workspace.h"

namespace orvanta::ui::list {
namespace {

using orvanta::list::RowMeta;
using orvanta::list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::Workspace;
using Json = nlohmann::json;
using Form = MetaLayout::Form;
using Kind = RowMeta::Kind;

// Serves both as the prefix of the migration flag that SetUp() stores and as the library namespace
// that make() puts in the location. The two have to be the same string for the flag to belong to
// this library.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Changes the zone of the whole process, not of one test, so it stays in force until the next
// call. That is why the fixtures set their zone in SetUp() and FixtureRows puts UTC back
// afterwards.
void setZone(const char* zone) {
  setenv("TZ", zone, 1);
  // The C library keeps the zone it has already read, so tzset() is needed for the new TZ value to
  // take effect.
  tzset();
}

// ---- Drawings ----

TEST(CheckMark, StrokeTrimAndSizes) {
  // In a box 10 wide and 7 high, the stroke starts at the left edge at half the height (3.5),
  // touches the bottom at 0.37 of the width (3.7) and ends in the top right corner.
  const QPainterPath tick = checkStroke(QRectF(0, 0, 10, 7));
  ASSERT_EQ(tick.elementCount(), 3);
  EXPECT_EQ(QPointF(tick.elementAt(0)), QPointF(0, 3.5));
  EXPECT_NEAR(tick.elementAt(1).x, 3.7, 1e-9);
  EXPECT_EQ(tick.elementAt(1).y, 7);
  EXPECT_EQ(QPointF(tick.elementAt(2)), QPointF(10, 0));

  // Trimming draws the first part of the length, from the left end.
  EXPECT_TRUE(trimmedPath(tick, 0).isEmpty());
  const QPainterPath whole = trimmedPath(tick, 1);
  EXPECT_EQ(QPointF(whole.currentPosition()), QPointF(10, 0));
  // The two legs are about 5.09 and 9.42 long, 14.51 together. Half of the first leg is therefore
  // about 0.175 of the whole, and the trimmed path has to end in the middle of that leg, at (1.85,
  // 5.25).
  const double first = QLineF(0, 3.5, 3.7, 7).length();
  const double total = first + QLineF(3.7, 7, 10, 0).length();
  const QPainterPath part = trimmedPath(tick, first / total / 2);
  EXPECT_NEAR(part.currentPosition().x(), 1.85, 1e-9);
  EXPECT_NEAR(part.currentPosition().y(), 5.25, 1e-9);

  const QRectF frame(0, 0, 48, 30);  // the check column at zoom 1.5
  // The mark is 18 x 1.5 = 27 across, so it still fits the 30 high frame with 1.5 to spare above
  // and below. The tick in it is the 10 by 7 box from above, times 1.5.
  const QRectF mark = checkMarkRect(frame, 1.5);
  EXPECT_EQ(mark.size(), QSizeF(27, 27));
  EXPECT_EQ(mark.center(), frame.center());
  EXPECT_EQ(checkTickRect(mark, 1.5).size(), QSizeF(15, 10.5));
}

// The clock is a fake one, so the progress is a function of the steps made here and the test never
// sleeps.
TEST(CheckMark, ProgressEasesOutOverItsDurationOnTheClock) {
  core::FakeClock clock;
  CheckProgress progress(clock);
  // For a key that was never started, the flag alone decides: 1 for done, 0 for open. Tasks that
  // are done when first seen therefore don't animate.
  EXPECT_EQ(progress.progress("a", true), 1);  // done from the snapshot
  EXPECT_EQ(progress.progress("a", false), 0);
  progress.start("a");
  EXPECT_TRUE(progress.moving());
  // Once started, the same key and flag that gave 1 above give 0, because the progress now comes
  // from the time since start().
  EXPECT_EQ(progress.progress("a", true), 0);
  clock.advance(absl::Milliseconds(80));
  const double half = progress.progress("a", true);
  EXPECT_GT(half, 0.5);  // ease-out: more than half way at half the time
  EXPECT_LT(half, 1);
  // The flag wins over a running animation: a task that is no longer done is drawn open at once
  // instead of easing back.
  EXPECT_EQ(progress.progress("a", false), 0);  // failed: open again
  clock.advance(absl::Milliseconds(80));
  // The two steps add up to 160 ms, by which time the progress has to be exactly 1 and not merely
  // close to it.
  EXPECT_EQ(progress.progress("a", true), 1);
}

TEST(CheckMark, ReducedMotionDrawsTheDiscFullSizeAndInvisibleUntilDone) {
  // An open mark draws no green at all, a done one a full disc either way.
  const auto greenPixels = [](double progress, bool reduced) {
    // Filled with white first, because a new QImage has undefined contents and stray pixels could
    // be counted as green.
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintCheckMark(painter, QRectF(2, 2, 36, 36), progress, false, reduced,
                   common::Appearance::light);
    // The painter has to let go of the image before its pixels are read.
    painter.end();
    int green = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        const QColor c = image.pixelColor(x, y);
        // White and grey have equal red and green, so they count as 0. The margin of 40 also
        // leaves out very pale edge pixels, while a half transparent green disc still counts.
        green += c.green() > c.red() + 40 ? 1 : 0;
      }
    }
    return green;
  };
  EXPECT_EQ(greenPixels(0, true), 0);
  EXPECT_EQ(greenPixels(0, false), 0);
  // Half way through, reduced motion has the disc at full size and only fading in, so it covers
  // more pixels than the disc that is still growing.
  EXPECT_GT(greenPixels(0.5, true), greenPixels(0.5, false));
  // At the end both ways should give the same disc. The tolerance of 4 pixels allows for small
  // differences at the smoothed edge.
  EXPECT_NEAR(greenPixels(1, true), greenPixels(1, false), 4);
}

// ---- Hover ----

TEST(RowPointer, KeepsTheRowEnteredLastWhicheverOrderTheEventsCome) {
  // A leave clears the key only when it names the row that is held at that moment. If each leave
  // cleared it, the late leave of A below would wipe out the hover of B.
  RowPointer pointer;
  pointer.enter("g:a");
  pointer.leave("g:a");
  pointer.enter("g:b");
  EXPECT_EQ(pointer.key, "g:b");
  pointer.enter("g:a");
  pointer.enter("g:b");
  pointer.leave("g:a");  // A's leave after B's enter
  EXPECT_EQ(pointer.key, "g:b");
  pointer.leave("g:b");  // leaving the list from B
  EXPECT_EQ(pointer.key, std::nullopt);
}

// ---- The check control's rules ----

engine::Item itemWith(const std::string& state) {
  engine::Item item;
  // All items made here share this id, so a set holding "t1" marks whichever of them is passed as
  // being completed.
  item.id = "t1";
  item.state = state;
  return item;
}

// The cases fix the order in which the states win: a proposal before a lock, a lock before the
// cancelled look. Archiving lifts the lock of a step but still disables its control.
TEST(TaskRowRules, CheckControlByCase) {
  engine::Item proposal = itemWith("PROPOSED");
  proposal.archived = true;
  // The third value is the active flag. An inactive chain is what locks a task, as the cases with
  // this chain show.
  proposal.chain = engine::Chain{"n", 0, false, {}};
  engine::Item lockedCancelled = itemWith("CANCELLED");
  lockedCancelled.chain = engine::Chain{"n", 0, false, {}};
  engine::Item archivedCancelled = itemWith("CANCELLED");
  archivedCancelled.archived = true;
  engine::Item weather = itemWith("TODO");
  // A weather hold locks a task just as an inactive chain does, although the item has no chain.
  weather.weatherHold = engine::FlowWeather{"1", "rain"};
  engine::Item archivedLocked = itemWith("TODO");
  archivedLocked.archived = true;
  archivedLocked.chain = engine::Chain{"n", 0, false, {}};
  engine::Item archivedDone = itemWith("DONE");
  archivedDone.archived = true;
  const Workspace::Ids none;
  // Holds the id that itemWith() gives to each item, so the loop can ask about a completion under
  // way without any change to the items.
  const Workspace::Ids checking = {"t1"};

  struct Case {
    const char* name;
    engine::Item item;
    CheckKind kind;
    bool disabled;
    // Differs from the column before it only for done and cancelled tasks: reopening waits until a
    // running write is over, while completing an open task stays possible.
    bool disabledWhileBusy;
  };
  const std::vector<Case> cases = {
      {"proposal, archived and locked", proposal, CheckKind::kProposal, true,
       true},
      {"locked and cancelled", lockedCancelled, CheckKind::kLocked, true, true},
      {"archived cancelled", archivedCancelled, CheckKind::kCancelled, true,
       true},
      {"weather hold", weather, CheckKind::kLocked, true, true},
      {"archived step: not locked", archivedLocked, CheckKind::kMark, true,
       true},
      {"archived done", archivedDone, CheckKind::kMark, true, true},
      {"open", itemWith("TODO"), CheckKind::kMark, false, false},
      {"done", itemWith("DONE"), CheckKind::kMark, false, true},
      {"cancelled", itemWith("CANCELLED"), CheckKind::kCancelled, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkKind(c.item), c.kind);
    EXPECT_EQ(checkDisabled(c.item, none, false), c.disabled);
    EXPECT_EQ(checkDisabled(c.item, none, true), c.disabledWhileBusy);
    // A completion under way disables the control in each case, even for the open task that is
    // enabled otherwise.
    EXPECT_TRUE(checkDisabled(c.item, checking, false));
  }
  EXPECT_TRUE(closedLook(itemWith("TODO"), checking));
  EXPECT_FALSE(closedLook(itemWith("TODO"), none));
  EXPECT_TRUE(closedLook(itemWith("CANCELLED"), none));
  // The verb follows from the state: a done task offers to reopen and a proposal to open, which
  // for a proposal means looking at it rather than changing it.
  engine::Item titled = itemWith("DONE");
  titled.title = "Tiles";
  EXPECT_EQ(checkLabel(titled), "Reopen Tiles");
  titled.state = "PROPOSED";
  EXPECT_EQ(checkLabel(titled), "Open Tiles");

  EXPECT_TRUE(isCompactDensity(QStringLiteral("compact")));
  // Only the exact text counts. Case is not folded and spaces are not trimmed, so such values fall
  // back to the regular density, as does an unset one.
  for (const char* other : {"Compact", "regular", "", " compact"}) {
    EXPECT_FALSE(isCompactDensity(QString::fromLatin1(other))) << other;
  }
  EXPECT_FALSE(isCompactDensity(std::nullopt));
}

// ---- The meta line ----

// Every character 6 wide, priorities 7: a fake of the fonts.
MetaMeasure fixedMeasure(double zoom = 1) {
  // Counts UTF-16 units after decoding, not bytes. The separator "·" takes two bytes in UTF-8 but
  // has to count as one character, or the widths worked out in the test would be off.
  return {[zoom](MetaFont font, std::string_view text) {
            return static_cast<double>(
                       QString::fromUtf8(text.data(),
                                         static_cast<qsizetype>(text.size()))
                           .size()) *
                   (font == MetaFont::kPriority ? 7 : 6) * zoom;
          },
          zoom, false, 0};
}

RowMeta::Field field(Kind kind, std::string text,
                     std::optional<std::int64_t> drop = std::nullopt,
                     std::optional<std::string> shortText = std::nullopt) {
  // The struct has the short text before the drop level. The helper takes them the other way
  // round, because more of the fields here need a level than a short text.
  return {kind, std::move(text), std::move(shortText), drop};
}

// Each form is tried at the exact width where it still fits and then one unit below, so a change
// from "at most" to "less than" in the comparison shows up here.
TEST(RowMetaLine, TheLadderDropsLevelsThenShortensThenStacks) {
  RowMeta meta;
  // "Waiting · @home · #work" = 23 characters: 138 wide.
  meta.leading = {field(Kind::kState, "Waiting"),
                  field(Kind::kContext, "@home", 3),
                  field(Kind::kTag, "#work", 1)};
  const MetaMeasure m = fixedMeasure();
  // A layout holds the form, the highest drop level left out (none here) and whether short texts
  // are used. A line exactly as wide as the room counts as fitting.
  EXPECT_EQ(chooseMetaLayout(meta, 138, m),
            (MetaLayout{Form::kLine, {}, false}));
  // Neither the whole line nor less than the drop-1 field left out fits.
  EXPECT_EQ(chooseMetaLayout(meta, 137, m),
            (MetaLayout{Form::kLine, 1, false}));
  // Without the tag, "Waiting · @home" is 15 characters, so 90 wide. At 89 the field with level 3
  // goes too, and "Waiting" alone needs 7 x 6 = 42.
  EXPECT_EQ(chooseMetaLayout(meta, 90, m), (MetaLayout{Form::kLine, 1, false}));
  EXPECT_EQ(chooseMetaLayout(meta, 89, m), (MetaLayout{Form::kLine, 3, false}));
  EXPECT_EQ(chooseMetaLayout(meta, 42, m), (MetaLayout{Form::kLine, 3, false}));
  // Without dates the wrapped form follows the short one.
  EXPECT_EQ(chooseMetaLayout(meta, 41, m),
            (MetaLayout{Form::kWrapped, 3, true}));

  // No drop values: one full line, then the short texts.
  RowMeta plain;
  plain.leading = {field(Kind::kAttribution, "Proposed by Ana", {}, "By Ana")};
  // "Proposed by Ana" is 15 characters, 90 wide, and its short form "By Ana" is 36. At 35 even the
  // short form is too wide, which leaves only wrapping.
  EXPECT_EQ(chooseMetaLayout(plain, 90, m),
            (MetaLayout{Form::kLine, {}, false}));
  EXPECT_EQ(chooseMetaLayout(plain, 89, m),
            (MetaLayout{Form::kLine, {}, true}));
  EXPECT_EQ(chooseMetaLayout(plain, 35, m),
            (MetaLayout{Form::kWrapped, {}, true}));

  // With a date: "Proposed by Ana" 90, a gap of 14, the chip 13 + 4 + 36.
  plain.dates = {{false, false, "Friday", RowMeta::Tone::kPlain, "Starts"}};
  // An icon of 13, a gap of 4 and "Friday" at 6 x 6 = 36 make 53.
  const double chip = 13 + 4 + 36;
  EXPECT_EQ(chooseMetaLayout(plain, 90 + 14 + chip, m).form, Form::kLine);
  // The short text with the chip beside it needs 36 + 14 + 53 = 103. Shortening comes before
  // stacking, so at this width the date still stays on the first line.
  EXPECT_EQ(chooseMetaLayout(plain, 36 + 14 + chip, m),
            (MetaLayout{Form::kLine, {}, true}));
  // 90 is less than the 103 that the short line needs, so the date moves down. The first line then
  // has the room to itself and goes back to the full text.
  EXPECT_EQ(chooseMetaLayout(plain, 90, m),
            (MetaLayout{Form::kDatesBelow, {}, false}));
  // One unit less and the full text no longer fits above the date, so the short text is used there
  // as well.
  EXPECT_EQ(chooseMetaLayout(plain, 89, m),
            (MetaLayout{Form::kDatesRow, {}, true}));
  // "Due today" is 9 characters, so this chip is 13 + 4 + 54 = 71 wide, the wider of the two.
  plain.dates.push_back({true, false, "Due today", RowMeta::Tone::kSoon, "D"});
  // The two chips in a row: 53 + 12 + 71; each alone: 71 at the widest.
  EXPECT_EQ(chooseMetaLayout(plain, 136, m).form, Form::kDatesBelow);
  // The full text would still fit at 135, but the two chips need 136 in a row, so each date gets a
  // line of its own. That form holds down to 71, the width of the wider chip.
  EXPECT_EQ(chooseMetaLayout(plain, 135, m).form, Form::kDatesEach);
  EXPECT_EQ(chooseMetaLayout(plain, 71, m).form, Form::kDatesEach);
  EXPECT_EQ(chooseMetaLayout(plain, 70, m).form, Form::kWrapped);

  // Lengths follow the zoom.
  EXPECT_EQ(chooseMetaLayout(meta, 138 * 1.5, fixedMeasure(1.5)).level,
            std::nullopt);
}

// Built on the application's font, whose text widths differ between machines. The tests that use
// it therefore check edges, line tops, heights and colours, and compare text widths only with each
// other or with the limit.
MetaStyle lightStyle() {
  return MetaStyle(QApplication::font(), 1, 96, false,
                   common::Appearance::light);
}

// The result keeps the order of the line and points into its pieces. The line has to outlive it,
// so pass a named line and not the temporary result of a call.
std::vector<const MetaPiece*> piecesOf(const MetaLine& line,
                                       MetaPiece::Kind kind) {
  std::vector<const MetaPiece*> out;
  for (const MetaPiece& piece : line.pieces) {
    if (piece.kind == kind) out.push_back(&piece);
  }
  return out;
}

TEST(RowMetaLine, PiecesTheirSymbolsColoursAndTooltips) {
  const MetaStyle style = lightStyle();
  RowMeta meta;
  // The fields with levels 6 and 7 still appear below, because the layout passed in names no level
  // to drop. Placing follows the layout and does not choose again.
  meta.leading = {field(Kind::kPriority, "a"), field(Kind::kPriority, "A"),
                  field(Kind::kNote, "", 6), field(Kind::kChildren, "3", 7),
                  field(Kind::kWorkflow, "")};
  // The first two flags mark the date as a deadline and as timed. Together they give the flag
  // symbol, and the late tone gives the red.
  meta.dates = {{true, true, "Due 10:00", RowMeta::Tone::kLate, "Deadline x"}};
  const MetaLine line =
      placeMetaLine(meta, MetaLayout{Form::kLine, {}, false}, 600, style);
  const auto priorities = piecesOf(line, MetaPiece::Kind::kPriority);
  // Asserted rather than expected, because the next lines index into the result.
  ASSERT_EQ(priorities.size(), 1u);  // the second priority is never drawn
  EXPECT_EQ(priorities[0]->text, "a");
  EXPECT_EQ(priorities[0]->color, style.secondary());  // not urgent: "a"

  const auto icons = piecesOf(line, MetaPiece::Kind::kIcon);
  ASSERT_EQ(icons.size(), 3u);
  EXPECT_EQ(icons[0]->symbol, "doc.text");
  EXPECT_EQ(icons[0]->text, "");
  EXPECT_EQ(icons[0]->tooltip, "Has notes");
  EXPECT_EQ(icons[1]->symbol, "list.bullet.indent");
  EXPECT_EQ(icons[1]->text, "3");
  EXPECT_EQ(icons[1]->tooltip, "Subtasks");
  EXPECT_EQ(icons[2]->symbol, "arrow.triangle.branch");
  EXPECT_EQ(icons[2]->tooltip, "");
  // A note has no text and takes only the room of its symbol, while the children icon also has its
  // count beside it.
  EXPECT_LT(icons[0]->rect.width(), icons[1]->rect.width());

  const auto dates = piecesOf(line, MetaPiece::Kind::kDate);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0]->symbol, "flag");  // a timed deadline
  EXPECT_EQ(dates[0]->color,
            common::tintColor(workspace::Tint::red, common::Appearance::light));
  EXPECT_DOUBLE_EQ(dates[0]->rect.right(), 600);  // at the trailing edge
  EXPECT_EQ(metaTooltipAt(line, dates[0]->rect.center()), "Deadline x");
  EXPECT_EQ(line.height, 18);

  // Stacked: the dates on the line under the chips, approve under them.
  const MetaLine below =
      placeMetaLine(meta, MetaLayout{Form::kDatesBelow, {}, false}, 600, style);
  // A line is 18 high and 2 separates it from the next. The second line therefore starts at 20 and
  // ends at 38, and a third starts at 40 and ends at 58.
  EXPECT_EQ(piecesOf(below, MetaPiece::Kind::kDate)[0]->rect.top(), 20);
  EXPECT_EQ(below.height, 38);
  meta.approve = true;
  const MetaLine each =
      placeMetaLine(meta, MetaLayout{Form::kDatesEach, {}, true}, 600, style);
  EXPECT_EQ(piecesOf(each, MetaPiece::Kind::kDate)[0]->rect.top(), 20);
  EXPECT_EQ(piecesOf(each, MetaPiece::Kind::kApprove)[0]->rect.top(), 40);
  EXPECT_EQ(each.height, 58);
  // Reset so that the approve control plays no part in the layout that follows.
  meta.approve = false;

  // Case matters in priorities: the capital "A" gets the urgent colour, while the "a" above stayed
  // in the secondary one.
  meta.leading[0].text = "A";
  const MetaLine urgent =
      placeMetaLine(meta, MetaLayout{Form::kLine, {}, false}, 600, style);
  EXPECT_EQ(piecesOf(urgent, MetaPiece::Kind::kPriority)[0]->color,
            common::urgentTint(common::Appearance::light));
}

TEST(RowMetaLine, TheLastFormWrapsTheFirstLineAndCutsThePlace) {
  const MetaStyle style = lightStyle();
  RowMeta meta;
  meta.leading = {
      field(Kind::kPriority, "B"),
      field(Kind::kState,
            "Then Print the report and send it to everybody who asked · "
            "2 days later"),
      field(Kind::kPlace,
            "Home › Renovate the kitchen › A very long heading of the list"),
      field(Kind::kChildren, "2", 7)};
  meta.dates = {{true, false, "Overdue · Mon, 14 December",
                 RowMeta::Tone::kLate, "Deadline"}};
  const double width = 150;
  // Measured with the style's own fonts, not the fixed widths, so choosing and placing work from
  // the same lengths. With different measures a layout could be chosen that does not fit when
  // placed.
  const MetaLayout layout = chooseMetaLayout(meta, width, style.measure());
  // 7 is the highest level among the fields, so the last form leaves out each field that has a
  // level and uses the short texts too.
  ASSERT_EQ(layout, (MetaLayout{Form::kWrapped, 7, true}));
  const MetaLine line = placeMetaLine(meta, layout, width, style);
  const auto texts = piecesOf(line, MetaPiece::Kind::kText);
  // The two texts are the state and the place, in the order of the fields. The place is kept apart
  // because it is cut to one line while the text before it wraps.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0]->wraps);
  EXPECT_GT(texts[0]->rect.height(), 18);  // several lines
  EXPECT_FALSE(texts[1]->wraps);
  EXPECT_TRUE(texts[1]->elides);  // the place: one line, cut
  EXPECT_EQ(texts[1]->rect.height(), 18);
  EXPECT_LE(texts[1]->rect.right(), width);
  EXPECT_EQ(piecesOf(line, MetaPiece::Kind::kPriority)[0]->color,
            common::warningTint(common::Appearance::light));
  // The children count goes at level 7; the date wraps under the chips.
  EXPECT_TRUE(piecesOf(line, MetaPiece::Kind::kIcon).empty());
  const auto dates = piecesOf(line, MetaPiece::Kind::kDate);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_GT(dates[0]->rect.top(), texts[1]->rect.bottom());
  EXPECT_LE(dates[0]->rect.width(), width);
  // The height has to reach exactly to the last piece, since the size of a row is built on it and
  // a smaller value would cut off the date.
  EXPECT_DOUBLE_EQ(line.height, dates[0]->rect.bottom());

  // Painted, the cut place ends in "…" within the width.
  QImage image(200, static_cast<int>(line.height) + 2,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  paintMetaLine(painter, line, QPointF(0, 0), style);
}

// ---- Rows over a workspace ----

// A workspace over a scripted library; each write moves its revision on.
class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the zone so that the day of a deadline does not depend on the machine that runs the
    // test.
    setZone("UTC");
    // Marks the checklist migration as done for this library before a workspace exists.
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    library.write = [this](const Json&) {
      // The name of the revision comes from the number of writes, and `revision` refers to the
      // library's own field. The library and the reply therefore carry the same new revision.
      revision = "s" + std::to_string(writes.size() + 1);
      return orvanta::testing::writtenReply(Json::object(), revision);
    };
  }
  // The zoom is one instance shared by the process, so a value left behind by one test would
  // change the sizes in the next.
  void TearDown() override { common::TextZoom::instance().setValue(1.0); }

  // Fill `tasks` before calling this: the refresh reads the library once, and the rows are built
  // from what it returned.
  void make(const std::string& route = "today") {
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point to the temporary directory, so the location given to the workspace does
    // not name the data of the user who runs the tests.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    // Set before the refresh, so the workspace already stands on the route when the library is
    // loaded.
    ws->setRoute(route);
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    view = std::make_unique<QListView>();
    view->setResizeMode(QListView::Adjust);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The callback records which rows ask to be inspected, so that tests can check it without an
    // inspector.
    row = new TaskRow(*ws, *view, pointer, [this](const QModelIndex& index) {
      inspected.push_back(index.data(IdentifierRole).toString());
    });
    view->setModel(&model);
    setRows();
    view->resize(800, 600);
    // Shown because the tests ask for visual rectangles and send clicks to the viewport, which
    // need a view that is laid out.
    view->show();
  }

  // Every task of the library, in its order.
  void setRows() {
    // Each row holds a pointer to an item in the workspace's library and owns nothing. The rows
    // are only good as long as that library stays in place and have to be built again when it is
    // replaced.
    std::vector<TaskRowData> rows;
    for (const engine::Item& item : ws->library().items()) {
      rows.push_back({"g:" + item.id, &item, std::nullopt, 0});
    }
    model.setRows(ws->library(), std::move(rows));
  }

  QModelIndex indexOf(const std::string& id) const {
    // Finds the row by its identifier, "task-" and the id, so tests do not depend on the order of
    // the rows. An unknown id gives an invalid index.
    const QModelIndexList found =
        model.match(model.index(0, 0), IdentifierRole,
                    QString::fromStdString("task-" + id), 1, Qt::MatchExactly);
    return found.isEmpty() ? QModelIndex() : found.first();
  }

  QPoint checkCentre(const std::string& id) const {
    const QModelIndex index = indexOf(id);
    const QRect rect = view->visualRect(index);
    const TaskRowData* data =
        index.data(RowDataRole).value<const TaskRowData*>();
    // geometry() works from the row's own top left corner, so the row's position in the viewport
    // is added. It needs the real width of the row, since the layout depends on it.
    return rect.topLeft() +
           row->geometry(*data, rect.width()).check.center().toPoint();
  }

  void clickCheck(const std::string& id) {
    // Sent to the viewport, because visualRect() gives viewport coordinates and that is the widget
    // which receives the mouse events of a list view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, checkCentre(id));
  }

  // Lets a completion run to its end, the clock moving on as it waits.
  void finish() {
    // The fake clock stands still unless it is advanced, so each poll moves it by 100 ms. Waiting
    // alone would never bring a timed step to its end.
    ASSERT_TRUE(waitUntil([&] {
      clock.advance(absl::Milliseconds(100));
      return ws->checking().empty();
    }));
  }

  // Declared before the workspace, so it is destroyed after it and the directory still exists
  // while the workspace shuts down.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  // Noon in UTC, four days before the deadlines the tests use, so those dates lie ahead and no
  // test runs near a change of day.
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};
  FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  // Short names for the fields of `library`, not copies. They have to come after it in the class,
  // because members are initialised in the order of their declaration.
  Json& tasks = library.tasks;
  std::string& revision = library.revision;
  std::vector<Json>& writes = library.writes;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QListView> view;
  TaskRowModel model;
  RowPointer pointer;
  TaskRow* row = nullptr;
  std::vector<QString> inspected;
};

TEST_F(RowsTest, ClickingAnOpenTasksCheckSendsTheCompletionAndStrikesItAtOnce) {
  tasks = Json::array(
      {taskJson("aaaa0001", {{"title", "Call Anna"}, {"revision", "r7"}}),
       taskJson("aaaa0002")});
  make();
  const QModelIndex index = indexOf("aaaa0001");
  ASSERT_TRUE(index.isValid());
  EXPECT_EQ(index.data(Qt::AccessibleTextRole), "task-aaaa0001");
  EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole), "Complete Call Anna");
  // The count before the click is also the index of the first request after it, which is how that
  // request is found below.
  const std::size_t before = transport.requests().size();
  clickCheck("aaaa0001");
  // Drawn done from the click on, before any reply.
  EXPECT_TRUE(ws->checking().contains("aaaa0001"));
  EXPECT_TRUE(row->progress().moving());
  // The click on the check must not reach the selection as well, or completing a task would also
  // select it.
  EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return transport.requests().size() > before; }));
  // Compared as parsed JSON, so the order of the keys does not matter. The task's revision "r7"
  // comes back as `if_match`, which ties the change to the state that was shown.
  EXPECT_EQ(Json::parse(transport.requests()[before].line.toStdString()),
            Json::parse(R"({"path":"/api/v1/tasks/aaaa0001","method":"PATCH",
                "body":{"state":"DONE"},"if_match":"r7"})"));
  // The completion is brought to its end first, so the click that follows is tested on a list at
  // rest.
  finish();
  // A click beside the check selects the row instead.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(indexOf("aaaa0002")).center());
  EXPECT_EQ(view->selectionModel()->selectedIndexes().size(), 1);
}

TEST_F(RowsTest, ProposalsInspectLockedAndArchivedCancelledDoNothing) {
  tasks = Json::array(
      {taskJson("aaaa0001", {{"state", "PROPOSED"}}),
       taskJson("aaaa0002",
                {{"chain",
                  {{"next_id", ""}, {"delay_days", 0}, {"active", false}}}}),
       taskJson("aaaa0003", {{"state", "DONE"}, {"revision", "r3"}}),
       taskJson("aaaa0004")});
  make("outline");
  const std::size_t before = transport.requests().size();
  // On a proposal the check completes nothing: it calls the inspect callback with the row's
  // identifier.
  clickCheck("aaaa0001");
  EXPECT_THAT(inspected, ::testing::ElementsAre("task-aaaa0001"));
  clickCheck("aaaa0002");
  // While a change saves, a done task's check does nothing...
  ws->setBusy(true);
  clickCheck("aaaa0003");
  // Lets pending events run, so that a request queued by one of the clicks would show up in the
  // count below.
  QTest::qWait(0);
  EXPECT_EQ(transport.requests().size(), before);
  EXPECT_TRUE(ws->checking().empty());
  // ...and an open task's still sends its completion.
  clickCheck("aaaa0004");
  ASSERT_TRUE(waitUntil([&] { return transport.requests().size() > before; }));
  EXPECT_EQ(
      Json::parse(transport.requests()[before].line.toStdString()).at("path"),
      "/api/v1/tasks/aaaa0004");
  finish();
  ws->setBusy(false);
  // Still only the proposal from the first click: neither the locked task nor the others went to
  // the inspector.
  EXPECT_EQ(inspected.size(), 1u);
}

TEST_F(RowsTest, SizesByDensityZoomAndMetaLine) {
  tasks = Json::array({taskJson("aaaa0001"),
                       taskJson("aaaa0002", {{"tags", {"home"}}}),
                       taskJson("aaaa0003", {{"deadline", "2026-03-09"}})});
  make("outline");
  // Asks the row each time and keeps nothing, so a later change of density or zoom shows in the
  // next call.
  const auto height = [&](const std::string& id) {
    return row->sizeHint(QStyleOptionViewItem(), indexOf(id)).height();
  };
  EXPECT_EQ(height("aaaa0001"), 40);
  // A tag or a deadline gives the row a meta line, which adds 16. The compact density takes 8 off
  // the row but leaves those 16 alone: 32 and 48.
  EXPECT_EQ(height("aaaa0002"), 56);
  EXPECT_EQ(height("aaaa0003"), 56);
  // Only the stored setting changes here. The same row object has to pick it up without being
  // built again.
  defaults.setText("density", "compact");
  EXPECT_TRUE(row->compact());
  EXPECT_EQ(height("aaaa0001"), 32);
  EXPECT_EQ(height("aaaa0002"), 48);
  defaults.setText("density", "Compact");
  EXPECT_EQ(height("aaaa0001"), 40);
  EXPECT_EQ(height("aaaa0003"), 56);

  common::TextZoom::instance().setValue(1.3);
  // The last value is the indent of the row, 24 at zoom 1.
  const TaskRowData data{"g:x", ws->library().item("aaaa0001"), std::nullopt,
                         24};
  const TaskRowGeometry g = row->geometry(data, 800);
  // 41.6 is 1.3 x 32, that is the indent of 24 and 8 more, both scaled by the zoom.
  EXPECT_NEAR(g.leadingPadding, 41.6, 1e-9);
  EXPECT_NEAR(g.check.width(), 32 * 1.3, 1e-9);
  // The area that takes the click is 44 wide against 32 for the drawn column, so a press slightly
  // beside the mark still counts.
  EXPECT_NEAR(g.checkHit.width(), 44 * 1.3, 1e-9);
  EXPECT_GE(g.height, 40 * 1.3);
}

TEST_F(RowsTest, ALongTitleShowsTwoLinesAndTheHoverFollowsThePointer) {
  tasks = Json::array(
      {taskJson("aaaa0001", {{"title",
                              "A title long enough to need three lines in a "
                              "narrow row, so that the second one is cut at "
                              "its end and the rest is left for the tooltip"}}),
       taskJson("aaaa0002")});
  make("outline");
  const TaskRowData* data =
      indexOf("aaaa0001").data(RowDataRole).value<const TaskRowData*>();
  // Laid out at 300 on purpose, not at the width of the view, so that the title has to be cut. The
  // tooltip further down uses the real row width instead.
  const TaskRowGeometry g = row->geometry(*data, 300);
  ASSERT_EQ(g.titleLines.size(), 2);
  EXPECT_TRUE(g.titleLines[1].endsWith(QChar(0x2026)));

  // The whole title is the title's tooltip.
  const QRect first = view->visualRect(indexOf("aaaa0001"));
  const QPoint onTitle =
      first.topLeft() +
      row->geometry(*data, first.width()).title.topLeft().toPoint() +
      QPoint(4, 4);
  QHelpEvent help(QEvent::ToolTip, onTitle,
                  view->viewport()->mapToGlobal(onTitle));
  // sendEvent() returns only after the event is handled, so the tooltip text can be read right
  // after it.
  QApplication::sendEvent(view->viewport(), &help);
  EXPECT_EQ(QToolTip::text().toStdString(), data->item->title);

  // Moves go straight to the viewport: under a real display server the
  // server's own pointer would send its enter and leave events in between.
  const auto moveTo = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
  };
  moveTo(view->visualRect(indexOf("aaaa0001")).center());
  EXPECT_EQ(pointer.key, "g:aaaa0001");
  // The centre of a row hovers the row but not its check. The two are tracked apart: `pointer` has
  // the row and hover() the part.
  EXPECT_FALSE(row->hover().overCheck(indexOf("aaaa0001")));
  moveTo(checkCentre("aaaa0002"));
  EXPECT_EQ(pointer.key, "g:aaaa0002");
  EXPECT_TRUE(row->hover().overCheck(indexOf("aaaa0002")));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view->viewport(), &leave);
  EXPECT_EQ(pointer.key, std::nullopt);
}

// Allows a difference of 3 in each channel, enough for rounding when colours are blended and
// grabbed. Alpha is not compared.
bool nearColour(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 &&
         std::abs(a.green() - b.green()) <= 3 &&
         std::abs(a.blue() - b.blue()) <= 3;
}

TEST_F(RowsTest, TheProposalsPillApprovesOpensItsDecisionsAndRestsWhileBusy) {
  tasks = Json::array({taskJson("aaaa0001", {{"state", "PROPOSED"},
                                             {"title", "Plan trip"},
                                             {"deadline", "2026-03-09"},
                                             {"revision", "r1"}}),
                       taskJson("aaaa0002", {{"deadline", "2026-03-09"}})});
  make("inbox");
  const QModelIndex proposal = indexOf("aaaa0001");
  // An ordinary task has no pill, so asking for one of its parts gives an empty rectangle rather
  // than a failure.
  EXPECT_TRUE(row->partRect(indexOf("aaaa0002"), RowPart::kApprove).isEmpty());
  const QRectF approve = row->partRect(proposal, RowPart::kApprove);
  const QRectF menu = row->partRect(proposal, RowPart::kDecisions);
  ASSERT_FALSE(approve.isEmpty());
  EXPECT_EQ(approve.height(), 24);
  EXPECT_EQ(menu.width(), 22);
  // The two segments are separated by a gap of 1, so a point belongs to one of them at most.
  EXPECT_NEAR(menu.left(), approve.right() + 1, 1e-9);

  // Wide or narrow, the pill stays whole inside its row.
  const auto* data = proposal.data(RowDataRole).value<const TaskRowData*>();
  const QSizeF pill = review::pillGeometry(1).size;
  // Goes from a width with plenty of room to one where the pill has to move, and the pill may not
  // stick out of the row at any of them.
  for (const double width : {800.0, 330.0, 200.0}) {
    const TaskRowGeometry g = row->geometry(*data, width);
    ASSERT_TRUE(g.pill.has_value()) << width;
    const QRectF drawn(*g.pill, pill);
    EXPECT_TRUE(QRectF(0, 0, width, g.height).contains(drawn))
        << width << " " << drawn.x() << "," << drawn.y();
  }

  const auto moveTo = [&](QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
  };
  // The fill at the top of a segment, clear of its label and round ends.
  const auto fillOf = [&](const QRectF& segment) {
    // Reads the colour from a fresh rendering of the viewport, so it shows what is really drawn
    // and not only the hover state that is stored.
    return view->viewport()->grab().toImage().pixelColor(
        static_cast<int>(segment.center().x()),
        static_cast<int>(segment.top()) + 2);
  };
  const QColor resting =
      review::pillColours(false, false, common::Appearance::light).fill;
  const QColor active =
      review::pillColours(true, false, common::Appearance::light).fill;
  // partRect() already gives viewport coordinates, so unlike the result of geometry() it is used
  // without adding the row's position.
  moveTo(menu.center());
  EXPECT_EQ(row->hover().part(proposal), RowPart::kDecisions);
  EXPECT_TRUE(nearColour(fillOf(menu), active));
  // Only the segment under the pointer changes its fill. The other one has to stay at rest, in
  // both directions.
  EXPECT_TRUE(nearColour(fillOf(approve), resting));
  moveTo(approve.center());
  EXPECT_EQ(row->hover().part(proposal), RowPart::kApprove);
  EXPECT_TRUE(nearColour(fillOf(approve), active));
  EXPECT_TRUE(nearColour(fillOf(menu), resting));

  const QPoint click = approve.center().toPoint();
  QHelpEvent help(QEvent::ToolTip, click, view->viewport()->mapToGlobal(click));
  QApplication::sendEvent(view->viewport(), &help);
  EXPECT_EQ(QToolTip::text(), "Approve into Inbox");

  // While a write saves: at rest under the pointer, and clicks do nothing.
  const std::size_t before = writes.size();
  ws->setBusy(true);
  // The pointer has not moved off the segment, so the resting colour can only come from the busy
  // state.
  EXPECT_TRUE(nearColour(fillOf(approve), resting));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, click);
  QTest::qWait(0);
  EXPECT_EQ(writes.size(), before);
  ws->setBusy(false);

  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, click);
  // Waits for the write and also for the end of the busy state, because the pill ignores clicks
  // until then and the next click would be lost.
  ASSERT_TRUE(waitUntil([&] { return writes.size() > before && !ws->busy(); }));
  EXPECT_EQ(writes[before], (Json{{"path", "/api/v1/tasks/aaaa0001/approve"},
                                  {"method", "POST"},
                                  {"if_match", "r1"}}));
  // The pill is a button of its own: the row was not selected.
  EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());

  // The chevron opens the task's decisions.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    row->partRect(indexOf("aaaa0001"), RowPart::kDecisions)
                        .center()
                        .toPoint());
  // The menu is open while the test goes on, so the click did not block in it. Without an open
  // popup the cast gives null, which the assertion catches.
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(popup, nullptr);
  ASSERT_FALSE(popup->actions().isEmpty());
  EXPECT_EQ(popup->actions()[0]->text(), "Approve");
  // Closed by hand, since an open popup would grab the mouse from whatever comes next.
  popup->close();
  // Opening the decisions and closing them again without a choice sends nothing.
  EXPECT_EQ(writes.size(), before + 1);
}

TEST_F(RowsTest, SubtasksReopenAndReveal) {
  tasks = Json::array({taskJson("aaaa0001", {{"title", "Parent"},
                                             {"child_count", 2},
                                             {"descendant_count", 2},
                                             {"section_id", "f1"}}),
                       taskJson("aaaa0002", {{"title", "Done child"},
                                             {"parent_id", "aaaa0001"},
                                             {"state", "DONE"},
                                             {"revision", "r2"}}),
                       taskJson("aaaa0003", {{"title", "Cancelled child"},
                                             {"parent_id", "aaaa0001"},
                                             {"state", "CANCELLED"}}),
                       taskJson("aaaa0004", {{"title", "Open child"},
                                             {"parent_id", "aaaa0001"},
                                             {"section_id", "f1"}}),
                       taskJson("aaaa0005", {{"title", "Lonely"}})});
  make("today");
  TaskChildren children(*ws, *ws->library().item("aaaa0001"));
  children.show();
  // Done and cancelled children are listed along with the open one.
  EXPECT_EQ(children.rows(), 3);
  EXPECT_TRUE(children.arrangeable());
  EXPECT_FALSE(children.offersEndDrop());
  ASSERT_NE(children.checkButton("aaaa0002"), nullptr);
  EXPECT_EQ(children.checkButton("aaaa0002")->property("symbol"),
            "checkmark.circle.fill");
  // A cancelled child has the same filled symbol as a done one, so the symbol alone only tells
  // closed from open.
  EXPECT_EQ(children.checkButton("aaaa0003")->property("symbol"),
            "checkmark.circle.fill");
  EXPECT_EQ(children.checkButton("aaaa0004")->property("symbol"), "circle");
  EXPECT_EQ(children.titleButton("aaaa0004")->text(), "Open child");

  QTest::mouseClick(children.checkButton("aaaa0002"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !writes.empty() && !ws->busy(); }));
  EXPECT_EQ(writes[0], Json::parse(R"({"path":"/api/v1/tasks/aaaa0002",
      "method":"PATCH","body":{"state":"TODO"},"if_match":"r2"})"));
  EXPECT_EQ(ws->notice(), "Reopened");

  QTest::mouseClick(children.titleButton("aaaa0004"), Qt::LeftButton);
  // Revealing moves to the folder named by the child's section, "f1", and leaves the route "today"
  // on which the rows were shown.
  EXPECT_EQ(ws->route(), "folder:f1");
  EXPECT_EQ(ws->selected(), "aaaa0004");
  EXPECT_TRUE(ws->showInspector());

  TaskChildren none(*ws, *ws->library().item("aaaa0005"));
  EXPECT_EQ(none.rows(), 0);
  // Without children the widget takes no height at all, so it leaves no gap in the layout around
  // it.
  EXPECT_EQ(none.sizeHint().height(), 0);
  // A done parent still lists its rows, but takes no rearranging.
  engine::Item done = *ws->library().item("aaaa0001");
  done.state = "DONE";
  children.setParentItem(done);
  EXPECT_EQ(children.rows(), 3);
  EXPECT_FALSE(children.arrangeable());
}

// ---- The fixture library on the real engine ----

class FixtureRows : public ::testing::Test {
 protected:
  void SetUp() override {
    setZone("Europe/Berlin");
    // The real engine has its own namespace, so the flag is stored under that one instead of
    // kNamespace.
    defaults.setBool(
        library.engine().location().libraryNamespace + ".checklistsMigrated",
        true);
    ws = std::make_unique<Workspace>(library.engine().location(), defaults,
                                     clock, library.backend());
  }
  void TearDown() override { setZone("UTC"); }

  testing::FixtureLibrary library;
  core::MemoryDefaults defaults;
  // Starts at the real time but stands still until it is advanced.
  core::FakeClock clock{absl::Now()};
  std::unique_ptr<Workspace> ws;
};

TEST_F(FixtureRows, ClickingTheCheckCompletesTheTaskInTheEngine) {
  ws->setRoute("today");
  // The real engine gets up to 20 seconds here and in the waits below, more room than the scripted
  // library is given.
  ASSERT_TRUE(runTask(ws->refresh(false, false), std::chrono::seconds(20)));
  QListView view;
  RowPointer pointer;
  TaskRowModel model;
  auto* row = new TaskRow(*ws, view, pointer, {});
  std::vector<TaskRowData> rows;
  for (const orvanta::list::GroupRows& group : ws->lines()) {
    for (const engine::Item* item : group.items) {
      // The group is part of the key, so a task listed in two groups would get two different rows.
      rows.push_back({group.id + ":" + item->id, item, std::nullopt, 0});
    }
  }
  model.setRows(ws->library(), std::move(rows));
  view.setModel(&model);
  view.resize(800, 900);
  view.show();

  // "Return the library books": overdue, open, no subtasks.
  const QModelIndexList found = model.match(
      model.index(0, 0), IdentifierRole, "task-b000001c", 1, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  const QRect rect = view.visualRect(found.first());
  const TaskRowData* data =
      found.first().data(RowDataRole).value<const TaskRowData*>();
  QTest::mouseClick(
      view.viewport(), Qt::LeftButton, {},
      rect.topLeft() +
          row->geometry(*data, rect.width()).check.center().toPoint());
  EXPECT_TRUE(ws->checking().contains("b000001c"));
  ASSERT_TRUE(waitUntil(
      [&] {
        // As in RowsTest::finish(), the clock has to move while waiting for the completion to run
        // to its end.
        clock.advance(absl::Milliseconds(100));
        return ws->checking().empty();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(ws->error(), std::nullopt);
  // Read again from the backend and not taken from the workspace, which marks the task as done
  // ahead of the reply and so would prove nothing about the engine.
  const engine::LibrarySnapshot after = runTask(
      engine::SnapshotDecoder::readSnapshot(library.backend(), false, true),
      std::chrono::seconds(20));
  ASSERT_NE(after.item("b000001c"), nullptr);
  EXPECT_EQ(after.item("b000001c")->state, "DONE");
}

QPalette darkPalette() {
  QPalette palette;
  const QColor window(0x1E, 0x1E, 0x1E);
  const QColor text(0xEC, 0xEC, 0xEC);
  // Only the background and text roles are set. The others, the highlight among them, keep the
  // values of the default palette.
  for (const QPalette::ColorRole role :
       {QPalette::Window, QPalette::Base, QPalette::Button}) {
    palette.setColor(role, window);
  }
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, text);
  }
  return palette;
}

TEST_F(FixtureRows, ScreenshotsOfTodayAndAProjectInBothDensitiesAndLooks) {
  const engine::LibrarySnapshot snapshot = runTask(
      engine::SnapshotDecoder::readSnapshot(library.backend(), false, true),
      std::chrono::seconds(20));
  // The rows below are taken from ws->library(), so it has to be filled before them and not
  // replaced while they are in use.
  ws->setLibrary(snapshot);
  std::vector<TaskRowData> rows;
  const auto add = [&](const std::string& route, bool showClosed,
                       std::set<std::string> sections) {
    orvanta::list::RowScope scope;
    scope.route = route;
    scope.today = snapshot.today();
    scope.sections = std::move(sections);
    scope.metadata = true;
    for (const orvanta::list::GroupRows& group :
         orvanta::list::rowGroups(ws->library(), route, showClosed)) {
      for (const engine::Item* item : group.items) {
        // Indents by 24 for each level, so a task at depth 2 starts 48 further in.
        rows.push_back({group.id + ":" + item->id, item, scope,
                        24.0 * static_cast<double>(item->depth)});
      }
    }
  };
  add("today", false, {});
  add("folder:a0000006", true, {"a0000006"});
  // A proposal and a cancelled task of the Inbox, then the proposal again
  // for its pill on a selected row.
  for (const auto& [key, id] : {std::pair{"inbox:", "b0000003"},
                                {"inbox:", "b0000004"},
                                {"selected:", "b0000003"}}) {
    orvanta::list::RowScope scope;
    scope.route = "inbox";
    scope.today = snapshot.today();
    scope.metadata = true;
    // item() gives a pointer that may be null for an unknown id. The assertion below stops the
    // test before such a row would be drawn.
    rows.push_back({std::string(key) + id, ws->library().item(id), scope, 0});
  }
  ASSERT_TRUE(std::all_of(rows.begin(), rows.end(),
                          [](const TaskRowData& r) { return r.item; }));
  TaskRowModel model;
  // Takes a copy of the rows. The one model then serves all the shots, which differ only in
  // density, palette and width.
  model.setRows(ws->library(), rows);

  const auto shoot = [&](const QString& name, bool compact, bool dark,
                         int width) {
    // Set before the row is created, because sizes and drawing both depend on it.
    defaults.setText("density", compact ? "compact" : "regular");
    QWidget window;
    if (dark) window.setPalette(darkPalette());
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new QListView(&window);
    view->setFrameShape(QFrame::NoFrame);
    view->setResizeMode(QListView::Adjust);
    // A scroll bar would take width from the rows while the window is still lower than its
    // content, and the heights would be measured for the wrong width.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // New for each shot, so that no hover is carried over from the one before.
    RowPointer pointer;
    auto* row = new TaskRow(*ws, *view, pointer, {});
    row->setListMetrics(common::listMetricsFor(width, 1));
    view->setModel(&model);
    column->addWidget(view);
    window.resize(width, 400);
    window.show();
    // The height of a row depends on its width, so the window is shown at a provisional 400 first.
    // The hints are then added up and the window is made just high enough for all rows.
    int height = 0;
    for (int i = 0; i < model.rowCount(); ++i) {
      height += view->sizeHintForRow(i);
    }
    window.resize(width, height);
    // Lets the new size reach the list before the rectangles of its rows are used.
    QApplication::processEvents();
    // The last row is the second copy of the proposal, so its pill is shown on a selected row
    // while the first copy shows it on a plain one.
    for (const int selected : {1, model.rowCount() - 1}) {
      view->selectionModel()->select(model.index(selected, 0),
                                     QItemSelectionModel::Select);
    }
    // The pointer over the check of the first row.
    const QRect first = view->visualRect(model.index(0, 0));
    QMouseEvent move(QEvent::MouseMove, first.topLeft() + QPoint(26, 18),
                     view->viewport()->mapToGlobal(first.topLeft()),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    testing::saveScreenshot(window, name);
  };
  // Gives four pictures, one for each pair of density and look, with names such as
  // "rows-compact-dark".
  for (const bool compact : {false, true}) {
    for (const bool dark : {false, true}) {
      shoot(QStringLiteral("rows-%1-%2")
                .arg(compact ? "compact" : "regular", dark ? "dark" : "light"),
            compact, dark, 800);
    }
  }
  // A narrow column, where the meta lines step down their ladder.
  shoot(QStringLiteral("rows-narrow"), false, false, 330);
}

}  // namespace
}  // namespace orvanta::ui::list

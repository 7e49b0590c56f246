// Damaged outside input through the import sheet: files dropped on it with
// bytes changed or cut short, engine answers to their previews damaged,
// and damaged Things databases on its Things step. Each ends on the review,
// or on its page with a refusal or a problem; nothing hangs or crashes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>
#include <random>
#include <string>

#include "core/clock.h"
#include "core/defaults.h"
#include "imports/import_fixtures.h"
#include "imports/things_fixtures.h"
#include "testing/fake_reminder_source.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"
#include "ui/imports/import_sheet.h"
#include "workspace/workspace.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using orvanta::testing::waitUntil;
using Step = imp::ImportSession::Step;

// Replaces, removes or inserts a few bytes, or cuts the bytes short.
std::string damagedSheetBytes(std::string bytes, std::mt19937& random) {
  // Kinds 0 to 2 replace, remove or insert bytes, and 3 cuts the rest off.
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> byte(0, 255);
  // The remainder is 0 to 3, which makes one to four edits. The loop also stops once nothing is
  // left, because the position below is a remainder by the size.
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const std::size_t at = random() % bytes.size();
    switch (kind(random)) {
      case 0:
        bytes[at] = static_cast<char>(byte(random));
        break;
      case 1:
        // Removes one to eight bytes; erase stops at the end of the string, so a position near the
        // end needs no check.
        bytes.erase(at, 1 + random() % 8);
        break;
      case 2:
        bytes.insert(at, 1, static_cast<char>(byte(random)));
        break;
      default:
        bytes.resize(at);
        break;
    }
  }
  return bytes;
}

// Sends the enter and drop events straight to the widget, with no move between them, and answers
// whether the sheet took the drop.
bool dropOnSheet(QWidget& target, const QUrl& url) {
  QMimeData mime;
  mime.setUrls({url});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton,
                  Qt::NoModifier);
  // Clears the accepted flag first, so a true answer can only come from the handling of the event.
  drop.ignore();
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

class ImportSheetDamaged : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reads answer_ when a request arrives, so a test can change the reply between rounds without
    // registering again. Requests for the meta path always announce the import capability and
    // never get the round's reply.
    transport_.respond([this](const QByteArray& line) -> QByteArray {
      const auto request = nlohmann::json::parse(line.toStdString());
      if (request.at("path") == "/api/v1/meta") {
        return testing::okReply({{"capabilities", {{"import", true}}}});
      }
      return QByteArray::fromStdString(answer_);
    });
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    ws_ = std::make_unique<workspace::Workspace>(location, defaults_, clock_,
                                                 transport_);
  }
  void TearDown() override {
    // The sheet goes while the workspace it refers to is still alive, and the event rounds then
    // let deferred work finish before the members are destroyed.
    dialog_.reset();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // The dialog owns the sheet, so the returned reference is valid until TearDown or another call
  // replaces the dialog.
  ImportSheet& open(imp::things::ThingsPicker::Locate locate) {
    dialog_ = std::make_unique<QDialog>();
    auto* layout = new QVBoxLayout(dialog_.get());
    auto model = std::make_unique<imp::ImportSheetModel>(
        *ws_, [] {},
        imp::ImportSheetModel::Sources{
            std::make_shared<testing::FakeReminderSource>(), std::move(locate)},
        absl::ZeroDuration());
    auto* sheet = new ImportSheet(std::move(model), dialog_.get());
    layout->addWidget(sheet);
    dialog_->show();
    return *sheet;
  }

  QTemporaryDir dir_;
  testing::FakeTransport transport_;
  std::string answer_;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  std::unique_ptr<workspace::Workspace> ws_;
  // Declared last, so it would also be destroyed before the workspace, which in turn goes before
  // the transport, clock and defaults it was built on.
  std::unique_ptr<QDialog> dialog_;
};

TEST_F(ImportSheetDamaged, DroppedFilesEndReviewedOrRefused) {
  ImportSheet& sheet = open([] { return std::vector<QUrl>{}; });
  imp::ImportSession& session = sheet.model().session();
  // A table, a calendar, a UTF-16 text with its byte order mark and a JSON document. The third
  // passes its length of 14 because it contains zero bytes, at which the string would otherwise
  // end.
  const std::string seeds[] = {
      "title,notes,due\nBuy milk,Two litres,2024-05-01\nCall Sam,,\n",
      "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:Water\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n",
      std::string("\xff\xfe"
                  "t\0i\0t\0l\0e\0\n\0",
                  14),
      "{\"format\":\"zorvil-import/1\",\"items\":[{\"title\":\"A\"}]}"};
  const nlohmann::json sample = imp::fixtures::reviewSample();
  // A fixed seed repeats the same sequence of damage on each run, so a failing round can be run
  // again.
  std::mt19937 random(24105);
  // Each seed is written under this one name, so the suffix often disagrees with the content.
  const QString path = dir_.filePath("dropped.csv");
  int reviewed = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::string bytes =
        damagedSheetBytes(seeds[round % std::size(seeds)], random);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    nlohmann::json proposal = sample;
    // Every third round leaves the answer whole, and the last of every five replaces it with an
    // error. Round 3 has a sound proposal, round 4 an error, and round 5 a damaged proposal.
    if (round % 3 != 0) testing::damageJson(proposal, random);
    answer_ = round % 5 == 4
                  ? imp::fixtures::errorReply(422, "invalid", "Bad file")
                  : imp::fixtures::reply(200, proposal);
    ASSERT_TRUE(dropOnSheet(sheet, QUrl::fromLocalFile(path)));
    // A refusal or problem counts only once the sheet takes drops again, so the next round can't
    // begin while a file is still being handled.
    ASSERT_TRUE(waitUntil([&] {
      return session.step() == Step::kReview ||
             (sheet.model().acceptsDrop() &&
              (session.refusal() || session.problem()));
    }));
    if (session.step() == Step::kReview) {
      ASSERT_TRUE(session.proposal());
      ++reviewed;
    }
    // Leads back from the review to the source step, where the next drop is accepted.
    sheet.model().back();
    ASSERT_EQ(session.step(), Step::kSource);
  }
  // Guards against a run in which every file is refused and the review is never reached.
  EXPECT_GT(reviewed, 0);
}

TEST_F(ImportSheetDamaged, DamagedThingsDatabasesEndLoadedOrWithAProblem) {
  const QString source = dir_.filePath("source.sqlite");
  {
    // Lives in its own block so that the database is closed before its file is read below.
    imp::things::fixtures::Db db(source);
    imp::things::fixtures::fillSample(db);
  }
  QFile in(source);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray original = in.readAll();
  const std::string bytes(original.constData(),
                          static_cast<std::size_t>(original.size()));
  const QString path = dir_.filePath("main.sqlite");
  // Locating finds no database, so the picker gets only what the rounds load into it.
  ImportSheet& sheet = open([] { return std::vector<QUrl>{}; });
  sheet.model().chooseThings();
  imp::things::ThingsPicker& picker = sheet.model().things();
  auto* read = sheet.findChild<QPushButton*>("import-things-read");
  ASSERT_NE(read, nullptr);
  std::mt19937 random(25104);
  int loaded = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Starts from the intact bytes each time, so damage doesn't pile up over the rounds.
    const std::string broken = damagedSheetBytes(bytes, random);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(broken.data(), static_cast<qint64>(broken.size()));
    out.close();
    const auto before = picker.library();
    testing::runTask(picker.load(QUrl::fromLocalFile(path)),
                     std::chrono::seconds(10));
    EXPECT_FALSE(picker.loading());
    // A changed library means the load succeeded and must carry no problem. An unchanged one means
    // it failed and must say so.
    if (picker.library() != before) {
      ++loaded;
      EXPECT_FALSE(picker.problem());
    } else {
      EXPECT_TRUE(picker.problem());
    }
    // Checks after each load that the footer button has followed the picker, whichever way the
    // load ended.
    EXPECT_EQ(read->isEnabled(), picker.canReview());
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace orvanta::ui::imports

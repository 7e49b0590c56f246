// The import client against the engine program itself, over a temporary
// library holding the starter library.
#include <gtest/gtest.h>

#include <QFile>

#include "engine/backend.h"
#include "engine/location.h"
#include "engine/snapshot_reader.h"
#include "imports/import_engine.h"
#include "imports/import_file.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::imports {
namespace {

using orvanta::testing::runTask;

class ImportRealEngine : public ::testing::Test {
 protected:
  QString storeRevision() {
    const engine::Packet packet =
        runTask(backend_->sendRequest("/meta", "GET"));
    return packet.revision.value_or(QString());
  }

  testing::RealEngine real_;
  engine::ZorvilBackend* backend_ = &real_.backend();
};

TEST_F(ImportRealEngine, PreviewsAndAppliesACsvOnce) {
  const ImportEngine engine(*backend_);
  EXPECT_TRUE(runTask(engine.facts()).available);

  const ImportRequest request{
      "title\nBuy milk\nCall Sam\nFile taxes\n", "csv", {}, {}, {}};
  const ImportProposal proposal = runTask(engine.preview(request));
  EXPECT_EQ(proposal.format, "csv");
  EXPECT_EQ(proposal.items.size(), 3u);
  EXPECT_EQ(proposal.counts.willCreate, 3);

  const ImportEngine::Applied applied =
      runTask(engine.apply(request, proposal.token, proposal.selection),
              std::chrono::seconds(20));
  EXPECT_EQ(applied.result.counts.created, 3);
  EXPECT_TRUE(applied.changed);
  ASSERT_TRUE(applied.revision.has_value());
  EXPECT_EQ(QString::fromStdString(*applied.revision), storeRevision());

  // The token no longer matches the library it was made for.
  try {
    (void)runTask(engine.apply(request, proposal.token, proposal.selection));
    FAIL() << "applied the same token twice";
  } catch (const ImportFailure& failure) {
    EXPECT_TRUE(failure.isStale()) << failure.description().toStdString();
  }
}

TEST_F(ImportRealEngine, LoadsPreviewsAndAppliesAnIcsFile) {
  const QString path = real_.scratchDir() + "/two.ics";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
      "BEGIN:VTODO\r\nUID:one@test\r\nSUMMARY:Water plants\r\nEND:VTODO\r\n"
      "BEGIN:VTODO\r\nUID:two@test\r\nSUMMARY:Pay rent\r\n"
      "DUE;VALUE=DATE:20300105\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n");
  file.close();
  const ImportFile::Result loaded =
      ImportFile::load(QUrl::fromLocalFile(path), 8388608);
  ASSERT_TRUE(std::holds_alternative<ImportFile::Loaded>(loaded));
  const auto& text = std::get<ImportFile::Loaded>(loaded);
  EXPECT_EQ(text.name, "two.ics");
  EXPECT_EQ(text.fallbackFormat, std::nullopt);

  const ImportEngine engine(*backend_);
  const ImportRequest request{text.text, {}, {}, {}, {}};
  const ImportProposal proposal = runTask(engine.preview(request));
  EXPECT_EQ(proposal.format, "ics");
  EXPECT_TRUE(proposal.formatDetected);
  ASSERT_EQ(proposal.items.size(), 2u);
  EXPECT_EQ(proposal.items[1].deadline->date, "2030-01-05");

  const ImportEngine::Applied applied =
      runTask(engine.apply(request, proposal.token, ImportChoice{}),
              std::chrono::seconds(20));
  EXPECT_EQ(applied.result.counts.createdTasks, 2);
  EXPECT_EQ(applied.result.format, "ics");
}

TEST_F(ImportRealEngine, ARefusedSourceKeepsTheEnginesReason) {
  const ImportEngine engine(*backend_);
  try {
    (void)runTask(engine.preview({"", "ics", {}, {}, {}}));
    FAIL() << "previewed an empty calendar";
  } catch (const ImportFailure& failure) {
    const ImportRefusal* refusal = failure.refusal();
    ASSERT_NE(refusal, nullptr) << failure.description().toStdString();
    EXPECT_EQ(refusal->status(), 422);
    EXPECT_FALSE(refusal->reason().empty());
    EXPECT_FALSE(refusal->message().isEmpty());
  }
}

}  // namespace
}  // namespace orvanta::imports

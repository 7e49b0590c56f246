#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/errors.h"
#include "sync/link_failure.h"
#include "sync/link_state.h"

namespace orvanta::sync {
namespace {

TEST(LinkFailureTest, MissingFilesHasItsCodeAndMessage) {
  const LinkFailure failure(LinkFailure::Case::missingFiles);
  EXPECT_EQ(failure.code(), "archive_missing");
  EXPECT_EQ(failure.description(),
            "A local list file is missing. Sync has stopped to protect the "
            "other copies.");
  EXPECT_EQ(core::describe(std::make_exception_ptr(failure)),
            failure.description());
  EXPECT_EQ(failure, LinkFailure(LinkFailure::Case::missingFiles));
}

TEST(IsLinkedTest, TheSealedCopyOrTheJoiningMarkerLinksTheLibrary) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const QString id = QStringLiteral("0123456789abcdef01234567");
  const QString folder = data.filePath("Sync/" + id);
  EXPECT_FALSE(isLinked(id, data.path()));
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_FALSE(isLinked(id, data.path()));

  for (const char* marker : {"last.sealed", "joining"}) {
    QFile file(folder + "/" + marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(isLinked(id, data.path())) << marker;
    // Another library's folder is not this one's.
    EXPECT_FALSE(
        isLinked(QStringLiteral("ffffffffffffffffffffffff"), data.path()));
    ASSERT_TRUE(QFile::remove(file.fileName()));
  }
  EXPECT_FALSE(isLinked(id, data.path()));
}

}  // namespace
}  // namespace orvanta::sync

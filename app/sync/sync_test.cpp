/*
 * Checks three small parts of sync: the codes and messages of LinkFailure, the files that make a
 * library count as linked, and the text forms of the share keys. The failure tests compare with
 * literal tables, the link test works in a temporary folder, and the share test looks for known
 * secrets in the printed text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sstream>

#include "absl/hash/hash.h"
#include "core/errors.h"
#include "sync/link_failure.h"
#include "sync/link_state.h"
#include "sync/share.h"

namespace orvanta::sync {
namespace {

TEST(LinkFailureTest, MissingFilesHasItsCodeAndMessage) {
  const LinkFailure failure(LinkFailure::Case::missingFiles);
  EXPECT_EQ(failure.code(), "archive_missing");
  EXPECT_EQ(failure.description(),
            "A local list file is missing. Sync has stopped to protect the "
            "other copies.");
  // The description must survive the trip through an exception_ptr, where the static type is lost.
  EXPECT_EQ(core::describe(std::make_exception_ptr(failure)),
            failure.description());
  EXPECT_EQ(failure, LinkFailure(LinkFailure::Case::missingFiles));
}

TEST(LinkFailureTest, EveryCaseHasItsCodeAndATypographicMessage) {
  using C = LinkFailure::Case;
  // The rows stand in the order of the enum, since the loop compares each case's number with its
  // row index.
  const struct {
    C failure;
    const char* code;
  } cases[] = {
      {C::interrupted, "interrupted"},
      {C::missingFiles, "archive_missing"},
      {C::invalid, "invalid"},
      {C::invalidCode, "invalid_code"},
      {C::missing, "missing"},
      {C::conflict, "sync_conflict"},
      {C::limit, "too_large"},
      {C::busy, "stale_revision"},
      {C::keychain, "keychain"},
      {C::network, "network"},
      {C::auth, "auth"},
      {C::unavailable, "unavailable"},
      {C::concurrent, "concurrent"},
      {C::notConnected, "not_connected"},
      {C::alreadyConnected, "already_connected"},
      {C::reviewStale, "review_stale"},
      {C::rejoinBlocked, "rejoin_blocked"},
      {C::undoUnavailable, "undo_unavailable"},
  };
  // A new case without a row here stops the build.
  static_assert(std::size(cases) == LinkFailure::kCaseCount);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const LinkFailure failure(cases[i].failure);
    EXPECT_EQ(static_cast<std::size_t>(cases[i].failure), i);
    EXPECT_EQ(failure.code(), cases[i].code);
    EXPECT_FALSE(failure.description().isEmpty()) << cases[i].code;
    // A straight apostrophe is refused; messages use the typographic one, U+2019.
    EXPECT_FALSE(failure.description().contains(QLatin1Char('\'')))
        << cases[i].code;
    // Equal failures must hash alike, or a hash table would miss them.
    EXPECT_EQ(absl::Hash<LinkFailure>()(failure),
              absl::Hash<LinkFailure>()(LinkFailure(cases[i].failure)));
  }
  // E2 80 99 is U+2019 in UTF-8. The hex escape ends at the 't', which is no hex digit.
  EXPECT_EQ(LinkFailure(C::auth).description(),
            QString::fromUtf8("The encrypted copy couldn\xE2\x80\x99t be "
                              "opened with this key. No changes were "
                              "applied."));
  EXPECT_FALSE(LinkFailure(C::auth) == LinkFailure(C::limit));
}

TEST(IsLinkedTest, TheSealedCopyOrTheJoiningMarkerLinksTheLibrary) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  const QString id = QStringLiteral("0123456789abcdef01234567");
  const QString folder = data.filePath("Sync/" + id);
  EXPECT_FALSE(isLinked(id, data.path()));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The folder alone does not link the library; one of the markers must be in it.
  EXPECT_FALSE(isLinked(id, data.path()));

  for (const char* marker : {"last.sealed", "joining"}) {
    // The file stays empty: its presence is enough.
    QFile file(folder + "/" + marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(isLinked(id, data.path())) << marker;
    // Another library's folder is not this one's.
    EXPECT_FALSE(
        isLinked(QStringLiteral("ffffffffffffffffffffffff"), data.path()));
    // Removed before the next round, so that each marker is tested alone.
    ASSERT_TRUE(QFile::remove(file.fileName()));
  }
  EXPECT_FALSE(isLinked(id, data.path()));
}

TEST(ShareKeys, TheirTextsShowThePublicPartAlone) {
  const PairKey master = PairKey::fromMaster(QByteArray(32, 'm'));
  const ShareMember member(master, QByteArray(32, 'o'), "bearer-secret",
                           "bearer-hash", "public-key");
  const ShareInvitation invitation(master, "claim-secret", "claim-hash");
  // With an empty public key the text keeps its form and nothing else fills the gap.
  const ShareMember bare(master, {}, "b", "h", "");
  EXPECT_EQ(member.text(), "ShareMember(publicKey: public-key)");
  EXPECT_EQ(bare.text(), "ShareMember(publicKey: )");
  EXPECT_EQ(invitation.text(), "ShareInvitation(claimHash: claim-hash)");
  std::ostringstream streamed;
  streamed << member << ' ' << invitation;
  EXPECT_EQ(streamed.str(), member.text() + ' ' + invitation.text());
  EXPECT_EQ(::testing::PrintToString(member), member.text());
  EXPECT_EQ(::testing::PrintToString(invitation), invitation.text());
  for (const std::string& text : {streamed.str()}) {
    // "bearer" would match both the bearer and its hash; "mmmm" and "oooo" are runs of the raw key
    // bytes.
    for (const char* secret : {"bearer", "claim-secret", "mmmm", "oooo"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
}  // namespace orvanta::sync

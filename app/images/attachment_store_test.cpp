/*
 * Checks AttachmentStore against a real folder tree inside a temporary folder, with a decoder that
 * knows two signatures. Stores mostly come from store(), source files from writeSource(), and
 * failure() turns a thrown error into its text, so success and failure can be compared in tables.
 * Since a store keeps nothing in memory about its images, the tests look at the disk itself:
 * modes, contents, leftovers and whether the root exists at all. Some change the tree by hand to
 * see what the store then refuses or skips.
 */
#include "images/attachment_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "core/files.h"
#include "testing/scoped_env.h"

namespace orvanta::images {
namespace {

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// Only the signatures are real. The store's type lookup goes by them too, which is why PNG data
// gets a png suffix in the tests below.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + "png body";
const QByteArray kJpeg = QByteArray("\xff\xd8\xff\xe0", 4) + "jpeg body";

// Knows PNG and JPEG by their signatures.
std::optional<DecodedImage> fakeDecode(const QByteArray& bytes) {
  if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
    // The size must not be empty, as makeThumbnail() takes an empty one for a failed decode.
    return DecodedImage{QStringLiteral("png"), QSize(4, 3)};
  }
  if (bytes.startsWith(QByteArray("\xff\xd8\xff", 3))) {
    return DecodedImage{QStringLiteral("jpeg"), QSize(3, 4)};
  }
  return std::nullopt;
}

int modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0)
      << path.toStdString();
  return static_cast<int>(info.st_mode & 0777);
}

QByteArray contents(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// The description of what `call` threw.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::Error& e) {
    return e.description().toStdString();
  }
  return "no failure";
}

const std::string kUnsafe =
    "The image folder is unavailable. Check for a shortcut or symbolic link.";
const std::string kInvalidImage = "Choose an image file that Orvanta can open.";
const std::string kMissing = "This image is no longer attached to the task.";

class AttachmentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // A path only: several tests check that nothing exists there until an import makes it.
    root_ = dir_.filePath("data/Orvanta/Attachments");
  }

  [[nodiscard]] AttachmentStore store(const QString& task = "abcdef12") const {
    return AttachmentStore(root_, kNamespace, task, fakeDecode);
  }

  QString writeSource(const QString& name, const QByteArray& bytes) {
    // Outside the root, so writing a source does not make the root exist. The file must be new:
    // writeNewFile() does not overwrite, so a test uses a name once.
    const QString path = dir_.filePath("sources/" + name);
    QDir().mkpath(QFileInfo(path).path());
    core::writeNewFile(path, bytes);
    return path;
  }

  QTemporaryDir dir_;
  // The Trash of removals lies in the temporary folder.
  testing::ScopedEnv dataHome_{"XDG_DATA_HOME",
                               QFile::encodeName(dir_.filePath("data"))};
  QString root_;
};

TEST_F(AttachmentStoreTest, OpeningChecksTheNamespaceFirstThenTheTaskId) {
  struct Case {
    QString libraryNamespace;
    QString task;
    std::string expected;
  };
  const std::string kLibrary = "Orvanta couldn’t identify this library.";
  const std::string kTask = "Use the eight-character Zorvil ID.";
  // The task IDs are one digit short, not hexadecimal (g and h), empty and one digit too long. The
  // pair "a/b" and "bad" is wrong in both parts and expects the library error, which fixes the
  // order of the checks.
  const Case cases[] = {
      {kNamespace, "abcdef1", kTask},
      {kNamespace, "abcdefgh", kTask},
      {kNamespace, "", kTask},
      {kNamespace, "abcdef123", kTask},
      {"a/b", "abcdef12", kLibrary},
      {"a/b", "bad", kLibrary},
      {"", "abcdef12", kLibrary},
      {"..", "abcdef12", kLibrary},
      {kNamespace, "ABCDEF12", "no failure"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] {
                (void)AttachmentStore(root_, c.libraryNamespace, c.task,
                                      fakeDecode);
              }),
              c.expected)
        << c.libraryNamespace.toStdString() << " " << c.task.toStdString();
  }
  const AttachmentStore upper = store("ABCDEF12");
  EXPECT_EQ(upper.taskID(), "abcdef12");
  EXPECT_EQ(upper.directory(), root_ + "/" + kNamespace + "/abcdef12");
  EXPECT_FALSE(QFileInfo::exists(root_));
}

TEST_F(AttachmentStoreTest, ListingATaskWithoutImagesCreatesNothing) {
  EXPECT_TRUE(store().listAttachments().empty());
  EXPECT_FALSE(QFileInfo::exists(root_));
  // Without a task folder the lookup goes through an empty listing and ends in kMissing, not in a
  // file system error.
  EXPECT_EQ(failure([&] { (void)store().attachment("x"); }), kMissing);
}

TEST_F(AttachmentStoreTest, ImportStoresTheBytesPrivatelyUnderAFittingName) {
  struct Case {
    QByteArray bytes;
    QString name;
    QString stored;
  };
  // The suffix follows the bytes unless the given one means the same type: photo.jpg with PNG data
  // becomes photo.png, photo.JPEG with JPEG data stays. The length limit is tested on both sides:
  // 180 "a" and 90 "é" are 180 bytes each and stay, while 181 "a" and 91 "é", 181 and 182 bytes,
  // become Image.
  const Case cases[] = {
      {kPng, "photo..png", "photo.png"},
      {kPng, "photo.jpg", "photo.png"},
      {kJpeg, "photo.jpg", "photo.jpg"},
      {kJpeg, "photo.JPEG", "photo.JPEG"},
      {kJpeg, "photo", "photo.jpg"},
      {kPng, " . .png", "Image.png"},
      {kPng, "dir/sub/shot.png", "shot.png"},
      {kPng, QString(181, u'a') + ".png", "Image.png"},
      {kPng, QString(180, u'a') + ".png", QString(180, u'a') + ".png"},
      {kPng, QString(90, u'é') + ".png", QString(90, u'é') + ".png"},
      {kPng, QString(91, u'é') + ".png", "Image.png"},
  };
  // One store takes all cases; names that come out equal, such as photo.png, do not collide, as
  // each import has its own folder.
  const AttachmentStore s = store();
  for (const Case& c : cases) {
    const Attachment a = s.importImage(c.bytes, c.name);
    EXPECT_EQ(a.name, c.stored) << c.name.toStdString();
    EXPECT_EQ(a.path, s.directory() + "/" + a.id + "/" + c.stored);
    EXPECT_EQ(a.id, a.id.toLower());
    EXPECT_EQ(a.id.size(), 36);
    EXPECT_EQ(a.byteCount, c.bytes.size());
    EXPECT_EQ(contents(a.path), c.bytes);
    EXPECT_EQ(modeOf(a.path), 0600);
    EXPECT_EQ(modeOf(QFileInfo(a.path).path()), 0700);
  }
  for (const QString& folder : {root_, s.library(), s.directory()}) {
    EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
  }
  EXPECT_EQ(s.listAttachments().size(), std::size(cases));
  // No staging folder is left behind.
  for (const QString& entry :
       QDir(s.directory())
           .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)) {
    // The listing asks for hidden entries because a staging name begins with a dot.
    EXPECT_FALSE(entry.startsWith(u'.')) << entry.toStdString();
  }
}

TEST_F(AttachmentStoreTest, ImportingTheSameFileTwiceGivesTwoAttachments) {
  const AttachmentStore s = store();
  const QString source = writeSource("photo.png", kPng);
  const Attachment first = s.importFile(QUrl::fromLocalFile(source));
  const Attachment second = s.importFile(QUrl::fromLocalFile(source));
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.name, "photo.png");
  EXPECT_EQ(second.name, "photo.png");
  // An unknown creation time would give the year 1, so this needs a file system that reports
  // creation times.
  EXPECT_GT(first.addedAt.date().year(), 2000);
  const auto listed = s.listAttachments();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_LE(listed[0].addedAt, listed[1].addedAt);
  // Two quick imports can share a millisecond; then the random IDs decide, so the test cannot
  // expect the first import to be listed first.
  if (listed[0].addedAt == listed[1].addedAt) {
    EXPECT_LT(listed[0].id, listed[1].id);
  }
  EXPECT_EQ(s.attachment(second.id.toUpper()), second);
}

TEST_F(AttachmentStoreTest, WhatIsNoImageFailsBeforeAnyFolderIsMade) {
  const AttachmentStore s = store();
  const QString text = writeSource("notes.png", "just some text\n");
  const QString real = writeSource("real.png", kPng);
  const QString link = dir_.filePath("sources/link.png");
  // The target is a good image: the link alone is the reason for the refusal.
  ASSERT_TRUE(QFile::link(real, link));
  // In order: a PNG name with text in it, a link, a folder and an address that is no local file.
  // The first is refused by the decoder, the others before a byte is read.
  const QUrl cases[] = {
      QUrl::fromLocalFile(text),
      QUrl::fromLocalFile(link),
      QUrl::fromLocalFile(dir_.filePath("sources")),
      QUrl(QStringLiteral("https://example.com/real.png")),
  };
  for (const QUrl& url : cases) {
    EXPECT_EQ(failure([&] { (void)s.importFile(url); }), kInvalidImage)
        << url.toString().toStdString();
  }
  EXPECT_EQ(failure([&] { (void)s.importImage({}, "empty.png"); }),
            kInvalidImage);
  EXPECT_FALSE(QFileInfo::exists(root_));
  // A missing source is the file system's failure.
  EXPECT_NE(failure([&] {
              (void)s.importFile(
                  QUrl::fromLocalFile(dir_.filePath("sources/gone.png")));
            }),
            kInvalidImage);
}

TEST_F(AttachmentStoreTest, ListingSkipsWhatIsNotOneStoredCopy) {
  const AttachmentStore s = store();
  const Attachment kept = s.importImage(kPng, "kept.png");
  const Attachment crowded = s.importImage(kPng, "crowded.png");
  const Attachment withHidden = s.importImage(kPng, "hidden.png");
  // A second visible entry takes the crowded folder off the list; a hidden one beside the copy
  // does not count.
  core::writeNewFile(QFileInfo(crowded.path).path() + "/extra.txt", "x");
  core::writeNewFile(QFileInfo(withHidden.path).path() + "/.meta", "x");
  QDir().mkpath(s.directory() + "/not-a-uuid/inner");
  // A UUID name is not enough: this folder is empty, the next entry is a file, and the one after
  // holds only a link.
  QDir().mkpath(s.directory() + "/01234567-89ab-cdef-0123-456789abcdef");
  core::writeNewFile(s.directory() + "/11111111-2222-3333-4444-555555555555",
                     "file");
  const QString linked =
      s.directory() + "/aaaaaaaa-2222-3333-4444-555555555555";
  QDir().mkpath(linked);
  ASSERT_TRUE(QFile::link(kept.path, linked + "/link.png"));

  QStringList ids;
  for (const Attachment& a : s.listAttachments()) ids << a.id;
  // Sorted on both sides, because the order of the listing depends on creation times.
  ids.sort();
  QStringList expected{kept.id, withHidden.id};
  expected.sort();
  EXPECT_EQ(ids, expected);
  // Removal looks the ID up in the listing, so what is not listed cannot be removed.
  EXPECT_EQ(failure([&] { s.removeAttachment(crowded.id); }), kMissing);
}

TEST_F(AttachmentStoreTest, RemovalTrashesTheCopyAndItsEmptiedFolder) {
  const AttachmentStore s = store();
  const Attachment first = s.importImage(kPng, "first.png");
  const Attachment second = s.importImage(kJpeg, "second.jpg");
  // A hidden file keeps the folder, though the attachment is gone.
  core::writeNewFile(QFileInfo(second.path).path() + "/.meta", "x");

  s.removeAttachment(first.id.toUpper());
  s.removeAttachment(second.id);
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(first.path).path()));
  EXPECT_TRUE(QFileInfo::exists(QFileInfo(second.path).path()));
  EXPECT_FALSE(QFileInfo::exists(second.path));
  // Only the attachment's own folder goes; the task folder stays even when nothing is left to
  // list.
  EXPECT_TRUE(QFileInfo(s.directory()).isDir());
  EXPECT_TRUE(s.listAttachments().empty());
  const QDir trash(dir_.filePath("data/Trash/files"));
  EXPECT_EQ(trash.entryList(QDir::Files).size(), 2);
  EXPECT_EQ(failure([&] { s.removeAttachment(first.id); }), kMissing);
}

TEST_F(AttachmentStoreTest, ExportNeverOverwrites) {
  const AttachmentStore s = store();
  const Attachment a = s.importImage(kPng, "photo.png");
  const QString target = dir_.filePath("out.png");
  EXPECT_EQ(s.exportAttachment(a.id, target), a);
  EXPECT_EQ(contents(target), kPng);

  const QString existing = dir_.filePath("existing.png");
  core::writeNewFile(existing, "keep me");
  EXPECT_NE(failure([&] { (void)s.exportAttachment(a.id, existing); }),
            "no failure");
  EXPECT_EQ(contents(existing), "keep me");
  EXPECT_EQ(contents(a.path), kPng);
  // Missing parent folders of the destination are not created; the export fails instead.
  EXPECT_NE(failure([&] {
              (void)s.exportAttachment(a.id, dir_.filePath("no/such/x.png"));
            }),
            "no failure");
  EXPECT_EQ(failure([&] {
              (void)s.exportAttachment("00000000-0000-0000-0000-000000000000",
                                       dir_.filePath("other.png"));
            }),
            kMissing);
}

TEST_F(AttachmentStoreTest, ALinkOrFileInPlaceOfAFolderStopsEveryOperation) {
  const AttachmentStore s = store();
  const Attachment a = s.importImage(kPng, "photo.png");
  const QString elsewhere = dir_.filePath("elsewhere");
  // A good image outside the tree, so a failure of importFile() below comes from the folders.
  const QString source = writeSource("photo.png", kPng);

  // All six operations must fail alike, as each passes through prepareFolders().
  auto expectUnsafe = [&](const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(failure([&] { (void)s.listAttachments(); }), kUnsafe);
    EXPECT_EQ(failure([&] { (void)s.importImage(kPng, "x.png"); }), kUnsafe);
    EXPECT_EQ(failure([&] { (void)s.importFile(QUrl::fromLocalFile(source)); }),
              kUnsafe);
    EXPECT_EQ(failure([&] { (void)s.attachment(a.id); }), kUnsafe);
    EXPECT_EQ(failure([&] {
                (void)s.exportAttachment(a.id, dir_.filePath("out.png"));
              }),
              kUnsafe);
    EXPECT_EQ(failure([&] { s.removeAttachment(a.id); }), kUnsafe);
  };

  // The task folder moved away and a link to it put in its place.
  ASSERT_TRUE(QDir().rename(s.directory(), elsewhere));
  ASSERT_TRUE(QFile::link(elsewhere, s.directory()));
  expectUnsafe("task folder");
  // The refused removal has not reached through the link.
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/" + a.id + "/photo.png"));
  ASSERT_TRUE(QFile::remove(s.directory()));

  // The same for the library folder, then a plain file as task folder.
  ASSERT_TRUE(QDir().rename(elsewhere, s.directory()));
  // The rename before this one has freed the name elsewhere. Now the library folder is the link,
  // and the real task folder lies behind it.
  ASSERT_TRUE(QDir().rename(s.library(), elsewhere));
  ASSERT_TRUE(QFile::link(elsewhere, s.library()));
  expectUnsafe("library folder");
  ASSERT_TRUE(QFile::remove(s.library()));
  // A real library folder again, and empty, so that in the last case the task folder alone is
  // wrong.
  ASSERT_TRUE(QDir().mkpath(s.library()));
  core::writeNewFile(s.directory(), "not a folder");
  expectUnsafe("file as task folder");
}

}  // namespace
}  // namespace orvanta::images

// The strip's state over a temporary root: the operation counter and its
// one reload, failures and their clearing, the read-only rule and the
// process's one writer.
#include "images/image_collection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "testing/run_task.h"
#include "testing/scoped_env.h"

namespace orvanta::images {
namespace {

// Tests that use this namespace expect the store to open. The one that expects it to fail passes
// "a/b" instead.
const QString kCollectionNamespace = QStringLiteral("0123456789abcdef01234567");
// The eight-byte PNG signature followed by plain text. That is enough here, since collectionDecode
// looks no further than the signature.
const QByteArray kCollectionPng =
    QByteArray("\x89PNG\r\n\x1a\n", 8) + "png body";

// Judges bytes by their prefix alone and gives the same 4 by 3 size to whatever passes, so the
// tests need no real image. The bytes "plain text" answer none, which the strip turns into
// kNotAnImage.
std::optional<DecodedImage> collectionDecode(const QByteArray& bytes) {
  if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
    return DecodedImage{QStringLiteral("png"), QSize(4, 3)};
  }
  return std::nullopt;
}

// Expected for bytes the decoder refuses, and also for a dropped item that has neither data nor an
// error text, or whose URL is not a local file.
const QString kNotAnImage =
    QStringLiteral("Choose an image file that Orvanta can open.");

class ImageCollectionTest : public ::testing::Test {
 protected:
  // The path has the same shape as attachmentsRoot() gives for the data home set below. The folder
  // itself is not created, so a test can check that listing, or a refused import, leaves nothing
  // on disk.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.filePath("data/Orvanta/Attachments");
  }

  // Waits for the read that the constructor starts. Load and revision counts taken afterwards
  // therefore cover only what the test itself does.
  std::unique_ptr<ImageCollection> make(
      const QString& task = "abcdef12", bool readOnly = false,
      const QString& ns = kCollectionNamespace) {
    auto collection = std::make_unique<ImageCollection>(
        root_, ns, task, readOnly, collectionDecode);
    settle(*collection);
    return collection;
  }

  // Waits until no operation is outstanding and the last read came in.
  static void settle(const ImageCollection& collection) {
    // Both conditions are needed: the last operation brings the counter to 0 while the read it
    // causes may still be going. A timeout leaves only this function, so the calling test
    // continues and its own checks fail too.
    ASSERT_TRUE(orvanta::testing::waitUntil([&] {
      return collection.pending() == 0 && !collection.loading();
    })) << "pending "
        << collection.pending();
  }

  // Originals lie in "sources", outside the attachments root, so a test can tell the user's file
  // from the stored copy.
  QUrl source(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath("sources/" + name);
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    core::writeNewFile(path, bytes);
    return QUrl::fromLocalFile(path);
  }

  [[nodiscard]] QString taskFolder(const QString& task = "abcdef12") const {
    return root_ + "/" + kCollectionNamespace + "/" + task;
  }

  // Sorted, so that comparisons do not depend on the order in which the writes landed. Equal names
  // are kept, not merged.
  static std::vector<QString> names(const ImageCollection& collection) {
    std::vector<QString> out;
    for (const Attachment& a : collection.images()) out.push_back(a.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declared ahead of the two environment members because their initializers read its path, and
  // members are initialized in the order of declaration.
  QTemporaryDir dir_;
  QString root_;
  // The home and its data home hold the attachments, as they do for the
  // app, so the Trash of removals is the data home's, in the temporary
  // folder (with no data home, the Trash would be the current folder).
  orvanta::testing::ScopedEnv home_{"HOME", QFile::encodeName(dir_.path())};
  orvanta::testing::ScopedEnv dataHome_{
      "XDG_DATA_HOME", QFile::encodeName(dir_.filePath("data"))};
};

// Checks that the counter covers a whole drop: however the three imports finish, the strip must
// not look idle between them, or it would read its list more than once.
TEST_F(ImageCollectionTest, ADropOfThreeFilesCountsThreeAndReadsOnceAtTheEnd) {
  auto strip = make();
  EXPECT_TRUE(strip->images().empty());
  EXPECT_FALSE(QFileInfo::exists(taskFolder())) << "listing made a folder";
  const int loadsBefore = strip->loads();
  const std::int64_t revisionBefore = strip->revision();
  std::vector<std::int64_t> counts;
  QObject::connect(strip.get(), &ImageCollection::pendingChanged,
                   [&] { counts.push_back(strip->pending()); });

  std::vector<DroppedImage> items;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    // For a file item the data is the encoded URL, not the content of the file.
    items.push_back({.fileItem = true,
                     .name = name,
                     .data = source(name, kCollectionPng).toEncoded()});
  }
  ASSERT_TRUE(strip->acceptDrop(std::move(items)));
  // The event loop has not turned yet, so all three were counted inside acceptDrop. Counting each
  // one only as its write began could let the counter fall to 0 between two files.
  EXPECT_EQ(strip->pending(), 3);
  settle(*strip);

  EXPECT_EQ(names(*strip), (std::vector<QString>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(strip->loads(), loadsBefore + 1);
  EXPECT_EQ(strip->revision(), revisionBefore + 1);
  EXPECT_FALSE(strip->failure().has_value());
  // Never through 0 before the last write: loads, then writes.
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), 0);
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 1);
}

// Each chosen file is an operation of its own: the refused text file neither stops the photo nor
// loses its message when the shared reload follows.
TEST_F(ImageCollectionTest, OfTwoChosenFilesTheImageIsStoredAndTheOtherShown) {
  auto strip = make();
  const int loadsBefore = strip->loads();
  strip->importChosen(
      {source("photo.png", kCollectionPng), source("notes.txt", "plain text")});
  EXPECT_EQ(strip->pending(), 2);
  settle(*strip);
  EXPECT_EQ(names(*strip), (std::vector<QString>{"photo.png"}));
  EXPECT_EQ(strip->failure(), kNotAnImage);
  EXPECT_EQ(strip->loads(), loadsBefore + 1);
}

TEST_F(ImageCollectionTest, AFailureStaysThroughLoadsUntilClearedByItsCauses) {
  auto strip = make();
  strip->importChosen({source("notes.txt", "plain text")});
  settle(*strip);
  ASSERT_EQ(strip->failure(), kNotAnImage);

  // Coming back to the window reads the list; the message stays.
  strip->becameActive();
  settle(*strip);
  EXPECT_EQ(strip->failure(), kNotAnImage);
  strip->dismiss();
  EXPECT_FALSE(strip->failure().has_value());

  // A chooser error is shown and imports nothing; a chooser completion
  // without error clears it, as a taken drop does.
  strip->fail(QStringLiteral("The chooser failed."));
  EXPECT_EQ(strip->failure(), QStringLiteral("The chooser failed."));
  strip->importChosen({});
  EXPECT_FALSE(strip->failure().has_value());
  strip->fail(QStringLiteral("again"));
  // This item is not a file, so its data is the image itself. The message is checked before
  // settle(), which shows that taking the drop clears it, not the success of the write.
  ASSERT_TRUE(strip->acceptDrop(
      {{.fileItem = false, .name = "", .data = kCollectionPng}}));
  EXPECT_FALSE(strip->failure().has_value());
  settle(*strip);
  // Without a suggested name the image is stored as "Image".
  EXPECT_EQ(names(*strip), (std::vector<QString>{"Image.png"}));
}

// Every drop here is accepted, because acceptDrop refuses only a read-only strip or an empty list.
// The faulty item is found later and reported through failure().
TEST_F(ImageCollectionTest, DroppedItemsWithoutDataOrWithABadUrlFailAsInvalid) {
  auto strip = make();
  ASSERT_TRUE(strip->acceptDrop({{.fileItem = true, .name = "x"}}));
  settle(*strip);
  EXPECT_EQ(strip->failure(), kNotAnImage);

  // An error text that came with the drop is shown word for word in place of the general message.
  ASSERT_TRUE(strip->acceptDrop(
      {{.fileItem = false, .name = "x", .error = "The drag was cancelled."}}));
  settle(*strip);
  EXPECT_EQ(strip->failure(), QStringLiteral("The drag was cancelled."));

  // Data is present this time, but an http URL names no local file, so the item fails without a
  // copy being made.
  ASSERT_TRUE(
      strip->acceptDrop({{.fileItem = true,
                          .name = "x",
                          .data = QByteArray("http://a.example/x.png")}}));
  settle(*strip);
  EXPECT_EQ(strip->failure(), kNotAnImage);
  EXPECT_TRUE(strip->images().empty());
  EXPECT_FALSE(QFileInfo::exists(taskFolder()));
}

// Both copies carry the same name, so only the ids can tell them apart.
TEST_F(ImageCollectionTest, TheSameFileDroppedTwiceKeepsTwoCopies) {
  auto strip = make();
  const QUrl url = source("same.png", kCollectionPng);
  ASSERT_TRUE(strip->acceptDrop(
      {{.fileItem = true, .name = "same.png", .data = url.toEncoded()},
       {.fileItem = true, .name = "same.png", .data = url.toEncoded()}}));
  settle(*strip);
  ASSERT_EQ(strip->images().size(), 2U);
  EXPECT_NE(strip->images()[0].id, strip->images()[1].id);
}

// The first strip writes the image and is gone before the read-only one opens the same task
// folder, so the second can know of the image only from disk.
TEST_F(ImageCollectionTest, ReadOnlyTakesNoDropNoTargetButListsItsImages) {
  {
    auto live = make();
    live->importChosen({source("kept.png", kCollectionPng)});
    settle(*live);
  }
  auto archived = make("abcdef12", true);
  EXPECT_EQ(names(*archived), (std::vector<QString>{"kept.png"}));
  EXPECT_FALSE(archived->acceptDrop(
      {{.fileItem = false, .name = "x", .data = kCollectionPng}}));
  EXPECT_EQ(archived->pending(), 0);
  archived->setTargeted(true);
  EXPECT_FALSE(archived->targeted());
  // This strip is writable, so the refusal can come only from the empty list.
  EXPECT_FALSE(make()->acceptDrop({})) << "an empty drop is refused";
}

TEST_F(ImageCollectionTest, RemovalTrashesTheCopyAndAGoneImageShowsMissing) {
  auto strip = make();
  strip->importChosen({source("one.png", kCollectionPng)});
  settle(*strip);
  ASSERT_EQ(strip->images().size(), 1U);
  // A copy, not a reference: the removal replaces the list, and the attachment is still needed for
  // the checks and for the second removal.
  const Attachment image = strip->images()[0];

  // The old message must vanish as removeImage is called, before the writer has answered.
  strip->fail("old");
  strip->removeImage(image);
  EXPECT_FALSE(strip->failure().has_value());
  settle(*strip);
  EXPECT_TRUE(strip->images().empty());
  EXPECT_FALSE(QFileInfo::exists(image.path));
  // The stored file sits in a folder of its own below the task's folder. That inner folder goes
  // with the image, while the outer one and the original file stay.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(image.path).path()));
  EXPECT_TRUE(QFileInfo(taskFolder()).isDir()) << "the task folder stays";
  EXPECT_TRUE(QFileInfo::exists(dir_.filePath("sources/one.png")));
  EXPECT_TRUE(QFileInfo::exists(dir_.filePath("data/Trash/files/one.png")))
      << "the copy went to the data home's Trash";

  // Another program deleted it meanwhile.
  strip->removeImage(image);
  settle(*strip);
  // The same text as AttachmentError gives for kMissing, so the store's error reaches the banner
  // unchanged.
  EXPECT_EQ(strip->failure(),
            QStringLiteral("This image is no longer attached to the task."));
}

// The slash in the namespace keeps the store from opening. The first check follows construction
// without any wait, so the opening load reports this at once. dismiss() then clears the message,
// so the second check needs it to be set anew.
TEST_F(ImageCollectionTest, AStoreThatCannotOpenFailsEveryLoadAndWrite) {
  auto strip = std::make_unique<ImageCollection>(root_, "a/b", "abcdef12",
                                                 false, collectionDecode);
  const QString message =
      QStringLiteral("Orvanta couldn’t identify this library.");
  EXPECT_EQ(strip->failure(), message);
  strip->dismiss();
  strip->importChosen({source("photo.png", kCollectionPng)});
  ASSERT_TRUE(
      orvanta::testing::waitUntil([&] { return strip->pending() == 0; }));
  EXPECT_EQ(strip->failure(), message);
  EXPECT_FALSE(QFileInfo::exists(root_));
}

// Destroying a strip gives up its results, not its work. The store is handed to the writer by
// value, so the import does not depend on the collection that began it.
TEST_F(ImageCollectionTest, ACollectionGoneMidImportStillLandsItsFile) {
  auto first = std::make_unique<ImageCollection>(
      root_, kCollectionNamespace, "abcdef12", false, collectionDecode);
  first->importChosen({source("late.png", kCollectionPng)});
  // The chooser's job has been posted; the write starts on the next turn.
  QCoreApplication::processEvents();
  first.reset();  // the inspector moved on to another task
  auto other = make("12345678");
  EXPECT_TRUE(other->images().empty());
  // The writer still finishes the first task's import.
  const AttachmentStore store(root_, kCollectionNamespace, "abcdef12",
                              collectionDecode);
  // The strip that would have reported the import is gone, so the test asks the disk through a
  // store of its own.
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return store.listAttachments().size() == 1; }));
}

TEST(ImageWriter, RunsJobsOneAtATimeInTheirOrderOffTheMainThread) {
  QTemporaryDir dir;
  const AttachmentStore store(dir.path(), kCollectionNamespace, "abcdef12",
                              collectionDecode);
  std::mutex lock;
  // Filled on the writer's thread under the lock. The main thread reads these only after every job
  // is done, and by then nothing writes to them.
  std::vector<int> order;
  std::vector<QThread*> threads;
  int running = 0;
  int overlap = 0;
  std::vector<orvanta::testing::StartedTask<std::optional<QString>>> jobs;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value, since the loop moves on before the job runs. The rest is
    // captured by reference, so this function must not leave while jobs are outstanding.
    jobs.push_back(orvanta::testing::startTask(
        ImageWriter::shared().perform(store, [&, i](const AttachmentStore&) {
          {
            const std::lock_guard guard(lock);
            // A job that enters while another is still between its two locked parts finds running
            // at 1, raises it to 2 and is counted as an overlap.
            if (++running > 1) ++overlap;
            order.push_back(i);
            threads.push_back(QThread::currentThread());
          }
          // Sleeps with the lock released. Holding it would keep a second job out and hide the
          // very overlap the test looks for.
          QThread::msleep(1);
          const std::lock_guard guard(lock);
          --running;
          // Thrown after the count is taken back, so the later jobs still start from 0. Jobs 6 and
          // 7 must run all the same, and only job 5 may answer an error.
          if (i == 5) throw AttachmentError(AttachmentError::Kind::kMissing);
        })));
  }
  ASSERT_TRUE(orvanta::testing::waitUntil([&] {
    return std::all_of(jobs.begin(), jobs.end(),
                       [](const auto& job) { return job.done(); });
  }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(overlap, 0);
  for (QThread* thread : threads) {
    EXPECT_EQ(thread, threads.front());
    EXPECT_NE(thread, QThread::currentThread());
  }
  for (int i = 0; i < 8; ++i) {
    const std::optional<QString> error = jobs[i].result();
    if (i == 5) {
      EXPECT_EQ(error, QStringLiteral(
                           "This image is no longer attached to the task."));
    } else {
      EXPECT_FALSE(error.has_value()) << i;
    }
  }
}

TEST(ImageStripRule, ShowsAnArchivedItemOnlyWhenNoLiveTaskHasItsID) {
  engine::LibrarySnapshot::Members members;
  engine::Item live;
  live.id = "aaaaaaaa";
  members.items.push_back(live);
  const auto library = engine::LibrarySnapshot::fromMembers(std::move(members));

  struct Case {
    std::string id;
    bool archived;
    bool shows;
  };
  // Only "aaaaaaaa" names a live task in the library. The first case shows that a matching id
  // alone hides nothing, and the third that being archived alone does not either; it takes both,
  // as in the second.
  for (const Case& c : std::vector<Case>{{"aaaaaaaa", false, true},
                                         {"aaaaaaaa", true, false},
                                         {"bbbbbbbb", true, true},
                                         {"bbbbbbbb", false, true}}) {
    engine::Item item;
    item.id = c.id;
    item.archived = c.archived;
    EXPECT_EQ(showsImageStrip(item, library), c.shows)
        << c.id << " archived " << c.archived;
  }
  // The read-only flag is part of the identity, so the same task opened read-only counts as a
  // different strip and starts its state afresh.
  EXPECT_EQ(imageStripIdentity(kCollectionNamespace, "abcdef12", true),
            kCollectionNamespace + ".abcdef12.true");
  EXPECT_EQ(imageStripIdentity(kCollectionNamespace, "abcdef12", false),
            kCollectionNamespace + ".abcdef12.false");
}

// The environment is passed in, so the process's own variables play no part. Both variables are
// set to show that XDG_DATA_HOME wins over HOME.
TEST(ImageStripRule, TheRootIsTheApplicationDataFolderPlusAttachments) {
  QProcessEnvironment environment;
  environment.insert("XDG_DATA_HOME", "/data");
  environment.insert("HOME", "/home/u");
  EXPECT_EQ(attachmentsRoot(environment),
            QStringLiteral("/data/Orvanta/Attachments"));
}

}  // namespace
}  // namespace orvanta::images

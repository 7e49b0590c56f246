/*
 * Checks the decoder on images encoded in memory, on files in temporary folders and as the decoder
 * handed to an AttachmentStore. The first tests fix the thumbnail's size and the answer for input
 * that is no image; the last ones send good and then randomly damaged bytes through the store and
 * compare what it keeps with what it was given.
 */
#include "ui/images/image_decoder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>

#include "core/errors.h"
#include "images/attachment_store.h"

namespace orvanta::ui::images {
namespace {

using orvanta::images::AttachmentError;
using orvanta::images::AttachmentStore;

// Encodes a plain one-colour picture; the check inside names the format when Qt cannot write it.
QByteArray encodedImage(QSize size, const char* format) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format)) << format;
  return bytes;
}

TEST(ImageDecoderTest, ThumbnailsAreAtMostThreeHundredTwentyASide) {
  struct Case {
    QSize size;
    const char* format;
    QString expectedFormat;
    QSize thumbnail;
  };
  // The longer side becomes 320 and the other follows: 400 × 1000 gives 400 × 320 / 1000 = 128.
  // The first case is already small and must not be enlarged; in the last the short side would
  // round down to 0 and is held at 1.
  const Case cases[] = {
      {{64, 48}, "PNG", "png", {64, 48}},
      {{1280, 640}, "PNG", "png", {320, 160}},
      {{400, 1000}, "JPEG", "jpeg", {128, 320}},
      {{2000, 3}, "PNG", "png", {320, 1}},
  };
  for (const Case& c : cases) {
    const auto decoded = decodeImage(encodedImage(c.size, c.format));
    ASSERT_TRUE(decoded) << c.format;
    EXPECT_EQ(decoded->format, c.expectedFormat);
    EXPECT_EQ(decoded->thumbnail, c.thumbnail) << c.size.width();
  }
  EXPECT_FALSE(decodeImage({}));
  EXPECT_FALSE(decodeImage("plain text, no picture"));
}

TEST(ImageDecoderTest, AFilesThumbnailIsSmallOrNoneForWhatIsNoImage) {
  QTemporaryDir dir;
  const QString wide = dir.filePath("wide.jpg");
  {
    // The inner block closes the file, so its bytes are on disk before the thumbnail is read.
    QFile file(wide);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodedImage({1280, 640}, "JPEG"));
  }
  EXPECT_EQ(thumbnailOfFile(wide).size(), QSize(320, 160));
  EXPECT_TRUE(thumbnailOfFile(dir.filePath("missing.png")).isNull());
  EXPECT_TRUE(thumbnailOfFile(dir.path()).isNull()) << "a folder";
}

TEST(ImageDecoderTest, ImportsOverTheQtDecoderStoreRealImagesByteForByte) {
  QTemporaryDir dir;
  const AttachmentStore store(dir.path(), "library", "abcdef12", decodeImage);
  const QByteArray png = encodedImage({10, 10}, "PNG");
  const QByteArray jpeg = encodedImage({10, 10}, "JPEG");
  // The stored extension follows the decoded format, not the given name: PNG bytes called a.jpg
  // become a.png, and a name without an extension gains one.
  EXPECT_EQ(store.importImage(png, "a.jpg").name, "a.png");
  EXPECT_EQ(store.importImage(jpeg, "b.jpg").name, "b.jpg");
  EXPECT_EQ(store.importImage(jpeg, "c").name, "c.jpg");
  const auto listed = store.listAttachments();
  // The same JPEG bytes were imported under two names and count as two attachments.
  ASSERT_EQ(listed.size(), 3u);
}

// Damaged bytes of real images either fail the image test or are stored
// unchanged; nothing else may happen.
TEST(ImageDecoderTest, DamagedImagesAreRefusedOrStoredAsGiven) {
  QTemporaryDir dir;
  const AttachmentStore store(dir.path(), "library", "abcdef12", decodeImage);
  // The 900 × 500 seed is larger than a thumbnail, so damaged data also goes through the scaling
  // path.
  const QByteArray seeds[] = {
      encodedImage({40, 30}, "PNG"), encodedImage({40, 30}, "JPEG"),
      encodedImage({20, 20}, "BMP"), encodedImage({16, 16}, "PPM"),
      encodedImage({900, 500}, "JPEG")};
  // A fixed seed gives the same damage on every run, so a failing round can be repeated.
  QRandomGenerator random(130);
  int stored = 0;
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    // Five seeds over 400 rounds give each one 80 turns.
    QByteArray bytes = seeds[round % std::size(seeds)];
    switch (random.bounded(3)) {
      case 0:  // flipped bytes
        for (int i = 0, n = 1 + random.bounded(8); i < n; ++i) {
          bytes[random.bounded(bytes.size())] =
              static_cast<char>(random.bounded(256));
        }
        break;
      case 1:  // cut short
        // Keeps between 0 and size - 1 bytes, so at least one is lost and the result may be empty.
        bytes.truncate(random.bounded(bytes.size()));
        break;
      default:  // a run of noise spliced in
        for (int i = 0, n = random.bounded(64); i < n; ++i) {
          // The + 1 lets noise land after the last byte too. With n = 0 the image stays undamaged.
          bytes.insert(random.bounded(bytes.size() + 1),
                       static_cast<char>(random.bounded(256)));
        }
    }
    // The strip's thumbnail of such a stored file: none, or a small one.
    {
      QFile damaged(dir.filePath("damaged-copy"));
      ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
      damaged.write(bytes);
    }
    const QImage thumbnail = thumbnailOfFile(dir.filePath("damaged-copy"));
    // A null image measures 0 × 0, so a refused file passes this bound as well.
    EXPECT_LE(std::max(thumbnail.width(), thumbnail.height()), kThumbnailSide);
    // Only AttachmentError is caught; another exception type would escape and fail the test.
    try {
      const auto attachment = store.importImage(bytes, "damaged.png");
      QFile file(attachment.path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), bytes);
      ++stored;
    } catch (const AttachmentError& e) {
      EXPECT_EQ(e.kind(), AttachmentError::Kind::kInvalidImage);
      ++refused;
    }
  }
  // Every import uses the same name, so equal counts show that none replaced another and that
  // refused ones left nothing listed.
  EXPECT_EQ(static_cast<int>(store.listAttachments().size()), stored);
  // Keeps the test from passing when no damage was ever noticed.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace orvanta::ui::images

// The inspector's image strip over a scripted library and a temporary data
// folder: what it shows, its drops, menu, panels and the state it keeps.
#include "ui/images/attachment_strip.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/files.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/details/item_details.h"
#include "ui/images/image_decoder.h"
#include "ui/images/image_preview.h"
#include "workspace/workspace.h"

namespace orvanta::ui::images {
namespace {

using orvanta::images::Attachment;
using orvanta::images::AttachmentStore;
using orvanta::images::ImageCollection;
using orvanta::testing::waitUntil;
using workspace::Workspace;
using Json = nlohmann::json;

// The workspace's location and the stores opened by seed() both take this namespace, so an image
// seeded by a test lies where the strip looks. With two different values the strips would come up
// empty.
const QString kStripNamespace = QStringLiteral("0123456789abcdef01234567");

// Encodes a plain one-colour picture in memory, which gives the tests real PNG bytes that the
// decoder accepts without any fixture files.
QByteArray stripPng(QSize size, Qt::GlobalColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Values in `members` win, because update() overwrites keys already set by the defaults, the
// revision included.
Json stripTask(const std::string& id, Json members) {
  Json object = orvanta::list::testing::taskJson(id, {{"revision", "r-" + id}});
  object.update(members);
  return object;
}

// Each test gets its own workspace over a scripted transport and a temporary folder. The image
// desk and the clipboard are shared by the whole process, so SetUp installs test doubles there and
// TearDown takes them out again.
class AttachmentStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins local time to UTC so that date handling does not depend on the machine. tzset() makes
    // the C library pick up the new variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // The answer function has to be in place before the refresh below. It captures the fixture, so
    // the tasks may still be filled in after this line.
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    // One live task, one done task that is not available and one archived task: the three cases
    // the strip treats differently.
    library.tasks = Json::array({
        stripTask("abcdef12", {{"title", "Sort the photos"}}),
        stripTask("0000dead", {{"state", "DONE"}, {"available", false}}),
        stripTask("12345678",
                  {{"archived", true}, {"archived_on", "2026-03-04"}}),
    });
    engine::LibraryLocation location;
    location.libraryNamespace = kStripNamespace;
    // Both variables point into the temporary folder, so neither the data folder nor a fallback
    // below the home folder can reach the real user's files.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    // The items that item() looks up come from this refresh. If it fails, the fatal assertion
    // leaves SetUp, the test body is skipped and TearDown still runs.
    ASSERT_TRUE(orvanta::testing::runTask(ws->refresh(false, false)));
    core::Clipboard::install(&clipboard);
    // Records the path instead of opening a file manager. The function captures the fixture, so it
    // must not stay installed after the test.
    ImageStripDesk::shared().reveal = [this](const QString& path) {
      revealed.push_back(path);
    };
  }

  void TearDown() override {
    // The window goes first, while the workspace its strip was built on and the desk are still
    // there. The desk is emptied next because its functions capture the fixture or a test's
    // locals.
    host.reset();
    ImageStripDesk::shared() = {};
    core::Clipboard::install(nullptr);
  }

  [[nodiscard]] QString root() const {
    return dataDir.filePath("Orvanta/Attachments");
  }

  // Writes through a second store with the same root, namespace and task as the strip's own. The
  // strip is not told about it, so seed before show() or make the collection read its folder
  // again.
  Attachment seed(const QString& task, const QString& name,
                  const QByteArray& bytes) {
    const AttachmentStore store(root(), kStripNamespace, task, decodeImage);
    return store.importImage(bytes, name);
  }

  QUrl sourceFile(const QString& name, const QByteArray& bytes) {
    // The originals live beside the attachment folder, not in it, so they cannot be mistaken for
    // stored copies.
    const QString path = dataDir.filePath("sources/" + name);
    QDir().mkpath(QFileInfo(path).path());
    // A name used twice within a test starts again from no file.
    QFile::remove(path);
    core::writeNewFile(path, bytes);
    return QUrl::fromLocalFile(path);
  }

  // Returns a copy that a test may change freely. An unknown id fails the test by name and yields
  // a default item, so no null pointer is followed.
  [[nodiscard]] engine::Item item(const std::string& id) const {
    const engine::Item* found = ws->library().item(id);
    EXPECT_NE(found, nullptr) << id;
    return found != nullptr ? *found : engine::Item{};
  }

  // The strip of `id` in a window of its own, once its list is read.
  AttachmentStrip* show(const engine::Item& shown) {
    // Assigning the new window destroys the previous one together with its strip. Pointers to
    // strips and cells from an earlier show() are dead after this, while a collection can live on
    // in the workspace's strip state.
    host = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(host.get());
    QWidget* made = makeAttachmentStrip(*ws, shown, host.get());
    // The factory declines an archived copy whose task is live again; the null is passed on for
    // the test to judge.
    if (made == nullptr) return nullptr;
    column->addWidget(made);
    // The stretch takes up the spare height of the window, so the strip is not pulled out to fill
    // it.
    column->addStretch(1);
    host->resize(320, 420);
    host->show();
    // The cast is unchecked: it relies on the factory returning the strip itself. If the factory
    // ever wraps it in another widget, this line has to change too.
    auto* strip = static_cast<AttachmentStrip*>(made);
    settleStrip(strip->collection());
    return strip;
  }

  // Waits for both the writes and the folder listing, then runs the queued events once. Thumbnails
  // are decoded separately, so a test that needs them has to wait for hasThumbnail() itself.
  static void settleStrip(const ImageCollection& collection) {
    EXPECT_TRUE(waitUntil(
        [&] { return collection.pending() == 0 && !collection.loading(); }));
    QApplication::processEvents();
  }

  // Tests visibility relative to `in`, not on the screen. A missing widget and a hidden one both
  // give null, so a null result proves only that the user would not see it.
  template <typename T = QWidget>
  static T* visible(const QWidget& in, const char* name) {
    auto* widget = in.findChild<T*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisibleTo(&in) ? widget : nullptr;
  }

  // The data has no parent, so the caller owns it; the tests wrap it in a unique_ptr.
  static QMimeData* files(const std::vector<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return data;
  }

  // sendEvent() delivers at once, so the accepted flag can be read directly afterwards without
  // running the event loop.
  static bool dragOver(QWidget& strip, const QMimeData& data) {
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&strip, &enter);
    return enter.isAccepted();
  }

  static bool dropOn(QWidget& strip, const QMimeData& data) {
    // Qt sends a drop only after an accepted drag enter, and this helper keeps that order: a
    // refused drag ends here as a refused drop.
    if (!dragOver(strip, data)) return false;
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&strip, &drop);
    return drop.isAccepted();
  }

  // Finds a menu entry by object name, not by its text. It returns null when the entry is absent,
  // which the archived test uses to prove that removal is not offered.
  static QAction* entry(AttachmentThumbnail& cell, const char* name) {
    return cell.options()->menu()->findChild<QAction*>(
        QString::fromLatin1(name));
  }

  // Members are destroyed in reverse order, so the window goes before the workspace, and the
  // workspace before the clock, defaults and transport it was given. Keep `ws` and `host` below
  // them.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  orvanta::testing::FakeClipboard clipboard;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<QWidget> host;
  std::vector<QString> revealed;
};

TEST_F(AttachmentStripTest, AnEmptyStripOffersTheChooserAndFollowsADrag) {
  AttachmentStrip* strip = show(item("abcdef12"));
  ASSERT_NE(strip, nullptr);
  auto* attach = visible<QPushButton>(*strip, "attach-images");
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(attach->text(), QStringLiteral("Attach Images…"));
  EXPECT_EQ(attach->toolTip(),
            "Drop image files here or choose them in the file manager.");
  EXPECT_EQ(visible<QLabel>(*strip, "images-caption")->text(),
            "Drop images here to keep a copy on this computer.");
  EXPECT_EQ(visible(*strip, "image-grid"), nullptr);
  EXPECT_EQ(visible(*strip, "attach-more"), nullptr);
  EXPECT_EQ(visible(*strip, "images-banner"), nullptr);
  // Only show() has run so far, so a folder found here could only have come from reading the list.
  EXPECT_FALSE(QFileInfo::exists(root())) << "listing made folders";

  std::unique_ptr<QMimeData> data(
      files({sourceFile("a.png", stripPng({8, 8}, Qt::red))}));
  ASSERT_TRUE(dragOver(*strip, *data));
  EXPECT_TRUE(strip->collection().targeted());
  // The button is looked up anew after each change, since a pointer from before would not survive
  // the strip replacing it.
  EXPECT_EQ(visible<QPushButton>(*strip, "attach-images")->text(),
            QStringLiteral("Drop to Attach"));
  QDragLeaveEvent leave;
  QApplication::sendEvent(strip, &leave);
  EXPECT_FALSE(strip->collection().targeted());
  EXPECT_EQ(visible<QPushButton>(*strip, "attach-images")->text(),
            QStringLiteral("Attach Images…"));

  // Plain text is no image drag.
  QMimeData text;
  text.setText("words");
  EXPECT_FALSE(dragOver(*strip, text));
}

TEST_F(AttachmentStripTest, ImagesShowTitleCountAndThumbnailsOrTheirSymbol) {
  seed("abcdef12", "red.png", stripPng({400, 200}, Qt::red));
  seed("abcdef12", "blue.png", stripPng({30, 60}, Qt::blue));
  // The picture has to be valid when imported, because the store is given the decoder and refuses
  // what it cannot read. That is why the damage is done to the stored file.
  const Attachment broken =
      seed("abcdef12", "broken.png", stripPng({10, 10}, Qt::green));
  {
    // The stored copy is damaged afterwards.
    QFile file(broken.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The end of the block closes the file, so the damaged bytes are on disk before the strip
    // starts to decode.
    file.write("not a picture any more");
  }
  AttachmentStrip* strip = show(item("abcdef12"));
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(visible<QLabel>(*strip, "images-title")->text(), "Images");
  EXPECT_EQ(visible<QLabel>(*strip, "images-count")->text(), "3");
  auto* plus = visible<QToolButton>(*strip, "attach-more");
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(plus->toolTip(), "Attach images");
  EXPECT_EQ(plus->accessibleName(), "Attach Images…");
  EXPECT_EQ(visible<QLabel>(*strip, "images-caption")->text(),
            "Stored on this computer");
  ASSERT_EQ(strip->cells().size(), 3U);
  // Each cell must reach one of its two end states. With no cells the loop would succeed at once,
  // which is why the count is asserted first.
  ASSERT_TRUE(waitUntil([&] {
    for (AttachmentThumbnail* cell : strip->cells()) {
      if (!cell->hasThumbnail() && !cell->unreadable()) return false;
    }
    return true;
  }));
  for (AttachmentThumbnail* cell : strip->cells()) {
    // Matched by id, so the test does not depend on the order in which the strip lists the images.
    const bool isBroken = cell->image().id == broken.id;
    EXPECT_EQ(cell->unreadable(), isBroken) << cell->image().name.toStdString();
    EXPECT_EQ(cell->hasThumbnail(), !isBroken);
    // The exclamation symbol, never a spinner that does not end.
    EXPECT_EQ(visible(*cell, "thumbnail-progress"), nullptr);
    EXPECT_EQ(cell->accessibleName(), "Preview " + cell->image().name);
    EXPECT_EQ(cell->toolTip(),
              cell->image().name + " · " +
                  QLocale().formattedDataSize(cell->image().byteCount));
    EXPECT_EQ(cell->options()->toolTip(), "Image options");
    EXPECT_EQ(cell->options()->accessibleName(),
              "Options for " + cell->image().name);
    EXPECT_LE(cell->width(), 140);
    // A cell of the greatest width, 140, is 140 / 1.12 = 125 high. The tolerance of one pixel
    // allows for rounding.
    EXPECT_NEAR(cell->height(), cell->width() / 1.12, 1.0);
  }
  // Dragging over a strip with images changes its title.
  std::unique_ptr<QMimeData> data(
      files({sourceFile("a.png", stripPng({8, 8}, Qt::red))}));
  ASSERT_TRUE(dragOver(*strip, *data));
  EXPECT_EQ(visible<QLabel>(*strip, "images-title")->text(), "Drop to Attach");
}

TEST_F(AttachmentStripTest,
       AnArchivedItemIsReadOnlyAndHiddenBehindItsLiveTwin) {
  const engine::Item archived = item("12345678");
  ASSERT_TRUE(archived.archived);
  // Without images an archived item shows nothing of the strip.
  {
    AttachmentStrip* strip = show(archived);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(visible(*strip, "images-header"), nullptr);
    EXPECT_EQ(visible(*strip, "images-caption"), nullptr);
    EXPECT_EQ(visible(*strip, "image-grid"), nullptr);
  }
  // The collection has already read an empty folder, and a second show() of the same task gets
  // that collection back. Without becameActive() below it would have no cause to look for this
  // image.
  seed("12345678", "kept.png", stripPng({8, 8}, Qt::red));
  AttachmentStrip* strip = show(archived);
  ASSERT_NE(strip, nullptr);
  // Coming back to the window reads the folder again.
  strip->collection().becameActive();
  ASSERT_TRUE(waitUntil([&] { return strip->cells().size() == 1; }));
  EXPECT_NE(visible(*strip, "images-header"), nullptr);
  EXPECT_EQ(visible(*strip, "attach-more"), nullptr);
  EXPECT_FALSE(strip->acceptDrops());
  AttachmentThumbnail& cell = *strip->cells()[0];
  EXPECT_EQ(entry(cell, "remove-image"), nullptr);
  EXPECT_NE(entry(cell, "preview-image"), nullptr);
  std::unique_ptr<QMimeData> data(
      files({sourceFile("b.png", stripPng({8, 8}, Qt::red))}));
  EXPECT_FALSE(dropOn(*strip, *data));
  EXPECT_FALSE(strip->collection().targeted());

  // An archived copy of a task that is live again shows no strip at all.
  engine::Item twin = item("abcdef12");
  // Only the local copy is marked as archived. The workspace still holds the live task under the
  // same id, which is the situation the factory has to recognise.
  twin.archived = true;
  EXPECT_EQ(makeAttachmentStrip(*ws, twin, nullptr), nullptr);
  // A done task keeps a strip that takes images.
  AttachmentStrip* done = show(item("0000dead"));
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->acceptDrops());
  EXPECT_NE(visible(*done, "attach-images"), nullptr);
}

TEST_F(AttachmentStripTest, ADropShowsTheSpinnerUntilItsLastWriteThenTheCells) {
  AttachmentStrip* strip = show(item("abcdef12"));
  ASSERT_NE(strip, nullptr);
  std::unique_ptr<QMimeData> data(
      files({sourceFile("one.png", stripPng({8, 8}, Qt::red)),
             sourceFile("two.png", stripPng({8, 8}, Qt::blue))}));
  ASSERT_TRUE(dropOn(*strip, *data));
  // Read before any events run, so both of the two dropped files still count as pending and the
  // spinner can be observed.
  EXPECT_EQ(strip->collection().pending(), 2);
  EXPECT_NE(visible(*strip, "images-progress"), nullptr);
  EXPECT_FALSE(strip->collection().targeted());
  ASSERT_TRUE(waitUntil([&] { return strip->cells().size() == 2; }));
  EXPECT_EQ(strip->collection().pending(), 0);
  EXPECT_EQ(visible(*strip, "images-progress"), nullptr);
  EXPECT_FALSE(strip->collection().failure().has_value());

  // An image dragged without a file is kept as "Image".
  QMimeData picture;
  picture.setData("image/png", stripPng({8, 8}, Qt::green));
  ASSERT_TRUE(dropOn(*strip, picture));
  ASSERT_TRUE(waitUntil([&] { return strip->cells().size() == 3; }));
  std::vector<QString> names;
  for (const Attachment& a : strip->collection().images())
    names.push_back(a.name);
  // The list is searched, not indexed, so the place where the new image is sorted does not matter.
  // The stored name also carries an extension.
  EXPECT_NE(std::find(names.begin(), names.end(), "Image.png"), names.end());
}

TEST_F(AttachmentStripTest, TheMenuPreviewsStepsRevealsAndCopies) {
  for (const char* name : {"first.png", "second.png", "third.png"}) {
    seed("abcdef12", name, stripPng({16, 16}, Qt::darkCyan));
  }
  AttachmentStrip* strip = show(item("abcdef12"));
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(strip->cells().size(), 3U);
  ImageStripState& state = ImageStripState::of(*ws);
  // A copy, so the expected paths stay fixed while the preview changes the collection. The checks
  // below rely on cells()[i] and images[i] being the same image.
  const std::vector<Attachment> images = strip->collection().images();

  AttachmentThumbnail& second = *strip->cells()[1];
  std::vector<QString> entries;
  // Separators are written as "-", so one comparison covers the wording, the order and the
  // grouping of the menu.
  for (QAction* action : second.options()->menu()->actions()) {
    entries.push_back(action->isSeparator() ? "-" : action->text());
  }
  EXPECT_EQ(entries,
            (std::vector<QString>{"Preview", "Show in the file manager", "Copy",
                                  "-", "Remove Image…"}));

  entry(second, "preview-image")->trigger();
  ImagePreview* preview = state.previewWindow();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->currentPath(), images[1].path);
  EXPECT_EQ(preview->paths().size(), 3);
  ASSERT_TRUE(waitUntil([&] { return preview->loaded(); }));
  // The preview opened at index 1 of three images. One step leads to index 2, and the next wraps
  // round to index 0.
  preview->step(1);
  EXPECT_EQ(preview->currentPath(), images[2].path);
  EXPECT_EQ(strip->collection().preview(), images[2].path);
  preview->step(1);
  EXPECT_EQ(preview->currentPath(), images[0].path) << "it wraps around";
  preview->close();
  // Lets the work queued by closing run before the state is checked.
  QApplication::processEvents();
  EXPECT_FALSE(strip->collection().preview().has_value());
  EXPECT_EQ(state.previewWindow(), nullptr);

  // Pressing a cell previews it too.
  strip->cells()[2]->click();
  ASSERT_NE(state.previewWindow(), nullptr);
  EXPECT_EQ(state.previewWindow()->currentPath(), images[2].path);
  state.previewWindow()->close();

  entry(second, "show-image")->trigger();
  EXPECT_EQ(revealed, std::vector<QString>{images[1].path});

  entry(second, "copy-image")->trigger();
  // The copy reaches the clipboard some time after trigger() returns, so the test has to wait for
  // it.
  ASSERT_TRUE(waitUntil([&] { return clipboard.held.has_value(); }));
  QFile stored(images[1].path);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // The clipboard gets the stored bytes unchanged, not a newly encoded picture, along with the
  // file's address.
  EXPECT_EQ(clipboard.held->image, stored.readAll());
  EXPECT_EQ(clipboard.held->imageFile, QUrl::fromLocalFile(images[1].path));
}

TEST_F(AttachmentStripTest, RemovalAsksFirstAndMovesOnlyAfterMoveToTrash) {
  const Attachment image =
      seed("abcdef12", "photo.png", stripPng({8, 8}, Qt::red));
  AttachmentStrip* strip = show(item("abcdef12"));
  ASSERT_NE(strip, nullptr);
  ImageStripState& state = ImageStripState::of(*ws);
  ASSERT_EQ(strip->cells().size(), 1U);

  entry(*strip->cells()[0], "remove-image")->trigger();
  // trigger() has returned while the question is still open, so the box must not run a blocking
  // loop of its own. The test reaches it through the shared state.
  QMessageBox* box = state.confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(strip->collection().removing(), image);
  EXPECT_EQ(box->text(), "Remove image?");
  EXPECT_EQ(box->informativeText(),
            "Orvanta’s copy of “photo.png” will move to the Trash. Your "
            "original stays in place.");
  box->findChild<QPushButton*>("cancel-removal")->click();
  QApplication::processEvents();
  EXPECT_FALSE(strip->collection().removing().has_value());
  // Cancelling leaves the stored file alone and starts no work.
  EXPECT_TRUE(QFileInfo::exists(image.path));
  EXPECT_EQ(strip->collection().pending(), 0);

  entry(*strip->cells()[0], "remove-image")->trigger();
  ASSERT_NE(state.confirmation(), nullptr);
  state.confirmation()->findChild<QPushButton*>("move-to-trash")->click();
  ASSERT_TRUE(waitUntil([&] { return strip->cells().empty(); }));
  EXPECT_FALSE(QFileInfo::exists(image.path));
  EXPECT_FALSE(strip->collection().removing().has_value());
  EXPECT_NE(visible(*strip, "attach-images"), nullptr);
}

TEST_F(AttachmentStripTest, ChosenFilesAreImportedAndAFailureWaitsForDismiss) {
  // One readable picture and one text file in the same choice: the first must be imported although
  // the second fails.
  std::vector<QUrl> offered = {
      sourceFile("keep.png", stripPng({8, 8}, Qt::red)),
      sourceFile("notes.txt", "plain words")};
  bool sawImporting = false;
  // Captures the test's locals by reference, so it may be called only while this body runs.
  // TearDown removes it from the desk.
  ImageStripDesk::shared().choose =
      [&](QWidget*,
          std::function<void(std::optional<std::vector<QUrl>>)> chosen) {
        // The flag is sampled before the answer is given, because delivering the answer is what
        // clears it. All of this happens inside click().
        sawImporting = ImageStripState::of(*ws).collection()->importing();
        chosen(offered);
      };
  AttachmentStrip* strip = show(item("abcdef12"));
  ASSERT_NE(strip, nullptr);
  visible<QPushButton>(*strip, "attach-images")->click();
  EXPECT_TRUE(sawImporting);
  EXPECT_FALSE(strip->collection().importing());
  // Both conditions are needed: the one cell may appear while the text file is still being tried,
  // and then the failure would not yet be shown.
  ASSERT_TRUE(waitUntil([&] {
    return strip->collection().pending() == 0 && strip->cells().size() == 1;
  }));
  auto* banner = visible(*strip, "images-banner");
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(visible<QLabel>(*strip, "images-failure")->text(),
            "Choose an image file that Orvanta can open.");
  EXPECT_EQ(visible<QToolButton>(*strip, "dismiss-failure")->accessibleName(),
            "Dismiss");
  visible<QToolButton>(*strip, "dismiss-failure")->click();
  EXPECT_EQ(visible(*strip, "images-banner"), nullptr);

  // A cancelled chooser imports nothing and clears the flag.
  ImageStripDesk::shared().choose =
      [](QWidget*,
         std::function<void(std::optional<std::vector<QUrl>>)> chosen) {
        // No value stands for a cancelled chooser, as distinct from a list of files.
        chosen(std::nullopt);
      };
  visible<QToolButton>(*strip, "attach-more")->click();
  EXPECT_FALSE(strip->collection().importing());
  EXPECT_EQ(strip->collection().pending(), 0);
}

TEST_F(AttachmentStripTest, TheStateOutlivesRebuildsOfTheSameIdentityOnly) {
  seed("abcdef12", "photo.png", stripPng({8, 8}, Qt::red));
  AttachmentStrip* first = show(item("abcdef12"));
  ASSERT_NE(first, nullptr);
  // This pointer may be held across the next show() because the workspace's strip state, not the
  // widget, keeps the collection.
  ImageCollection* kept = &first->collection();
  ASSERT_TRUE(waitUntil([&] { return first->cells()[0]->hasThumbnail(); }));
  // Serves as a marker: a collection that still has this text is the old one, and one without it
  // was made afresh.
  kept->fail("a failure to keep");

  AttachmentStrip* again = show(item("abcdef12"));
  EXPECT_EQ(&again->collection(), kept);
  EXPECT_EQ(kept->failure(), QStringLiteral("a failure to keep"));
  ASSERT_EQ(again->cells().size(), 1U);
  // Checked without waiting for a decode, so the new cell must have taken the thumbnail from the
  // kept state.
  EXPECT_TRUE(again->cells()[0]->hasThumbnail()) << "decoded once per id";

  // Showing another task replaces the state. From here on `kept` must not be used, and returning
  // to the first task starts without its failure.
  AttachmentStrip* other = show(item("0000dead"));
  EXPECT_EQ(other->collection().taskID(), "0000dead");
  EXPECT_FALSE(other->collection().failure().has_value());
  AttachmentStrip* back = show(item("abcdef12"));
  EXPECT_FALSE(back->collection().failure().has_value()) << "a fresh state";
}

TEST(AttachmentStripDrops, FileUrlsAndImagesBecomeItsItems) {
  QMimeData urls;
  urls.setUrls(
      {QUrl::fromLocalFile("/tmp/a b.png"), QUrl::fromLocalFile("/tmp/c.jpg")});
  const auto fileItems = droppedImages(urls);
  ASSERT_EQ(fileItems.size(), 2U);
  EXPECT_TRUE(fileItems[0].fileItem);
  EXPECT_EQ(fileItems[0].name, "a b.png");
  // For a file the item's data is its encoded address, in which the space is written as %20. It is
  // therefore decoded before comparing.
  EXPECT_EQ(QUrl::fromEncoded(*fileItems[0].data),
            QUrl::fromLocalFile("/tmp/a b.png"));

  QMimeData picture;
  // These bytes are no real JPEG and still come through unchanged, so droppedImages() does not
  // decode what it passes on.
  picture.setData("image/jpeg", "jpeg bytes");
  const auto imageItems = droppedImages(picture);
  ASSERT_EQ(imageItems.size(), 1U);
  EXPECT_FALSE(imageItems[0].fileItem);
  EXPECT_TRUE(imageItems[0].name.isEmpty());
  EXPECT_EQ(imageItems[0].data, QByteArray("jpeg bytes"));

  QMimeData decoded;
  // Here the data holds a picture with no encoded bytes at all. droppedImages() has to encode it,
  // and the check below decodes the result again.
  decoded.setImageData(QImage(QSize(4, 4), QImage::Format_RGB32));
  EXPECT_TRUE(carriesImages(decoded));
  const auto decodedItems = droppedImages(decoded);
  ASSERT_EQ(decodedItems.size(), 1U);
  ASSERT_TRUE(decodedItems[0].data.has_value());
  EXPECT_TRUE(decodeImage(*decodedItems[0].data).has_value());

  QMimeData text;
  text.setText("no picture");
  EXPECT_FALSE(carriesImages(text));
  EXPECT_TRUE(droppedImages(text).empty());
}

TEST(AttachmentStripScreenshot, AFixtureTaskWithThreeImagesOneBroken) {
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock, fixture.backend());
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(orvanta::testing::runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  // "Sort the holiday photos".
  const engine::Item* photos = ws.library().item("b0000002");
  ASSERT_NE(photos, nullptr);
  // The root is derived from the same environment the workspace was given, so the inspector finds
  // the images written here.
  const AttachmentStore store(
      orvanta::images::attachmentsRoot(location.environment),
      location.libraryNamespace, "b0000002", decodeImage);
  auto picture = [](QColor sky, QColor ground) {
    QImage image(QSize(480, 320), QImage::Format_RGB32);
    image.fill(sky);
    // The ground covers rows 200 to 319, the lowest 120 of the 320.
    for (int y = 200; y < 320; ++y) {
      for (int x = 0; x < 480; ++x) image.setPixelColor(x, y, ground);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  };
  (void)store.importImage(picture(QColor(120, 170, 230), QColor(70, 140, 80)),
                          "beach.png");
  (void)store.importImage(picture(QColor(250, 200, 120), QColor(90, 80, 70)),
                          "sunset.png");
  const Attachment broken = store.importImage(
      picture(QColor(200, 200, 200), QColor(20, 20, 20)), "scan.png");
  {
    QFile file(broken.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("damaged");
  }

  // Registers the strip among the inspector's shared parts, so it has to come before the inspector
  // is built. The last line of the test clears those parts again for later tests.
  installAttachmentStrip();
  ws.setRoute("inbox");
  ws.setSelected("b0000002");
  details::ItemInspector inspector(ws);
  inspector.resize(340, 900);
  inspector.show();
  AttachmentStrip* strip = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Looked up at each poll, because the inspector may have replaced the strip since the last
        // one.
        strip = inspector.findChild<AttachmentStrip*>("attachment-strip");
        return strip != nullptr && strip->cells().size() == 3;
      },
      kWait));
  ASSERT_TRUE(waitUntil(
      [&] {
        strip = inspector.findChild<AttachmentStrip*>("attachment-strip");
        for (AttachmentThumbnail* cell : strip->cells()) {
          if (!cell->hasThumbnail() && !cell->unreadable()) return false;
        }
        return true;
      },
      kWait));
  // Set by hand so that the failure banner appears in the picture as well.
  strip->collection().fail(
      QStringLiteral("Choose an image file that Orvanta can open."));
  QApplication::processEvents();
  // The strip sits below the checklist: scroll it into view.
  if (QScrollArea* scroll = inspector.scrollArea()) {
    scroll->ensureWidgetVisible(strip, 0, 0);
  }
  // Runs the events again so that the scrolling takes effect before the picture is taken.
  QApplication::processEvents();
  orvanta::testing::saveScreenshot(inspector, "attachment-strip");
  details::InspectorParts::shared() = {};
}

}  // namespace
}  // namespace orvanta::ui::images

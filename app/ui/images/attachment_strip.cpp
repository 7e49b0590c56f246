/*
 * Shows the pictures attached to an item as a grid of cells under a header, and takes new ones by
 * drop or through a file chooser. makeAttachmentStrip finds the state kept for the workspace, has
 * it prepare the item's collection, and then builds the widgets over both. User actions go to the
 * collection; its change signals come back and rebuild the header, the grid or the preview window.
 * Thumbnails are decoded in coroutines that the state starts on the first request for an image,
 * and cells repaint when the state reports an id as ready. Asynchronous work checks a cancel token
 * or a guarded pointer before it touches objects that may have gone.
 */
#include "ui/images/attachment_strip.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/clipboard.h"
#include "platform/file_manager.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/details/details_style.h"
#include "ui/details/item_details.h"
#include "ui/images/image_decoder.h"
#include "ui/images/image_preview.h"

namespace orvanta::ui::images {

using orvanta::images::Attachment;
using orvanta::images::AttachmentError;
using orvanta::images::DroppedImage;
using orvanta::images::ImageCollection;

// The grid of cells: adaptive columns of 76 to 140 pixels, 6 apart, centred.
class ImageGrid : public QWidget {
 public:
  using QWidget::QWidget;

  // The cells in display order. AttachmentStrip::rebuildGrid fills this, creates them as children
  // of the grid and deletes those no longer needed; the grid itself just places them.
  std::vector<AttachmentThumbnail*> cells;

  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    const Shape shape = shapeFor(width);
    // Division rounded up: 7 cells in 3 columns give (7 + 2) / 3 = 3 rows.
    const int rows =
        (static_cast<int>(cells.size()) + shape.columns - 1) / shape.columns;
    // No cells means no height; without the check the gap term would give -6. Three rows of 68
    // take 3 * 68 + 2 * 6 = 216.
    return rows == 0 ? 0 : rows * shape.height + (rows - 1) * kGap;
  }
  // Asks for three columns at their smallest: 3 * 76 + 2 * 6 = 240 wide, which shapeFor turns back
  // into exactly three cells of 76.
  [[nodiscard]] QSize sizeHint() const override {
    return {kMinimum * 3 + kGap * 2, heightForWidth(kMinimum * 3 + kGap * 2)};
  }

  // Must be called after cells changes as well as on a resize, since a changed list alone brings
  // no resize event when the grid keeps its size.
  void place() {
    const Shape shape = shapeFor(width());
    const int used = shape.columns * shape.width + (shape.columns - 1) * kGap;
    // Centres what integer division leaves over: at width 242 three cells of 76 use 240, so the
    // row starts at 1.
    const int left = std::max(0, (width() - used) / 2);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const int column = static_cast<int>(i) % shape.columns;
      const int row = static_cast<int>(i) / shape.columns;
      cells[i]->setGeometry(left + column * (shape.width + kGap),
                            row * (shape.height + kGap), shape.width,
                            shape.height);
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }

 private:
  static constexpr int kMinimum = 76;
  static constexpr int kMaximum = 140;
  static constexpr int kGap = 6;
  struct Shape {
    int columns;
    int width;
    int height;
  };
  static Shape shapeFor(int width) {
    // Each column needs its width and one gap, and the added gap makes up for the last column
    // having none after it. Width 157 gives 163 / 82 = 1 column, width 158 gives 164 / 82 = 2.
    // Anything narrower than one cell still gets one column, which keeps the divisions by columns
    // valid.
    const int columns = std::max(1, (width + kGap) / (kMinimum + kGap));
    const int cell =
        std::clamp((width - (columns - 1) * kGap) / columns, 1, kMaximum);
    // Cells are 1.12 times as wide as high, the ratio AttachmentThumbnail::heightForWidth uses
    // too: 76 wide gives 68 high.
    return {columns, cell, static_cast<int>(std::lround(cell / 1.12))};
  }
};

namespace {

const char kHelpText[] =
    "Drop image files here or choose them in the file manager.";

QColor failureRed(const QWidget& widget) {
  return common::appearanceOf(&widget) == common::Appearance::dark
             ? QColor(255, 69, 58)
             : QColor(255, 59, 48);
}

QProgressBar* smallSpinner(QWidget* parent, double z) {
  auto* spinner = new QProgressBar(parent);
  // An equal minimum and maximum puts the bar in Qt's busy mode, which moves without showing a
  // percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(common::scaledLength(32, z),
                        common::scaledLength(6, z));
  return spinner;
}

// Takes the path by value, because the coroutine can outlive the caller's string and still needs
// it after the await for the fallback.
QCoro::Task<> revealing(QString path) {
  QStringList paths;
  paths.push_back(path);
  const bool shown = co_await platform::showInFileManager(std::move(paths));
  if (!shown) {
    // No file manager took it: its folder opens in whatever handles folders.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
  }
}

// A recorder set in the desk replaces the desktop call completely, the folder fallback included.
void reveal(const QString& path) {
  if (const auto& recorder = ImageStripDesk::shared().reveal) {
    recorder(path);
    return;
  }
  // Spawned on the application object rather than on a widget, as the menu or cell that asked may
  // be gone before the file manager answers.
  core::spawn(QCoreApplication::instance(), revealing(path));
}

// The list comes from the image readers Qt has at run time, so the chooser's filters follow the
// installed image plugins.
QStringList imageMimeTypes() {
  QStringList types;
  for (const QByteArray& type : QImageReader::supportedMimeTypes()) {
    types.push_back(QString::fromLatin1(type));
  }
  return types;
}

// Returns at once; the answer comes later through chosen, with nullopt for a cancelled dialog.
// Callers can thus tell cancelling from choosing and undo what they set up beforehand in both
// cases.
void chooseWithDialog(
    QWidget* parent,
    std::function<void(std::optional<std::vector<QUrl>>)> chosen) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(QStringLiteral("image-chooser"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  QStringList filters = imageMimeTypes();
  filters.sort();
  dialog->setMimeTypeFilters(filters);
  auto shared = std::make_shared<decltype(chosen)>(std::move(chosen));
  QObject::connect(dialog, &QFileDialog::finished, dialog,
                   [dialog, shared](int result) {
                     if (result != QDialog::Accepted) {
                       (*shared)(std::nullopt);
                       return;
                     }
                     const QList<QUrl> urls = dialog->selectedUrls();
                     (*shared)(std::vector<QUrl>(urls.begin(), urls.end()));
                   });
  // open() makes the dialog window modal without a nested event loop, so the rest of the
  // application keeps running and the state behind the request can change meanwhile.
  dialog->open();
}

}  // namespace

ImageStripDesk& ImageStripDesk::shared() {
  static ImageStripDesk desk;
  return desk;
}

// A quick test for the start of a drag. URLs pass whatever they point to; the collection's
// acceptDrop decides on the real content at the drop.
bool carriesImages(const QMimeData& data) {
  if (data.hasUrls() || data.hasImage()) return true;
  const QStringList formats = data.formats();
  return std::any_of(formats.begin(), formats.end(), [](const QString& f) {
    return f.startsWith(QLatin1String("image/"));
  });
}

// URLs take precedence: a drag that has both a file and its rendered picture gives the files
// alone, so the same image isn't attached twice. The result is empty when the data holds neither
// URLs nor an image.
std::vector<DroppedImage> droppedImages(const QMimeData& data) {
  std::vector<DroppedImage> items;
  if (data.hasUrls()) {
    for (const QUrl& url : data.urls()) {
      items.push_back(
          {.fileItem = true, .name = url.fileName(), .data = url.toEncoded()});
    }
    return items;
  }
  // An image without a file: its own bytes when the drag has them, else
  // the decoded picture as PNG.
  for (const QString& format : data.formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    const QByteArray bytes = data.data(format);
    if (bytes.isEmpty()) continue;
    items.push_back({.fileItem = false, .name = QString(), .data = bytes});
    // Stops at the first image format with bytes, since a source often offers one picture in
    // several formats. A drag with image/png and image/jpeg gives one item, not two.
    return items;
  }
  if (data.hasImage()) {
    const QImage image = qvariant_cast<QImage>(data.imageData());
    QByteArray png;
    QBuffer buffer(&png);
    if (!image.isNull() && buffer.open(QIODevice::WriteOnly) &&
        image.save(&buffer, "PNG")) {
      items.push_back({.fileItem = false, .name = QString(), .data = png});
    } else {
      // A picture that can't be read or encoded still gives an item, without bytes, so acceptDrop
      // sees that one image was dropped rather than an empty list.
      items.push_back({.fileItem = false, .name = QString()});
    }
  }
  return items;
}

// The state kept for the workspace.

ImageStripState& ImageStripState::of(workspace::Workspace& workspace) {
  auto* state = workspace.findChild<ImageStripState*>(
      QString(), Qt::FindDirectChildrenOnly);
  // The workspace becomes the parent, which lets later calls find this state again and ties its
  // lifetime to the workspace.
  if (state == nullptr) state = new ImageStripState(workspace);
  return *state;
}

ImageStripState::ImageStripState(workspace::Workspace& workspace)
    : QObject(&workspace), workspace_(workspace) {
  // The cast gives null under a plain QCoreApplication, which has no activation state to follow.
  if (auto* app =
          qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
              // The collection is missing until the first collectionFor, so activation before that
              // does nothing.
              if (state == Qt::ApplicationActive && collection_) {
                collection_->becameActive();
              }
            });
  }
}

// The coroutines hold a bare pointer to this object and copies of these tokens, so both are
// cancelled before anything goes. The preview has no parent widget and must be deleted here. Both
// window pointers are QPointers, already null if the window closed and deleted itself.
ImageStripState::~ImageStripState() {
  alive_.cancel();
  decodes_.cancel();
  delete preview_;
  delete confirmation_;
}

// Identity covers the library namespace, the item id and the archived flag, so archiving an item
// also replaces its collection. When the identity is the same, the collection is returned with its
// thumbnails and open windows untouched. Call this before collection() is used to build a strip.
ImageCollection& ImageStripState::collectionFor(const engine::Item& item) {
  const QString ns = workspace_.location().libraryNamespace;
  const QString id = QString::fromStdString(item.id);
  if (collection_ &&
      collection_->identity() ==
          orvanta::images::imageStripIdentity(ns, id, item.archived)) {
    return *collection_;
  }
  // A new identity starts afresh; what the old one still runs reports to
  // nobody.
  delete preview_;
  delete confirmation_;
  decodes_.cancel();
  // A cancelled token stays with the old decodings; new ones need a fresh token or their results
  // would be dropped too.
  decodes_ = core::CancelToken();
  thumbnails_.clear();
  // A cancelled decoding returns without removing its id, so the ids are cleared here. One left
  // behind would make thumbnail() wait for a result that never comes.
  decoding_.clear();
  collection_ = std::make_unique<ImageCollection>(
      orvanta::images::attachmentsRoot(workspace_.location().environment), ns,
      id, item.archived, decodeImage);
  connect(collection_.get(), &ImageCollection::previewChanged, this,
          &ImageStripState::showPreview);
  connect(collection_.get(), &ImageCollection::imagesChanged, this, [this] {
    // Thumbnails of images gone are let go.
    QHash<QString, Thumbnail> kept;
    for (const Attachment& image : collection_->images()) {
      if (const auto found = thumbnails_.constFind(image.id);
          found != thumbnails_.cend()) {
        kept.insert(image.id, *found);
      }
    }
    thumbnails_ = std::move(kept);
    // An open preview gets the new list of paths, so that it doesn't page to images that were
    // removed. A change of images doesn't open a preview by itself.
    if (preview_ != nullptr && collection_->preview()) showPreview();
  });
  return *collection_;
}

// The pointer leads into the hash and holds only until the hash next changes, so use it at once
// and don't store it. A file that failed to decode is kept as an unreadable entry and isn't
// decoded again on each repaint.
const ImageStripState::Thumbnail* ImageStripState::thumbnail(
    const Attachment& image) {
  if (const auto found = thumbnails_.constFind(image.id);
      found != thumbnails_.cend()) {
    return &*found;
  }
  if (decoding_.contains(image.id)) return nullptr;
  decoding_.insert(image.id, true);
  core::spawn(this, decoding(this, decodes_, image.id, image.path));
  // A decoding done before the spawn returned is there already.
  const auto done = thumbnails_.constFind(image.id);
  return done != thumbnails_.cend() ? &*done : nullptr;
}

// Static, with self passed in, so that the token can be checked after the await before self is
// touched; the state may have been destroyed meanwhile.
QCoro::Task<> ImageStripState::decoding(ImageStripState* self,
                                        core::CancelToken token, QString id,
                                        QString path) {
  auto job = [path] { return thumbnailOfFile(path); };
  QImage image = co_await core::runConcurrently(std::move(job));
  if (token.isCancelled()) co_return;
  // Read before the image is moved into the entry, since a moved-from image would look null.
  const bool unreadable = image.isNull();
  self->thumbnails_.insert(id, Thumbnail{std::move(image), unreadable});
  self->decoding_.remove(id);
  // Emitted last, because the cells answer by calling thumbnail() at once. The entry must be there
  // by then, or they would find no picture and start another decoding.
  emit self->thumbnailReady(id);
}

// Brings the window in line with the collection's preview path: no path closes it, a first path
// opens it, and a later path or list updates the window already open, leaving its place and size
// alone.
void ImageStripState::showPreview() {
  if (!collection_ || !collection_->preview()) {
    if (preview_ != nullptr) preview_->close();
    return;
  }
  QStringList paths;
  for (const Attachment& image : collection_->images()) {
    paths.push_back(image.path);
  }
  const QString current = *collection_->preview();
  if (preview_ == nullptr) {
    preview_ = new ImagePreview(paths, current);
    ImageCollection* shown = collection_.get();
    // The collection is the context object, so these connections end with it and the bare pointer
    // isn't used after its deletion.
    connect(preview_, &ImagePreview::closed, shown,
            [shown] { shown->setPreview(std::nullopt); });
    connect(preview_, &ImagePreview::currentChanged, shown,
            [shown](const QString& path) { shown->setPreview(path); });
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
    return;
  }
  preview_->setItems(paths, current);
}

// The collection is marked as importing while the chooser is open, and the answer clears the mark
// on choosing and cancelling alike. Does nothing without a collection or with a read-only one.
void ImageStripState::chooseFiles(QWidget* window) {
  if (!collection_ || collection_->readOnly()) return;
  collection_->setImporting(true);
  // The user can move to another item while the chooser is open, which replaces the collection.
  // The guarded pointer then drops the answer instead of importing into the wrong item.
  QPointer<ImageCollection> target(collection_.get());
  auto chosen = [target](std::optional<std::vector<QUrl>> files) {
    if (target.isNull()) return;
    target->setImporting(false);
    if (files) target->importChosen(*files);
  };
  if (const auto& choose = ImageStripDesk::shared().choose) {
    choose(window, std::move(chosen));
  } else {
    chooseWithDialog(window, std::move(chosen));
  }
}

void ImageStripState::confirmRemoval(const Attachment& image, QWidget* window) {
  if (!collection_ || collection_->readOnly()) return;
  // One question at a time: an earlier box goes before the new one is shown.
  delete confirmation_;
  collection_->setRemoving(image);
  auto* box = new QMessageBox(window);
  confirmation_ = box;
  box->setObjectName(QStringLiteral("remove-image"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setText(QStringLiteral("Remove image?"));
  box->setInformativeText(QStringLiteral("Orvanta’s copy of “") + image.name +
                          QStringLiteral("” will move to the Trash. Your "
                                         "original stays in place."));
  QPushButton* trash = box->addButton(QStringLiteral("Move to Trash"),
                                      QMessageBox::DestructiveRole);
  trash->setObjectName(QStringLiteral("move-to-trash"));
  QPushButton* cancel =
      box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel-removal"));
  // Enter picks Cancel, so a removal takes a deliberate press.
  box->setDefaultButton(cancel);
  ImageCollection* target = collection_.get();
  // The handler has its own copy of the image, so the removal doesn't depend on whether finished
  // has already cleared the collection's removing mark.
  connect(box, &QMessageBox::buttonClicked, target,
          [target, trash, image](QAbstractButton* pressed) {
            if (pressed == trash) target->removeImage(image);
          });
  connect(box, &QMessageBox::finished, target,
          [target] { target->setRemoving(std::nullopt); });
  box->open();
}

void ImageStripState::copyImage(const QString& path) {
  // Uses alive_ rather than decodes_, so a copy under way survives a switch to another item and
  // stops only with the state.
  core::spawn(this, copying(this, alive_, path));
}

QCoro::Task<> ImageStripState::copying(ImageStripState* self,
                                       core::CancelToken alive, QString path) {
  // Runs away from the main thread, so it captures just the path. Nullopt means the file couldn't
  // be opened, which differs from a file that opens but is empty.
  auto job = [path]() -> std::optional<QByteArray> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  };
  std::optional<QByteArray> bytes =
      co_await core::runConcurrently(std::move(job));
  if (alive.isCancelled()) co_return;
  if (!bytes) {
    // The message goes to the collection on show when the read ends, which may not be the one the
    // copy was started from.
    if (self->collection_) {
      self->collection_->fail(
          AttachmentError(AttachmentError::Kind::kMissing).description());
    }
    co_return;
  }
  if (core::Clipboard* clipboard = core::Clipboard::shared()) {
    clipboard->writeImage(std::move(*bytes), QUrl::fromLocalFile(path));
  }
}

// The image menu.

QMenu* imageMenu(ImageStripState& state, const Attachment& image,
                 QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("image-menu"));
  const QColor ink = parent->palette().color(QPalette::Text);
  // The menu can stay open while the collection is replaced; Preview then does nothing. The state
  // itself is captured by reference and must outlive the menu.
  QPointer<ImageCollection> collection(state.collection());
  const QString path = image.path;
  QAction* preview =
      menu->addAction(common::IconCatalog::icon(QStringLiteral("eye"), ink),
                      QStringLiteral("Preview"), menu, [collection, path] {
                        if (!collection.isNull()) collection->setPreview(path);
                      });
  preview->setObjectName(QStringLiteral("preview-image"));
  QAction* show =
      menu->addAction(common::IconCatalog::icon(QStringLiteral("folder"), ink),
                      QStringLiteral("Show in the file manager"), menu,
                      [path] { reveal(path); });
  show->setObjectName(QStringLiteral("show-image"));
  // The share entry: the file and its picture on the clipboard.
  QAction* copy = menu->addAction(
      common::IconCatalog::icon(QStringLiteral("doc.on.doc"), ink),
      QStringLiteral("Copy"), menu, [&state, path] { state.copyImage(path); });
  copy->setObjectName(QStringLiteral("copy-image"));
  // Decided when the menu is built: a read-only collection gets no removal entry, and
  // confirmRemoval checks again when pressed.
  if (collection != nullptr && !collection->readOnly()) {
    menu->addSeparator();
    QPointer<QWidget> owner(parent);
    QAction* remove = menu->addAction(
        common::IconCatalog::icon(QStringLiteral("trash"), failureRed(*parent)),
        QStringLiteral("Remove Image…"), menu, [&state, image, owner] {
          state.confirmRemoval(image,
                               owner.isNull() ? nullptr : owner->window());
        });
    remove->setObjectName(QStringLiteral("remove-image"));
  }
  return menu;
}

// One cell.

AttachmentThumbnail::AttachmentThumbnail(ImageStripState& state,
                                         Attachment image, QWidget* parent)
    : QAbstractButton(parent),
      state_(state),
      image_(std::move(image)),
      options_(new QToolButton(this)),
      spinner_(smallSpinner(this, common::textZoomOf(parent))) {
  setObjectName(QStringLiteral("image-cell"));
  setCursor(Qt::PointingHandCursor);
  setToolTip(image_.name + QStringLiteral(" · ") +
             QLocale().formattedDataSize(image_.byteCount));
  setAccessibleName(QStringLiteral("Preview ") + image_.name);
  spinner_->setObjectName(QStringLiteral("thumbnail-progress"));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (ImageCollection* collection = state_.collection()) {
      collection->setPreview(image_.path);
    }
  });

  const double z = common::textZoomOf(parent);
  const QSize side = common::scaledSize({23, 23}, z);
  options_->setObjectName(QStringLiteral("image-options"));
  options_->setToolTip(QStringLiteral("Image options"));
  options_->setAccessibleName(QStringLiteral("Options for ") + image_.name);
  options_->setFixedSize(side);
  options_->setPopupMode(QToolButton::InstantPopup);
  options_->setIcon(common::IconCatalog::icon(QStringLiteral("ellipsis"),
                                              palette().color(QPalette::Text)));
  options_->setIconSize(side * 0.55);
  const QColor fill = palette().color(QPalette::Window);
  options_->setStyleSheet(
      QStringLiteral("QToolButton { border: none; border-radius: %1px; "
                     "background: rgba(%2, %3, %4, 0.85); }"
                     "QToolButton::menu-indicator { image: none; width: 0; }")
          .arg(side.width() / 2)
          .arg(fill.red())
          .arg(fill.green())
          .arg(fill.blue()));
  auto* shadow = new QGraphicsDropShadowEffect(options_);
  shadow->setColor(QColor(0, 0, 0, 36));
  shadow->setBlurRadius(3);
  shadow->setOffset(0, 1);
  options_->setGraphicsEffect(shadow);
  // setMenu doesn't take ownership; the menu is a child of the cell and goes with it.
  options_->setMenu(imageMenu(state_, image_, this));

  // Connected before the first refresh(), which may start the decoding and so bring the signal.
  // The signal reaches the cells of other images too, hence the check of the id.
  connect(&state_, &ImageStripState::thumbnailReady, this,
          [this](const QString& id) {
            if (id == image_.id) refresh();
          });
  refresh();
}

// Asking isn't passive: it goes through thumbnail() and so starts the decoding if none has begun.
// False means either still decoding or unreadable; unreadable() tells the two apart.
bool AttachmentThumbnail::hasThumbnail() const {
  const auto* thumb = state_.thumbnail(image_);
  return thumb != nullptr && !thumb->image.isNull();
}

bool AttachmentThumbnail::unreadable() const {
  const auto* thumb = state_.thumbnail(image_);
  return thumb != nullptr && thumb->unreadable;
}

int AttachmentThumbnail::heightForWidth(int width) const {
  return static_cast<int>(std::lround(width / 1.12));
}

// Keeps the cell's ratio: 112 / 1.12 = 100.
QSize AttachmentThumbnail::sizeHint() const { return {112, 100}; }

void AttachmentThumbnail::refresh() {
  // No entry means the decoding still runs. An unreadable file has an entry, so its spinner stops
  // and paintEvent draws the symbol instead.
  spinner_->setVisible(state_.thumbnail(image_) == nullptr);
  update();
}

// The cell has no layout, so its children are placed by hand: the options button 4 in from the top
// right corner, the spinner in the middle.
void AttachmentThumbnail::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  options_->move(width() - options_->width() - 4, 4);
  spinner_->move((width() - spinner_->width()) / 2,
                 (height() - spinner_->height()) / 2);
}

void AttachmentThumbnail::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Half of the 0.75 pen, so that the outline isn't cut at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375);
  QPainterPath shape;
  shape.addRoundedRect(box, 8, 8);
  const ImageStripState::Thumbnail* thumb = state_.thumbnail(image_);
  if (thumb != nullptr && !thumb->image.isNull()) {
    // Scaled to fill the box, the overflow cut off evenly.
    painter.save();
    painter.setClipPath(shape);
    const QSizeF image = thumb->image.size();
    const qreal scale =
        std::max(box.width() / image.width(), box.height() / image.height());
    const QSizeF drawn = image * scale;
    const QRectF target(box.center().x() - drawn.width() / 2,
                        box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height());
    painter.drawImage(target, thumb->image);
    // Drops the clip before the outline is drawn; otherwise the outer half of its stroke would be
    // cut away.
    painter.restore();
  } else if (thumb != nullptr) {
    const qreal side = std::min(box.width(), box.height()) * 0.36;
    const QRectF symbol(box.center().x() - side / 2,
                        box.center().y() - side / 2, side, side);
    common::IconCatalog::paint(painter,
                               QStringLiteral("photo.badge.exclamationmark"),
                               symbol, details::secondaryColour(*this));
  }
  QColor line = palette().color(QPalette::WindowText);
  line.setAlphaF(0.16);
  painter.setPen(QPen(line, 0.75));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shape);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawPath(shape);
  }
}

void AttachmentThumbnail::contextMenuEvent(QContextMenuEvent* event) {
  // Built anew for each request and deleted on closing, unlike the options button's menu, which
  // lives as long as the cell.
  QMenu* menu = imageMenu(state_, image_, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// The strip.

AttachmentStrip::AttachmentStrip(ImageStripState& state, QWidget* parent)
    : QWidget(parent),
      state_(state),
      collection_(*state.collection()),
      column_(new QVBoxLayout(this)),
      grid_(new ImageGrid(this)),
      caption_(new QLabel(this)),
      banner_(new QWidget(this)),
      failure_(new QLabel(banner_)) {
  setObjectName(QStringLiteral("attachment-strip"));
  setAcceptDrops(!collection_.readOnly());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  const double z = common::textZoomOf(parent);
  // The outline is drawn 5 beyond the content.
  column_->setContentsMargins(5, 5, 5, 5);
  column_->setSpacing(9);
  grid_->setObjectName(QStringLiteral("image-grid"));
  QSizePolicy gridPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  gridPolicy.setHeightForWidth(true);
  grid_->setSizePolicy(gridPolicy);
  caption_->setObjectName(QStringLiteral("images-caption"));
  caption_->setWordWrap(true);
  caption_->setFont(details::fontOf(11, QFont::Normal, z));
  details::setTextColour(*caption_, details::secondaryColour(*this));

  banner_->setObjectName(QStringLiteral("images-banner"));
  auto* bannerRow = new QHBoxLayout(banner_);
  bannerRow->setContentsMargins(0, 0, 0, 0);
  failure_->setObjectName(QStringLiteral("images-failure"));
  failure_->setWordWrap(true);
  failure_->setFont(details::fontOf(12, QFont::Normal, z));
  details::setTextColour(*failure_, failureRed(*this));
  bannerRow->addWidget(failure_, 1, Qt::AlignTop);
  auto* dismiss = new QToolButton(banner_);
  dismiss->setObjectName(QStringLiteral("dismiss-failure"));
  dismiss->setAutoRaise(true);
  dismiss->setIcon(common::IconCatalog::icon(QStringLiteral("xmark"),
                                             details::secondaryColour(*this)));
  dismiss->setAccessibleName(QStringLiteral("Dismiss"));
  dismiss->setToolTip(QStringLiteral("Dismiss"));
  bannerRow->addWidget(dismiss, 0, Qt::AlignTop);
  connect(dismiss, &QToolButton::clicked, &collection_,
          &ImageCollection::dismiss);

  column_->addWidget(grid_);
  column_->addWidget(caption_);
  column_->addWidget(banner_);

  // These two changes affect the header's wording and spinner, not the images, so the cells are
  // left alone.
  for (auto signal :
       {&ImageCollection::targetedChanged, &ImageCollection::pendingChanged}) {
    connect(&collection_, signal, this, [this] {
      rebuildHeader();
      refresh();
    });
  }
  connect(&collection_, &ImageCollection::imagesChanged, this, [this] {
    rebuildHeader();
    rebuildGrid();
    refresh();
  });
  connect(&collection_, &ImageCollection::failureChanged, this,
          &AttachmentStrip::refresh);
  // The header comes first, here and in the handlers above, because refresh() sets the visibility
  // of header_, which is null until the first rebuild.
  rebuildHeader();
  rebuildGrid();
  refresh();
}

std::vector<AttachmentThumbnail*> AttachmentStrip::cells() const {
  return grid_->cells;
}

// Builds the whole header again rather than changing its parts, since its widgets differ between
// the empty and the filled strip. Deleting the old one also takes it out of the column, so the new
// one goes back in at index 0.
void AttachmentStrip::rebuildHeader() {
  delete header_;
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("images-header"));
  const double z = common::textZoomOf(this);
  header_->setMinimumHeight(common::scaledLength(24, z));
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const bool empty = collection_.images().empty();
  const bool targeted = collection_.targeted();
  // The strip itself, asked for its window() on the click: it may be placed in a top-level window
  // only after the header was built.
  QWidget* window = this;
  if (empty) {
    QPushButton* attach =
        details::linkButton(targeted ? QStringLiteral("Drop to Attach")
                                     : QStringLiteral("Attach Images…"),
                            "photo.badge.plus", header_);
    attach->setObjectName(QStringLiteral("attach-images"));
    attach->setToolTip(QString::fromUtf8(kHelpText));
    connect(attach, &QPushButton::clicked, this,
            [this, window] { state_.chooseFiles(window->window()); });
    row->addWidget(attach, 0, Qt::AlignVCenter);
  } else {
    auto* title = new QLabel(
        targeted ? QStringLiteral("Drop to Attach") : QStringLiteral("Images"),
        header_);
    title->setObjectName(QStringLiteral("images-title"));
    title->setFont(details::fontOf(13, QFont::DemiBold, z));
    row->addWidget(title, 0, Qt::AlignVCenter);
    auto* count = new QLabel(
        QString::number(static_cast<qlonglong>(collection_.images().size())),
        header_);
    count->setObjectName(QStringLiteral("images-count"));
    count->setFont(details::fontOf(12, QFont::Normal, z));
    details::setTextColour(*count, details::secondaryColour(*this));
    row->addWidget(count, 0, Qt::AlignVCenter);
  }
  row->addSpacing(4);
  row->addStretch(1);
  if (collection_.pending() > 0) {
    QProgressBar* spinner = smallSpinner(header_, z);
    spinner->setObjectName(QStringLiteral("images-progress"));
    row->addWidget(spinner, 0, Qt::AlignVCenter);
  }
  // With no images the Attach link already opens the chooser, so the plus button would double it.
  if (!empty && !collection_.readOnly()) {
    auto* plus = new QToolButton(header_);
    plus->setObjectName(QStringLiteral("attach-more"));
    plus->setAutoRaise(true);
    plus->setIcon(common::IconCatalog::icon(
        QStringLiteral("plus"), palette().color(QPalette::WindowText)));
    plus->setToolTip(QStringLiteral("Attach images"));
    plus->setAccessibleName(QStringLiteral("Attach Images…"));
    connect(plus, &QToolButton::clicked, this,
            [this, window] { state_.chooseFiles(window->window()); });
    row->addWidget(plus, 0, Qt::AlignVCenter);
  }
  column_->insertWidget(0, header_);
}

// Cells follow the collection's order. Going from A, B, C to A, C, D keeps the cells of A and C,
// makes one for D and deletes that of B.
void AttachmentStrip::rebuildGrid() {
  // A reload that keeps an image keeps its cell.
  std::vector<AttachmentThumbnail*> kept;
  std::vector<AttachmentThumbnail*> old = std::move(grid_->cells);
  for (const Attachment& image : collection_.images()) {
    auto found = std::find_if(old.begin(), old.end(), [&](auto* cell) {
      // Compares the whole attachment, not just its id, because a cell sets its name, size text
      // and menu once, in its constructor.
      return cell != nullptr && cell->image() == image;
    });
    if (found != old.end()) {
      kept.push_back(*found);
      *found = nullptr;
    } else {
      auto* cell = new AttachmentThumbnail(state_, image, grid_);
      // A child added to a parent already on screen stays hidden until it is shown explicitly.
      cell->show();
      kept.push_back(cell);
    }
  }
  // Reused cells were set to null in this list, so just the leftovers are deleted.
  for (AttachmentThumbnail* cell : old) delete cell;
  grid_->cells = std::move(kept);
  grid_->place();
  // A different number of rows changes the height the grid needs, so the layout has to ask again.
  grid_->updateGeometry();
}

void AttachmentStrip::refresh() {
  const bool empty = collection_.images().empty();
  // Hidden just when the collection is both read-only and empty: there is nothing to see and
  // nothing can be added. The failure banner doesn't follow this and shows whenever there is a
  // failure.
  const bool shown = !(collection_.readOnly() && empty);
  header_->setVisible(shown);
  grid_->setVisible(shown && !empty);
  caption_->setVisible(shown);
  caption_->setText(
      empty ? QStringLiteral("Drop images here to keep a copy on this "
                             "computer.")
            : QStringLiteral("Stored on this computer"));
  banner_->setVisible(collection_.failure().has_value());
  failure_->setText(collection_.failure().value_or(QString()));
  updateGeometry();
  update();
}

void AttachmentStrip::paintEvent(QPaintEvent* /*event*/) {
  if (!collection_.targeted()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Highlight), 2);
  // 6 long, 3 apart, in units of the pen's width.
  pen.setDashPattern({3, 1.5});
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Inset by 1, half the pen's width, so the stroke stays inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
}

// Marking the collection as targeted brings the outline and the "Drop to Attach" wording, through
// targetedChanged.
void AttachmentStrip::dragEnterEvent(QDragEnterEvent* event) {
  if (collection_.readOnly() || event->mimeData() == nullptr ||
      !carriesImages(*event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  collection_.setTargeted(true);
}

// Relies on the decision made on entry, kept as the targeted flag, and so doesn't inspect the data
// on each move.
void AttachmentStrip::dragMoveEvent(QDragMoveEvent* event) {
  if (collection_.targeted()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void AttachmentStrip::dragLeaveEvent(QDragLeaveEvent* event) {
  collection_.setTargeted(false);
  QWidget::dragLeaveEvent(event);
}

void AttachmentStrip::dropEvent(QDropEvent* event) {
  // Cleared first, whatever the outcome: Qt sends no leave event after a drop, so the outline
  // would otherwise stay.
  collection_.setTargeted(false);
  if (event->mimeData() == nullptr ||
      !collection_.acceptDrop(droppedImages(*event->mimeData()))) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

// Returns null when the item shows no strip, so the caller must check. Otherwise the new strip
// belongs to parent, while the state stays with the workspace and serves the next strip built for
// the same item.
QWidget* makeAttachmentStrip(workspace::Workspace& workspace,
                             const engine::Item& item, QWidget* parent) {
  if (!orvanta::images::showsImageStrip(item, workspace.library())) {
    return nullptr;
  }
  ImageStripState& state = ImageStripState::of(workspace);
  state.collectionFor(item);
  return new AttachmentStrip(state, parent);
}

// Stores just the function, so no strip or state is made until the slot is called.
void installAttachmentStrip() {
  details::InspectorParts::shared().attachmentStrip = &makeAttachmentStrip;
}

}  // namespace orvanta::ui::images

/*
 * Shows one picture of a list in its own window and steps through the rest with keys or buttons.
 * Construction, setItems and step all lead to load, which blanks the view and starts a coroutine
 * that decodes the file on another thread, stores the picture and calls fit. Each load cancels the
 * previous token, so a slow read of an earlier picture cannot replace the current one. Resizing
 * calls fit again on the stored picture without another read.
 */
#include "ui/images/image_preview.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/symbol_button.h"

namespace orvanta::ui::images {
namespace {

// Large enough for a full screen, small enough to hold at once.
constexpr int kPreviewSide = 2560;

// Judges the format by content, not by file extension, and applies the orientation stored in the
// file. A failed read gives a null image, which fit turns into a symbol.
QImage readPreview(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  reader.setDecideFormatFromContent(true);
  const QSize full = reader.size();
  if (full.isValid() &&
      (full.width() > kPreviewSide || full.height() > kPreviewSide)) {
    // A 5120 × 2880 picture is decoded at 2560 × 1440. A 10000 × 1 strip would round to 2560 × 0,
    // so each side is kept at 1 or more.
    reader.setScaledSize(
        full.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio)
            .expandedTo(QSize(1, 1)));
  }
  return reader.read();
}

}  // namespace

ImagePreview::ImagePreview(QStringList paths, const QString& current,
                           QWidget* parent)
    : QWidget(parent, Qt::Window),
      view_(new QLabel(this)),
      name_(new QLabel(this)),
      previous_(common::symbolToolButton(QStringLiteral("chevron.left"),
                                         QStringLiteral("Previous"), this)),
      next_(common::symbolToolButton(QStringLiteral("chevron.right"),
                                     QStringLiteral("Next"), this)) {
  setObjectName(QStringLiteral("image-preview"));
  setAttribute(Qt::WA_DeleteOnClose);
  view_->setObjectName(QStringLiteral("preview-picture"));
  view_->setAlignment(Qt::AlignCenter);
  view_->setMinimumSize(160, 120);
  // Ignoring the size hint keeps the pixmap from driving the layout; otherwise a picture fitted to
  // a large window would resist shrinking it.
  view_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  name_->setObjectName(QStringLiteral("preview-name"));
  name_->setAlignment(Qt::AlignCenter);
  previous_->setObjectName(QStringLiteral("preview-previous"));
  next_->setObjectName(QStringLiteral("preview-next"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(view_, 1);
  auto* bar = new QHBoxLayout;
  bar->addWidget(previous_);
  bar->addWidget(name_, 1);
  bar->addWidget(next_);
  column->addLayout(bar);
  connect(previous_, &QToolButton::clicked, this, [this] { step(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { step(1); });
  resize(720, 560);
  setItems(std::move(paths), current);
}

ImagePreview::~ImagePreview() { reading_.cancel(); }

QString ImagePreview::currentPath() const {
  return index_ < paths_.size() ? paths_[index_] : QString();
}

void ImagePreview::setItems(QStringList paths, const QString& current) {
  const QString shown = currentPath();
  paths_ = std::move(paths);
  index_ = std::max<int>(0, static_cast<int>(paths_.indexOf(current)));
  const bool several = paths_.size() > 1;
  previous_->setVisible(several);
  next_->setVisible(several);
  // The same path stays on show without a new read, unless its picture has not arrived yet; then
  // the read starts over.
  if (currentPath() != shown || !loaded_) load();
}

void ImagePreview::step(int delta) {
  if (paths_.isEmpty()) return;
  const int count = static_cast<int>(paths_.size());
  // Adding count keeps the remainder from going negative: from index 0 of 3, a step of -1 gives
  // -1, then 2, the last picture.
  index_ = ((index_ + delta) % count + count) % count;
  load();
  emit currentChanged(currentPath());
}

void ImagePreview::load() {
  reading_.cancel();
  reading_ = core::CancelToken();
  loaded_ = false;
  picture_ = QImage();
  const QString path = currentPath();
  const QString name = QFileInfo(path).fileName();
  setWindowTitle(name);
  name_->setText(name);
  view_->clear();
  if (path.isEmpty()) return;
  core::spawn(this, reading(this, reading_, path));
}

QCoro::Task<> ImagePreview::reading(ImagePreview* self, core::CancelToken token,
                                    QString path) {
  auto job = [path] { return readPreview(path); };
  QImage image = co_await core::runConcurrently(std::move(job));
  // The destructor, closeEvent and load cancel the token, so self may already be gone here and
  // must not be touched before this check.
  if (token.isCancelled()) co_return;
  self->picture_ = std::move(image);
  self->loaded_ = true;
  self->fit();
}

void ImagePreview::fit() {
  if (picture_.isNull()) {
    // An unreadable file shows the cell's symbol for it.
    view_->setPixmap(
        loaded_ ? common::IconCatalog::pixmap(
                      QStringLiteral("photo.badge.exclamationmark"), {48, 48},
                      palette().color(QPalette::PlaceholderText),
                      devicePixelRatioF())
                : QPixmap());
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // In device pixels, so a dense screen gets its full detail. Larger pictures shrink, always from
  // picture_ itself; smaller ones are not enlarged.
  const QSize room = view_->size() * ratio;
  QImage scaled = picture_;
  if (picture_.width() > room.width() || picture_.height() > room.height()) {
    scaled =
        picture_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  QPixmap pixmap = QPixmap::fromImage(scaled);
  pixmap.setDevicePixelRatio(ratio);
  view_->setPixmap(pixmap);
}

void ImagePreview::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      step(-1);
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
      step(1);
      return;
    case Qt::Key_Escape:
    case Qt::Key_Space:
      close();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void ImagePreview::closeEvent(QCloseEvent* event) {
  reading_.cancel();
  emit closed();
  QWidget::closeEvent(event);
}

void ImagePreview::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit();
}

}  // namespace orvanta::ui::images

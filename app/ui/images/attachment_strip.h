#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "engine/item.h"
#include "images/image_collection.h"
#include "ui/images/image_preview.h"
#include "workspace/workspace.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// The inspector's image strip: header, thumbnail grid, caption, failure
// banner, drops and the panels it opens. Main thread only.
namespace orvanta::ui::images {

class ImageGrid;

// How the strip reaches the desktop; tests put recorders here. Empty members
// use the real ones: the file manager over D-Bus (the folder through
// QDesktopServices when none answers), and QFileDialog.
struct ImageStripDesk {
  std::function<void(const QString& path)> reveal;
  // Runs the chooser for several images and answers the chosen files, or
  // none when it was cancelled.
  std::function<void(
      QWidget* parent,
      std::function<void(std::optional<std::vector<QUrl>>)> chosen)>
      choose;

  [[nodiscard]] static ImageStripDesk& shared();
};

// What a drop carries, one item per file URL or else one image.
[[nodiscard]] std::vector<orvanta::images::DroppedImage> droppedImages(
    const QMimeData& data);
// Whether the strip takes such a drag at all.
[[nodiscard]] bool carriesImages(const QMimeData& data);

// The state of the strip on show, kept across the inspector's rebuilds of
// its widgets while the strip's identity stays: the collection, the decoded
// thumbnails and the preview window. A child of the workspace.
class ImageStripState : public QObject {
  Q_OBJECT

 public:
  struct Thumbnail {
    QImage image;
    bool unreadable = false;
  };

  // The workspace's one state; made on first use.
  [[nodiscard]] static ImageStripState& of(workspace::Workspace& workspace);

  // The collection for `item`, made afresh when its identity differs from
  // the one kept.
  orvanta::images::ImageCollection& collectionFor(const engine::Item& item);
  [[nodiscard]] orvanta::images::ImageCollection* collection() const {
    return collection_.get();
  }
  [[nodiscard]] ImagePreview* previewWindow() const { return preview_; }
  [[nodiscard]] QMessageBox* confirmation() const { return confirmation_; }

  // Opens the chooser over `window`; its files are imported.
  void chooseFiles(QWidget* window);
  // Asks over `window` whether `image` moves to the Trash.
  void confirmRemoval(const orvanta::images::Attachment& image,
                      QWidget* window);
  // Puts the stored copy at `path` on the clipboard: its image and file.
  void copyImage(const QString& path);

  // The decoded thumbnail of `image`, none while it is decoded; asking
  // starts the decoding once per id.
  [[nodiscard]] const Thumbnail* thumbnail(
      const orvanta::images::Attachment& image);

 signals:
  void thumbnailReady(const QString& id);

 private:
  explicit ImageStripState(workspace::Workspace& workspace);
  ~ImageStripState() override;
  void showPreview();
  static QCoro::Task<> decoding(ImageStripState* self, core::CancelToken token,
                                QString id, QString path);
  static QCoro::Task<> copying(ImageStripState* self, core::CancelToken alive,
                               QString path);

  workspace::Workspace& workspace_;
  std::unique_ptr<orvanta::images::ImageCollection> collection_;
  QHash<QString, Thumbnail> thumbnails_;
  QHash<QString, bool> decoding_;
  core::CancelToken decodes_;
  QPointer<ImagePreview> preview_;
  QPointer<QMessageBox> confirmation_;
  core::CancelToken alive_;
};

// One grid cell: the picture of one image, pressed to preview it, with its
// options button and the image menu.
class AttachmentThumbnail : public QAbstractButton {
  Q_OBJECT

 public:
  AttachmentThumbnail(ImageStripState& state, orvanta::images::Attachment image,
                      QWidget* parent);

  [[nodiscard]] const orvanta::images::Attachment& image() const {
    return image_;
  }
  [[nodiscard]] bool hasThumbnail() const;
  [[nodiscard]] bool unreadable() const;
  [[nodiscard]] QToolButton* options() const { return options_; }

  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void refresh();

  ImageStripState& state_;
  orvanta::images::Attachment image_;
  QToolButton* options_;
  QProgressBar* spinner_;
};

// The image menu of `image`, the same in the cell's context menu and its
// options button.
[[nodiscard]] QMenu* imageMenu(ImageStripState& state,
                               const orvanta::images::Attachment& image,
                               QWidget* parent);

class AttachmentStrip : public QWidget {
  Q_OBJECT

 public:
  AttachmentStrip(ImageStripState& state, QWidget* parent = nullptr);

  [[nodiscard]] orvanta::images::ImageCollection& collection() const {
    return collection_;
  }
  [[nodiscard]] std::vector<AttachmentThumbnail*> cells() const;

  [[nodiscard]] QWidget* header() const { return header_; }
  [[nodiscard]] QLabel* caption() const { return caption_; }
  [[nodiscard]] QWidget* banner() const { return banner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void rebuildHeader();
  void rebuildGrid();
  void refresh();
  ImageStripState& state_;
  orvanta::images::ImageCollection& collection_;
  QVBoxLayout* column_;
  QWidget* header_ = nullptr;
  ImageGrid* grid_;
  QLabel* caption_;
  QWidget* banner_;
  QLabel* failure_;
};

// The strip of `item` for the inspector, none when it shows no strip; the
// maker of InspectorParts' attachmentStrip.
[[nodiscard]] QWidget* makeAttachmentStrip(workspace::Workspace& workspace,
                                           const engine::Item& item,
                                           QWidget* parent);

// Fills the inspector's attachmentStrip slot.
void installAttachmentStrip();

}  // namespace orvanta::ui::images

#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/async.h"
#include "engine/item.h"
#include "engine/snapshot.h"
#include "images/attachment_store.h"

// The state of one task's image strip and the one writer of every strip's
// imports and removals. Main thread only, but for the writer's work.
namespace orvanta::images {

// Where a library's images live: appDataDir(environment) + "/Attachments".
[[nodiscard]] QString attachmentsRoot(const QProcessEnvironment& environment);

// Whether the strip of `item` shows at all: an archived item whose id also
// names a live task of `library` shows none (the live one has its own).
[[nodiscard]] bool showsImageStrip(const engine::Item& item,
                                   const engine::LibrarySnapshot& library);

// The strip's identity: a new one starts its state afresh.
[[nodiscard]] QString imageStripIdentity(const QString& libraryNamespace,
                                         const QString& taskID, bool readOnly);

// Runs store work one job at a time, in the order handed over, on one thread
// of its own. Made on first use, kept to the end of the process.
class ImageWriter {
 public:
  using Work = std::function<void(const AttachmentStore& store)>;

  [[nodiscard]] static ImageWriter& shared();

  // Runs `work` once all work handed over earlier has run; answers its
  // error's description, none when it succeeded. Never throws.
  [[nodiscard]] QCoro::Task<std::optional<QString>> perform(
      AttachmentStore store, Work work);

 private:
  ImageWriter();
  QThreadPool pool_;
};

// One dragged item as the view read it off the drop.
struct DroppedImage {
  bool fileItem = false;  // it carried a file URL
  QString name{};         // its suggested name; "Image" when it had none
  // The file URL's encoded bytes (file item) or the image's bytes; none when
  // the drop yielded no data, with `error` then (empty: none was told).
  std::optional<QByteArray> data{};
  QString error{};
};

class ImageCollection : public QObject {
  Q_OBJECT

 public:
  // The images of `taskID` in `libraryNamespace` under `root`; loads the
  // list at once.
  ImageCollection(QString root, QString libraryNamespace, QString taskID,
                  bool readOnly, ImageDecoder decoder,
                  QObject* parent = nullptr);
  ~ImageCollection() override;

  [[nodiscard]] const QString& libraryNamespace() const { return namespace_; }
  [[nodiscard]] const QString& taskID() const { return taskID_; }
  [[nodiscard]] bool readOnly() const { return readOnly_; }
  [[nodiscard]] QString identity() const {
    return imageStripIdentity(namespace_, taskID_, readOnly_);
  }
  [[nodiscard]] const ImageDecoder& decoder() const { return decoder_; }

  [[nodiscard]] const std::vector<Attachment>& images() const {
    return images_;
  }
  [[nodiscard]] bool importing() const { return importing_; }
  [[nodiscard]] bool targeted() const { return targeted_; }
  [[nodiscard]] const std::optional<QString>& preview() const {
    return preview_;
  }
  [[nodiscard]] const std::optional<Attachment>& removing() const {
    return removing_;
  }
  [[nodiscard]] const std::optional<QString>& failure() const {
    return failure_;
  }
  [[nodiscard]] std::int64_t pending() const { return pending_; }
  [[nodiscard]] std::int64_t revision() const { return revision_; }
  // Lists read so far, for tests of the reload rule.
  [[nodiscard]] int loads() const { return loads_; }
  // Whether a list read is under way.
  [[nodiscard]] bool loading() const { return loading_; }

  void setImporting(bool importing);
  // A read-only strip takes no drag: it stays false.
  void setTargeted(bool targeted);
  void setPreview(std::optional<QString> path);
  void setRemoving(std::optional<Attachment> attachment);
  void dismiss();

  // The window came back to the front: the list is read again.
  void becameActive();
  // Starts reading the list, cancelling a read still going.
  void reload();

  // The file chooser's completion.
  void importChosen(const std::vector<QUrl>& files);
  // Shows `message` in the banner: the chooser's error, a failed copy.
  void fail(const QString& message);
  // False (and nothing done) when read-only or empty.
  bool acceptDrop(std::vector<DroppedImage> items);
  void removeImage(const Attachment& attachment);

 signals:
  void imagesChanged();
  void importingChanged();
  void targetedChanged();
  void previewChanged();
  void removingChanged();
  void failureChanged();
  void pendingChanged();
  void revisionChanged();

 private:
  // The store of this strip's task; sets `failure` and answers none when it
  // cannot be opened.
  std::optional<AttachmentStore> openStore();
  void setFailure(std::optional<QString> failure);
  void setImages(std::vector<Attachment> images);
  void startOperation();
  void finishOperation();
  void performWrite(ImageWriter::Work work);
  void finishDropLoad(DroppedImage item);
  static QCoro::Task<> listing(ImageCollection* self, core::CancelToken token,
                               AttachmentStore store);
  static QCoro::Task<> writing(ImageCollection* self, core::CancelToken alive,
                               AttachmentStore store, ImageWriter::Work work);

  QString root_;
  QString namespace_;
  QString taskID_;
  bool readOnly_;
  ImageDecoder decoder_;

  std::vector<Attachment> images_;
  bool importing_ = false;
  bool targeted_ = false;
  std::optional<QString> preview_;
  std::optional<Attachment> removing_;
  std::optional<QString> failure_;
  std::int64_t pending_ = 0;
  std::int64_t revision_ = 0;
  int loads_ = 0;
  bool loading_ = false;
  core::CancelToken reading_;
  // Cancelled when the collection goes, so late results touch nothing.
  core::CancelToken alive_;
};

}  // namespace orvanta::images

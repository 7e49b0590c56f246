/*
 * Keeps the list of images attached to one task and runs the imports, drops and removals that
 * change it. A write is counted as pending, goes through the single thread of the shared
 * ImageWriter, and is counted off when it ends; when the count returns to 0 the list is read
 * again. Listings run apart from the writer, and a newer one replaces the one before it. Errors
 * become text in one failure field, and cancel tokens keep late results from reaching a collection
 * that has gone.
 */
#include "images/image_collection.h"

#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/paths.h"

namespace orvanta::images {
namespace {

// Rethrows the stored exception so that the handlers can sort it by type. The pointer must not be
// null; the callers here pass the exception they are just handling.
QString describeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("An unknown error occurred.");
  }
}

}  // namespace

QString attachmentsRoot(const QProcessEnvironment& environment) {
  return core::appDataDir(environment) + QStringLiteral("/Attachments");
}

// An archived item gets a strip only when no live item has its id, so two copies of a task do not
// both show the same images.
bool showsImageStrip(const engine::Item& item,
                     const engine::LibrarySnapshot& library) {
  if (!item.archived) return true;
  const auto& live = library.items();
  return std::none_of(live.begin(), live.end(), [&](const engine::Item& other) {
    return other.id == item.id && !other.archived;
  });
}

// The read-only flag is part of the identity, so switching it yields a different strip for the
// same task.
QString imageStripIdentity(const QString& libraryNamespace,
                           const QString& taskID, bool readOnly) {
  return libraryNamespace + u'.' + taskID + u'.' +
         (readOnly ? QStringLiteral("true") : QStringLiteral("false"));
}

ImageWriter& ImageWriter::shared() {
  static ImageWriter writer;
  return writer;
}

ImageWriter::ImageWriter() {
  // One thread keeps writes from overlapping, across collections too, since they share this
  // writer. The negative expiry keeps that thread alive between jobs.
  pool_.setMaxThreadCount(1);
  pool_.setExpiryTimeout(-1);
  pool_.setObjectName(QStringLiteral("ImageWriter"));
}

// Failures come back as text and nullopt means success, so an exception from the work does not
// leave the job. The job owns the store and the work and does not depend on the caller staying
// alive.
QCoro::Task<std::optional<QString>> ImageWriter::perform(AttachmentStore store,
                                                         Work work) {
  // One thread takes the jobs in the order they were started.
  auto job = [store = std::move(store),
              work = std::move(work)]() -> std::optional<QString> {
    try {
      work(store);
      return std::nullopt;
    } catch (...) {
      return describeError(std::current_exception());
    }
  };
  std::optional<QString> error =
      co_await core::runConcurrently(pool_, std::move(job));
  co_return error;
}

ImageCollection::ImageCollection(QString root, QString libraryNamespace,
                                 QString taskID, bool readOnly,
                                 ImageDecoder decoder, QObject* parent)
    : QObject(parent),
      root_(std::move(root)),
      namespace_(std::move(libraryNamespace)),
      taskID_(std::move(taskID)),
      readOnly_(readOnly),
      decoder_(std::move(decoder)) {
  reload();
}

ImageCollection::~ImageCollection() {
  // The coroutines hold copies of these tokens and check them before touching the collection, so
  // one that resumes later leaves without using it.
  reading_.cancel();
  alive_.cancel();
}

void ImageCollection::setImporting(bool importing) {
  if (importing_ == importing) return;
  importing_ = importing;
  emit importingChanged();
}

void ImageCollection::setTargeted(bool targeted) {
  targeted = targeted && !readOnly_;
  if (targeted_ == targeted) return;
  targeted_ = targeted;
  emit targetedChanged();
}

void ImageCollection::setPreview(std::optional<QString> path) {
  if (preview_ == path) return;
  preview_ = std::move(path);
  emit previewChanged();
}

void ImageCollection::setRemoving(std::optional<Attachment> attachment) {
  if (removing_ == attachment) return;
  removing_ = std::move(attachment);
  emit removingChanged();
}

void ImageCollection::dismiss() { setFailure(std::nullopt); }

void ImageCollection::setFailure(std::optional<QString> failure) {
  if (failure_ == failure) return;
  failure_ = std::move(failure);
  emit failureChanged();
}

void ImageCollection::setImages(std::vector<Attachment> images) {
  // Counts finished listings, including those that leave the list unchanged and emit nothing.
  ++loads_;
  if (images_ == images) return;
  images_ = std::move(images);
  emit imagesChanged();
}

void ImageCollection::becameActive() {
  ++revision_;
  emit revisionChanged();
  reload();
}

// A store that cannot be opened is reported through the failure field, so callers need only stop
// on nullopt.
std::optional<AttachmentStore> ImageCollection::openStore() {
  try {
    return AttachmentStore(root_, namespace_, taskID_, decoder_);
  } catch (...) {
    setFailure(describeError(std::current_exception()));
    return std::nullopt;
  }
}

void ImageCollection::reload() {
  // The running listing keeps the old token and drops its result, so a slow earlier read cannot
  // overwrite a newer one. It also leaves loading_ alone, which then belongs to the new read.
  reading_.cancel();
  reading_ = core::CancelToken();
  std::optional<AttachmentStore> store = openStore();
  loading_ = store.has_value();
  if (!store) return;
  core::spawn(this, listing(this, reading_, std::move(*store)));
}

QCoro::Task<> ImageCollection::listing(ImageCollection* self,
                                       core::CancelToken token,
                                       AttachmentStore store) {
  auto job = [store = std::move(store)] { return store.listAttachments(); };
  std::optional<std::vector<Attachment>> listed;
  std::optional<QString> error;
  try {
    listed = co_await core::runConcurrently(std::move(job));
  } catch (...) {
    // Kept until the token has been checked, so the error of an overtaken read is not shown. A
    // failure that is shown leaves the previous images in place.
    error = describeError(std::current_exception());
  }
  // A later read or the collection's end took over.
  if (token.isCancelled()) co_return;
  self->loading_ = false;
  if (listed) {
    self->setImages(std::move(*listed));
  } else {
    self->setFailure(std::move(error));
  }
}

void ImageCollection::startOperation() {
  ++pending_;
  emit pendingChanged();
}

// Balances one startOperation. With three writes pending, the first two calls just lower the count
// and the third reloads.
void ImageCollection::finishOperation() {
  --pending_;
  emit pendingChanged();
  if (pending_ != 0) return;
  // The last of a burst reads the list once.
  ++revision_;
  emit revisionChanged();
  reload();
}

// The caller must have called startOperation first. This takes over the matching finishOperation,
// which runs at once if the store does not open and otherwise after the write.
void ImageCollection::performWrite(ImageWriter::Work work) {
  std::optional<AttachmentStore> store = openStore();
  if (!store) {
    finishOperation();
    return;
  }
  core::spawn(this, writing(this, alive_, std::move(*store), std::move(work)));
}

QCoro::Task<> ImageCollection::writing(ImageCollection* self,
                                       core::CancelToken alive,
                                       AttachmentStore store,
                                       ImageWriter::Work work) {
  // Writes always finish, also for a strip no longer shown.
  std::optional<QString> error =
      co_await ImageWriter::shared().perform(std::move(store), std::move(work));
  // Tests the collection's own token, not the reading one, so a reload during a write does not
  // lose its error or its count.
  if (alive.isCancelled()) co_return;
  if (error) self->setFailure(std::move(error));
  self->finishOperation();
}

void ImageCollection::fail(const QString& message) { setFailure(message); }

void ImageCollection::importChosen(const std::vector<QUrl>& files) {
  setFailure(std::nullopt);
  for (const QUrl& url : files) {
    startOperation();
    // The loop counts all files before the first timer can fire, so the count cannot touch 0
    // between them and the burst ends in one reload. With this as context, a timer does not fire
    // once the collection is destroyed.
    QTimer::singleShot(0, this, [this, url] {
      performWrite(
          [url](const AttachmentStore& store) { (void)store.importFile(url); });
    });
  }
}

bool ImageCollection::acceptDrop(std::vector<DroppedImage> items) {
  // A refused drop returns before the failure is cleared, so a message on show stays.
  if (readOnly_ || items.empty()) return false;
  setFailure(std::nullopt);
  for (DroppedImage& item : items) {
    if (item.name.isEmpty()) item.name = QStringLiteral("Image");
    // The load of its data.
    startOperation();
    QTimer::singleShot(0, this, [this, item = std::move(item)]() mutable {
      finishDropLoad(std::move(item));
    });
  }
  return true;
}

// Ends the load counted in acceptDrop. For a single item the count goes from 1 to 2 as the write
// starts, back to 1 here, and to 0 when the write is done.
void ImageCollection::finishDropLoad(DroppedImage item) {
  if (!item.data) {
    setFailure(item.error.isEmpty()
                   ? AttachmentError(AttachmentError::Kind::kInvalidImage)
                         .description()
                   : item.error);
    finishOperation();
    return;
  }
  // The write starts before the load ends, so the counter stays above 0.
  startOperation();
  if (item.fileItem) {
    // For a file item the bytes are an encoded URL, not image data. The check runs inside the job,
    // where a throw turns into the failure text.
    performWrite([bytes = *item.data](const AttachmentStore& store) {
      const QUrl url = QUrl::fromEncoded(bytes);
      if (bytes.isEmpty() || !url.isValid()) {
        throw AttachmentError(AttachmentError::Kind::kInvalidImage);
      }
      (void)store.importFile(url);
    });
  } else {
    performWrite(
        [bytes = *item.data, name = item.name](const AttachmentStore& store) {
          (void)store.importImage(bytes, name);
        });
  }
  finishOperation();
}

void ImageCollection::removeImage(const Attachment& attachment) {
  setFailure(std::nullopt);
  startOperation();
  // Captures the id by value, as the attachment reference may not outlive the queued write.
  performWrite([id = attachment.id](const AttachmentStore& store) {
    store.removeAttachment(id);
  });
}

}  // namespace orvanta::images

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSize>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/errors.h"

// The images kept beside a library: one folder per task under
// root/<namespace>/<task id>, one folder per image holding exactly one
// visible file, the stored copy. The folder tree is the whole state.
//
// Errors: AttachmentError for the store's own failures, core::PlatformError
// (or core::Error with the system's words) for the file system's. Every
// operation blocks on the file system and keeps no state, so any thread may
// call; imports publish with one rename and cannot collide.
namespace orvanta::images {

// One stored image as listed.
struct Attachment {
  QString id;    // the attachment folder's name, a lowercase UUID
  QString name;  // the stored copy's file name
  QString path;  // the stored copy's absolute path
  std::int64_t byteCount = 0;
  QDateTime addedAt;  // creation time; 0001-01-01T00:00:00Z when unknown

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

class AttachmentError : public core::Error {
 public:
  enum class Kind {
    kInvalidTask,
    kInvalidLibrary,
    kInvalidImage,
    kMissing,
    kUnsafeLocation
  };

  explicit AttachmentError(Kind kind);

  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// An image as the decoder read it.
struct DecodedImage {
  QString format;   // the reader's name of it: "png", "jpeg", ...
  QSize thumbnail;  // its decoded thumbnail's size, at most 320 a side
};

// Decodes `bytes` at once into a thumbnail (orientation applied, at most
// 320 pixels a side); none when they are no image it can open. Any thread;
// never throws. The Qt Gui one lives in the views.
using ImageDecoder =
    std::function<std::optional<DecodedImage>(const QByteArray& bytes)>;

// The time given when the file system reports no creation time.
[[nodiscard]] QDateTime distantPast();

class AttachmentStore {
 public:
  // The store of one task; touches no disk. Throws AttachmentError
  // kInvalidLibrary (checked first) or kInvalidTask.
  AttachmentStore(QString root, const QString& libraryNamespace,
                  const QString& taskID, ImageDecoder decoder);

  [[nodiscard]] const QString& root() const { return root_; }
  [[nodiscard]] const QString& library() const { return library_; }
  [[nodiscard]] const QString& directory() const { return directory_; }
  [[nodiscard]] const QString& taskID() const { return taskID_; }

  // Oldest first (ties by id). Creates nothing: a task without a folder
  // has none.
  [[nodiscard]] std::vector<Attachment> listAttachments() const;

  // A copy of the regular file at `url` (a local file, not a link).
  [[nodiscard]] Attachment importFile(const QUrl& url) const;

  // Stores `data` byte for byte under a name made from `name`; data the
  // decoder cannot open fails kInvalidImage before any folder is made.
  [[nodiscard]] Attachment importImage(const QByteArray& data,
                                       const QString& name) const;

  // The attachment whose id is `id` in lowercase; kMissing when none.
  [[nodiscard]] Attachment attachment(const QString& id) const;

  // Copies the stored file to a new file at `destination`; something there
  // already fails and stays as it was.
  [[nodiscard]] Attachment exportAttachment(const QString& id,
                                            const QString& destination) const;

  // Moves the stored file to the Trash, then removes its folder if empty.
  void removeAttachment(const QString& id) const;

  // The decoding test of imports, also what the strip draws.
  [[nodiscard]] std::optional<DecodedImage> makeThumbnail(
      const QByteArray& data) const;

  // Moves one file or folder to the user's Trash.
  static void moveToTrash(const QString& path);

 private:
  [[nodiscard]] bool prepareFolders(bool create) const;

  QString root_;
  QString library_;
  QString directory_;
  QString taskID_;
  ImageDecoder decoder_;
};

}  // namespace orvanta::images

/*
 * Stores images as files in a folder tree and reads the list of them back from disk when asked.
 * The constructor only checks its words and composes paths; listing and importing then pass
 * through prepareFolders(), which refuses a link in place of one of the store's folders. An import
 * decodes the data, fills a new folder under a hidden name and publishes it with a rename. Export
 * and removal find their file through attachment() and so through listAttachments(), which means
 * that they act only on what a listing shows.
 */
#include "images/attachment_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/files.h"

namespace orvanta::images {
namespace {

QString describeKind(AttachmentError::Kind kind) {
  switch (kind) {
    case AttachmentError::Kind::kInvalidTask:
      return QStringLiteral("Use the eight-character Zorvil ID.");
    case AttachmentError::Kind::kInvalidLibrary:
      return QStringLiteral("Orvanta couldn’t identify this library.");
    case AttachmentError::Kind::kInvalidImage:
      return QStringLiteral("Choose an image file that Orvanta can open.");
    case AttachmentError::Kind::kMissing:
      return QStringLiteral("This image is no longer attached to the task.");
    case AttachmentError::Kind::kUnsafeLocation:
      return QStringLiteral(
          "The image folder is unavailable. Check for a shortcut or symbolic "
          "link.");
  }
  return {};
}

[[noreturn]] void fail(AttachmentError::Kind kind) {
  throw AttachmentError(kind);
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// lstat of `path`; none when nothing is there.
std::optional<struct stat> linkStatus(const QString& path) {
  struct stat info {};
  if (::lstat(encoded(path).constData(), &info) == 0) return info;
  // ENOTDIR means that a parent in the path is no folder, so nothing can be there either. Other
  // errors, such as a denied search permission, are thrown and not taken for absence.
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw core::PlatformError("lstat", errno);
}

bool isPlainFolder(const std::optional<struct stat>& info) {
  return info && S_ISDIR(info->st_mode);
}

bool isUuid(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral(
      "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
      "[0-9A-Fa-f]{12}$"));
  return pattern.match(name).hasMatch();
}

// The names in the folder at `path`, hidden ones left out.
QStringList visibleEntries(const QString& path) {
  QDir dir(path);
  if (!dir.exists()) throw core::PlatformError("opendir", ENOENT);
  // System adds broken links and special files; without it a folder holding one beside the stored
  // copy would seem to have a single entry.
  return dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
}

QDateTime creationTime(const QString& path, std::int64_t& size) {
  struct statx info {};
  if (::statx(AT_FDCWD, encoded(path).constData(), AT_SYMLINK_NOFOLLOW,
              STATX_BTIME | STATX_SIZE, &info) != 0) {
    throw core::PlatformError("statx", errno);
  }
  size = (info.stx_mask & STATX_SIZE) != 0
             ? static_cast<std::int64_t>(info.stx_size)
             : 0;
  if ((info.stx_mask & STATX_BTIME) == 0) return distantPast();
  // Cut to whole milliseconds: 123456789 ns adds 123 ms. Files made within the same millisecond
  // thus compare equal, and the listing falls back on their IDs.
  return QDateTime::fromSecsSinceEpoch(info.stx_btime.tv_sec, QTimeZone::utc())
      .addMSecs(info.stx_btime.tv_nsec / 1000000);
}

// The attachment in `folder`: a real folder holding exactly one visible
// entry, a regular file. None otherwise.
std::optional<Attachment> readAttachment(const QString& folder) {
  if (!isPlainFolder(linkStatus(folder))) return std::nullopt;
  const QStringList entries = visibleEntries(folder);
  if (entries.size() != 1) return std::nullopt;
  const QString path = folder + u'/' + entries.front();
  const auto info = linkStatus(path);
  if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
  Attachment attachment;
  attachment.id = QFileInfo(folder).fileName();
  attachment.name = entries.front();
  attachment.path = path;
  attachment.addedAt = creationTime(path, attachment.byteCount);
  return attachment;
}

// The whole regular file at `path`, never through a link.
QByteArray readRegularFile(const QString& path) {
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link, and O_NONBLOCK
  // keeps the open of a FIFO from waiting for a writer. The type is then checked on the
  // descriptor, so the check holds for the very file that is read, even if the path has changed
  // meanwhile.
  const int fd = ::open(encoded(path).constData(),
                        O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) fail(AttachmentError::Kind::kInvalidImage);
    throw core::PlatformError("open", errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(AttachmentError::Kind::kInvalidImage);
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    throw core::Error(file.errorString());
  }
  QByteArray bytes = file.readAll();
  // readAll() returns what it got even after an error; without this check a part would pass for
  // the whole file.
  if (file.error() != QFileDevice::NoError)
    throw core::Error(file.errorString());
  return bytes;
}

bool isTrimmed(QChar c) { return c.isSpace() || c == u'.'; }

// Drops the last suffix, then spaces and dots at both ends: "photo..png" leaves "photo." and then
// "photo", while " . .png" leaves nothing and becomes "Image".
QString baseNameOf(const QString& fileName) {
  const QFileInfo info(fileName);
  QString base = info.suffix().isEmpty() ? fileName : info.completeBaseName();
  qsizetype begin = 0;
  qsizetype end = base.size();
  while (begin < end && isTrimmed(base[begin])) ++begin;
  while (end > begin && isTrimmed(base[end - 1])) --end;
  base = base.mid(begin, end - begin);
  // Measured in UTF-8 bytes and without the suffix: 90 times "é" is 180 bytes and stays, 91 times
  // is 182 and becomes "Image".
  if (base.isEmpty() || base.toUtf8().size() > 180) {
    return QStringLiteral("Image");
  }
  return base;
}

}  // namespace

AttachmentError::AttachmentError(Kind kind)
    : core::Error(describeKind(kind)), kind_(kind) {}

QDateTime distantPast() {
  return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

AttachmentStore::AttachmentStore(QString root, const QString& libraryNamespace,
                                 const QString& taskID, ImageDecoder decoder)
    : root_(std::move(root)), decoder_(std::move(decoder)) {
  // Neither a slash nor a dot can match, so a namespace such as ".." or "a/b" cannot lead out of
  // the root.
  static const QRegularExpression namespacePattern(
      QStringLiteral("^[A-Za-z0-9_-]+$"));
  static const QRegularExpression taskPattern(
      QStringLiteral("^[0-9A-Fa-f]{8}$"));
  if (!namespacePattern.match(libraryNamespace).hasMatch()) {
    fail(AttachmentError::Kind::kInvalidLibrary);
  }
  if (!taskPattern.match(taskID).hasMatch()) {
    fail(AttachmentError::Kind::kInvalidTask);
  }
  // An ID in either case leads to one folder. Trailing slashes of the root go before the paths are
  // joined, as lstat of "link/" would follow the link and hide it from prepareFolders().
  taskID_ = taskID.toLower();
  while (root_.size() > 1 && root_.endsWith(u'/')) root_.chop(1);
  library_ = root_ + u'/' + libraryNamespace;
  directory_ = library_ + u'/' + taskID_;
}

bool AttachmentStore::prepareFolders(bool create) const {
  // Goes from the outside in, so a parent is checked before what lies in it. Folders above the
  // root are not checked and may be links.
  for (const QString* folder : {&root_, &library_, &directory_}) {
    struct stat followed {};
    if (::stat(encoded(*folder).constData(), &followed) != 0) {
      if (errno != ENOENT) throw core::PlatformError("stat", errno);
      if (!create) return false;
      core::makeFolders(*folder);
    }
    // stat above follows links, so a link to a folder gets this far; lstat shows the link itself.
    // A folder just made is checked as well.
    if (!isPlainFolder(linkStatus(*folder))) {
      fail(AttachmentError::Kind::kUnsafeLocation);
    }
  }
  return true;
}

std::vector<Attachment> AttachmentStore::listAttachments() const {
  std::vector<Attachment> attachments;
  if (!prepareFolders(false)) return attachments;
  for (const QString& name : visibleEntries(directory_)) {
    if (!isUuid(name)) continue;
    if (auto attachment = readAttachment(directory_ + u'/' + name)) {
      attachments.push_back(std::move(*attachment));
    }
  }
  std::stable_sort(attachments.begin(), attachments.end(),
                   [](const Attachment& a, const Attachment& b) {
                     if (a.addedAt != b.addedAt) return a.addedAt < b.addedAt;
                     return a.id < b.id;
                   });
  return attachments;
}

Attachment AttachmentStore::importFile(const QUrl& url) const {
  if (!url.isLocalFile()) fail(AttachmentError::Kind::kInvalidImage);
  const QString path = url.toLocalFile();
  const auto info = linkStatus(path);
  if (!info) throw core::PlatformError("lstat", ENOENT);
  if (!S_ISREG(info->st_mode)) fail(AttachmentError::Kind::kInvalidImage);
  return importImage(readRegularFile(path), QFileInfo(path).fileName());
}

std::optional<DecodedImage> AttachmentStore::makeThumbnail(
    const QByteArray& data) const {
  // Calling an empty std::function would throw; without a decoder no data counts as an image.
  if (!decoder_ || data.isEmpty()) return std::nullopt;
  auto decoded = decoder_(data);
  if (!decoded || decoded->format.isEmpty() || decoded->thumbnail.isEmpty()) {
    return std::nullopt;
  }
  return decoded;
}

Attachment AttachmentStore::importImage(const QByteArray& data,
                                        const QString& name) const {
  const auto decoded = makeThumbnail(data);
  if (!decoded) fail(AttachmentError::Kind::kInvalidImage);
  const QMimeDatabase mimes;
  QMimeType type = mimes.mimeTypeForData(data);
  if (!type.name().startsWith(QStringLiteral("image/"))) {
    // Some formats the decoder reads carry no signature the database knows.
    type = mimes.mimeTypeForFile(QStringLiteral("image.") + decoded->format,
                                 QMimeDatabase::MatchExtension);
  }
  if (!type.isValid() || !type.name().startsWith(QStringLiteral("image/")) ||
      type.preferredSuffix().isEmpty()) {
    fail(AttachmentError::Kind::kInvalidImage);
  }

  (void)prepareFolders(true);

  const QString fileName = QFileInfo(name).fileName();
  const QString base = baseNameOf(fileName);
  const QString givenSuffix = QFileInfo(fileName).suffix();
  QString suffix = type.preferredSuffix();
  // The given suffix stays if it stands for the same type: JPEG data keeps "JPEG", while PNG data
  // named photo.jpg is stored as photo.png.
  if (!givenSuffix.isEmpty() &&
      mimes.mimeTypeForFile(QStringLiteral("image.") + givenSuffix,
                            QMimeDatabase::MatchExtension) == type) {
    suffix = givenSuffix;
  }
  const QString storedName = base + u'.' + suffix;

  const QString id =
      QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
  // Hidden, so a listing passes over it while it is filled, and beside the final folder, so the
  // rename stays within one file system.
  const QString staging = directory_ + QStringLiteral("/.") + id;
  const QString final = directory_ + u'/' + id;
  // Outside the try block: if mkdir fails, the folder is not this call's to remove.
  if (::mkdir(encoded(staging).constData(), 0700) != 0) {
    throw core::PlatformError("mkdir", errno);
  }
  try {
    // The umask can take bits from the mode given to mkdir; chmod sets it whole.
    if (::chmod(encoded(staging).constData(), 0700) != 0) {
      throw core::PlatformError("chmod", errno);
    }
    const QString file = staging + u'/' + storedName;
    core::writeNewFile(file, data);
    if (::chmod(encoded(file).constData(), 0600) != 0) {
      throw core::PlatformError("chmod", errno);
    }
    // Up to here the import is not listed; with the rename it appears complete.
    if (::rename(encoded(staging).constData(), encoded(final).constData()) !=
        0) {
      throw core::PlatformError("rename", errno);
    }
  } catch (...) {
    QDir(staging).removeRecursively();
    throw;
  }
  auto attachment = readAttachment(final);
  if (!attachment) fail(AttachmentError::Kind::kMissing);
  return *attachment;
}

Attachment AttachmentStore::attachment(const QString& id) const {
  // The ID is compared with listed ones and not put into a path, so text such as "../x" just finds
  // nothing.
  const QString wanted = id.toLower();
  for (Attachment& attachment : listAttachments()) {
    if (attachment.id == wanted) return std::move(attachment);
  }
  fail(AttachmentError::Kind::kMissing);
}

Attachment AttachmentStore::exportAttachment(const QString& id,
                                             const QString& destination) const {
  Attachment found = attachment(id);
  // The copy is read in full before writeNewFile() is called, so a failed read leaves no file at
  // the destination.
  core::writeNewFile(destination, readRegularFile(found.path));
  return found;
}

void AttachmentStore::removeAttachment(const QString& id) const {
  const Attachment found = attachment(id);
  // If this throws, the folder is left alone. After it, a folder kept by a hidden file has no
  // visible entry and is no longer listed.
  moveToTrash(found.path);
  // Only an emptied folder goes; anything left in it keeps it.
  ::rmdir(encoded(QFileInfo(found.path).path()).constData());
}

void AttachmentStore::moveToTrash(const QString& path) {
  QFile file(path);
  if (!file.moveToTrash()) throw core::Error(file.errorString());
}

}  // namespace orvanta::images

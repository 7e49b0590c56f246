#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "images/attachment_store.h"

// attachments list|add|remove|export of the command line: one store
// operation per run, answered as one compact JSON document (keys sorted
// snake_case, "/" unescaped, dates "YYYY-MM-DDTHH:MM:SSZ"). Throws the
// store's errors unchanged and core::Error with the usage lines for wrong
// arguments. Blocks on the file system; any thread.
namespace orvanta::images {

class AttachmentCommand {
 public:
  explicit AttachmentCommand(ImageDecoder decoder)
      : decoder_(std::move(decoder)) {}

  // `arguments` are the words after "attachments"; `root` the folder of
  // every library's attachments. Relative FILE paths are read from the
  // current folder.
  [[nodiscard]] QByteArray run(const QStringList& arguments,
                               const QString& libraryNamespace,
                               const QString& root) const;

 private:
  ImageDecoder decoder_;
};

// The usage lines joined by line feeds: the text of the usage failure.
[[nodiscard]] QString attachmentUsage();

}  // namespace orvanta::images

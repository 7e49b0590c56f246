/*
 * Turns the words of one command line into one AttachmentStore call and the result into JSON
 * bytes. Help is answered before a store exists; otherwise the second word opens the store, so its
 * checks of library and task come before the operation is chosen. The branches test the word
 * together with the argument count, and what matches none of them ends in the usage error.
 */
#include "images/attachment_command.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <nlohmann/json.hpp>

namespace orvanta::images {
namespace {

const char* const kUsage[] = {"attachments list TASK",
                              "attachments add TASK FILE",
                              "attachments export TASK ATTACHMENT FILE",
                              "attachments remove TASK ATTACHMENT"};

std::string utf8(const QString& text) { return text.toStdString(); }

nlohmann::json toJson(const Attachment& a) {
  return {{"added_at", utf8(a.addedAt.toUTC().toString(Qt::ISODate))},
          {"byte_count", a.byteCount},
          {"id", utf8(a.id)},
          {"name", utf8(a.name)},
          {"path", utf8(a.path)}};
}

QString absolute(const QString& path) {
  // The current folder counts only for a relative path: in /tmp/a, "out.png" becomes
  // "/tmp/a/out.png".
  return QFileInfo(QDir::current(), path).absoluteFilePath();
}

QByteArray written(const nlohmann::json& document) {
  return QByteArray::fromStdString(document.dump());
}

}  // namespace

QString attachmentUsage() {
  QStringList lines;
  for (const char* line : kUsage) lines << QString::fromLatin1(line);
  return lines.join(u'\n');
}

QByteArray AttachmentCommand::run(const QStringList& arguments,
                                  const QString& libraryNamespace,
                                  const QString& root) const {
  if (arguments.isEmpty() || arguments == QStringList{"--help"} ||
      arguments == QStringList{"help"}) {
    nlohmann::json usage = nlohmann::json::array();
    for (const char* line : kUsage) usage.push_back(line);
    return written({{"usage", usage}});
  }
  // A lone word names no task, and reading arguments[1] below would run past the end of the list.
  if (arguments.size() == 1) throw core::Error(attachmentUsage());

  const AttachmentStore store(root, libraryNamespace, arguments[1], decoder_);
  // Taken from the store, which lowercases it: ABCDEF12 is answered as abcdef12.
  nlohmann::json reply = {{"task_id", utf8(store.taskID())}};
  const QString& word = arguments[0];
  const auto count = arguments.size();
  if (word == "list" && count == 2) {
    nlohmann::json list = nlohmann::json::array();
    for (const Attachment& a : store.listAttachments())
      list.push_back(toJson(a));
    reply["attachments"] = std::move(list);
  } else if (word == "add" && count == 3) {
    reply["attachment"] =
        toJson(store.importFile(QUrl::fromLocalFile(absolute(arguments[2]))));
  } else if (word == "remove" && count == 3) {
    store.removeAttachment(arguments[2]);
    // removeAttachment() returns nothing, so the reply repeats the given ID in the lowercase form
    // the store looks up.
    reply["removed"] = utf8(arguments[2].toLower());
  } else if (word == "export" && count == 4) {
    // Resolved once, so the path reported is the one written.
    const QString destination = absolute(arguments[3]);
    reply["attachment"] =
        toJson(store.exportAttachment(arguments[2], destination));
    reply["exported_to"] = utf8(destination);
  } else {
    throw core::Error(attachmentUsage());
  }
  return written(reply);
}

}  // namespace orvanta::images

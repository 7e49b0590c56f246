#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "imports/import_failure.h"

namespace orvanta::imports {

// Files chosen or dropped for an import: which ones the file chooser offers,
// and one file's bytes turned into the text sent to the engine. Every
// problem is an ImportRefusal shaped like the engine's own. No state; any
// thread may call it, and `load` blocks on the file.
class ImportFile {
 public:
  ImportFile() = delete;

  struct Loaded {
    std::string text;  // UTF-8, without a UTF-16 byte-order mark
    QString name;      // the file's last path component
    // "text" for names ending in .txt, .md or .taskpaper (any case).
    std::optional<std::string> fallbackFormat;

    friend bool operator==(const Loaded&, const Loaded&) = default;
  };
  using Result = std::variant<Loaded, ImportRefusal>;

  // The file chooser's name filters: comma-separated text, plain text and
  // JSON, then iCalendar, Markdown and TaskPaper.
  [[nodiscard]] static QStringList allowedTypes();

  // Reads the local file at `url`, refusing it beyond `limit` bytes. Reads
  // at most `limit` + 1 bytes, so a file whose size the file system does not
  // tell (a pipe, a device) or that grows meanwhile is still refused.
  [[nodiscard]] static Result load(const QUrl& url, std::int64_t limit);
  // The text of `bytes`: UTF-16 after a byte-order mark (FF FE or FE FF),
  // else UTF-8.
  [[nodiscard]] static Result decode(std::string_view bytes,
                                     const QString& name, std::int64_t limit);
  // Bytes that begin with a UTF-16 byte-order mark as UTF-8 text; none when
  // they are cut short or hold a lone surrogate.
  [[nodiscard]] static std::optional<std::string> decodeUTF16(
      std::string_view bytes);
  // The "too_large" refusal, naming the limit.
  [[nodiscard]] static ImportRefusal tooLarge(const QString& name,
                                              std::int64_t limit);
};

}  // namespace orvanta::imports

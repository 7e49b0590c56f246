/*
 * Turns a chosen file into UTF-8 text for an import, or into a refusal that says why it can't be
 * one. `load` checks the URL and the size, reads a bounded number of bytes and hands them to
 * `decode`, which picks UTF-16 or UTF-8 by the first two bytes and adds a format hint taken from
 * the name. The limit is checked before the read, on the raw bytes and again on converted text,
 * because each step can reveal a size the one before could not. Problems come back as values of
 * `Result`.
 */
#include "imports/import_file.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <string>

#include "imports/import_texts.h"

namespace orvanta::imports {
namespace {

// Shared by the refusals for a file that can't be opened and for text that can't be decoded;
// `tooLarge` carries 413 instead.
constexpr int kUnprocessable = 422;

QString quoted(const QString& name) {
  return QStringLiteral("“") + name + QStringLiteral("”");
}

ImportRefusal unreadable(const QString& name) {
  return ImportRefusal("unreadable",
                       QStringLiteral("Orvanta couldn’t open ") + quoted(name) +
                           QLatin1Char('.'),
                       std::nullopt, kUnprocessable);
}

// Only the part after the last dot counts: "a.md.csv" gives none. "notes." has an empty extension,
// which matches nothing.
std::optional<std::string> fallbackFormatOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return std::nullopt;
  const QString extension = name.mid(dot + 1).toLower();
  if (extension == QLatin1String("txt") || extension == QLatin1String("md") ||
      extension == QLatin1String("taskpaper")) {
    return "text";
  }
  return std::nullopt;
}

// Expects a code point up to 0x10FFFF that is no surrogate, and doesn't check it; `decodeUTF16`
// rules surrogates out first. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29, so C3
// A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

QStringList ImportFile::allowedTypes() {
  struct Type {
    const char* extension;
    const char* filter;
  };
  // The three kinds of text first; then a filter for each further extension
  // that no earlier one covers.
  static constexpr Type kKinds[] = {
      {"csv", "Comma-separated text (*.csv)"},
      {"txt", "Plain text (*.txt)"},
      {"json", "JSON (*.json)"},
  };
  // "csv" and "txt" are covered by the kinds above, so their entries here add no second filter.
  static constexpr Type kExtensions[] = {
      {"ics", "iCalendar (*.ics)"},
      {"md", "Markdown (*.md)"},
      {"taskpaper", "TaskPaper (*.taskpaper)"},
      {"csv", "CSV (*.csv)"},
      {"txt", "Text (*.txt)"},
  };
  QStringList filters;
  QStringList covered;
  for (const Type& kind : kKinds) {
    filters.push_back(QString::fromUtf8(kind.filter));
    covered.push_back(QString::fromUtf8(kind.extension));
  }
  for (const Type& type : kExtensions) {
    const QString extension = QString::fromUtf8(type.extension);
    if (covered.contains(extension)) continue;
    filters.push_back(QString::fromUtf8(type.filter));
    covered.push_back(extension);
  }
  return filters;
}

ImportFile::Result ImportFile::load(const QUrl& url, std::int64_t limit) {
  const QString name = url.fileName();
  if (!url.isLocalFile()) return unreadable(name);
  const QString path = url.toLocalFile();
  // A negative limit counts as 0, so the loop below still asks for one byte and an empty file
  // still loads.
  limit = std::max<std::int64_t>(limit, 0);

  // An oversized regular file is refused before a byte of it is read.
  const QFileInfo info(path);
  // A missing file, a pipe or a device is no regular file and passes on to `open` and the bounded
  // read.
  if (info.isFile() && info.size() > limit) return tooLarge(name, limit);

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return unreadable(name);
  std::string bytes;
  // One byte past the limit is enough for `decode` to see that the file is too large.
  const std::int64_t most = limit + 1;
  if (info.isFile()) bytes.reserve(std::min<std::int64_t>(info.size(), most));
  constexpr std::int64_t kChunk = 1 << 20;
  while (static_cast<std::int64_t>(bytes.size()) < most) {
    // The last chunk shrinks to what is left: with a limit of 1000 the first request is for 1001
    // bytes, not a whole chunk.
    const std::int64_t want =
        std::min(kChunk, most - static_cast<std::int64_t>(bytes.size()));
    const std::size_t had = bytes.size();
    // `read` writes straight into the string, so it grows first and is cut back afterwards to what
    // really arrived.
    bytes.resize(had + static_cast<std::size_t>(want));
    const qint64 got = file.read(bytes.data() + had, want);
    // Must come before the cast below, which would turn -1 into an enormous size.
    if (got < 0) return unreadable(name);
    bytes.resize(had + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return decode(bytes, name, limit);
}

ImportFile::Result ImportFile::decode(std::string_view bytes,
                                      const QString& name, std::int64_t limit) {
  if (static_cast<std::int64_t>(bytes.size()) > limit) {
    return tooLarge(name, limit);
  }
  std::string text;
  // Neither FF nor FE can occur in valid UTF-8, so this test never takes a UTF-8 file for UTF-16.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    std::optional<std::string> decoded = decodeUTF16(bytes);
    if (!decoded) {
      return ImportRefusal(
          "malformed_source",
          quoted(name) + QStringLiteral(" is UTF-16 text that is cut short "
                                        "or damaged. Export it again."),
          std::nullopt, kUnprocessable);
    }
    // Converted text can outgrow its source: ten CJK characters after a mark are 22 bytes here and
    // 30 in UTF-8.
    if (static_cast<std::int64_t>(decoded->size()) > limit) {
      return tooLarge(name, limit);
    }
    text = std::move(*decoded);
  } else {
    if (!QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size()))
             .isValidUtf8()) {
      return ImportRefusal(
          "malformed_source",
          quoted(name) + QStringLiteral(" is not UTF-8 text. Export it again "
                                        "as UTF-8, or as plain text."),
          std::nullopt, kUnprocessable);
    }
    text.assign(bytes);
  }
  return Loaded{std::move(text), name, fallbackFormatOf(name)};
}

// Relies on the caller for the byte-order mark: a first byte other than FF is read as big-endian.
std::optional<std::string> ImportFile::decodeUTF16(std::string_view bytes) {
  if (bytes.size() % 2 != 0 || bytes.size() < 2) return std::nullopt;
  const bool little = bytes[0] == '\xFF';
  const auto unitAt = [&](std::size_t i) -> char32_t {
    // Through unsigned char, since a negative char would spread its sign bits over the whole unit.
    // Little-endian 3D D8 gives 0xD83D.
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little ? (char32_t(b) << 8 | a) : (char32_t(a) << 8 | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    const char32_t unit = unitAt(i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      appendUtf8(out, unit);
      continue;
    }
    // Either a low surrogate with no high one before it, or a high one with nothing after it.
    if (unit > 0xDBFF || i + 2 >= bytes.size()) return std::nullopt;
    const char32_t low = unitAt(i + 2);
    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
    appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    // Steps over the low half; the loop's own step then reaches the next unit.
    i += 2;
  }
  return out;
}

ImportRefusal ImportFile::tooLarge(const QString& name, std::int64_t limit) {
  return ImportRefusal(
      "too_large",
      quoted(name) + QStringLiteral(" is larger than ") + fileSizeText(limit) +
          QStringLiteral(", the most Orvanta imports at once."),
      std::nullopt, 413);
}

}  // namespace orvanta::imports

/*
 * Capitalizes words and counts or cuts text by grapheme cluster. Capitalizing walks code points,
 * so surrogate pairs stay whole, while counting and cutting decode UTF-8 to a QString and step
 * through its grapheme boundaries. No state is kept between calls.
 */
#include "core/characters.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace orvanta::core {
namespace {

// Hyphens are not breaks, so "deep-research" becomes "Deep-research".
bool isWordBreak(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' ||
         c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

// The UTF-16 offset after the first `count` characters of `text`, or -1
// when it has fewer.
qsizetype boundaryAfter(const QString& text, std::size_t count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Gives -1 once past the end: for "abc", a count of 3 returns 3 and a count of 4 returns -1. A
    // count of 0 skips the loop and returns 0.
    at = finder.toNextBoundary();
    if (at < 0) return -1;
  }
  return at;
}

}  // namespace

QString capitalizedWords(const QString& text) {
  const QList<uint> points = text.toUcs4();
  QString out;
  out.reserve(text.size());
  bool wordStart = true;
  qsizetype i = 0;
  while (i < points.size()) {
    const char32_t c = points[i];
    if (isWordBreak(c)) {
      out += QString::fromUcs4(&c, 1);
      wordStart = true;
      ++i;
      continue;
    }
    if (wordStart) {
      // Title case differs from upper case for digraph letters: U+01C6 becomes U+01C5, not U+01C4.
      const char32_t title = QChar::toTitleCase(c);
      out += QString::fromUcs4(&title, 1);
      wordStart = false;
      ++i;
      continue;
    }
    // points[i] is not a break here, so the run has at least one code point and the outer loop
    // always advances.
    qsizetype end = i;
    while (end < points.size() && !isWordBreak(points[end])) ++end;
    out +=
        QString::fromUcs4(
            reinterpret_cast<const char32_t*>(points.constData() + i), end - i)
            .toLower();
    i = end;
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  std::size_t count = 0;
  // Each boundary after the start, the end of the text included, closes
  // one character.
  while (finder.toNextBoundary() >= 0) ++count;
  return count;
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
  const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
  const qsizetype end = boundaryAfter(s, count);
  if (end < 0) return std::string(text);
  // The offset counts UTF-16 units, so it is valid for the decoded string and not for the UTF-8
  // input.
  return s.first(end).toStdString();
}

}  // namespace orvanta::core

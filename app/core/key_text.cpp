/*
 * Rewrites shortcut glyphs in one pass: keyName() turns a glyph into its word, and isKey() looks
 * one character ahead to decide on the plus sign.
 */
#include "core/key_text.h"

#include <QStringView>

namespace orvanta::core {
namespace {

QStringView keyName(QChar glyph) {
  switch (glyph.unicode()) {
    case 0x2318:
      return u"Ctrl";
    case 0x2325:
      return u"Alt";
    case 0x21E7:
      return u"Shift";
    case 0x2303:
      return u"Meta";
    default:
      return {};
  }
}

// Whether the character after a glyph is a key it combines with.
bool isKey(QChar next) {
  return !next.isSpace() && next != u'-' && next != u')' && next != u']' &&
         next != u'}' && next != u',' && next != u'.' && next != u';' &&
         next != u':';
}

}  // namespace

QString keyText(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QStringView name = keyName(text[i]);
    if (name.isEmpty()) {
      out += text[i];
      continue;
    }
    out += name;
    // The look-ahead reads the source text, so in "⇧⌘M" the ⌘ counts as a key and ⇧ gives
    // "Shift+"; a glyph at the end has nothing to join.
    if (i + 1 < text.size() && isKey(text[i + 1])) out += u'+';
  }
  return out;
}

}  // namespace orvanta::core

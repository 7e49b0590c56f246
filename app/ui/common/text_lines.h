#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// Text wrapped to a few lines, the last cut with "…" when more would
// follow. Main thread only (Qt's text layout).
namespace orvanta::ui::common {

// At most `maxLines` (at least 1) lines of `text` in `width`, broken at
// word boundaries or, for a word wider than the line, anywhere. Never empty:
// an empty text gives one empty line.
[[nodiscard]] QStringList wrappedLines(const QString& text, const QFont& font,
                                       double width, int maxLines);

}  // namespace orvanta::ui::common

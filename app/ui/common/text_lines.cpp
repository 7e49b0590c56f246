/*
 * Lets QTextLayout find the line breaks and copies each line out of the text, ending early when
 * the text runs out and eliding the last allowed line when it does not.
 */
#include "ui/common/text_lines.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>

namespace orvanta::ui::common {

QStringList wrappedLines(const QString& text, const QFont& font, double width,
                         int maxLines) {
  maxLines = std::max(maxLines, 1);
  QStringList out;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (int i = 0; i < maxLines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // True only on the last allowed line with text left over; with maxLines 2, that is the line at
    // i = 1.
    if (i == maxLines - 1 &&
        line.textStart() + line.textLength() < text.size()) {
      // Elides all the remaining text, not just this line, which fits by itself and would get no
      // ellipsis.
      out.append(QFontMetricsF(font).elidedText(text.mid(line.textStart()),
                                                Qt::ElideRight, width));
      break;
    }
    out.append(text.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  if (out.isEmpty()) out.append(QString());
  return out;
}

}  // namespace orvanta::ui::common

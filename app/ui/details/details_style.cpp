/*
 * Gives the details views their shared fonts, colours and link buttons. Fonts pass through the
 * common text zoom and the secondary colour through the common tints. The two link builders read
 * the link colour from the parent's palette when called, so the parent must not be null. One makes
 * a plain button coloured by a style sheet, the other a button that breaks its text into lines and
 * draws them itself.
 */
#include "ui/details/details_style.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::details {

QFont fontOf(double size, QFont::Weight weight, double z) {
  QFont font;
  // The size is cut to whole pixels before the zoom is applied: 12.9 becomes 12.
  font.setPixelSize(static_cast<int>(size));
  font.setWeight(weight);
  return common::scaledFont(font, z);
}

QColor secondaryColour(const QWidget& widget) {
  return common::tintColor(workspace::Tint::secondary, &widget);
}

void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  // setColor without a group sets active, inactive and disabled alike, so a disabled widget keeps
  // this colour too. Labels draw with WindowText, text fields with Text and buttons with
  // ButtonText.
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget.setPalette(palette);
}

void setSpacedText(QLabel& label, const QString& text, double pixels) {
  label.setTextFormat(Qt::RichText);
  // Both values go into one arg call, so a %1 inside the text is not replaced. Escaping shows tags
  // as written, and pre-wrap keeps the text's spaces and line breaks; `pixels` is the extra
  // distance between lines.
  label.setText(
      QStringLiteral("<p style=\"margin:0; white-space:pre-wrap; "
                     "line-height:%1px; -qt-line-height-type:line-distance\">"
                     "%2</p>")
          .arg(QString::number(pixels, 'f', 2), text.toHtmlEscaped()));
  label.setAccessibleName(text);
}

namespace {

constexpr int kIconGap = 6;

// A flat link whose text wraps to a few lines.
class WrappingLink : public QPushButton {
 public:
  WrappingLink(const QString& text, int lines, QWidget* parent)
      : QPushButton(text, parent), lines_(std::max(1, lines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Wide enough for the whole text on one line: an icon 16 wide with text of 100 gives 16 + 6 +
    // 100 + 1 = 123, the last pixel being slack against wrapping.
    const int width = textLeft() + metrics.horizontalAdvance(text()) + 1;
    return {width, heightForWidth(width)};
  }
  [[nodiscard]] QSize minimumSizeHint() const override {
    return {textLeft() + QFontMetrics(font()).averageCharWidth() * 4,
            QFontMetrics(font()).lineSpacing()};
  }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    // Counts lines with the same wrapped() that paintEvent draws from, so the height asked for
    // fits the lines drawn.
    const int count =
        static_cast<int>(wrapped(std::max(1, width - textLeft())).size());
    return std::max(1, count) * QFontMetrics(font()).lineSpacing();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int line = metrics.lineSpacing();
    if (!icon().isNull()) {
      const int side = iconSize().height();
      icon().paint(&painter, QRect(0, (line - side) / 2, side, side));
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    int y = 0;
    for (const QString& part : wrapped(width() - textLeft())) {
      painter.drawText(QRect(textLeft(), y, width() - textLeft(), line),
                       Qt::AlignLeft | Qt::AlignVCenter, part);
      y += line;
    }
  }

 private:
  [[nodiscard]] int textLeft() const {
    return icon().isNull() ? 0 : iconSize().width() + kIconGap;
  }
  // The lines of the text at `width`, at most lines_, the last elided.
  [[nodiscard]] std::vector<QString> wrapped(int width) const {
    std::vector<QString> parts;
    const QString all = text();
    QTextLayout layout(all, font());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid();
         line = layout.createLine()) {
      // Where the line ends, and so its textLength, is known only once it has a width.
      line.setLineWidth(width);
      // The last allowed line takes all the text that remains, so elidedText can tell whether it
      // needs an ellipsis; with lines_ at 1 that is the whole text.
      if (static_cast<int>(parts.size()) == lines_ - 1) {
        parts.push_back(QFontMetrics(font()).elidedText(
            all.mid(line.textStart()), Qt::ElideRight, width));
        break;
      }
      parts.push_back(all.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return parts;
  }

  int lines_;
};

}  // namespace

QPushButton* wrappingLinkButton(const QString& text, const char* icon,
                                int lines, QWidget* parent) {
  auto* button = new WrappingLink(text, lines, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  const QColor link = parent->palette().color(QPalette::Link);
  if (icon != nullptr) {
    button->setIcon(common::IconCatalog::icon(QString::fromLatin1(icon), link));
  }
  // WrappingLink paints its own text with ButtonText, so the palette is what colours it;
  // linkButton leaves the drawing to the style and uses a style sheet.
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, link);
  button->setPalette(palette);
  return button;
}

QPushButton* linkButton(const QString& text, const char* icon,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  const QColor link = parent->palette().color(QPalette::Link);
  if (icon != nullptr) {
    button->setIcon(common::IconCatalog::icon(QString::fromLatin1(icon), link));
  }
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; text-align: "
                     "left; color: %1; }")
          .arg(link.name()));
  return button;
}

}  // namespace orvanta::ui::details

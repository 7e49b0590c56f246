#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QRectF>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "list/row_meta.h"
#include "ui/common/palette.h"

class QPainter;

// The metadata line under a task row's title: a ladder of layouts from one
// line with every chip to a wrapped, stacked form, of which the first that
// fits the row's width is drawn. Choosing is a pure function over a
// measuring callback; placing and painting use Qt's fonts. Main thread
// only, like the style's measure.
namespace orvanta::ui::list {

// The three text styles of the line: the priority (bold), the chips' texts
// (regular) and the dates (medium), all 12.5 points scaled by the zoom.
enum class MetaFont { kPriority, kText, kDate };

// What the ladder is measured with.
struct MetaMeasure {
  // The drawn width of `text` in `font` at `zoom`.
  std::function<double(MetaFont font, std::string_view text)> width;
  double zoom = 1;
  bool narrow = false;  // the list column is narrow (ListMetrics)
  // The inline approve control's width.
  double approveWidth = 0;
};

// One rung of the ladder.
struct MetaLayout {
  enum class Form {
    kLine,        // chips, a gap, the dates and approve: one line
    kDatesBelow,  // the chips; the dates and approve on a line below
    kDatesRow,    // short chips; the dates in a row; approve below
    kDatesEach,   // short chips; each date on a line; approve below
    kWrapped,     // chips on two lines, wrapping; dates wrapping below
  };
  Form form = Form::kLine;
  std::optional<std::int64_t> level;  // the drop level the chips are kept at
  bool shortTexts = false;            // chips show their short texts

  friend bool operator==(const MetaLayout&, const MetaLayout&) = default;
};

// The first layout whose ideal width fits `width`: one line at no level and
// then each drop level, one line in short texts, then (with dates or
// approve) the three stacked forms, and last the wrapped form.
[[nodiscard]] MetaLayout chooseMetaLayout(const orvanta::list::RowMeta& meta,
                                          double width,
                                          const MetaMeasure& measure);

// The widths of texts in one font, each text shaped once (shaping costs
// far more than a lookup, and lists repeat their chips' texts). Keeps at
// most 8,192 texts. Main thread only.
class TextWidths {
 public:
  explicit TextWidths(const QFont& font) : metrics_(font) {}

  [[nodiscard]] double operator()(std::string_view text) const;
  [[nodiscard]] double operator()(const QString& text) const;
  [[nodiscard]] const QFontMetricsF& metrics() const { return metrics_; }

 private:
  QFontMetricsF metrics_;
  mutable absl::flat_hash_map<std::string, double> widths_;
};

// The fonts and colours of one row's meta line.
class MetaStyle {
 public:
  // `base` gives the family; sizes are 12.5 × `z` device-independent
  // pixels on a device of `dpi` logical dots per inch. `approveWidth`: the
  // approve control's width at `z`.
  MetaStyle(const QFont& base, double z, double dpi, bool narrow,
            common::Appearance appearance, double approveWidth = 0);

  [[nodiscard]] const QFont& font(MetaFont font) const;
  [[nodiscard]] const QFontMetricsF& metrics(MetaFont font) const;
  [[nodiscard]] double zoom() const { return zoom_; }
  [[nodiscard]] common::Appearance appearance() const { return appearance_; }
  [[nodiscard]] QColor secondary() const;
  // A measure over these fonts; it keeps what it needs of the style.
  [[nodiscard]] MetaMeasure measure() const;

 private:
  QFont priority_;
  QFont text_;
  QFont date_;
  // Made once: every row of a list measures with the same fonts.
  std::shared_ptr<const std::array<TextWidths, 3>> widths_;
  double zoom_;
  bool narrow_;
  common::Appearance appearance_;
  double approveWidth_;
};

// One drawn part of the line, in the line's coordinates.
struct MetaPiece {
  enum class Kind { kPriority, kText, kIcon, kDate, kApprove };
  Kind kind = Kind::kText;
  QRectF rect{};     // symbol and text
  QString text{};    // may be empty (a marker without a count)
  QString symbol{};  // icon and date chips
  QColor color{};
  QString tooltip{};    // empty: none
  bool wraps = false;   // the text wraps within the width of `rect`
  bool elides = false;  // the text is cut at the end with "…"
};

struct MetaLine {
  std::vector<MetaPiece> pieces;
  double height = 0;
};

// Places `layout` of `meta` in a line `width` wide.
[[nodiscard]] MetaLine placeMetaLine(const orvanta::list::RowMeta& meta,
                                     const MetaLayout& layout, double width,
                                     const MetaStyle& style);

// Draws `line` with its top left corner at `origin`.
void paintMetaLine(QPainter& painter, const MetaLine& line, QPointF origin,
                   const MetaStyle& style);

// The tooltip of the piece under `point` (line coordinates); empty when
// none.
[[nodiscard]] QString metaTooltipAt(const MetaLine& line, QPointF point);

}  // namespace orvanta::ui::list

/*
 * Fits a row's metadata chips, dates and approve control into a given width. chooseMetaLayout
 * tries layouts from roomiest to most compact, adding up widths without touching any geometry.
 * placeMetaLine then turns the chosen layout into positioned pieces, which paintMetaLine draws and
 * metaTooltipAt searches. Choosing and placing share one set of width sums, so a layout that
 * fitted when chosen also fits when placed, provided both get the same metadata, width and style.
 * The text widths behind those sums are cached in the style and shared by its copies.
 */
#include "ui/list/row_meta_line.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "ui/common/icon_catalog.h"
#include "workspace/places.h"

namespace orvanta::ui::list {
namespace {

using orvanta::list::RowMeta;
using Field = RowMeta::Field;
using DateField = RowMeta::DateField;
using Kind = RowMeta::Kind;
using Form = MetaLayout::Form;

// Lengths at zoom 1.
constexpr double kLine = 18;
// Sums below multiply these by the zoom. At zoom 1 a date whose text is 60 wide takes 13 + 4 + 60
// = 77.
constexpr double kSymbol = 13;
constexpr double kChipGap = 8;
constexpr double kIconGap = 5;
constexpr double kIconText = 3;
constexpr double kDateText = 4;
constexpr double kDatesGap = 12;
constexpr double kTrailGap = 14;
constexpr double kNarrowTrailGap = 10;
constexpr double kColumnGap = 2;
constexpr double kFontSize = 12.5;
// A wrapped text is never measured taller than this.
constexpr double kTallest = 1e6;

// Both tests are ranges over the order of the Kind enumerators, so inserting or moving one there
// changes how it is sorted here. isIconChip has no upper bound: a kind added at the end becomes an
// icon chip.
bool isTextChip(Kind kind) { return kind >= Kind::kAge && kind <= Kind::kTag; }
bool isIconChip(Kind kind) { return kind >= Kind::kChecklist; }

// The chips kept at one level, sorted into the line's three places.
struct Chips {
  std::optional<Field> priority;  // the first priority field only
  std::vector<Field> texts;
  std::vector<Field> icons;
};

// No level keeps the full set of chips. Later priority fields, and kinds that are neither text nor
// icon chips, are left out of the result, so they take no width and are not drawn.
Chips chipsAt(const RowMeta& meta, std::optional<std::int64_t> level) {
  Chips chips;
  for (Field& field : orvanta::list::fields(meta.leading, level)) {
    if (field.kind == Kind::kPriority) {
      if (!chips.priority) chips.priority = std::move(field);
    } else if (isTextChip(field.kind)) {
      chips.texts.push_back(std::move(field));
    } else if (isIconChip(field.kind)) {
      chips.icons.push_back(std::move(field));
    }
  }
  return chips;
}

// Takes the last entry, so it relies on dropLevels listing the levels in ascending order. Without
// levels the result is the same empty value that stands for the full line.
std::optional<std::int64_t> highestLevel(const RowMeta& meta) {
  const std::vector<std::int64_t> levels =
      orvanta::list::dropLevels(meta.leading);
  if (levels.empty()) return std::nullopt;
  return levels.back();
}

// Builds the one string that is both measured and drawn, so separators are counted in the width. A
// field without a short text falls back to its full text.
std::string runText(const std::vector<Field>& texts, bool shortTexts) {
  std::string out;
  for (const Field& field : texts) {
    // Tests the output rather than the index, so an empty first text leaves no separator at the
    // front.
    if (!out.empty()) out += " \u00B7 ";
    out += shortTexts && field.shortText ? *field.shortText : field.text;
  }
  return out;
}

bool hasTrail(const RowMeta& meta) {
  return !meta.dates.empty() || meta.approve;
}

// The ideal widths of the line's pieces under one measure.
class Widths {
 public:
  // Keeps a reference to the measure, which must outlive this object.
  explicit Widths(const MetaMeasure& measure) : m_(measure), z_(measure.zoom) {}

  [[nodiscard]] double z() const { return z_; }
  [[nodiscard]] double text(MetaFont font, std::string_view text) const {
    return text.empty() ? 0 : m_.width(font, text);
  }
  // A marker without text is just its symbol, 13 at zoom 1; with a text 20 wide it is 13 + 3 + 20
  // = 36.
  [[nodiscard]] double iconChip(const Field& field) const {
    return kSymbol * z_ +
           (field.text.empty()
                ? 0
                : kIconText * z_ + text(MetaFont::kText, field.text));
  }
  [[nodiscard]] double icons(const std::vector<Field>& fields) const {
    double sum = 0;
    for (const Field& field : fields) sum += iconChip(field);
    return sum + gaps(fields.size(), kIconGap);
  }
  // Counts the blocks present, then adds the gaps between them. At zoom 1, a priority of 9, texts
  // of 100 and two bare icons (13 + 5 + 13 = 31) give 140 + 2 × 8 = 156. Placer::leading must
  // advance by the same amounts, or chosen lines would overlap.
  [[nodiscard]] double leading(const Chips& chips, bool shortTexts) const {
    std::size_t parts = 0;
    double sum = 0;
    if (chips.priority) {
      sum += text(MetaFont::kPriority, chips.priority->text);
      ++parts;
    }
    if (!chips.texts.empty()) {
      sum += text(MetaFont::kText, runText(chips.texts, shortTexts));
      ++parts;
    }
    if (!chips.icons.empty()) {
      sum += icons(chips.icons);
      ++parts;
    }
    return sum + gaps(parts, kChipGap);
  }
  [[nodiscard]] double date(const DateField& field) const {
    return kSymbol * z_ + kDateText * z_ + text(MetaFont::kDate, field.text);
  }
  [[nodiscard]] double dates(const std::vector<DateField>& fields) const {
    double sum = 0;
    for (const DateField& field : fields) sum += date(field);
    return sum + gaps(fields.size(), kDatesGap);
  }
  // The width needed when dates are stacked one per line; 0 without dates.
  [[nodiscard]] double widestDate(const std::vector<DateField>& fields) const {
    double widest = 0;
    for (const DateField& field : fields)
      widest = std::max(widest, date(field));
    return widest;
  }
  // Already at the current zoom, so unlike the constants it is not multiplied by it.
  [[nodiscard]] double approve() const { return m_.approveWidth; }
  // The dates in a row, then the approve control.
  [[nodiscard]] double trail(const RowMeta& meta) const {
    // An approve control of no width takes no gap either.
    const std::size_t parts =
        (meta.dates.empty() ? 0 : 1) + (meta.approve && approve() > 0 ? 1 : 0);
    // Dates of 132 and an approve control of 60 take 132 + 60 + 14 = 206 at zoom 1, or 202 in a
    // narrow column. The gap that separates this block from the chips is not included;
    // chooseMetaLayout adds it.
    return dates(meta.dates) + (meta.approve ? approve() : 0) +
           gaps(parts, m_.narrow ? kNarrowTrailGap : kTrailGap);
  }

 private:
  [[nodiscard]] double gaps(std::size_t parts, double gap) const {
    // The test also covers zero parts, where the unsigned subtraction would wrap to a huge count.
    return parts > 1 ? static_cast<double>(parts - 1) * gap * z_ : 0;
  }

  const MetaMeasure& m_;
  double z_;
};

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString iconSymbol(Kind kind) {
  switch (kind) {
    case Kind::kChecklist:
      return QStringLiteral("checklist");
    case Kind::kNote:
      return QStringLiteral("doc.text");
    case Kind::kLink:
      return QStringLiteral("link");
    case Kind::kChildren:
      return QStringLiteral("list.bullet.indent");
    default:
      return QStringLiteral("arrow.triangle.branch");
  }
}

// Kinds without a tooltip return an empty string, which metaTooltipAt skips.
QString iconTooltip(Kind kind) {
  switch (kind) {
    case Kind::kChecklist:
      return QStringLiteral("Checklist");
    case Kind::kNote:
      return QStringLiteral("Has notes");
    case Kind::kLink:
      return QStringLiteral("Has links");
    case Kind::kChildren:
      return QStringLiteral("Subtasks");
    default:
      return {};
  }
}

// A deadline takes the flag even when it also has a time.
QString dateSymbol(const DateField& field) {
  if (field.deadline) return QStringLiteral("flag");
  return field.timed ? QStringLiteral("clock") : QStringLiteral("calendar");
}

// The width is raised to at least 1 because callers subtract symbol and gap widths and can arrive
// at zero or less. Placing and painting both use this, so they agree on where a wrapped text
// starts.
double wrappedHeight(const QFontMetricsF& metrics, const QString& text,
                     double width) {
  return metrics
      .boundingRect(QRectF(0, 0, std::max(width, 1.0), kTallest),
                    Qt::TextWordWrap, text)
      .height();
}

// Builds the pieces of one layout.
class Placer {
 public:
  // Serves one layout: place() moves the pieces out and leaves the running height behind. The
  // metadata and the style are held by reference and must outlive it.
  Placer(const RowMeta& meta, double width, const MetaStyle& style)
      : meta_(meta),
        width_(width),
        style_(style),
        measure_(style.measure()),
        w_(measure_),
        z_(style.zoom()) {}

  // The leading block advances the running height by one line; each later form adds its rows below
  // that.
  MetaLine place(const MetaLayout& layout) {
    const Chips chips = chipsAt(meta_, layout.level);
    switch (layout.form) {
      case Form::kLine:
        leading(chips, layout.shortTexts);
        // At the top rather than at the running height, because the trail shares the chips' line
        // and adds no height.
        if (hasTrail(meta_)) trail(0);
        break;
      case Form::kDatesBelow:
        leading(chips, layout.shortTexts);
        // At zoom 1 this row starts at 18 + 2 = 20 and the whole line ends at 38.
        trail(next());
        y_ += kLine * z_;
        break;
      case Form::kDatesRow:
        leading(chips, true);
        if (!meta_.dates.empty()) {
          dates(width_ - w_.dates(meta_.dates), next());
          y_ += kLine * z_;
        }
        approveLine();
        break;
      case Form::kDatesEach:
        leading(chips, true);
        for (const DateField& field : meta_.dates) {
          // Each date is right-aligned by its own width, so the right edges line up and the
          // symbols may not.
          date(field, width_ - w_.date(field), next(), false);
          y_ += kLine * z_;
        }
        approveLine();
        break;
      case Form::kWrapped:
        wrapped(chips);
        break;
    }
    return {std::move(pieces_), y_};
  }

 private:
  // The top of the next element of the column.
  double next() {
    // Changes the running height, so call it once per element. The gap depends on pieces placed so
    // far, not on height: a leading block without chips takes its line but causes no gap.
    if (!pieces_.empty()) y_ += kColumnGap * z_;
    return y_;
  }

  // The match is exact and case-sensitive; other texts get the secondary colour.
  QColor priorityColor(const std::string& text) const {
    if (text == "A") return common::urgentTint(style_.appearance());
    if (text == "B") return common::warningTint(style_.appearance());
    return style_.secondary();
  }

  // Like run() and icons(), returns the right end of what it placed; gaps to the next block are
  // the caller's.
  double priority(const Field& field, double x, double y, double height) {
    const double width = w_.text(MetaFont::kPriority, field.text);
    pieces_.push_back({MetaPiece::Kind::kPriority,
                       QRectF(x, y, width, height),
                       qs(field.text),
                       {},
                       priorityColor(field.text),
                       {}});
    return x + width;
  }

  // The text chips become a single piece, so wrapping or eliding applies to the joined string and
  // not chip by chip.
  double run(const std::vector<Field>& texts, bool shortTexts, double x,
             double y, double width, double height, bool wraps, bool elides) {
    pieces_.push_back({MetaPiece::Kind::kText,
                       QRectF(x, y, width, height),
                       qs(runText(texts, shortTexts)),
                       {},
                       style_.secondary(),
                       {},
                       wraps,
                       elides});
    return x + width;
  }

  // With no fields it places nothing and returns `x` unchanged.
  double icons(const std::vector<Field>& fields, double x, double y) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) x += kIconGap * z_;
      const double width = w_.iconChip(fields[i]);
      pieces_.push_back({MetaPiece::Kind::kIcon,
                         QRectF(x, y, width, kLine * z_), qs(fields[i].text),
                         iconSymbol(fields[i].kind), style_.secondary(),
                         iconTooltip(fields[i].kind)});
      x += width;
    }
    return x;
  }

  // The leading block on one line at the top.
  void leading(const Chips& chips, bool shortTexts) {
    const double height = kLine * z_;
    double x = 0;
    bool first = true;
    // Puts the gap before a block instead of after it, so absent blocks leave no stray space.
    // After a priority 9 wide, the texts start at 17 at zoom 1.
    const auto gap = [&] {
      if (!first) x += kChipGap * z_;
      first = false;
    };
    if (chips.priority) {
      gap();
      x = priority(*chips.priority, x, y_, height);
    }
    if (!chips.texts.empty()) {
      gap();
      const double width =
          w_.text(MetaFont::kText, runText(chips.texts, shortTexts));
      x = run(chips.texts, shortTexts, x, y_, width, height, false, false);
    }
    if (!chips.icons.empty()) {
      gap();
      x = icons(chips.icons, x, y_);
    }
    // Added even without chips, so the first row keeps its height.
    y_ += height;
  }

  QColor toneColor(RowMeta::Tone tone) const {
    switch (tone) {
      case RowMeta::Tone::kSoon:
        return common::warningTint(style_.appearance());
      case RowMeta::Tone::kLate:
        return common::tintColor(workspace::Tint::red, style_.appearance());
      default:
        return style_.secondary();
    }
  }

  // A date chip whose right end is at the line's right edge or `x` + its
  // width; `wraps`: its text may take several lines in what room is left.
  void date(const DateField& field, double x, double y, bool wraps) {
    double width = w_.date(field);
    double height = kLine * z_;
    if (wraps) {
      width = std::min(width, width_);
      x = width_ - width;
      const double textWidth = width - (kSymbol + kDateText) * z_;
      height = std::max(height, wrappedHeight(style_.metrics(MetaFont::kDate),
                                              qs(field.text), textWidth));
    }
    pieces_.push_back({MetaPiece::Kind::kDate, QRectF(x, y, width, height),
                       qs(field.text), dateSymbol(field), toneColor(field.tone),
                       qs(field.help), wraps});
  }

  // Steps by the same widths and gaps as Widths::dates, which callers use to find the starting
  // `x`.
  void dates(double x, double y) {
    for (std::size_t i = 0; i < meta_.dates.size(); ++i) {
      if (i > 0) x += kDatesGap * z_;
      date(meta_.dates[i], x, y, false);
      x += w_.date(meta_.dates[i]);
    }
  }

  // This piece only marks where the control goes; it has no text or symbol and paintMetaLine draws
  // nothing for it.
  void approve(double x, double y) {
    pieces_.push_back({.kind = MetaPiece::Kind::kApprove,
                       .rect = QRectF(x, y, w_.approve(), kLine * z_)});
  }

  // The dates and approve block, right-aligned at `y`.
  void trail(double y) {
    // The gap comes out of the two alignments. In a line of 300 with dates of 132, approve of 60
    // and a gap of 14, the dates run from 94 to 226 and approve starts at 240.
    if (!meta_.dates.empty()) dates(width_ - w_.trail(meta_), y);
    if (meta_.approve) approve(width_ - w_.approve(), y);
  }

  void approveLine() {
    // Returns before next(), which would otherwise add a column gap for nothing.
    if (!meta_.approve) return;
    approve(width_ - w_.approve(), next());
    y_ += kLine * z_;
  }

  // The chips on two lines, then each date on its own wrapping line.
  void wrapped(const Chips& chips) {
    std::vector<Field> firstTexts;
    std::vector<Field> secondTexts;
    // Places and chips with a drop go to the second line, which elides; the remaining texts go to
    // the first, which wraps and so stays readable in full.
    for (const Field& field : chips.texts) {
      (field.kind == Kind::kPlace || field.drop ? secondTexts : firstTexts)
          .push_back(field);
    }
    if (chips.priority || !firstTexts.empty()) {
      const QString text = qs(runText(firstTexts, true));
      const double priorityWidth =
          chips.priority ? w_.text(MetaFont::kPriority, chips.priority->text)
                         : 0;
      const double runX = chips.priority ? priorityWidth + kChipGap * z_ : 0.0;
      // The run takes its natural width up to the room beside the priority. With a width of 200
      // and a run start of 17, a text 250 wide gets 183 and wraps.
      const double runWidth =
          firstTexts.empty()
              ? 0
              : std::min(w_.text(MetaFont::kText, text.toStdString()),
                         std::max(width_ - runX, 1.0));
      const double runHeight =
          firstTexts.empty()
              ? 0
              : wrappedHeight(style_.metrics(MetaFont::kText), text, runWidth);
      // Uses the font's height, not the line's, so the priority sits level with the first text
      // line when the run wraps to several.
      const double priorityHeight =
          chips.priority ? style_.metrics(MetaFont::kPriority).height() : 0;
      const double content = std::max(runHeight, priorityHeight);
      // At zoom 1, content 15 high gets a row of 18 and starts 1.5 down; content 30 high makes the
      // row 30 and starts at its top.
      const double height = std::max(kLine * z_, content);
      // Both start on the same first line, the block centred in its room.
      const double top = y_ + (height - content) / 2;
      if (chips.priority) priority(*chips.priority, 0, top, priorityHeight);
      if (!firstTexts.empty()) {
        run(firstTexts, true, runX, top, runWidth, runHeight, true, false);
      }
      y_ += height;
    }
    if (!secondTexts.empty() || !chips.icons.empty()) {
      const double y = next();
      const double iconsWidth = w_.icons(chips.icons);
      double x = 0;
      if (!secondTexts.empty()) {
        // Icons keep their full width and the texts give way. In a width of 200 with icons of 31,
        // the room is 200 - 31 - 8 = 161; a text of 180 is elided to that, and the icons run from
        // 169 to 200.
        const double room =
            width_ - (chips.icons.empty() ? 0 : iconsWidth + kChipGap * z_);
        const double natural =
            w_.text(MetaFont::kText, runText(secondTexts, false));
        x = run(secondTexts, false, 0, y,
                std::max(std::min(natural, room), 0.0), kLine * z_, false,
                natural > room);
        if (!chips.icons.empty()) x += kChipGap * z_;
      }
      icons(chips.icons, x, y);
      y_ += kLine * z_;
    }
    for (const DateField& field : meta_.dates) {
      const double y = next();
      date(field, 0, y, true);
      // date() adds exactly one piece, so the last piece holds the height this date took after
      // wrapping.
      y_ += pieces_.back().rect.height();
    }
    approveLine();
  }

  const RowMeta& meta_;
  double width_;
  const MetaStyle& style_;
  // Must stay declared before w_, which refers to it: members are initialised in declaration
  // order. For the same reason a copied Placer would still measure through the original's measure.
  MetaMeasure measure_;
  Widths w_;
  double z_;
  // The bottom of what has been placed so far; it ends up as the height of the line.
  double y_ = 0;
  std::vector<MetaPiece> pieces_;
};

// At zoom 1 and 96 dots per inch the size is 12.5 × 72 / 96 = 9.375 points. A dpi of zero or less
// is taken as 96, which avoids a division by zero.
QFont sized(const QFont& base, double z, double dpi, QFont::Weight weight) {
  QFont font = base;
  // Sizes are in device-independent pixels; Qt takes points.
  font.setPointSizeF(kFontSize * z * 72.0 / (dpi > 0 ? dpi : 96.0));
  font.setWeight(weight);
  return font;
}

}  // namespace

MetaLayout chooseMetaLayout(const RowMeta& meta, double width,
                            const MetaMeasure& measure) {
  const Widths w(measure);
  const bool trailing = hasTrail(meta);
  const double trail = trailing ? kTrailGap * w.z() + w.trail(meta) : 0;
  // The small tolerance keeps rounding in the sums from rejecting a layout that fits exactly.
  const auto fits = [width](double ideal) { return ideal <= width + 1e-9; };

  const std::vector<std::int64_t> levels =
      orvanta::list::dropLevels(meta.leading);
  // The empty level comes first, so chips are dropped only once the full line has failed.
  std::vector<std::optional<std::int64_t>> rungs = {std::nullopt};
  rungs.insert(rungs.end(), levels.begin(), levels.end());
  for (const std::optional<std::int64_t>& level : rungs) {
    if (fits(w.leading(chipsAt(meta, level), false) + trail)) {
      return {Form::kLine, level, false};
    }
  }
  // From here on the chips stay at the highest level; what changes is the text length and the
  // stacking.
  const std::optional<std::int64_t> highest = highestLevel(meta);
  const Chips last = chipsAt(meta, highest);
  const double shortWidth = w.leading(last, true);
  if (fits(shortWidth + trail)) return {Form::kLine, highest, true};
  if (trailing) {
    const double approve = meta.approve ? w.approve() : 0;
    // Stacked rows need the widest of them, not their sum. At zoom 1, chips of 150 and a trail of
    // 206 need 370 on one line but 206 here. This form returns to the full texts; the later ones
    // use short texts.
    if (fits(std::max(w.leading(last, false), w.trail(meta)))) {
      return {Form::kDatesBelow, highest, false};
    }
    if (fits(std::max({shortWidth, w.dates(meta.dates), approve}))) {
      return {Form::kDatesRow, highest, true};
    }
    if (fits(std::max({shortWidth, w.widestDate(meta.dates), approve}))) {
      return {Form::kDatesEach, highest, true};
    }
  }
  // Accepted without a width test, so there is a result for any width. Without dates or approve it
  // directly follows the short line. Placing it picks short or full texts line by line and does
  // not read the flag.
  return {Form::kWrapped, highest, true};
}

// The caches are built from the fonts, so the fonts must be declared first. Their order in the
// array must match MetaFont, whose values index it.
MetaStyle::MetaStyle(const QFont& base, double z, double dpi, bool narrow,
                     common::Appearance appearance, double approveWidth)
    : priority_(sized(base, z, dpi, QFont::Bold)),
      text_(sized(base, z, dpi, QFont::Normal)),
      date_(sized(base, z, dpi, QFont::Medium)),
      widths_(std::make_shared<const std::array<TextWidths, 3>>(
          std::array<TextWidths, 3>{TextWidths(priority_), TextWidths(text_),
                                    TextWidths(date_)})),
      zoom_(z),
      narrow_(narrow),
      appearance_(appearance),
      approveWidth_(approveWidth) {}

const QFont& MetaStyle::font(MetaFont font) const {
  switch (font) {
    case MetaFont::kPriority:
      return priority_;
    case MetaFont::kDate:
      return date_;
    default:
      return text_;
  }
}

QColor MetaStyle::secondary() const {
  return common::tintColor(workspace::Tint::secondary, appearance_);
}

const QFontMetricsF& MetaStyle::metrics(MetaFont font) const {
  return (*widths_)[static_cast<std::size_t>(font)].metrics();
}

// The callback holds the shared caches, not the style, so it may outlive the style, and the widths
// it measures serve the style's copies too.
MetaMeasure MetaStyle::measure() const {
  return {[widths = widths_](MetaFont font, std::string_view text) {
            return (*widths)[static_cast<std::size_t>(font)](text);
          },
          zoom_, narrow_, approveWidth_};
}

// A hit looks up by view and builds no string; a miss stores its own copy of the text.
double TextWidths::operator()(std::string_view text) const {
  // Abseil's own view type, which this Abseil does not alias to the
  // standard one.
  const absl::string_view key(text.data(), text.size());
  const auto found = widths_.find(key);
  if (found != widths_.end()) return found->second;
  // A full cache is emptied at once rather than trimmed. The key points into the caller's text,
  // not into the map, so it is still valid for the insertion below.
  if (widths_.size() >= 8192) widths_.clear();
  const double width = metrics_.horizontalAdvance(
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  widths_.emplace(key, width);
  return width;
}

// The temporary string lives until the call returns, which is long enough because the cache copies
// what it keeps.
double TextWidths::operator()(const QString& text) const {
  return (*this)(std::string_view(text.toStdString()));
}

// Does not check the fit again: in a smaller width than the layout was chosen for, right-aligned
// dates could run over the chips.
MetaLine placeMetaLine(const RowMeta& meta, const MetaLayout& layout,
                       double width, const MetaStyle& style) {
  return Placer(meta, width, style).place(layout);
}

void paintMetaLine(QPainter& painter, const MetaLine& line, QPointF origin,
                   const MetaStyle& style) {
  const double z = style.zoom();
  const double symbol = kSymbol * z;
  // Paired with the restore at the end, so the shift, pen and fonts do not leak into the caller's
  // painting.
  painter.save();
  painter.translate(origin);
  for (const MetaPiece& piece : line.pieces) {
    painter.setPen(piece.color);
    switch (piece.kind) {
      case MetaPiece::Kind::kPriority:
        painter.setFont(style.font(MetaFont::kPriority));
        painter.drawText(piece.rect,
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         piece.text);
        break;
      case MetaPiece::Kind::kText: {
        const QFont& font = style.font(MetaFont::kText);
        painter.setFont(font);
        if (piece.wraps) {
          painter.drawText(piece.rect,
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                           piece.text);
        } else {
          // Elision happens at drawing time; the piece keeps the full text and its rectangle holds
          // the allowed width.
          const QString text = piece.elides
                                   ? style.metrics(MetaFont::kText)
                                         .elidedText(piece.text, Qt::ElideRight,
                                                     piece.rect.width())
                                   : piece.text;
          // The extra 8 on the right keeps drawText from clipping a text that comes out slightly
          // wider than measured. An elided text gets none, having been cut to its rectangle.
          painter.drawText(
              piece.rect.adjusted(0, 0, piece.elides ? 0 : 8, 0),
              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        break;
      }
      case MetaPiece::Kind::kIcon: {
        // Centred vertically: at zoom 1 a symbol of 13 in a line of 18 starts 2.5 below its top.
        const QRectF square(piece.rect.left(),
                            piece.rect.center().y() - symbol / 2, symbol,
                            symbol);
        common::IconCatalog::paint(painter, piece.symbol, square, piece.color);
        if (!piece.text.isEmpty()) {
          painter.setFont(style.font(MetaFont::kText));
          painter.drawText(
              piece.rect.adjusted(symbol + kIconText * z, 0, 8, 0),
              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              piece.text);
        }
        break;
      }
      case MetaPiece::Kind::kDate: {
        const QFont& font = style.font(MetaFont::kDate);
        painter.setFont(font);
        // The same offset that date() subtracts to get the text width, so the text wraps here as
        // it was measured.
        const QRectF text =
            piece.rect.adjusted(symbol + kDateText * z, 0, 0, 0);
        // The vertical centre of the first text line, to which the symbol is aligned.
        double firstLine = piece.rect.center().y();
        if (piece.wraps) {
          const QFontMetricsF& metrics = style.metrics(MetaFont::kDate);
          const double height =
              wrappedHeight(metrics, piece.text, text.width());
          // For a rectangle 30 high with two lines of 15 this gives 15 - 15 + 7.5 = 7.5, so the
          // symbol sits beside the first line instead of between the two.
          firstLine =
              piece.rect.center().y() - height / 2 + metrics.height() / 2;
          painter.drawText(text,
                           Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap,
                           piece.text);
        } else {
          painter.drawText(
              text.adjusted(0, 0, 8, 0),
              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              piece.text);
        }
        common::IconCatalog::paint(
            painter, piece.symbol,
            QRectF(piece.rect.left(), firstLine - symbol / 2, symbol, symbol),
            piece.color);
        break;
      }
      case MetaPiece::Kind::kApprove:
        break;
    }
  }
  painter.restore();
}

// Subtract the origin given to paintMetaLine before calling. Pieces without a tooltip are passed
// over, and the first match in placing order wins.
QString metaTooltipAt(const MetaLine& line, QPointF point) {
  for (const MetaPiece& piece : line.pieces) {
    if (!piece.tooltip.isEmpty() && piece.rect.contains(point)) {
      return piece.tooltip;
    }
  }
  return {};
}

}  // namespace orvanta::ui::list

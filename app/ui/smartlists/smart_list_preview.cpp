/*
 * Shows which tasks a smart list draft selects: a header with the total, a few task rows, a line
 * for the rest and a text for an empty result. The constructor lays out the fixed parts once and
 * leaves the labels that depend on the list blank. Each setList() call then evaluates the list one
 * time and derives the count, the rows and both closing labels from that single result, so they
 * agree with each other. Rows are thrown away and rebuilt on every call, and rows_ tracks the
 * current ones.
 */
#include "ui/smartlists/smart_list_preview.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/icon_catalog.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "workspace/smart_list_editor_model.h"

namespace orvanta::ui::smartlists {

namespace {

namespace texts = workspace::smart_list_editor;

QColor secondaryColor(const QWidget* widget) {
  QColor color = widget->palette().color(QPalette::WindowText);
  color.setAlphaF(0.55);
  return color;
}

QLabel* secondaryLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Without this QLabel guesses the format, and a detail such as "<b>x</b>" would be rendered as
  // markup.
  label->setTextFormat(Qt::PlainText);
  common::setTextColor(*label, secondaryColor(parent));
  return label;
}

}  // namespace

SmartListPreview::SmartListPreview(double zoom, QWidget* parent)
    : QWidget(parent), zoom_(zoom) {
  setObjectName(QStringLiteral("smartListPreview"));
  const double z = zoom;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(common::scaledLength(12, z));

  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Preview"), this);
  title->setFont(common::semibold(common::bodyFont(z)));
  header->addWidget(title);
  header->addStretch(1);
  count_ = secondaryLabel(this);
  count_->setObjectName(QStringLiteral("previewCount"));
  count_->setFont(common::bodyFont(z));
  header->addWidget(count_);
  auto* headerBox = new QWidget(this);
  // setLayout() makes headerBox the parent of the title and count_, which were created as children
  // of this widget.
  headerBox->setLayout(header);
  header->setContentsMargins(0, 0, 0, 0);
  headerBox->setFixedHeight(common::scaledLength(23, z));
  column->addWidget(headerBox);

  list_ = new QVBoxLayout;
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(common::scaledLength(12, z));
  column->addLayout(list_);
  more_ = secondaryLabel(this);
  more_->setObjectName(QStringLiteral("previewMore"));
  column->addWidget(more_);
  empty_ = secondaryLabel(this);
  empty_->setObjectName(QStringLiteral("previewEmpty"));
  empty_->setWordWrap(true);
  column->addWidget(empty_);
  column->addStretch(1);
}

void SmartListPreview::setList(const orvanta::smartlists::SmartList& list,
                               const engine::LibrarySnapshot& library) {
  const list::Rows matches = list.rows(library);
  count_->setText(texts::countText(matches.size()));
  // Deleting a row also takes it out of list_ and destroys its child labels. Pointers obtained
  // earlier through rows() dangle from here on, so rows_ is cleared before new ones are added.
  for (QWidget* row : rows_) delete row;
  rows_.clear();
  const double z = zoom_;
  const QColor secondary = secondaryColor(this);
  const QFont body = common::bodyFont(z);
  const int side = QFontMetrics(body).height();
  // With 8 matches and a limit of five, five rows are built while count_ and more_ get the full 8;
  // with exactly five matches more_ stays hidden.
  const std::size_t shown = std::min(matches.size(), texts::kPreviewRows);
  for (std::size_t i = 0; i < shown; ++i) {
    const engine::Item& task = *matches[i];
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("previewRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(common::scaledLength(7, z));
    auto* symbol = new QLabel(row);
    symbol->setPixmap(common::IconCatalog::pixmap(
        texts::showsClosed(task) ? QStringLiteral("checkmark.circle")
                                 : QStringLiteral("circle"),
        {side, side}, secondary, devicePixelRatioF()));
    line->addWidget(symbol, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(common::scaledLength(2, z));
    const QString title = QString::fromStdString(task.title);
    auto* name = new QLabel(row);
    name->setTextFormat(Qt::PlainText);
    name->setFont(common::medium(body));
    // The tooltip and the spoken name keep the full title, since the visible text may be cut at
    // the scaled width. The font has to be set before fontMetrics() is read, or the cut would be
    // measured in another font.
    name->setToolTip(title);
    name->setText(name->fontMetrics().elidedText(title, Qt::ElideRight,
                                                 common::scaledLength(195, z)));
    words->addWidget(name);
    const QString detail = texts::detailText(task, library.today());
    QString spoken = title;
    if (!detail.isEmpty()) {
      auto* details = secondaryLabel(row);
      details->setFont(common::calloutFont(z));
      details->setText(details->fontMetrics().elidedText(
          detail, Qt::ElideRight, common::scaledLength(195, z)));
      words->addWidget(details);
      spoken += QStringLiteral(", ") + detail;
    }
    line->addLayout(words, 1);
    row->setAccessibleName(spoken);
    list_->addWidget(row);
    rows_.push_back(row);
  }
  more_->setText(texts::moreText(matches.size()));
  more_->setVisible(matches.size() > texts::kPreviewRows);
  empty_->setText(texts::emptyText(list.base));
  empty_->setVisible(matches.empty());
}

}  // namespace orvanta::ui::smartlists

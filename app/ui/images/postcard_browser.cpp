/*
 * Lets the user page through daily cards, replay the stars and copy or save the picture. The model
 * holds the selected day: buttons and date field only ask it to move, and its signals bring
 * refresh, which copies its state into the widgets. Two animations drive the artwork, one raising
 * the stars and one fading out the previous day's card. With reduced motion neither runs and the
 * stars stand fully risen. Sharing renders a fresh PNG from the model's card instead of capturing
 * the widget.
 */
#include "ui/images/postcard_browser.h"

#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <utility>

#include "core/clipboard.h"
#include "ui/common/symbol_button.h"
#include "ui/details/details_style.h"
#include "ui/images/postcard_artwork.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/sheet_actions.h"

namespace orvanta::ui::images {

using orvanta::images::PostcardBrowserModel;

// Holds the card at 4:5, fitted and no larger than 360 × 450, with its
// soft shadow.
class PostcardHolder : public QWidget {
 public:
  // Takes the artwork over as its child, so Qt deletes it with the holder. The radius of 22 must
  // match the one the shadow is drawn with.
  PostcardHolder(PostcardArtwork* artwork, QWidget* parent)
      : QWidget(parent), artwork_(artwork) {
    artwork_->setParent(this);
    artwork_->setCornerRadius(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The 18 points held back below are the shadow's 6-point drop plus its 12-point spread. A
    // holder of 400 × 318 leaves room for 360 × 300; a card 360 wide would be 450 high, so it
    // becomes 240 × 300, placed at x 80.
    const QSizeF room(std::min<double>(width(), kPostcardWidth),
                      std::min<double>(height() - 18, kPostcardHeight));
    QSizeF card(room.width(), room.width() / 0.8);
    if (card.height() > room.height()) {
      card = QSizeF(room.height() * 0.8, room.height());
    }
    const QSize whole = card.toSize();
    artwork_->setGeometry((width() - whole.width()) / 2,
                          std::max(0, (height() - 18 - whole.height()) / 2),
                          whole.width(), whole.height());
  }

  void paintEvent(QPaintEvent* /*event*/) override {
    // Black at 13 % spread over 12 points, 6 below the card.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(artwork_->geometry()).translated(0, 6);
    // Twelve rings, one a point: the darkness falls off evenly.
    QColor ring(0, 0, 0);
    ring.setAlphaF(0.13F / 12);
    painter.setBrush(ring);
    // The bands are filled shapes laid over each other, so darkness adds up inwards: one layer at
    // the outer edge, twelve next to the card. The corner radius grows with each band to stay
    // concentric with the card.
    for (int i = 12; i > 0; --i) {
      QPainterPath band;
      band.addRoundedRect(card.adjusted(-i, -i, i, i), 22 + i, 22 + i);
      painter.drawPath(band);
    }
  }

 private:
  PostcardArtwork* artwork_;
};

namespace {

QToolButton* symbolButton(const char* symbol, const QString& label, QSize size,
                          QWidget* parent) {
  QToolButton* button =
      common::symbolToolButton(QString::fromLatin1(symbol), label, parent);
  button->setFixedSize(size);
  return button;
}

}  // namespace

// One desk for the process. When its save function is set, saveImage hands the PNG to it in place
// of the file dialog.
PostcardDesk& PostcardDesk::shared() {
  static PostcardDesk desk;
  return desk;
}

PostcardBrowser::PostcardBrowser(std::unique_ptr<PostcardBrowserModel> model,
                                 bool reduceMotion,
                                 std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      reduceMotion_(reduceMotion),
      dismiss_(std::move(dismiss)),
      artwork_(new PostcardArtwork),
      previous_(symbolButton("chevron.left", QStringLiteral("Previous day"),
                             {35, 32}, this)),
      next_(symbolButton("chevron.right", QStringLiteral("Next day"), {35, 32},
                         this)),
      share_(symbolButton("square.and.arrow.up",
                          QStringLiteral("Share postcard"), {30, 26}, this)),
      picker_(new QDateEdit(this)),
      footnote_(new QLabel(this)),
      rising_(new QVariantAnimation(this)),
      fading_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("postcard-browser"));
  setFixedSize(398, 620);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("postcard-done"));
  // Escape takes the same path as a click, so both close through dismiss_.
  done->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(done, &QPushButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
  header->addWidget(done);
  header->addStretch(1);
  auto* title = new QLabel(QStringLiteral("Orvanta Postcard"), this);
  title->setObjectName(QStringLiteral("postcard-title"));
  title->setFont(details::fontOf(13, QFont::DemiBold, 1));
  header->addWidget(title);
  header->addStretch(1);
  share_->setObjectName(QStringLiteral("share-postcard"));
  share_->setPopupMode(QToolButton::InstantPopup);
  share_->setStyleSheet(
      QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  // setMenu does not take ownership; the button is the menu's parent so that they are deleted
  // together.
  auto* menu = new QMenu(share_);
  QAction* copy = menu->addAction(QStringLiteral("Copy Image"), this,
                                  [this] { copyImage(); });
  copy->setObjectName(QStringLiteral("copy-postcard"));
  QAction* save = menu->addAction(QStringLiteral("Save Image…"), this,
                                  [this] { saveImage(); });
  save->setObjectName(QStringLiteral("save-postcard"));
  share_->setMenu(menu);
  header->addWidget(share_);
  column->addLayout(header);

  // The artwork was created without a parent and gets one here, from the holder.
  column->addWidget(new PostcardHolder(artwork_, this), 1);
  connect(artwork_, &PostcardArtwork::tapped, this, &PostcardBrowser::replay);

  auto* navigation = new QHBoxLayout;
  previous_->setObjectName(QStringLiteral("previous-day"));
  next_->setObjectName(QStringLiteral("next-day"));
  navigation->addWidget(previous_, 0, Qt::AlignVCenter);
  navigation->addStretch(1);
  picker_->setObjectName(QStringLiteral("postcard-day"));
  picker_->setAccessibleName(QStringLiteral("Day"));
  picker_->setCalendarPopup(true);
  // QDateEdit's own minimum lies in the eighteenth century, and an earlier day would be clamped to
  // it.
  picker_->setMinimumDate(QDate(100, 1, 1));
  navigation->addWidget(picker_, 0, Qt::AlignVCenter);
  navigation->addStretch(1);
  navigation->addWidget(next_, 0, Qt::AlignVCenter);
  column->addLayout(navigation);

  footnote_->setObjectName(QStringLiteral("postcard-footnote"));
  footnote_->setAlignment(Qt::AlignCenter);
  footnote_->setWordWrap(true);
  footnote_->setFont(details::fontOf(12, QFont::Normal, 1));
  details::setTextColour(*footnote_, details::secondaryColour(*this));
  column->addWidget(footnote_);

  connect(previous_, &QToolButton::clicked, this, [this] { stepDay(-1); });
  connect(next_, &QToolButton::clicked, this, [this] { stepDay(1); });
  // The model is the connection's context, so the link ends with the model, even though the
  // picker, a child widget, is destroyed after it.
  connect(picker_, &QDateEdit::dateChanged, model_.get(),
          [this](const QDate& date) {
            if (date != model_->shownDate()) model_->choose(date);
          });
  for (auto signal : {&PostcardBrowserModel::selectedChanged,
                      &PostcardBrowserModel::libraryChanged,
                      &PostcardBrowserModel::problemChanged}) {
    connect(model_.get(), signal, this, &PostcardBrowser::refresh);
  }
  connect(model_.get(), &PostcardBrowserModel::replayRequested, this,
          &PostcardBrowser::replay);

  rising_->setStartValue(0.0);
  rising_->setEndValue(1.0);
  rising_->setDuration(1400);
  rising_->setEasingCurve(QEasingCurve::OutCubic);
  connect(rising_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) {
            artwork_->setProgress(value.toDouble());
          });
  // With reduced motion replay returns at once, so the finished sky has to be set here; otherwise
  // the stars would stay at their start.
  artwork_->setProgress(reduceMotion_ ? 1 : 0);
  fading_->setStartValue(1.0);
  fading_->setEndValue(0.0);
  fading_->setDuration(240);
  fading_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fading_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) {
            artwork_->setOutgoingOpacity(value.toDouble());
          });
  connect(fading_, &QVariantAnimation::finished, this,
          [this] { artwork_->setOutgoing({}); });
  // Fills the widgets from the model's present state, without waiting for its first signal.
  refresh();
}

void PostcardBrowser::stepDay(int days) {
  const std::string before = model_->selected();
  // The card on show, to fade out over the new day's.
  QPixmap outgoing;
  // Grabbed before the step, since the step can already put the new card in place. During a
  // running fade the grab includes the half-faded picture, so the next fade continues from what is
  // on screen.
  if (!reduceMotion_ && artwork_->isVisible()) outgoing = artwork_->grab();
  model_->step(days);
  // No fade with reduced motion, with the artwork hidden, or when the model stayed on the same
  // day.
  if (outgoing.isNull() || model_->selected() == before) return;
  // Stopping midway does not emit finished, so the picture set next is not cleared by the old
  // fade.
  fading_->stop();
  artwork_->setOutgoing(outgoing);
  fading_->start();
}

void PostcardBrowser::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt also sends a show event when a minimised window returns, so start can be called more than
  // once for one browser.
  model_->start();
}

void PostcardBrowser::refresh() {
  artwork_->setCard(model_->card());
  next_->setEnabled(model_->canGoForward());
  share_->setEnabled(model_->canShare());
  {
    // Setting the maximum or the date can emit dateChanged, which would pass the change back to
    // the model as if the user had chosen it.
    const QSignalBlocker quiet(picker_);
    // The maximum goes first: a date past the old maximum would be clamped to it.
    picker_->setMaximumDate(model_->latestDate());
    picker_->setDate(model_->shownDate());
  }
  footnote_->setText(model_->footnote());
}

void PostcardBrowser::replay() {
  if (reduceMotion_) return;
  ++replays_;
  // start does nothing on a running animation, so a tap halfway through must stop it before it can
  // begin again.
  rising_->stop();
  artwork_->setProgress(0);
  rising_->start();
}

void PostcardBrowser::copyImage() {
  if (!model_->canShare()) return;
  core::Clipboard* clipboard = core::Clipboard::shared();
  if (clipboard == nullptr) return;
  try {
    clipboard->writeImage(postcardPng(model_->card()));
  } catch (const core::Error& e) {
    // The message stays until the next refresh writes the model's footnote over it.
    footnote_->setText(e.description());
  }
}

void PostcardBrowser::saveImage() {
  if (!model_->canShare()) return;
  QByteArray png;
  try {
    // Rendered before any dialog opens, so the file holds the card as it was when saving was
    // chosen, even if another day is selected meanwhile.
    png = postcardPng(model_->card());
  } catch (const core::Error& e) {
    footnote_->setText(e.description());
    return;
  }
  const QString suggested = postcardFileName(model_->card());
  if (const auto& save = PostcardDesk::shared().save) {
    save(this, suggested, png);
  } else {
    saveThroughDialog(suggested, png);
  }
}

void PostcardBrowser::saveThroughDialog(const QString& suggested,
                                        const QByteArray& png) {
  auto* dialog = new QFileDialog(this);
  dialog->setObjectName(QStringLiteral("postcard-save"));
  dialog->setWindowTitle(postcardShareTitle(model_->card()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setMimeTypeFilters({QStringLiteral("image/png")});
  dialog->selectFile(suggested);
  // Qt's dialog asks before it replaces a file.
  connect(
      dialog, &QFileDialog::fileSelected, this,
      [this, png](const QString& path) {
        core::spawn(
            this, [this, path, png](core::CancelToken alive) -> QCoro::Task<> {
              auto job = [path, png] {
                // QSaveFile writes to a temporary file and replaces the target only on commit. A
                // failed or short write stops before that and leaves an existing file as it was.
                QSaveFile file(path);
                return file.open(QIODevice::WriteOnly) &&
                       file.write(png) == png.size() && file.commit();
              };
              QCoro::Task<bool> writing = core::runConcurrently(std::move(job));
              const bool saved = co_await std::move(writing);
              // The browser may have been closed during the write, so the token is checked before
              // footnote_ is touched. Success shows no message.
              if (alive.isCancelled() || saved) co_return;
              footnote_->setText(QStringLiteral("Couldn’t save the image."));
            });
      });
  dialog->open();
}

void registerPostcardBrowser() {
  sheets::SheetBuilders::shared().add<workspace::sheet::Postcard>(
      [](const workspace::sheet::Postcard&,
         const sheets::SheetContext& context) -> QWidget* {
        workspace::Workspace& ws = context.workspace;
        // Holds the workspace by reference, so it must not be called once the workspace is gone.
        auto fetch = [&ws] { return workspace::fetchPostcardLibrary(ws); };
        return new PostcardBrowser(
            std::make_unique<PostcardBrowserModel>(ws.library(), fetch),
            ws.reduceMotion(), context.dismiss);
      });
}

}  // namespace orvanta::ui::images

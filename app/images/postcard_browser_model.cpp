/*
 * Moves a postcard between days and swaps in a fuller snapshot once it has been read. Day changes
 * from step() and choose() meet in select(), which ignores a repeat and otherwise announces the
 * new day before asking for a replay. start() launches fetching() at most once; that replaces the
 * snapshot or sets the problem text, then asks for a replay either way.
 */
#include "images/postcard_browser_model.h"

#include <utility>

#include "list/day_labels.h"

namespace orvanta::images {
namespace {

QDate dateOfNoon(std::string_view key) {
  const std::optional<absl::Time> noon = list::noonDate(key);
  if (!noon) return QDate::currentDate();
  const absl::CivilDay day = absl::ToCivilDay(*noon, absl::LocalTimeZone());
  return QDate(static_cast<int>(day.year()), day.month(), day.day());
}

}  // namespace

// The first day comes from library_, not from the parameter, which has been moved from by then.
// This relies on library_ being declared before selected_.
PostcardBrowserModel::PostcardBrowserModel(engine::LibrarySnapshot library,
                                           Fetch fetch, QObject* parent)
    : QObject(parent),
      library_(std::move(library)),
      fetch_(std::move(fetch)),
      selected_(library_.today()) {}

PostcardBrowserModel::~PostcardBrowserModel() { alive_.cancel(); }

QString PostcardBrowserModel::footnote() const {
  return problem_.value_or(QStringLiteral(
      "Only the date and completion count appear on your postcard."));
}

QDate PostcardBrowserModel::shownDate() const { return dateOfNoon(selected_); }

QDate PostcardBrowserModel::latestDate() const {
  return dateOfNoon(library_.today());
}

void PostcardBrowserModel::start() {
  if (started_) return;
  started_ = true;
  core::spawn(this, fetching(this, alive_));
}

QCoro::Task<> PostcardBrowserModel::fetching(PostcardBrowserModel* self,
                                             core::CancelToken alive) {
  // Held here: the running read may outlive the model's own copy.
  Fetch fetch = self->fetch_;
  std::optional<engine::LibrarySnapshot> read;
  // Catches a throw from the call to fetch() as well as one from the awaited read; both leave
  // `read` empty.
  try {
    QCoro::Task<engine::LibrarySnapshot> reading = fetch();
    read = co_await std::move(reading);
  } catch (...) {
  }
  // The model may have been destroyed during the wait, so this check must come before any further
  // use of `self`.
  if (alive.isCancelled()) co_return;
  if (read) {
    self->library_ = std::move(*read);
    emit self->libraryChanged();
  } else {
    self->problem_ =
        QStringLiteral("Couldn’t include the archive. Close and try again.");
    emit self->problemChanged();
  }
  emit self->replayRequested();
}

void PostcardBrowserModel::select(std::string day) {
  if (day == selected_) return;
  selected_ = std::move(day);
  emit selectedChanged();
  emit replayRequested();
}

void PostcardBrowserModel::step(int days) {
  select(list::addingDays(days, selected_));
}

void PostcardBrowserModel::choose(const QDate& date) {
  if (!date.isValid()) return;
  select(date.toString(QStringLiteral("yyyy-MM-dd")).toStdString());
}

}  // namespace orvanta::images

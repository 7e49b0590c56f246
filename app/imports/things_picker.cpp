/*
 * Runs the import panel's slow work on pool threads and publishes the results as observed
 * properties. loadDefault picks a database and hands it to load, which fills in library, summary
 * and count; toggleYear changes the count, and buildDocument turns library and years into a
 * document. Each coroutine gives its worker copies or shared ownership, then checks a QPointer
 * after the wait before touching a member, because the picker may have been destroyed meanwhile.
 */
#include "imports/things_picker.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "core/observed.h"
#include "core/paths.h"
#include "imports/import_texts.h"

namespace orvanta::imports::things {
namespace {

const QString kNotSetUp = QStringLiteral(
    "Things 3 isn\u2019t set up on this computer. If you have a copy of a "
    "Things database, choose it.");

}  // namespace

ThingsPicker::ThingsPicker(Locate locate, const core::Clock& clock,
                           absl::TimeZone zone, QObject* parent)
    : QObject(parent), locate_(std::move(locate)), clock_(clock), zone_(zone) {}

ThingsPicker::Locate ThingsPicker::homeLocate(QProcessEnvironment env) {
  // The environment is kept in the closure and the home looked up only when the closure runs. A
  // home that cannot be told gives an empty list, which loadDefault reports as not set up.
  return [env = std::move(env)]() -> std::vector<QUrl> {
    QString home;
    try {
      home = core::homeDir(env);
    } catch (const std::exception&) {
      return {};
    }
    return ThingsLibrary::locate(home);
  };
}

void ThingsPicker::setLoading(bool value) {
  core::setObserved(this, &ThingsPicker::loadingChanged, loading_, value);
}

void ThingsPicker::setProblem(std::optional<QString> value) {
  core::setObserved(this, &ThingsPicker::problemChanged, problem_,
                    std::move(value));
}

void ThingsPicker::setCount(std::int64_t value) {
  core::setObserved(this, &ThingsPicker::countChanged, count_, value);
}

QCoro::Task<> ThingsPicker::loadDefault() {
  if (library_ || loading_) co_return;
  QPointer<ThingsPicker> self(this);
  // Copied so that the pool thread never reaches into the picker.
  Locate locate = locate_;
  auto find = [locate = std::move(locate)] { return locate(); };
  std::vector<QUrl> found;
  // A search that throws leaves `found` empty and so ends in the same problem as finding nothing.
  try {
    found = co_await core::runConcurrently(std::move(find));
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (found.empty()) {
    setProblem(kNotSetUp);
    co_return;
  }
  co_await load(found.front());
}

QCoro::Task<> ThingsPicker::load(QUrl from) {
  QPointer<ThingsPicker> self(this);
  setLoading(true);
  auto reader = [from] {
    return std::make_shared<const ThingsLibrary>(ThingsLibrary::read(from));
  };
  std::shared_ptr<const ThingsLibrary> read;
  // Kept for after the wait, so that success and failure both reach setLoading(false) below.
  std::exception_ptr failure;
  try {
    read = co_await core::runConcurrently(std::move(reader));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (read) {
    // The summary and count of a fresh library, worked out here: they are
    // one pass over the rows each.
    ThingsDocument::Summary summary = ThingsDocument::summary(*read, zone_);
    // Counted with no years, matching the reset of years_ below. Both results are computed before
    // `read` is moved away.
    const std::int64_t count = ThingsDocument::count(*read, {}, zone_);
    library_ = std::move(read);
    emit libraryChanged();
    core::setObserved(this, &ThingsPicker::sourceChanged, source_,
                      std::optional<QUrl>(from));
    setProblem(std::nullopt);
    core::setObserved(
        this, &ThingsPicker::summaryChanged, summary_,
        std::optional<ThingsDocument::Summary>(std::move(summary)));
    core::setObserved(this, &ThingsPicker::yearsChanged, years_,
                      std::set<std::int64_t>());
    setCount(count);
  } else {
    // The earlier library, source, years and count stay untouched.
    setProblem(core::describe(failure));
  }
  setLoading(false);
}

bool ThingsPicker::canReview() const {
  // With kMaxItems at 10,000, a count of 10,000 passes and 10,001 does not.
  return library_ != nullptr && !loading_ && count_ >= 1 && count_ <= kMaxItems;
}

QCoro::Task<std::optional<ThingsDocument::Built>>
ThingsPicker::buildDocument() {
  if (!canReview()) co_return std::nullopt;
  QPointer<ThingsPicker> self(this);
  setLoading(true);
  // The build works on this snapshot, so a year toggled or a library replaced meanwhile does not
  // alter it.
  std::shared_ptr<const ThingsLibrary> library = library_;
  std::set<std::int64_t> years = years_;
  // The clock is read here, before the work is handed over, so the export moment is the start of
  // the build.
  auto builder = [library = std::move(library), years = std::move(years),
                  zone = zone_, now = clock_.now()] {
    return std::optional<ThingsDocument::Built>(
        ThingsDocument::build(*library, years, now, zone));
  };
  std::optional<ThingsDocument::Built> built;
  std::exception_ptr failure;
  try {
    built = co_await core::runConcurrently(std::move(builder));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return std::nullopt;
  if (!built) {
    setProblem(QStringLiteral("Orvanta couldn\u2019t convert this Things "
                              "library: ") +
               core::describe(failure));
  }
  setLoading(false);
  co_return built;
}

void ThingsPicker::toggleYear(std::int64_t year) {
  if (!library_) return;
  // erase returns 0 when the year was absent, and only then is it inserted. The set changes either
  // way, so the signal below needs no comparison.
  if (years_.erase(year) == 0) years_.insert(year);
  emit yearsChanged();
  setCount(ThingsDocument::count(*library_, years_, zone_));
}

QString ThingsPicker::reviewTitle() const {
  if (count_ == 0) return QStringLiteral("Review");
  return QStringLiteral("Review ") + countText(count_) + QStringLiteral(" ") +
         plural(count_, QStringLiteral("Item"));
}

}  // namespace orvanta::imports::things

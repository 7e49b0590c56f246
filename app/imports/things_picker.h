#pragma once

#include <QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "absl/time/time.h"
#include "core/clock.h"
#include "imports/things_document.h"
#include "imports/things_library.h"

// The Things 3 import panel's model: the database found or chosen, what it
// holds, the logbook years chosen and the document built from them. Main
// thread only; locating, reading and building run on the thread pool and
// write their answers back here. Each property notifies only when it really
// changes. A read or build still running when the picker goes ends without
// effect.
namespace orvanta::imports::things {

class ThingsPicker : public QObject {
  Q_OBJECT

 public:
  // Finds the candidate databases, newest first; called on a pool thread.
  using Locate = std::function<std::vector<QUrl>()>;

  // One import takes at most this many items.
  static constexpr std::int64_t kMaxItems = 10'000;

  // `clock` gives the moment of export and must outlive the picker; `zone`
  // is the user's, for the logbook's years.
  ThingsPicker(Locate locate, const core::Clock& clock, absl::TimeZone zone,
               QObject* parent = nullptr);

  // The databases under the home of `env` (core::homeDir); none when the
  // home cannot be told.
  [[nodiscard]] static Locate homeLocate(QProcessEnvironment env);

  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] const std::shared_ptr<const ThingsLibrary>& library() const {
    return library_;
  }
  [[nodiscard]] const std::optional<ThingsDocument::Summary>& summary() const {
    return summary_;
  }
  [[nodiscard]] const std::optional<QUrl>& source() const { return source_; }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }
  [[nodiscard]] const std::set<std::int64_t>& years() const { return years_; }
  [[nodiscard]] std::int64_t count() const { return count_; }

  // Reads the first database `locate` finds, unless one is loaded or
  // loading; none found sets the "isn't set up" problem.
  QCoro::Task<> loadDefault();
  // Reads the database at `from`, replacing what was loaded once it
  // succeeds; a failure keeps it and sets `problem`.
  QCoro::Task<> load(QUrl from);
  // A library is loaded, nothing runs and 1 to kMaxItems items would go.
  [[nodiscard]] bool canReview() const;
  // The document of the library and the chosen years; none while
  // canReview() is false or when building failed (then `problem` says why).
  [[nodiscard]] QCoro::Task<std::optional<ThingsDocument::Built>>
  buildDocument();
  // Adds or removes `year` and counts again; nothing without a library.
  void toggleYear(std::int64_t year);
  // "Review", "Review 1 Item", "Review 12 Items".
  [[nodiscard]] QString reviewTitle() const;

 signals:
  void loadingChanged();
  void libraryChanged();
  void summaryChanged();
  void sourceChanged();
  void problemChanged();
  void yearsChanged();
  void countChanged();

 private:
  void setLoading(bool value);
  void setProblem(std::optional<QString> value);
  void setCount(std::int64_t value);

  Locate locate_;
  const core::Clock& clock_;
  absl::TimeZone zone_;
  bool loading_ = false;
  std::shared_ptr<const ThingsLibrary> library_;
  std::optional<ThingsDocument::Summary> summary_;
  std::optional<QUrl> source_;
  std::optional<QString> problem_;
  std::set<std::int64_t> years_;
  std::int64_t count_ = 0;
};

}  // namespace orvanta::imports::things

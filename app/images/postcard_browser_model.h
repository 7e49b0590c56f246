#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/async.h"
#include "engine/snapshot.h"
#include "images/day_postcard.h"

// The state of the postcard window: the day shown, the snapshot it is
// counted from (the workspace's at first, then the one read with the
// archive), and the failure of that read. Main thread only.
namespace orvanta::images {

class PostcardBrowserModel : public QObject {
  Q_OBJECT

 public:
  // Reads the snapshot with the archive and every closed task; may throw.
  using Fetch = std::function<QCoro::Task<engine::LibrarySnapshot>()>;

  PostcardBrowserModel(engine::LibrarySnapshot library, Fetch fetch,
                       QObject* parent = nullptr);
  ~PostcardBrowserModel() override;

  [[nodiscard]] const std::string& selected() const { return selected_; }
  [[nodiscard]] const engine::LibrarySnapshot& library() const {
    return library_;
  }
  [[nodiscard]] DayPostcard card() const {
    return DayPostcard::of(selected_, library_);
  }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }
  // The footnote: the problem, else what the card shows.
  [[nodiscard]] QString footnote() const;
  [[nodiscard]] bool canGoForward() const {
    return selected_ != library_.today();
  }
  // Only a count that includes the archive is shared.
  [[nodiscard]] bool canShare() const { return library_.archiveLoaded(); }
  // The day shown as a date (today when it does not parse) and the last one
  // the picker offers.
  [[nodiscard]] QDate shownDate() const;
  [[nodiscard]] QDate latestDate() const;

  // The opening read; replayRequested follows whether it worked or not.
  void start();
  // A day before (−1) or after (+1) the one shown.
  void step(int days);
  // The picker's choice.
  void choose(const QDate& date);

 signals:
  void selectedChanged();
  void libraryChanged();
  void problemChanged();
  // The stars rise again.
  void replayRequested();

 private:
  void select(std::string day);
  static QCoro::Task<> fetching(PostcardBrowserModel* self,
                                core::CancelToken alive);

  engine::LibrarySnapshot library_;
  Fetch fetch_;
  std::string selected_;
  std::optional<QString> problem_;
  core::CancelToken alive_;
  bool started_ = false;
};

}  // namespace orvanta::images

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "synclink/library_link.h"
#include "synclink/rejoin_review.h"
#include "synclink/sync_controller.h"

// The state behind the pairing sheet: which screen it shows, the code typed
// or shown, the rejoin review with the user's choices, and the late answers
// it drops. Starting and joining go through the sync controller; reviews and
// the pairing code are asked of its link. Results apply only while the
// counter they started under is unchanged: `generation` for start, combine
// and reveal, `asked` for reviews and details. Main thread only; the
// controllers passed in must outlive the calls.
namespace orvanta::synclink {

class PairingSetup final : public QObject {
  Q_OBJECT

 public:
  enum class Screen { start, join, review, share, connected };

  // Answers this device's pairing code, or throws.
  using CodeSource = std::function<QCoro::Task<std::string>()>;

  using QObject::QObject;
  ~PairingSetup() override;

  [[nodiscard]] const std::optional<Screen>& screen() const { return screen_; }
  [[nodiscard]] const QString& input() const { return input_; }
  [[nodiscard]] const std::optional<QString>& displayed() const {
    return displayed_;
  }
  [[nodiscard]] bool copied() const { return copied_; }
  [[nodiscard]] bool revealing() const { return revealing_; }
  [[nodiscard]] const std::optional<QString>& notice() const { return notice_; }
  [[nodiscard]] const std::optional<RejoinReview>& rejoin() const {
    return rejoin_;
  }
  [[nodiscard]] const RejoinChoices& choices() const { return choices_; }
  [[nodiscard]] const RejoinReview::Detail& details() const { return details_; }
  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] std::int64_t chosen() const { return chosen_; }
  [[nodiscard]] std::int64_t generation() const { return generation_; }
  [[nodiscard]] std::int64_t asked() const { return asked_; }
  [[nodiscard]] LinkOperations* reviewedWith() const { return reviewedWith_; }

  // Written by the sheet and the settings pane.
  void setScreen(std::optional<Screen> screen);
  void setInput(QString input);
  void setCopied(bool copied);
  void setNotice(std::optional<QString> notice);

  // A code typed, or one shown.
  [[nodiscard]] bool holdsCode() const;
  // Forgets the code and the review; the review screen goes back to join.
  void reset();
  // Forgets the review; the link is told in a task of its own.
  void dropReview();
  // Resets and closes the sheet.
  void close();
  // Whether `input`, trimmed, reads as a pairing code; then on to review.
  bool checkCode();

  // Shows the code that `source` answers (share screen only).
  QCoro::Task<> revealCode(CodeSource source);
  // Shows the pairing code of the controller's link.
  QCoro::Task<> revealCode(SyncController& controller);
  QCoro::Task<> startLibrary(SyncController& controller);
  // The first review, when none is shown or loading.
  QCoro::Task<> prepareReview(SyncController& controller);
  QCoro::Task<> choose(RejoinSide side, std::string id,
                       SyncController& controller);
  QCoro::Task<> prefer(RejoinSide side, SyncController& controller);
  // The field comparison of one row.
  QCoro::Task<> loadDetail(std::string id, SyncController& controller);
  QCoro::Task<> combine(SyncController& controller);

 signals:
  void screenChanged();
  void inputChanged();
  void displayedChanged();
  void copiedChanged();
  void revealingChanged();
  void noticeChanged();
  void rejoinChanged();
  void choicesChanged();
  void detailsChanged();
  void loadingChanged();
  void chosenChanged();
  void generationChanged();
  void askedChanged();
  void reviewedWithChanged();

 private:
  // A review asked with the kept code and choices.
  QCoro::Task<> requestReview(SyncController& controller);
  // The same with the expanded rows' details, as a re-plan.
  QCoro::Task<> refreshReview(SyncController& controller);
  [[nodiscard]] static QCoro::Task<RejoinReview> replanReview(
      LinkOperations& link, QString code, std::optional<RejoinSide> prefer,
      SideChoices choices, std::optional<std::vector<std::string>> detail);
  // Applies a review answer asked under `asked`.
  void applyReview(std::int64_t asked, std::optional<RejoinReview> answer,
                   std::exception_ptr failed, SyncController& controller);
  void finishReveal(std::int64_t generation);

  void setDisplayed(std::optional<QString> displayed);
  void setRevealing(bool revealing);
  void setRejoin(std::optional<RejoinReview> rejoin);
  void setChoices(RejoinChoices choices);
  void setDetails(RejoinReview::Detail details);
  void setLoading(bool loading);
  void setChosen(std::int64_t chosen);
  void setGeneration(std::int64_t generation);
  void setAsked(std::int64_t asked);
  void setReviewedWith(LinkOperations* link);

  std::optional<Screen> screen_;
  QString input_;
  std::optional<QString> displayed_;
  bool copied_ = false;
  bool revealing_ = false;
  std::optional<QString> notice_;
  std::optional<RejoinReview> rejoin_;
  RejoinChoices choices_;
  RejoinReview::Detail details_;
  bool loading_ = false;
  std::int64_t chosen_ = 0;
  std::int64_t generation_ = 0;
  std::int64_t asked_ = 0;
  QPointer<LinkOperations> reviewedWith_;
};

}  // namespace orvanta::synclink

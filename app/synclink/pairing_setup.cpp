/*
 * Drives a pairing sheet that either shows a pairing code for a new library or takes a code,
 * reviews how two libraries would combine, and joins them. The screen value gates the coroutines:
 * a code is revealed only on share, while reviews are applied and combined only on review. State
 * can change during any co_await, so coroutines snapshot a counter first and compare it
 * afterwards. The generation counter moves when the whole sheet is reset, and the asked counter
 * moves when a review is requested or dropped. Link calls go through the controller, and results
 * land in observed fields that announce changes by signal.
 */
#include "synclink/pairing_setup.h"

#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "core/observed.h"
#include "sync/pair_key.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;

QString unreadableCode() {
  return QStringLiteral(
      "That code couldn’t be read. Copy or scan the code again from your "
      "connected device.");
}

QString codeNotShown() {
  return QStringLiteral(
      "The code couldn’t be shown. Close setup and check the connection, then "
      "try again.");
}

QString libraryNotChecked() {
  return QStringLiteral(
      "The library couldn’t be checked. Try again, or use a different code.");
}

QString tasksChanged() {
  return QStringLiteral(
      "Tasks changed since this review. Check the choices again, then "
      "combine.");
}

}  // namespace

PairingSetup::~PairingSetup() = default;

// The input is tested untrimmed, so a field holding only spaces counts as a code here even though
// checkCode trims it before parsing.
bool PairingSetup::holdsCode() const {
  return !input_.isEmpty() || displayed_.has_value();
}

// Raising the generation first makes a reveal, start or combine that is still waiting see a
// mismatch and leave the new state alone. The notice and the chosen count are left as they are, so
// callers decide what happens to them.
void PairingSetup::reset() {
  setGeneration(generation_ + 1);
  setInput(QString());
  setDisplayed(std::nullopt);
  setCopied(false);
  setRevealing(false);
  dropReview();
  // A review cannot stand without its code and plan, so the sheet falls back to code entry. Other
  // screens stay.
  if (screen_ == Screen::review) setScreen(Screen::join);
}

void PairingSetup::dropReview() {
  if (LinkOperations* link = reviewedWith_) {
    // Nobody waits for the link to forget it.
    core::spawn(link,
                [link = QPointer<LinkOperations>(link)]() -> QCoro::Task<> {
                  // The task may run after the link is destroyed; the QPointer is null by then and
                  // the call is skipped.
                  if (link) link->discardReview();
                  co_return;
                });
  }
  setReviewedWith(nullptr);
  setRejoin(std::nullopt);
  setChoices({});
  setDetails({});
  setLoading(false);
  // Strands any review answer still in flight, because applyReview and loadDetail compare against
  // this number.
  setAsked(asked_ + 1);
}

// The screen is cleared after reset, since reset can itself move it from review to join.
void PairingSetup::close() {
  reset();
  setScreen(std::nullopt);
  setNotice(std::nullopt);
  setChosen(0);
}

// Parses the code only to see whether it throws; the key is discarded and later calls pass the
// trimmed text again. On failure the screen and input stay, so the user can correct the code. On
// success any earlier review is dropped before the review screen appears, so prepareReview finds
// no old plan.
bool PairingSetup::checkCode() {
  try {
    (void)sync::PairKey::fromCode(input_.trimmed());
  } catch (const core::Error&) {
    setNotice(unreadableCode());
    return false;
  }
  setNotice(std::nullopt);
  dropReview();
  setScreen(Screen::review);
  return true;
}

QCoro::Task<> PairingSetup::revealCode(CodeSource source) {
  if (screen_ != Screen::share) co_return;
  const std::int64_t generation = generation_;
  setRevealing(true);
  std::optional<std::string> code;
  try {
    code = co_await source();
  } catch (...) {
    // A throwing source is treated like one that returns no code; both end in the same notice.
    code.reset();
  }
  if (generation_ == generation && screen_ == Screen::share) {
    if (code.has_value()) {
      setDisplayed(QString::fromStdString(*code));
      setCopied(false);
      setNotice(std::nullopt);
    } else {
      setNotice(codeNotShown());
    }
  }
  // Runs even if the screen has changed, so the flag doesn't stay set after the user leaves share
  // within the same generation. After a reset it does nothing, as reset has already cleared the
  // flag and a newer reveal may own it.
  finishReveal(generation);
}

QCoro::Task<> PairingSetup::revealCode(SyncController& controller) {
  // Made before the await (GCC 12 and temporaries in co_await).
  CodeSource source = [&controller] { return controller.link().pairingCode(); };
  co_await revealCode(std::move(source));
}

void PairingSetup::finishReveal(std::int64_t generation) {
  if (generation_ == generation) setRevealing(false);
}

QCoro::Task<> PairingSetup::startLibrary(SyncController& controller) {
  if (screen_ != Screen::start || controller.working()) co_return;
  const std::int64_t generation = generation_;
  co_await controller.start();
  // A new link has no opt-in yet, whatever the sheet shows by now.
  if (controller.receipt().linked) co_await controller.switchAgentOff();
  if (generation_ == generation && screen_ == Screen::start &&
      controller.receipt().linked && !controller.error().has_value()) {
    // The screen must be set first, because revealCode returns at once unless it is share.
    setScreen(Screen::share);
    co_await revealCode(controller);
  }
}

// Fetches only the first review. Once a plan exists or a request is running this does nothing, so
// repeated calls don't start a second download.
QCoro::Task<> PairingSetup::prepareReview(SyncController& controller) {
  if (screen_ == Screen::review && !rejoin_.has_value() && !loading_) {
    co_await requestReview(controller);
  }
}

QCoro::Task<> PairingSetup::requestReview(SyncController& controller) {
  setAsked(asked_ + 1);
  // Identifies this request. If it is 5 and a later choice raises the counter to 6, the answer to
  // 5 is dropped on arrival.
  const std::int64_t asked = asked_;
  const QString code = input_.trimmed();
  const RejoinChoices choices = choices_;
  setLoading(true);
  LinkOperations& link = controller.link();
  setReviewedWith(&link);
  std::optional<RejoinReview> answer;
  std::exception_ptr failed;
  try {
    answer = co_await link.review(code, choices.prefer, choices.choices,
                                  std::nullopt);
  } catch (...) {
    failed = std::current_exception();
  }
  applyReview(asked, std::move(answer), failed, controller);
}

QCoro::Task<> PairingSetup::refreshReview(SyncController& controller) {
  setAsked(asked_ + 1);
  const std::int64_t asked = asked_;
  const QString code = input_.trimmed();
  const RejoinChoices choices = choices_;
  // Stays empty when no row has details. With rows a and b loaded, both ids are sent so the new
  // answer can bring their details back, since applyReview replaces the whole map.
  std::optional<std::vector<std::string>> detail;
  if (!details_.empty()) {
    detail.emplace();
    for (const auto& [id, fields] : details_) detail->push_back(id);
  }
  setLoading(true);
  LinkOperations& link = controller.link();
  setReviewedWith(&link);
  std::optional<RejoinReview> answer;
  std::exception_ptr failed;
  try {
    answer = co_await replanReview(link, code, choices.prefer, choices.choices,
                                   std::move(detail));
  } catch (...) {
    failed = std::current_exception();
  }
  applyReview(asked, std::move(answer), failed, controller);
}

QCoro::Task<RejoinReview> PairingSetup::replanReview(
    LinkOperations& link, QString code, std::optional<RejoinSide> prefer,
    SideChoices choices, std::optional<std::vector<std::string>> detail) {
  std::exception_ptr failed;
  try {
    // The choices and detail are passed without moving because the stale fallback below still
    // needs them.
    co_return co_await link.reviewAgain(prefer, choices, detail);
  } catch (...) {
    // C++ forbids co_await inside a catch handler, so the exception is stored and the fallbacks
    // run after it.
    failed = std::current_exception();
  }
  const std::optional<Case> failure = linkFailureCase(failed);
  if (failure == Case::invalid) {
    // Choices the engine refuses are dropped; the preference stays.
    co_return co_await link.review(code, prefer, {}, std::nullopt);
  }
  if (failure == Case::reviewStale) {
    // The kept copy is gone or too old: a fresh download with the same asks.
    co_return co_await link.review(code, prefer, std::move(choices),
                                   std::move(detail));
  }
  std::rethrow_exception(failed);
}

void PairingSetup::applyReview(std::int64_t asked,
                               std::optional<RejoinReview> answer,
                               std::exception_ptr failed,
                               SyncController& controller) {
  // An outdated answer must not touch the loading flag either, since a newer request may own it.
  if (asked_ != asked || screen_ != Screen::review) return;
  if (answer.has_value()) {
    // Only the sides the review applied as chosen stay chosen.
    RejoinChoices kept{.prefer = choices_.prefer, .choices = {}};
    // If the user chose sides for a and b but the answer lists only a with that same side, a is
    // kept and b is dropped. An id missing from the answer, or given another side, loses its
    // choice.
    for (const auto& [id, side] : choices_.choices) {
      for (const RejoinReview::Differ& differ : answer->differs) {
        if (differ.id == id) {
          if (differ.choice == side) kept.choices.emplace(id, side);
          break;
        }
      }
    }
    // Copied out before the answer is moved into rejoin_ below.
    RejoinReview::Detail details =
        answer->detail.value_or(RejoinReview::Detail{});
    setRejoin(std::move(answer));
    setDetails(std::move(details));
    setChoices(std::move(kept));
    setLoading(false);
    return;
  }
  setLoading(false);
  const QString message = linkFailureCase(failed).has_value()
                              ? core::describe(failed)
                              : libraryNotChecked();
  // Without an earlier plan there is nothing to show, so the sheet returns to code entry and the
  // message goes to the controller. With one, the old plan stays visible and only a notice is
  // added.
  if (!rejoin_.has_value()) {
    reset();
    setNotice(std::nullopt);
    controller.setError(message);
  } else {
    setNotice(message);
  }
}

QCoro::Task<> PairingSetup::choose(RejoinSide side, std::string id,
                                   SyncController& controller) {
  if (!rejoin_.has_value()) co_return;
  RejoinChoices choices = choices_;
  // Replaces an earlier side for the same id. The choices are stored before the refresh because
  // refreshReview reads them from the field.
  choices.choices.insert_or_assign(std::move(id), side);
  setChoices(std::move(choices));
  co_await refreshReview(controller);
}

QCoro::Task<> PairingSetup::prefer(RejoinSide side,
                                   SyncController& controller) {
  if (!rejoin_.has_value()) co_return;
  // A new general preference wipes all choices made for single items.
  setChoices(RejoinChoices{.prefer = side, .choices = {}});
  co_await refreshReview(controller);
}

QCoro::Task<> PairingSetup::loadDetail(std::string id,
                                       SyncController& controller) {
  if (details_.contains(id) || !rejoin_.has_value()) co_return;
  // The counter is read but not raised, so several rows can load at once without cancelling each
  // other. A refresh or drop in the meantime does discard the result.
  const std::int64_t asked = asked_;
  std::vector<std::string> detail;
  detail.push_back(id);
  std::optional<RejoinReview> answer;
  try {
    answer = co_await controller.link().reviewAgain(
        choices_.prefer, choices_.choices, std::move(detail));
  } catch (...) {
    co_return;  // the row stays without its details
  }
  if (asked_ != asked || !answer->detail.has_value()) co_return;
  const auto found = answer->detail->find(id);
  if (found == answer->detail->end()) co_return;
  // Starts from the current map, not one taken before the await, so rows that finished loading
  // meanwhile are kept.
  RejoinReview::Detail details = details_;
  details.insert_or_assign(id, found->second);
  setDetails(std::move(details));
}

QCoro::Task<> PairingSetup::combine(SyncController& controller) {
  if (screen_ != Screen::review || controller.working()) co_return;
  if (!rejoin_.has_value()) {
    co_await prepareReview(controller);
    if (!rejoin_.has_value()) co_return;
  }
  // Joining needs a plan that is ok, has nothing blocked and isn't being recomputed; otherwise the
  // join could run on a plan that no longer matches the choices.
  if (!rejoin_->plan.ok || !rejoin_->blocked.empty() || loading_) co_return;
  const std::int64_t generation = generation_;
  co_await controller.join(input_.trimmed(), *rejoin_);
  // Comes before the generation check, so a completed link gets its agent switched off even if the
  // sheet was reset during the join.
  if (controller.receipt().linked) co_await controller.switchAgentOff();
  if (generation_ != generation) co_return;
  const std::optional<Case> failure = controller.failure();
  if (failure == Case::reviewStale || failure == Case::rejoinBlocked) {
    controller.setError(std::nullopt);
    // dropReview clears the choices, so they are saved and put back for requestReview to send. The
    // user must confirm the fresh plan with another combine.
    RejoinChoices kept = choices_;
    dropReview();
    setChoices(std::move(kept));
    setNotice(tasksChanged());
    co_await requestReview(controller);
    co_return;
  }
  if (controller.receipt().linked) {
    const std::int64_t chosen = controller.receipt().chosen.value_or(0);
    reset();
    // A missing or zero count closes the sheet, while a count of 3 is stored and shown on the
    // connected screen. The receipt is read before reset, and the screen is set after it because
    // reset moves review to join.
    if (chosen < 1) {
      close();
    } else {
      setChosen(chosen);
      setScreen(Screen::connected);
    }
  }
}

// Each setter pairs a field with its change signal; assigning a field directly would skip that
// signal.
void PairingSetup::setScreen(std::optional<Screen> screen) {
  core::setObserved(this, &PairingSetup::screenChanged, screen_, screen);
}

void PairingSetup::setInput(QString input) {
  core::setObserved(this, &PairingSetup::inputChanged, input_,
                    std::move(input));
}

void PairingSetup::setCopied(bool copied) {
  core::setObserved(this, &PairingSetup::copiedChanged, copied_, copied);
}

void PairingSetup::setDisplayed(std::optional<QString> displayed) {
  core::setObserved(this, &PairingSetup::displayedChanged, displayed_,
                    std::move(displayed));
}

void PairingSetup::setRevealing(bool revealing) {
  core::setObserved(this, &PairingSetup::revealingChanged, revealing_,
                    revealing);
}

void PairingSetup::setNotice(std::optional<QString> notice) {
  core::setObserved(this, &PairingSetup::noticeChanged, notice_,
                    std::move(notice));
}

void PairingSetup::setRejoin(std::optional<RejoinReview> rejoin) {
  core::setObserved(this, &PairingSetup::rejoinChanged, rejoin_,
                    std::move(rejoin));
}

void PairingSetup::setChoices(RejoinChoices choices) {
  core::setObserved(this, &PairingSetup::choicesChanged, choices_,
                    std::move(choices));
}

void PairingSetup::setDetails(RejoinReview::Detail details) {
  core::setObserved(this, &PairingSetup::detailsChanged, details_,
                    std::move(details));
}

void PairingSetup::setLoading(bool loading) {
  core::setObserved(this, &PairingSetup::loadingChanged, loading_, loading);
}

void PairingSetup::setChosen(std::int64_t chosen) {
  core::setObserved(this, &PairingSetup::chosenChanged, chosen_, chosen);
}

void PairingSetup::setGeneration(std::int64_t generation) {
  core::setObserved(this, &PairingSetup::generationChanged, generation_,
                    generation);
}

void PairingSetup::setAsked(std::int64_t asked) {
  core::setObserved(this, &PairingSetup::askedChanged, asked_, asked);
}

void PairingSetup::setReviewedWith(LinkOperations* link) {
  // A reference without equality: every write is news.
  reviewedWith_ = link;
  emit reviewedWithChanged();
}

}  // namespace orvanta::synclink

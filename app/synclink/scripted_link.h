/*
 * Most calls draw a Step from a queue, or use a fallback when that queue is empty, and hand it to
 * `play`, which logs the call's name, lets the step's time pass and then returns the value or
 * throws the stored exception. Tests fill the public queues beforehand and read the public records
 * afterwards. The calls that change the link also share two counters, which show whether any of
 * them overlapped. The transaction calls and `discardReview` bypass `play` and answer at once.
 */
#pragma once

// For tests: a LinkOperations whose answers the test scripts, each after a
// time on the test's clock; it records every call. Header-only, linked by
// nothing but tests.
#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/time/time.h"
#include "core/clock.h"
#include "core/files.h"
#include "sync/link_failure.h"
#include "synclink/library_link.h"
#include "synclink/rejoin_review.h"

namespace orvanta::synclink::scripted {

// The code the scripted link answers unless told otherwise.
inline const QString kScriptedCode =
    QStringLiteral("OV1-AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// Wraps a failure so that it fits a Step's `outcome`; `play` rethrows it with its type intact.
inline std::exception_ptr failing(sync::LinkFailure::Case failure) {
  return std::make_exception_ptr(sync::LinkFailure(failure));
}

inline LinkReceipt linked(std::optional<std::int64_t> chosen = std::nullopt) {
  return LinkReceipt{.linked = true, .chosen = chosen};
}

// `valid` with one damage: a byte replaced, cut short, a byte inserted, or
// up to 63 random bytes instead.
inline QByteArray damagedCode(const QByteArray& valid,
                              QRandomGenerator& random) {
  // The last two bytes are the UTF-8 form of é; they are picked one at a time, so a damaged code
  // can be malformed UTF-8.
  static constexpr char kAlphabet[] = "AZaz09-_+/= \t\nOV1\xC3\xA9";
  const auto pick = [&] {
    // The minus one leaves out the terminating zero: 19 characters, so indexes 0 to 18.
    return kAlphabet[random.bounded(int(sizeof(kAlphabet) - 1))];
  };
  QByteArray damaged = valid;
  switch (random.bounded(4)) {
    case 0:
      // Needs a non-empty `valid`. The pick can equal the byte already there, so a caller must
      // allow for an unchanged code.
      damaged[random.bounded(damaged.size())] = pick();
      break;
    case 1:
      // The bound excludes the full length, so at least one byte goes; a draw of 0 empties the
      // code.
      damaged.truncate(random.bounded(damaged.size()));
      break;
    case 2:
      // The extra one lets the new byte land after the last.
      damaged.insert(random.bounded(damaged.size() + 1), pick());
      break;
    default:
      damaged.resize(random.bounded(64));
      for (char& byte : damaged) byte = char(random.bounded(256));
  }
  return damaged;
}

// One scripted answer, after `takes` on the test's clock.
template <typename T>
struct Step {
  std::variant<T, std::exception_ptr> outcome;
  // At zero, `play` does not wait on the clock, so the test need not advance it.
  absl::Duration takes = absl::ZeroDuration();
};

// A link whose answers the test scripts; records every call.
class ScriptedLink final : public LinkOperations {
 public:
  struct ReviewCall {
    std::string name;  // "review" or "reviewAgain"
    // Empty for "reviewAgain", which takes no code.
    QString code;
    std::optional<RejoinSide> prefer;
    SideChoices choices;
    std::optional<std::vector<std::string>> detail;
  };
  struct JoinCall {
    QString code;
    RejoinChoices choices;
    std::string token;
  };

  ScriptedLink(core::Clock& clock, QString lockFile)
      : clock_(clock), lockFile_(std::move(lockFile)) {}

  // Names in call order. A remote disconnect is logged as "disconnect remote" though its receipts
  // queue is "disconnect".
  std::vector<std::string> calls;
  // By operation: "start", "join", "undo", "disconnect", "sync", "status".
  std::map<std::string, std::deque<Step<LinkReceipt>>> receipts;
  // Given whenever the "status" queue is empty, and not used up by being given.
  LinkReceipt statusAnswer;
  // Answers to review and reviewAgain, in call order.
  std::deque<Step<RejoinReview>> reviews;
  std::vector<ReviewCall> reviewCalls;
  std::vector<JoinCall> joins;
  // When empty, `pairingCode` answers kScriptedCode.
  std::deque<Step<std::string>> codes;
  std::variant<std::optional<RejoinRecovery>, std::exception_ptr>
      recoveryAnswer = std::optional<RejoinRecovery>();
  bool refuseTransaction = false;
  int active = 0;      // link operations under way
  int mostActive = 0;  // at once, ever

  core::FileLock beginTransaction() override {
    // Logged before the refusal below, so a refused attempt shows as a "begin" with no "end".
    calls.push_back("begin");
    if (refuseTransaction) {
      throw sync::LinkFailure(sync::LinkFailure::Case::concurrent);
    }
    return std::move(*core::tryLockFile(lockFile_));
  }
  void endTransaction(core::FileLock guard) override { calls.push_back("end"); }
  QCoro::Task<LinkReceipt> status() override {
    return play("status", next("status", statusAnswer), false);
  }
  QCoro::Task<std::string> pairingCode() override {
    Step<std::string> step{kScriptedCode.toStdString()};
    if (!codes.empty()) {
      step = codes.front();
      codes.pop_front();
    }
    return play("pairingCode", step, false);
  }
  QCoro::Task<LinkReceipt> start() override {
    return play("start", next("start", linked()), true);
  }
  QCoro::Task<RejoinReview> review(
      QString code, std::optional<RejoinSide> prefer, SideChoices choices,
      std::optional<std::vector<std::string>> detail) override {
    // Recorded before the outcome is known, so a review scripted to fail leaves its arguments here
    // too.
    reviewCalls.push_back({"review", code, prefer, choices, detail});
    return play("review", nextReview(), false);
  }
  QCoro::Task<RejoinReview> reviewAgain(
      std::optional<RejoinSide> prefer, SideChoices choices,
      std::optional<std::vector<std::string>> detail) override {
    reviewCalls.push_back({"reviewAgain", {}, prefer, choices, detail});
    return play("reviewAgain", nextReview(), false);
  }
  void discardReview() override { calls.push_back("discard"); }
  QCoro::Task<LinkReceipt> join(QString code, RejoinChoices choices,
                                std::string token) override {
    joins.push_back({code, choices, token});
    return play("join", next("join", linked()), true);
  }
  QCoro::Task<LinkReceipt> undoJoin() override {
    return play("undo", next("undo", LinkReceipt{.changedLocally = true}),
                true);
  }
  QCoro::Task<LinkReceipt> disconnect(bool deleteRemote) override {
    return play(deleteRemote ? "disconnect remote" : "disconnect",
                next("disconnect", LinkReceipt{}), true);
  }
  QCoro::Task<LinkReceipt> syncRound() override {
    return play("sync", next("sync", linked()), true);
  }
  QCoro::Task<std::optional<RejoinRecovery>> recovery() override {
    // One lasting answer, not a queue: each call gets the same one, without delay.
    return play("recovery", Step<std::optional<RejoinRecovery>>{recoveryAnswer},
                false);
  }

  // Matches whole names, so "disconnect" does not count "disconnect remote".
  [[nodiscard]] long count(std::string_view name) const {
    return std::count(calls.begin(), calls.end(), name);
  }

 private:
  // Each scripted step serves one call; once the queue has run out, calls get `fallback` again.
  Step<LinkReceipt> next(const std::string& name, LinkReceipt fallback) {
    auto& queue = receipts[name];
    if (queue.empty()) return {fallback};
    Step<LinkReceipt> step = queue.front();
    queue.pop_front();
    return step;
  }
  Step<RejoinReview> nextReview() {
    // Reviews have no default answer: an unscripted one fails as `invalid`.
    if (reviews.empty()) return {failing(sync::LinkFailure::Case::invalid)};
    Step<RejoinReview> step = reviews.front();
    reviews.pop_front();
    return step;
  }

  template <typename T>
  QCoro::Task<T> play(std::string name, Step<T> step, bool operation) {
    calls.push_back(name);
    // Two operations whose steps each take a second and start together bring `active`, and so
    // `mostActive`, to 2; run one after the other they leave `mostActive` at 1.
    if (operation) mostActive = std::max(mostActive, ++active);
    if (step.takes > absl::ZeroDuration()) {
      (void)co_await clock_.sleep(step.takes);
    }
    // Counted down before the throw, so a scripted failure does not leave `active` raised.
    if (operation) --active;
    if (auto* error = std::get_if<std::exception_ptr>(&step.outcome)) {
      std::rethrow_exception(*error);
    }
    co_return std::get<T>(std::move(step.outcome));
  }

  core::Clock& clock_;
  QString lockFile_;
};

}  // namespace orvanta::synclink::scripted

#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string_view>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "synclink/pairing_setup.h"
#include "synclink/rejoin_review.h"
#include "synclink/sync_controller.h"

// What the pairing sheet decides without widgets: the lines under its
// buttons, the two minutes a code may stay in it, its two "go to join"
// buttons, and the texts of the review screen. Main thread only.
namespace orvanta::synclink {

// The longest a pairing code stays in the sheet.
inline constexpr absl::Duration kCodeLifetime = absl::Seconds(120);

// The web address of the application's browser version (the build's
// ORVANTA_WEB_URL).
[[nodiscard]] QString browserAddress();

// The lines under a screen's buttons, each only when it applies: the
// progress line while the controller works, its error, the model's notice.
struct StatusLines {
  bool connecting = false;
  std::optional<QString> error;
  std::optional<QString> notice;
  friend bool operator==(const StatusLines&, const StatusLines&) = default;
};
[[nodiscard]] StatusLines statusLines(const SyncController& controller,
                                      const PairingSetup& setup);

// Resets `setup` kCodeLifetime after it began to hold a code (typed or
// shown) on `clock`'s continuous time. More typing does not extend it;
// letting go of the code abandons the count. Both must outlive the object.
class CodeExpiry final : public QObject {
  Q_OBJECT

 public:
  CodeExpiry(PairingSetup& setup, core::Clock& clock,
             QObject* parent = nullptr);
  ~CodeExpiry() override;

 private:
  void follow();
  QCoro::Task<> expire(core::CancelToken token);

  PairingSetup& setup_;
  core::Clock& clock_;
  bool holds_ = false;
  core::CancelToken token_;
};

// "Join Existing Sync Instead": clears an earlier error and opens an empty
// join screen.
void joinInstead(SyncController& controller, PairingSetup& setup);
// "Use a Different Code": back to an empty join screen without a notice.
void useDifferentCode(PairingSetup& setup);

// What a blocked issue of a review says.
[[nodiscard]] QString blockedText(const RejoinReview::Issue& issue);
// A row's project (both when they differ) and its change summary, joined
// with " · "; empty parts are left out.
[[nodiscard]] QString projectLine(const RejoinReview::Differ& row);
// A field's label in a row's comparison, each word capitalized.
[[nodiscard]] QString detailLabel(std::string_view field);

}  // namespace orvanta::synclink

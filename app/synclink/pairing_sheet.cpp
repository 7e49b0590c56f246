/*
 * Turns pairing and review state into the sheet's texts and limits how long a code stays on
 * screen. CodeExpiry listens to both code properties of the setup and keeps at most one count
 * current; a count that runs out resets the setup, whose change signals then lead back into the
 * same object. The join helpers steer the setup and the controller, while the remaining functions
 * only format what they are given.
 */
#include "synclink/pairing_sheet.h"

#include <QStringList>

namespace orvanta::synclink {

QString browserAddress() { return QStringLiteral(ORVANTA_WEB_URL); }

StatusLines statusLines(const SyncController& controller,
                        const PairingSetup& setup) {
  return StatusLines{.connecting = controller.working(),
                     .error = controller.error(),
                     .notice = setup.notice()};
}

CodeExpiry::CodeExpiry(PairingSetup& setup, core::Clock& clock, QObject* parent)
    : QObject(parent), setup_(setup), clock_(clock) {
  connect(&setup, &PairingSetup::inputChanged, this, &CodeExpiry::follow);
  connect(&setup, &PairingSetup::displayedChanged, this, &CodeExpiry::follow);
  // Called once by hand, so a setup that already holds a code gets its count without waiting for a
  // signal.
  follow();
}

CodeExpiry::~CodeExpiry() { token_.cancel(); }

void CodeExpiry::follow() {
  const bool holds = setup_.holdsCode();
  // Signals that leave holdsCode() as it was stop here, so a second typed character neither
  // cancels nor restarts the count.
  if (holds == holds_) return;
  holds_ = holds;
  token_.cancel();
  // The count started below must not run on the token just cancelled.
  token_ = core::CancelToken();
  if (holds) core::spawn(this, expire(token_));
}

QCoro::Task<> CodeExpiry::expire(core::CancelToken token) {
  // Awaited outside the condition: GCC 12 lost this frame's continuation
  // with the await inside it.
  const bool slept = co_await clock_.sleep(kCodeLifetime, token);
  // False means the sleep was cancelled before its end, so this count no longer has a code to
  // clear.
  if (!slept) co_return;
  // The reset below lets go of the code; its cancel must not reach the
  // sleep that has just ended.
  token_ = core::CancelToken();
  setup_.reset();
}

void joinInstead(SyncController& controller, PairingSetup& setup) {
  controller.setError(std::nullopt);
  useDifferentCode(setup);
}

void useDifferentCode(PairingSetup& setup) {
  setup.reset();
  // reset() moves only the review screen to join; from the others the screen is set here.
  if (setup.screen() != PairingSetup::Screen::join) {
    setup.setScreen(PairingSetup::Screen::join);
  }
  setup.setNotice(std::nullopt);
}

QString blockedText(const RejoinReview::Issue& issue) {
  if (issue.reason == "kind") {
    return QStringLiteral(
        "One item is a task on one side and a heading on the other, so these "
        "libraries can’t be combined.");
  }
  if (issue.reason == "starter_heading") {
    return QStringLiteral(
        "The Inbox or Projects heading differs in a way that can’t be "
        "combined.");
  }
  return QString::fromStdString(issue.message);
}

QString projectLine(const RejoinReview::Differ& row) {
  QStringList parts;
  QString project = QString::fromStdString(row.library.project);
  if (row.library.project != row.device.project) {
    project +=
        QStringLiteral(" / ") + QString::fromStdString(row.device.project);
  }
  if (!project.isEmpty()) parts << project;
  const QString summary = QString::fromStdString(row.changeSummary());
  if (!summary.isEmpty()) parts << summary;
  // Projects "Home" and "Work" with a changed title give "Home / Work · Changed: title".
  return parts.join(QStringLiteral(" \u00B7 "));
}

QString detailLabel(std::string_view field) {
  const auto& table = fieldLabels();
  const auto found = table.find(field);
  const QString label = QString::fromUtf8(
      found != table.end() ? std::string_view(found->second) : field);
  QStringList words = label.split(QLatin1Char(' '));
  for (QString& word : words) {
    word = word.toLower();
    // Two spaces in a row split into an empty word, which has no first letter to write to.
    if (!word.isEmpty()) word[0] = word[0].toUpper();
  }
  return words.join(QLatin1Char(' '));
}

}  // namespace orvanta::synclink

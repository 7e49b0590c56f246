/*
 * Turns the state of a sync controller into the layout and wording of a settings pane, and runs
 * that pane's actions. The free functions only read the controller or their arguments, while
 * SyncPane passes work to the controller and keeps the pairing setup, a copied flag and a
 * generation counter. Its coroutines read controller state again after each wait, since it may
 * have changed meanwhile.
 */
#include "synclink/sync_pane.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/errors.h"
#include "core/observed.h"
#include "core/text.h"

namespace orvanta::synclink {

PaneLayout paneLayout(const SyncController& controller) {
  // Tested before linked, so a receipt that is linked but incomplete still asks for attention.
  if (controller.incomplete()) return PaneLayout::attention;
  if (controller.receipt().linked) return PaneLayout::linked;
  return PaneLayout::unlinked;
}

QString paneTitle(const SyncController& controller) {
  switch (paneLayout(controller)) {
    case PaneLayout::attention:
      return QStringLiteral("Connection needs attention");
    case PaneLayout::linked:
      return QStringLiteral("Connected");
    case PaneLayout::unlinked:
      break;
  }
  return QStringLiteral("Sync your devices");
}

StateLine stateLine(const SyncController& controller) {
  if (controller.working()) {
    return {.text = QStringLiteral("Syncing…"), .secondary = false};
  }
  const std::optional<absl::Time>& checked = controller.receipt().checked;
  if (!checked.has_value()) {
    return {.text = QStringLiteral("Your lists stay available offline.")};
  }
  return {.text = lastSynced(*checked)};
}

QString lastSynced(absl::Time checked) {
  return QStringLiteral("Last synced ") +
         QString::fromStdString(core::mediumDateShortTime(checked));
}

bool undoOffered(const SyncController& controller) {
  const std::optional<RejoinRecovery>& recovery = controller.recovery();
  // Needs at least one choice to reverse: counts of 0 and 1 offer undo, 0 and 0 do not, even with
  // undoAvailable set.
  return recovery.has_value() && recovery->undoAvailable &&
         recovery->deviceChosen + recovery->libraryChosen >= 1;
}

RemovalQuestion removalQuestion(bool incomplete, bool erase) {
  RemovalQuestion question;
  if (erase) {
    question.title = QStringLiteral("Delete the synced copy for everyone?");
    question.button = QStringLiteral("Delete Synced Copy");
  } else {
    question.title = QStringLiteral("Disconnect this device?");
    question.button = QStringLiteral("Disconnect");
  }
  // Incomplete takes priority over erase for the message, while the title and button depend on
  // erase alone.
  if (incomplete) {
    question.message = QStringLiteral(
        "Reset removes the local pairing key. You need a saved copy of the "
        "code or another paired device to reconnect.");
  } else if (erase) {
    question.message = QStringLiteral(
        "This stops sync for every device using this code. Each device keeps "
        "its local library.");
  } else {
    question.message = QStringLiteral(
        "Other devices will continue syncing. Save your pairing code on "
        "another device first.");
  }
  return question;
}

SyncPane::SyncPane(SyncController& controller, core::Clock& clock,
                   core::Clipboard& clipboard, QObject* parent)
    : QObject(parent),
      controller_(controller),
      clock_(clock),
      clipboard_(clipboard) {}

void SyncPane::open(PairingSetup::Screen screen) {
  controller_.setError(std::nullopt);
  setup_.reset();
  setup_.setScreen(screen);
  setup_.setNotice(std::nullopt);
}

void SyncPane::openStart() { open(PairingSetup::Screen::start); }

void SyncPane::openJoin() { open(PairingSetup::Screen::join); }

void SyncPane::openShare() {
  setup_.reset();
  setup_.setScreen(PairingSetup::Screen::share);
  setup_.setNotice(std::nullopt);
  // Spawned because this method is not a coroutine and cannot await the code.
  core::spawn(&setup_, setup_.revealCode(controller_));
}

QCoro::Task<> SyncPane::syncNow() {
  co_await controller_.refresh();
  // Read after the refresh, so a link that the refresh finds gone is not synced.
  if (controller_.receipt().linked) co_await controller_.syncNow();
}

QCoro::Task<> SyncPane::copyRecovery(std::function<bool()> active) {
  // Snapshot taken before the first suspension, to compare once the code arrives.
  const std::int64_t generation = recoveryGeneration_;
  std::optional<std::string> code;
  std::exception_ptr failed;
  try {
    code = co_await controller_.link().pairingCode();
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    controller_.setError(core::describe(failed));
    co_return;
  }
  // The pane may have gone during the wait. If the copy began at generation 3 and leave() made it
  // 4, nothing reaches the clipboard. Past this point code holds a value, because a failure has
  // already returned.
  if (recoveryGeneration_ != generation || !active() ||
      !controller_.incomplete()) {
    co_return;
  }
  core::copyPrivately(clipboard_, clock_, QString::fromStdString(*code));
  setRecoveryCopied(true);
}

QCoro::Task<> SyncPane::remove(bool erase) {
  co_await controller_.disconnect(erase);
  // The agent stays on if the receipt is still linked after disconnecting.
  if (!controller_.receipt().linked) co_await controller_.switchAgentOff();
  setup_.close();
  setRecoveryCopied(false);
}

void SyncPane::leave() {
  setup_.reset();
  setRecoveryCopied(false);
  // Makes a copyRecovery still waiting for its code drop the result.
  ++recoveryGeneration_;
}

void SyncPane::disappear() {
  setup_.close();
  setRecoveryCopied(false);
  ++recoveryGeneration_;
}

void SyncPane::setRecoveryCopied(bool copied) {
  // Change the flag through here, so that recoveryCopiedChanged is handed over with the new value.
  core::setObserved(this, &SyncPane::recoveryCopiedChanged, recoveryCopied_,
                    copied);
}

}  // namespace orvanta::synclink

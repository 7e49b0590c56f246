/*
 * Turns the stored shortcut text into a live hot key registration. start() connects to the
 * defaults once and applies the current value; later writes come in as change signals and are
 * queued, while choose() writes and applies in one call. Both paths end in refresh(), where the
 * registration, the shortcut and the problem change together and so stay consistent.
 */
#include "system/quick_entry_controller.h"

#include <QMetaObject>
#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/observed.h"

namespace orvanta::system {

QuickEntryController::QuickEntryController(core::Defaults& defaults,
                                           Register registerHotKey,
                                           std::function<void()> present,
                                           QObject* parent)
    : workspace::QuickEntryController(parent),
      defaults_(defaults),
      register_(std::move(registerHotKey)),
      present_(std::move(present)) {}

QuickEntryController::~QuickEntryController() = default;

void QuickEntryController::start() {
  if (watching_) return;
  watching_ = true;
  // The defaults report writes of other processes too (the settings
  // command), on whatever thread saw them.
  connect(&defaults_, &core::Defaults::changed, this,
          [this](const QString& key) {
            // Queued rather than applied here: when the signal comes from the write inside
            // choose(), that call's own refresh does the work and the queued one finds nothing
            // new.
            if (key == QLatin1String(kQuickEntryShortcutKey)) {
              scheduleRefresh();
            }
          });
  refresh(false);
}

void QuickEntryController::refresh(bool force) {
  const QuickEntryShortcut stored = storedQuickEntryShortcut(
      defaults_.textValue(QLatin1String(kQuickEntryShortcutKey)));
  // The comparison is with the shortcut last applied, even if its registration failed. After a
  // refused kN a plain refresh stops here, and only `force` tries again.
  if (stored == shortcut_ && !force) return;
  // The old hot key goes before anything else, so registering the same
  // combination again never meets its own earlier grab.
  registration_.reset();
  setShortcut(stored);
  setProblem(std::nullopt);
  if (stored == QuickEntryShortcut::kOff) return;
  try {
    // A throw skips the assignment, so registration_ stays empty while shortcut_ keeps the refused
    // choice.
    registration_ = register_(stored, present_);
  } catch (...) {
    setProblem(core::describe(std::current_exception()));
  }
}

void QuickEntryController::scheduleRefresh() {
  QMetaObject::invokeMethod(
      this, [this] { refresh(false); }, Qt::QueuedConnection);
}

void QuickEntryController::choose(QuickEntryShortcut shortcut) {
  defaults_.setText(QLatin1String(kQuickEntryShortcutKey),
                    QString::fromUtf8(rawValue(shortcut)));
  refresh(false);
}

void QuickEntryController::present() {
  if (present_) present_();
}

void QuickEntryController::setShortcut(QuickEntryShortcut shortcut) {
  (void)core::setObserved(this, &QuickEntryController::shortcutChanged,
                          shortcut_, shortcut);
}

void QuickEntryController::setProblem(std::optional<QString> problem) {
  (void)core::setObserved(this, &QuickEntryController::problemChanged, problem_,
                          std::move(problem));
}

}  // namespace orvanta::system

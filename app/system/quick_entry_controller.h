#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/defaults.h"
#include "system/quick_entry_shortcut.h"
#include "workspace/controllers.h"

namespace orvanta::system {

// Keeps the global quick-entry hot key in step with the stored
// "quickEntryShortcut", whoever writes it, and keeps the last registration
// failure as a text for the settings section. Main thread; `defaults` must
// outlive the controller.
class QuickEntryController : public workspace::QuickEntryController {
  Q_OBJECT

 public:
  // Makes a live registration of the shortcut whose presses run `press`,
  // or throws the error to show (an engine::BackendError).
  using Register = std::function<std::unique_ptr<QuickEntryRegistration>(
      QuickEntryShortcut shortcut, std::function<void()> press)>;

  QuickEntryController(core::Defaults& defaults, Register registerHotKey,
                       std::function<void()> present,
                       QObject* parent = nullptr);
  ~QuickEntryController() override;

  // Watches the stored shortcut and applies it once; only the first call
  // does anything.
  void start() override;
  [[nodiscard]] bool started() const { return watching_; }

  // Applies the stored shortcut: without `force` only when it differs from
  // the one in force. The old registration goes first, then the problem;
  // a failing registration leaves none and sets the problem.
  void refresh(bool force);
  // refresh(false) at a later turn of the main thread's loop; any thread.
  // Nothing happens once the controller is gone.
  void scheduleRefresh();
  // Stores `shortcut`, then applies it.
  void choose(QuickEntryShortcut shortcut);
  // Runs the present action.
  void present() override;

  [[nodiscard]] QuickEntryShortcut shortcut() const { return shortcut_; }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }
  [[nodiscard]] bool registered() const { return registration_ != nullptr; }

 signals:
  void shortcutChanged();
  void problemChanged();

 private:
  void setShortcut(QuickEntryShortcut shortcut);
  void setProblem(std::optional<QString> problem);

  core::Defaults& defaults_;
  Register register_;
  std::function<void()> present_;
  bool watching_ = false;
  std::unique_ptr<QuickEntryRegistration> registration_;
  QuickEntryShortcut shortcut_ = QuickEntryShortcut::kOff;
  std::optional<QString> problem_;
};

}  // namespace orvanta::system

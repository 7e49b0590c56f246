#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/backend.h"
#include "synclink/library_link.h"
#include "system/background_agent.h"

// Sync after quitting for one library: the sync agent's systemd timer and
// the connection's opt-in marker, switched and checked together. A value
// holds no state of its own: build one per action.
//
// `status` and `check` never throw; `enable` throws engine::BackendError
// (status 0) for every refusal; `disable` passes on the agent's and the
// link's errors. Main thread only; the value and what its fields refer to
// must outlive the call.
namespace orvanta::synclink {

struct SyncBackground {
  enum class Action { status, enable, check, disable };

  // The state of sync after quitting for this library.
  struct Report {
    system::BackgroundAgentStatus status =
        system::BackgroundAgentStatus::kUnavailable;
    bool registered = false;
    bool optedIn = false;
    bool active = false;
    bool canEnable = false;
    bool checked = false;
    bool changedLocally = false;
    bool uploaded = false;
    int intervalSeconds = 60;
    std::string reason{};
    std::string message{};
    std::optional<std::string> reminderWarning{};

    // Camel-case keys in field order; reminderWarning only when present.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Report&, const Report&) = default;
  };

  using DefaultTest = std::function<QCoro::Task<bool>()>;
  using AvailableTest = std::function<bool()>;
  using Reconcile = std::function<QCoro::Task<std::optional<QString>>()>;

  std::unique_ptr<system::BackgroundAgentService> agent;
  std::unique_ptr<LibraryLink> link;
  // Whether the library is the one a fresh start with only this user's
  // home opens.
  DefaultTest isDefaultLibrary;
  // Whether the library file is readable.
  AvailableTest libraryAvailable;
  // Brings reminders in step after the library changed; a notice or none.
  Reconcile reconcileReminders;
  // Only an installed program has a usable agent.
  system::InstalledTest installed = system::isInstalled;

  // Everything for the library of `backend`, which must outlive the value:
  // a link of its own that never asks the keyring to prompt, the sync
  // agent's units, and the reminder service of the library.
  [[nodiscard]] static SyncBackground make(engine::ZorvilBackend& backend);

  // The action's command word's action; none for any other word.
  [[nodiscard]] static std::optional<Action> actionOf(const QString& word);

  [[nodiscard]] QCoro::Task<Report> run(Action action);

  // sync background ACTION: {"background": report} with snake-case keys,
  // sorted, "/" unescaped. Anything but one action word: the background
  // usage error.
  [[nodiscard]] QCoro::Task<QByteArray> backgroundReply(QStringList arguments);
};

}  // namespace orvanta::synclink

#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "cli/commands.h"

// The commands that hand their work to another subsystem, and the calls
// into those subsystems. Until a subsystem's issue replaces its call, the
// call answers engine::BackendError("The <name> command is not available
// yet.", 0) after the command's own checks.
namespace orvanta::cli {

// Brings the library's reminders up to date after a command changed tasks;
// its own problems are absorbed.
using Reconcile = std::function<QCoro::Task<>(
    engine::PairTransport& backend, const engine::LibraryLocation& location)>;

// The agent tools of a read-write tool set without a reminder service:
// the descriptors of every tool, and one tool's result.
struct AgentToolCalls {
  std::function<QCoro::Task<nlohmann::ordered_json>(
      engine::PairTransport& backend, const engine::LibraryLocation& location)>
      descriptors;
  std::function<QCoro::Task<nlohmann::ordered_json>(
      engine::PairTransport& backend, const engine::LibraryLocation& location,
      QString name, nlohmann::json arguments)>
      call;
};

// Reads all of standard input.
using ReadInput = std::function<QByteArray()>;

// This process's standard input to its end; blocks until then.
[[nodiscard]] QByteArray readStandardInput();

// The library's reminder service reconciles after an edit (its notice is
// dropped): the notifications of a library whose reminders are on here
// follow tasks changed from the command line.
[[nodiscard]] QCoro::Task<> reconcileRemindersAfterCommand(
    engine::PairTransport& backend, const engine::LibraryLocation& location);

// The agent tools of a read-write tool set over the command's engine and
// library, with no client identity.
[[nodiscard]] AgentToolCalls agentToolCalls();

// sync ...: `run`, then `reconcile` after a successful "join", "now" or
// "undo-join".
[[nodiscard]] Command syncCommand(Command run, Reconcile reconcile);
// weather ...: `run`, then `reconcile` after a successful "check" or
// "retry".
[[nodiscard]] Command weatherCommand(Command run, Reconcile reconcile);
// tools: {"tools": descriptors}, keys sorted, "/" unescaped.
[[nodiscard]] Command toolsCommand(AgentToolCalls tools);
// tool NAME [JSON|-]: the tool's result, keys sorted, "/" unescaped. "-"
// reads the arguments from `input`.
[[nodiscard]] Command toolCommand(AgentToolCalls tools, ReadInput input);
// mcp-config [--read-only|--propose-only]: the client configuration entry.
[[nodiscard]] Command mcpConfigCommand();
// settings [set KEY VALUE]: the user's stored settings (the standard
// defaults file) and the login item (the XDG autostart entry).
[[nodiscard]] Command settingsCommand();

}  // namespace orvanta::cli

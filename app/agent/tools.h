#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/access.h"
#include "agent/catalogue.h"
#include "core/errors.h"
#include "engine/location.h"
#include "engine/packet.h"
#include "engine/pair_transport.h"
#include "reminders/reminder_service.h"

// The tool set of one agent server or command: the tools its level allows,
// run by name against the library through one engine connection. A value:
// copies share the connection, which must outlive them all. Main thread
// (the reminder service and the connection live there).
//
// Errors of callTool: AgentTools::UnknownTool; the input check's
// engine::BackendError (status 0); the argument readers' BackendError
// (status 0); the connection's BackendError, unchanged; core::Error for
// reply data that is not an object or an array.
namespace orvanta::agent {

// The paging arguments of the listing tools.
struct PageWindow {
  std::int64_t limit = 20;
  std::int64_t offset = 0;
  friend bool operator==(const PageWindow&, const PageWindow&) = default;
};

// "limit" and "offset" of `arguments` when they are whole numbers, else
// their defaults. Never fails.
[[nodiscard]] PageWindow pageWindow(const nlohmann::json& arguments);

class AgentTools {
 public:
  // A name this tool set does not offer.
  class UnknownTool : public core::Error {
   public:
    UnknownTool();
  };

  // `reminders` none: makeReminderService over `backend` and `location`.
  AgentTools(
      engine::PairTransport& backend, const engine::LibraryLocation& location,
      AgentAccess access,
      std::optional<reminders::ReminderService> reminders = std::nullopt);

  [[nodiscard]] engine::PairTransport& backend() const { return *backend_; }
  // The tools of the level, in catalogue order.
  [[nodiscard]] const std::vector<AgentTool>& available() const {
    return *available_;
  }
  [[nodiscard]] const reminders::ReminderService& reminders() const {
    return reminders_;
  }

  // The calling client's identity text; the server sets it before each
  // call, the command line never.
  std::optional<std::string> proposer;

  // The agent name the caller works under, made of `proposer`. Throws
  // engine::BackendError (status 0) when there is none: then the caller has
  // no queue.
  [[nodiscard]] std::string callerAgentName() const;

  // descriptor() of each available tool, in order: a JSON array.
  [[nodiscard]] nlohmann::ordered_json toolDescriptors() const;

  // Runs the tool `name` (matched exactly) on `arguments` (an object): the
  // lookup, the tool's input check, the paging arguments, then its body. The
  // call works on a copy of this tool set taken now.
  [[nodiscard]] QCoro::Task<nlohmann::ordered_json> callTool(
      std::string name, nlohmann::json arguments) const;

 private:
  engine::PairTransport* backend_;
  std::shared_ptr<const std::vector<AgentTool>> available_;
  reminders::ReminderService reminders_;
};

// The readers every tool shares. Both throw engine::BackendError (status 0).

// "id" when it is a task ID: "Provide an eight-character task ID."
// otherwise.
[[nodiscard]] std::string taskIDArgument(const nlohmann::json& arguments);

// The text under `key` ("revision" or "store_revision") unless it is
// missing, not text, empty or "*": "Read the current <key> first.".
[[nodiscard]] std::string requiredRevision(const std::string& key,
                                           const nlohmann::json& arguments);

// The result of a tool that answers its last reply: "result" (the reply's
// data, which must be an object or an array: core::Error otherwise),
// "store_revision", and the effects that are not empty.
[[nodiscard]] nlohmann::ordered_json packetResult(const engine::Packet& packet);

}  // namespace orvanta::agent

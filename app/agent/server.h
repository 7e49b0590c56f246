#pragma once

#include <QCoroTask>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/access.h"
#include "agent/tools.h"
#include "engine/location.h"
#include "engine/pair_transport.h"

// The agent tool server: JSON-RPC 2.0 requests, one per line, answered one
// at a time and in order with the tools of one access level. Main thread
// (its tool set lives there); the connection must outlive the server.
//
// Nothing here throws: every failure of a request becomes its reply, and
// only the end of the input (or an output nobody reads any more) ends the
// loop.
namespace orvanta::agent {

// The longest request line read; a longer one is answered as invalid JSON
// and skipped up to its line feed.
inline constexpr std::size_t kMaxRequestLine = 8u * 1024u * 1024u;
// The deepest nesting of arrays and objects a request may have.
inline constexpr int kMaxRequestDepth = 512;

class OrvantaMCP {
 public:
  enum class Handshake { initial, initializing, ready };

  OrvantaMCP(engine::PairTransport& transport,
             const engine::LibraryLocation& location, AgentAccess access);

  // Reads request lines from `input` and writes each reply as one line to
  // `output` until the input ends or a reply cannot be written. The next
  // line is read only after the previous reply was written; the event loop
  // runs while it waits for input.
  [[nodiscard]] QCoro::Task<> serveMCP(int input = 0, int output = 1);

  // The reply to one request object; none for a notification.
  [[nodiscard]] QCoro::Task<std::optional<nlohmann::ordered_json>>
  handleMCPRequest(nlohmann::json request);

  // The reply line to one request line (without its line feed), written
  // compact with sorted keys and followed by a line feed; none for a
  // notification. `tooLong` stands for a line that was cut off unread.
  [[nodiscard]] QCoro::Task<std::optional<std::string>> replyLine(
      std::string line, bool tooLong = false);

  [[nodiscard]] Handshake handshake() const { return handshake_; }
  [[nodiscard]] const AgentTools& tools() const { return tools_; }

 private:
  // Where a tools/call request goes once its checks passed.
  struct Dispatch {
    nlohmann::ordered_json id;
    bool perRequest = false;
    const nlohmann::json* params = nullptr;  // set for a tool call
    const nlohmann::json* client = nullptr;
  };

  // The reply to every request but a tool call, none for a notification and
  // for a tool call (`dispatch` then says what to call).
  [[nodiscard]] std::optional<nlohmann::ordered_json> answer(
      const nlohmann::json& request, Dispatch& dispatch);
  [[nodiscard]] QCoro::Task<nlohmann::ordered_json> callTool(
      const nlohmann::json& params, const nlohmann::json* client);
  [[nodiscard]] nlohmann::ordered_json initialize(const nlohmann::json& params);
  [[nodiscard]] nlohmann::ordered_json identity() const;
  [[nodiscard]] std::string instructions() const;

  AgentTools tools_;
  AgentAccess access_;
  Handshake handshake_ = Handshake::initial;
  std::optional<nlohmann::json> initializedClient_;
};

// Whether `text` nests arrays and objects deeper than `limit` (strings are
// skipped; the text need not be valid JSON). One pass.
[[nodiscard]] bool nestsDeeperThan(std::string_view text, int limit);

}  // namespace orvanta::agent

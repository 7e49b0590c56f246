#pragma once

// A library a FakeTransport answers from, for the delegation sheet's tests:
// its tasks, delegation modes, configured agents and delegation history,
// every write recorded and answered changed (or refused while `refusal` is
// set). Header-only; test code only.
#include <QByteArray>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "list/list_test_snapshot.h"

namespace orvanta::review::testing {

// A task delegated to `agent` (empty: a person, `assignee`) in `mode`.
inline nlohmann::json delegationJson(const std::string& agent,
                                     const std::string& mode,
                                     const std::string& note,
                                     const std::string& assignee = "") {
  nlohmann::json delegation = {{"kind", agent.empty() ? "human" : "agent"},
                               {"status", "delegated"},
                               {"at", "2026-03-01T09:00:00Z"}};
  if (!agent.empty()) delegation["agent"] = agent;
  if (!assignee.empty()) delegation["assignee"] = assignee;
  if (!mode.empty()) delegation["mode"] = mode;
  if (!note.empty()) delegation["note"] = note;
  return delegation;
}

struct DelegationLibrary {
  nlohmann::json tasks = nlohmann::json::array();
  nlohmann::json modes = nlohmann::json::array();
  nlohmann::json agents = nlohmann::json::array();
  nlohmann::json targets = nlohmann::json::array();
  std::string revision = "s1";
  // Set: every write is refused with status 409 and this message.
  std::string refusal;
  std::vector<nlohmann::json> writes;

  [[nodiscard]] QByteArray answer(const QByteArray& request) {
    const nlohmann::json line = nlohmann::json::parse(request.toStdString());
    const std::string path = line.at("path");
    if (path.starts_with("/api/v1/snapshot")) {
      nlohmann::json document = list::testing::documentOf(tasks);
      document["delegation_modes"] = modes;
      document["delegation_agents"] = agents;
      document["delegation_targets"] = targets;
      return reply(200, {{"data", document}, {"meta", meta()}});
    }
    if (path == "/api/v1/history") {
      return reply(200, {{"data",
                          {{"undo", "Delegate"},
                           {"redo", nullptr},
                           {"store_revision", revision}}},
                         {"meta", meta()}});
    }
    if (path == "/api/v1/meta") {
      return reply(200, {{"data", {{"version", "1.26.0"}}}, {"meta", meta()}});
    }
    writes.push_back(line);
    if (!refusal.empty()) {
      return reply(409,
                   {{"error", {{"code", "conflict"}, {"message", refusal}}}});
    }
    revision = "s" + std::to_string(writes.size() + 1);
    return reply(200, {{"data", nlohmann::json::object()}, {"meta", meta()}});
  }

  // The task `id`'s object, for a test to change as another writer would.
  [[nodiscard]] nlohmann::json& task(const std::string& id) {
    for (nlohmann::json& row : tasks) {
      if (row.at("id") == id) return row;
    }
    throw std::out_of_range("no task " + id);
  }

 private:
  [[nodiscard]] nlohmann::json meta() const {
    return {{"store_revision", revision}, {"changed", true}};
  }
  [[nodiscard]] static QByteArray reply(int status, nlohmann::json body) {
    return QByteArray::fromStdString(
        nlohmann::json({{"status", status}, {"body", std::move(body)}}).dump());
  }
};

}  // namespace orvanta::review::testing

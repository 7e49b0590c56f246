#pragma once

// A library a FakeTransport answers from, for tests of the views over a
// workspace. Header-only.
#include <QByteArray>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "list/list_test_snapshot.h"

namespace orvanta::testing {

// The reply of a write route: `data` under the store revision, changed.
inline QByteArray writtenReply(const nlohmann::json& data,
                               const std::string& revision) {
  return QByteArray::fromStdString(
      nlohmann::json(
          {{"status", 200},
           {"body",
            {{"data", data},
             {"meta", {{"store_revision", revision}, {"changed", true}}}}}})
          .dump());
}

// The snapshot of `tasks` under `revision`, its history and meta; every
// other request is recorded in `writes` and answered by `write`, else with
// an empty object.
struct ScriptedLibrary {
  nlohmann::json tasks = nlohmann::json::array();
  nlohmann::json views = nlohmann::json::object();
  nlohmann::json sections = nlohmann::json::array();
  nlohmann::json projects = nlohmann::json::array();
  nlohmann::json capabilities;  // none: the meta document has none
  std::string revision = "s1";
  std::string today;  // empty: documentOf's day
  std::vector<nlohmann::json> writes;
  std::function<QByteArray(const nlohmann::json& request)> write;

  [[nodiscard]] QByteArray answer(const QByteArray& request) {
    const nlohmann::json line = nlohmann::json::parse(request.toStdString());
    const std::string path = line.at("path");
    if (path.starts_with("/api/v1/snapshot")) {
      nlohmann::json document = list::testing::documentOf(tasks, views);
      document["meta_etag"] = revision + ".0123456789ab";
      document["sections"] = sections;
      document["projects"] = projects;
      if (!today.empty()) document["today"] = today;
      return writtenReply(document, revision);
    }
    if (path == "/api/v1/history") {
      return writtenReply(
          {{"undo", "x"}, {"redo", nullptr}, {"store_revision", revision}},
          revision);
    }
    if (path == "/api/v1/meta") {
      nlohmann::json meta = {{"version", "1"}};
      if (!capabilities.is_null()) meta["capabilities"] = capabilities;
      return writtenReply(meta, revision);
    }
    writes.push_back(line);
    if (write) return write(line);
    return writtenReply(nlohmann::json::object(), revision);
  }
};

}  // namespace orvanta::testing

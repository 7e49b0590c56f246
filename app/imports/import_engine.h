#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <optional>
#include <string>

#include "engine/pair_transport.h"
#include "imports/import_failure.h"
#include "imports/import_values.h"

namespace orvanta::imports {

// The client of the engine's import routes: the meta document's import
// facts, a preview and an apply. It writes its own request lines and reads
// the whole reply, so that an unsuccessful one keeps its code and details
// and is sorted into an ImportFailure.
//
// A plain value over the engine connection, which must outlive it; copies
// share the connection. Its coroutines are started and resumed on the main
// thread, but writing a request and reading a reply (the whole source and
// the whole proposal) run on the thread pool. Only the line exchange runs on
// the connection, which serves one request at a time. No state is kept
// between calls, nothing is retried and no time limit is added.
class ImportEngine {
 public:
  struct Facts {
    bool available = false;                // the meta document says it imports
    std::optional<std::string> dateOrder;  // "mdy" or "dmy"

    friend bool operator==(const Facts&, const Facts&) = default;
  };

  struct Applied {
    ImportResult result;
    std::optional<std::string> revision;  // the store revision afterwards
    bool changed = false;                 // the library changed

    friend bool operator==(const Applied&, const Applied&) = default;
  };

  explicit ImportEngine(engine::PairTransport& transport)
      : transport_(&transport) {}

  // Never fails: any failure answers not available, without a date order.
  [[nodiscard]] QCoro::Task<Facts> facts() const;
  // Throws ImportFailure.
  [[nodiscard]] QCoro::Task<ImportProposal> preview(
      ImportRequest request,
      std::optional<ImportChoice> select = std::nullopt) const;
  // Throws ImportFailure.
  [[nodiscard]] QCoro::Task<Applied> apply(ImportRequest request,
                                           std::string token,
                                           ImportChoice select) const;

 private:
  engine::PairTransport* transport_;
};

// The pieces of the client, each a pure function (any thread).

// The request lines, without their newline. Members without a value are
// left out.
inline constexpr char kFactsLine[] =
    R"({"method":"GET","path":"/api/v1/meta"})";
[[nodiscard]] QByteArray previewLine(const ImportRequest& request,
                                     const std::optional<ImportChoice>& select);
[[nodiscard]] QByteArray applyLine(const ImportRequest& request,
                                   const std::string& token,
                                   const ImportChoice& select);

// The reply lines. The first two throw ImportFailure; the third never fails.
[[nodiscard]] ImportProposal readPreviewReply(const QByteArray& reply);
[[nodiscard]] ImportEngine::Applied readApplyReply(const QByteArray& reply);
[[nodiscard]] ImportEngine::Facts readFactsReply(const QByteArray& reply);

// The text of an undecodable reply, or of a success without data.
inline constexpr char kIncompleteAnswer[] =
    "Orvanta received an incomplete answer about this import.";

}  // namespace orvanta::imports

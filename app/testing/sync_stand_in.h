#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "testing/http_stand_in.h"

namespace orvanta::testing {

// The sync service as its clients expect it, on an HttpStandIn: one blob
// per bearer token at "/sync/v1/library", guarded by entity tags (the
// quoted SHA-256 hex of the blob, computed here with Qt's own hash), plus
// faults for the next answers. Lives on the main thread; it serves while
// the event loop turns.
class SyncStandIn {
 public:
  static constexpr qsizetype kBlobLimit = 8'388'608;

  enum class Tag { right, absent, unquoted, weak, wrong };
  enum class Body {
    right,
    oversized,             // one byte over the limit, with its length
    oversizedUnannounced,  // the same without Content-Length
    cutShort,              // half the body, then the connection closes
  };

  // What goes wrong with one answer. The answer is decided when the request
  // arrives; a forced status leaves the blobs as they are.
  struct Fault {
    // 200/201 to a PUT, 301 (to another address), 304 (also without a
    // condition), 401, 418, 429, 500, 503...
    std::optional<int> status{};
    Tag tag = Tag::right;     // of every answer that carries one
    Body body = Body::right;  // of a 200 to a GET
    bool held = false;        // sent once release() is called
  };

  SyncStandIn();

  [[nodiscard]] bool listening() const { return http_.listening(); }
  // "http://127.0.0.1:<port>/sync/v1/library".
  [[nodiscard]] QString endpoint() const;

  // The blob held for a bearer token (64 lowercase hex digits).
  [[nodiscard]] std::optional<QByteArray> blob(const QByteArray& token) const;
  void setBlob(const QByteArray& token, QByteArray blob);
  // `"` + SHA-256 hex + `"`.
  [[nodiscard]] static QByteArray tagOf(const QByteArray& blob);

  // Faults for the next answers, one each, in order.
  void failNext(Fault fault) { faults_.push_back(fault); }
  void release() { http_.release(); }

  [[nodiscard]] const std::vector<HttpStandIn::Request>& requests() const {
    return http_.requests();
  }
  [[nodiscard]] int heldAnswers() const { return http_.heldAnswers(); }
  [[nodiscard]] int connectionsClosed() const {
    return http_.connectionsClosed();
  }

 private:
  HttpStandIn::Answer answer(const HttpStandIn::Request& request);
  HttpStandIn::Answer serve(const HttpStandIn::Request& request,
                            const QByteArray& token, const Fault& fault);

  HttpStandIn http_;
  std::map<QByteArray, QByteArray> blobs_;
  std::deque<Fault> faults_;
};

}  // namespace orvanta::testing

/*
 * Answers HTTP requests as a small blob store keyed by bearer token. Each request takes the next
 * queued fault, then has its path and token checked, and only then reaches the code that reads or
 * changes the blobs. A fault with a forced status is answered before the store is touched; other
 * faults only bend the tag, the body or the delivery of an otherwise normal answer. Entity tags
 * are computed from the bytes whenever needed, so they cannot drift from the stored blob.
 */
#include "testing/sync_stand_in.h"

#include <QCryptographicHash>
#include <algorithm>
#include <utility>

namespace orvanta::testing {
namespace {

using Answer = HttpStandIn::Answer;
using Request = HttpStandIn::Request;

constexpr char kPath[] = "/sync/v1/library";

// The token of "Bearer <64 lowercase hex digits>", or none.
std::optional<QByteArray> bearerToken(const Request& request) {
  // The scheme is matched exactly, with one space, and mid(7) skips those seven characters.
  // Uppercase hex digits are refused, as is any length but 64.
  const std::optional<QByteArray> field = request.header("authorization");
  if (!field.has_value() || !field->startsWith("Bearer ")) return std::nullopt;
  QByteArray token = field->mid(7);
  const bool hex = std::all_of(token.cbegin(), token.cend(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (token.size() != 64 || !hex) return std::nullopt;
  return token;
}

QByteArray hashHex(const QByteArray& blob) {
  return QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex();
}

// Adds the ETag of `blob` as `tag` says.
void addTag(Answer& answer, const QByteArray& blob, SyncStandIn::Tag tag) {
  // Each variant breaks one property: unquoted drops the quotes, weak adds the W/ prefix, and
  // wrong is a well-formed tag of different bytes. Absent returns early, so no ETag header is
  // added at all.
  QByteArray value;
  switch (tag) {
    case SyncStandIn::Tag::right:
      value = SyncStandIn::tagOf(blob);
      break;
    case SyncStandIn::Tag::absent:
      return;
    case SyncStandIn::Tag::unquoted:
      value = hashHex(blob);
      break;
    case SyncStandIn::Tag::weak:
      value = "W/" + SyncStandIn::tagOf(blob);
      break;
    case SyncStandIn::Tag::wrong:
      value = SyncStandIn::tagOf(blob + "wrong");
      break;
  }
  answer.headers.emplaceBack("ETag", value);
}

Answer blobAnswer(int status, QByteArray body) {
  return {.status = status,
          .body = std::move(body),
          .headers = {{"Content-Type", "application/octet-stream"}}};
}

}  // namespace

SyncStandIn::SyncStandIn() {
  http_.setHandler([this](const Request& request) { return answer(request); });
}

QString SyncStandIn::endpoint() const {
  return http_.base() + QLatin1String(kPath);
}

std::optional<QByteArray> SyncStandIn::blob(const QByteArray& token) const {
  const auto found = blobs_.find(token);
  if (found == blobs_.end()) return std::nullopt;
  return found->second;
}

void SyncStandIn::setBlob(const QByteArray& token, QByteArray blob) {
  blobs_[token] = std::move(blob);
}

QByteArray SyncStandIn::tagOf(const QByteArray& blob) {
  return '"' + hashHex(blob) + '"';
}

Answer SyncStandIn::answer(const Request& request) {
  Fault fault;
  // A fault is used up by any request, even one that then ends in 404 or 401, so queued faults
  // line up with requests in order of arrival. With none queued, the default fault changes
  // nothing.
  if (!faults_.empty()) {
    fault = faults_.front();
    faults_.pop_front();
  }
  Answer out;
  if (request.path != QLatin1String(kPath)) {
    out = {.status = 404, .body = "not found"};
  } else if (const std::optional<QByteArray> token = bearerToken(request)) {
    out = serve(request, *token, fault);
  } else {
    out = {.status = 401, .body = "unauthorized"};
  }
  // Applies to every answer, the 404 and 401 included.
  if (fault.held) out.delivery = HttpStandIn::Delivery::held;
  return out;
}

Answer SyncStandIn::serve(const Request& request, const QByteArray& token,
                          const Fault& fault) {
  const auto current = blobs_.find(token);
  const bool held = current != blobs_.end();
  const QByteArray currentTag = held ? tagOf(current->second) : QByteArray();
  const bool get = request.method == "GET";

  // Returns before any write, so a forced 204 to a PUT claims success while the old blob stays.
  if (fault.status.has_value()) {
    const int status = *fault.status;
    Answer out{.status = status};
    if (status == 301) {
      out.headers.emplaceBack("Location",
                              (http_.base() + "/sync/v1/elsewhere").toLatin1());
    }
    // Only a GET for a stored blob gets the body with a forced 200; with nothing stored the answer
    // is a bare 200 without body or tag.
    if (get && status == 200 && held) {
      out = blobAnswer(200, current->second);
      addTag(out, current->second, fault.tag);
    } else if (get && status == 304 && held) {
      // Sent whether or not the request carried If-None-Match.
      addTag(out, current->second, fault.tag);
    } else if (request.method == "PUT" && status >= 200 && status < 300) {
      // The tag is that of the uploaded bytes, as a real success would give, although they are not
      // stored.
      addTag(out, request.body, fault.tag);
    }
    return out;
  }

  if (get) {
    // Comes before the check for a stored blob, so an oversized answer needs none. Its body is
    // 8,388,609 bytes, one over the limit.
    if (fault.body == Body::oversized ||
        fault.body == Body::oversizedUnannounced) {
      Answer out = blobAnswer(200, QByteArray(kBlobLimit + 1, 'x'));
      addTag(out, out.body, fault.tag);
      out.announceLength = fault.body == Body::oversized;
      return out;
    }
    if (!held) return {.status = 404, .body = "no blob"};
    // A missing header is an empty optional and never equals the tag. The comparison is exact, so
    // a weak or unquoted tag gets the full blob.
    if (request.header("if-none-match") == currentTag) {
      Answer out{.status = 304};
      addTag(out, current->second, fault.tag);
      return out;
    }
    Answer out = blobAnswer(200, current->second);
    addTag(out, current->second, fault.tag);
    if (fault.body == Body::cutShort) {
      out.delivery = HttpStandIn::Delivery::cutShort;
    }
    return out;
  }

  if (request.method == "PUT") {
    if (request.body.size() > kBlobLimit) {
      return {.status = 413, .body = "too large"};
    }
    const std::optional<QByteArray> ifNoneMatch =
        request.header("if-none-match");
    const std::optional<QByteArray> ifMatch = request.header("if-match");
    // If-None-Match refuses to overwrite: "*" passes when nothing is held and gives 412 once a
    // blob is there. If-Match demands the current blob: it fails when nothing is held or when the
    // tag is of older bytes. A PUT with neither header always writes.
    if ((held && (ifNoneMatch == "*" || ifNoneMatch == currentTag)) ||
        (ifMatch.has_value() && (!held || *ifMatch != currentTag))) {
      return {.status = 412, .body = "precondition failed"};
    }
    // Creating and replacing both answer 204, with the tag of the new blob for the client's next
    // condition.
    blobs_[token] = request.body;
    Answer out{.status = 204};
    addTag(out, request.body, fault.tag);
    return out;
  }

  if (request.method == "DELETE") {
    if (!held) return {.status = 404, .body = "no blob"};
    const std::optional<QByteArray> ifMatch = request.header("if-match");
    if (ifMatch.has_value() && *ifMatch != currentTag) {
      return {.status = 412, .body = "precondition failed"};
    }
    blobs_.erase(current);
    return {.status = 204};
  }
  return {.status = 405, .body = "method not allowed"};
}

}  // namespace orvanta::testing

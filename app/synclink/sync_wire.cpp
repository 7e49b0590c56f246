/*
 * Turns each sync operation into one JSON request line, and the reply line into a typed result or
 * an exception. An operation with arguments builds a body, wraps it with frame() and written(),
 * and passes the bytes to exchange(), which sends them, reads the reply's outer members and throws
 * unless the status is 200. The Reply it returns still holds raw JSON, which the operation decodes
 * through result(). Nothing is kept between calls, so revisions, tokens and record ids have to
 * come in with each one.
 */
#include "synclink/sync_wire.h"

#include <utility>

#include "core/errors.h"
#include "core/json.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// frame() always adds a body member, so the two requests without one are kept as finished text.
constexpr char kExportFrame[] = R"({"sync":"export"})";
constexpr char kRecoveryFrame[] = R"({"sync":"recovery"})";

[[noreturn]] void fail(Case failure) { throw sync::LinkFailure(failure); }

// Frames are built into named values before each co_await: GCC 12 destroys
// the temporaries of a co_await's full expression twice.

// A frame as the engine takes it: compact, "/" as it is unless `escape`.
QByteArray written(const Ordered& frame, bool escape = false) {
  return QByteArray::fromStdString(
      core::writeJson(frame, {.escapeSlashes = escape}));
}

// Ordered keeps insertion order, so the line reads sync, if_match, body; without a revision
// if_match is left out, not written as null.
Ordered frame(const char* name, std::optional<std::string> ifMatch,
              Ordered body) {
  Ordered out = Ordered::object();
  out["sync"] = name;
  if (ifMatch.has_value()) out["if_match"] = std::move(*ifMatch);
  out["body"] = std::move(body);
  return out;
}

// An empty map gives {}, so each caller decides whether to write it or leave the member out.
Ordered sidesJson(const SideChoices& choices) {
  Ordered out = Ordered::object();
  for (const auto& [id, side] : choices) out[id] = side.toJson();
  return out;
}

// The member `key` of `object` as an object, or null when absent or null.
const Json* objectMember(const Json& object, const std::string& key) {
  const Json* member = core::findMember(object, key);
  if (member == nullptr || member->is_null()) return nullptr;
  if (!member->is_object()) {
    throw core::DecodingError(key, core::DecodingError::Problem::kWrongKind,
                              "an object");
  }
  return member;
}

}  // namespace

// Absent and null data both leave `data` empty, which result() treats as a failure and recovery()
// as an answer.
struct SyncWire::Reply {
  int status = 0;
  std::optional<Json> data;
  std::optional<std::string> rejoin;
  std::optional<std::string> code;

  // The data as T; none is invalid.
  template <typename T>
  [[nodiscard]] T result() const {
    if (!data.has_value()) fail(Case::invalid);
    return core::withinMember<T>("body.data",
                                 [&] { return core::decodeJson<T>(*data); });
  }
};

// Codes count only under 409 and 404; 412 and 413 are decided by the status alone. An absent or
// unknown code falls back to conflict under 409 and to invalid under 404, so 409 with
// sync_detached is a conflict.
Case refusalCase(int status, const std::optional<std::string>& code) {
  if (status == 409) {
    if (code == "archive_missing") return Case::missingFiles;
    if (code == "review_stale") return Case::reviewStale;
    if (code == "rejoin_blocked") return Case::rejoinBlocked;
    return Case::conflict;
  }
  if (status == 404 && code == "rejoin_missing") return Case::undoUnavailable;
  if (status == 412) return Case::busy;
  if (status == 413) return Case::limit;
  return Case::invalid;
}

QCoro::Task<SyncWire::Reply> SyncWire::exchange(QByteArray frame) {
  // Checked before the send: 33,554,431 bytes go out, 33,554,432 do not.
  if (static_cast<std::size_t>(frame.size()) >= kFrameLimit) {
    fail(Case::limit);
  }
  const QByteArray line = co_await transport_.exchangeLine(std::move(frame));
  // The last argument turns off parse exceptions, so bad text comes back as a discarded value and
  // is reported as a DecodingError.
  const Json top = Json::parse(line.cbegin(), line.cend(), nullptr, false);
  if (top.is_discarded()) {
    throw core::DecodingError("", core::DecodingError::Problem::kInvalidValue);
  }
  Reply reply;
  reply.status = core::required<int>(top, "status");
  const Json* body = objectMember(top, "body");
  // A refusal needs a body too: {"status":409} alone is unreadable, not a conflict.
  if (body == nullptr) {
    throw core::DecodingError("body", core::DecodingError::Problem::kMissing);
  }
  try {
    if (const Json* data = core::findMember(*body, "data");
        data != nullptr && !data->is_null()) {
      reply.data = *data;
    }
    if (const Json* meta = objectMember(*body, "meta")) {
      reply.rejoin = core::withinMember<std::optional<std::string>>(
          "meta", [&] { return core::optional<std::string>(*meta, "rejoin"); });
    }
    // An error object without a code throws here, so its status never gets to be mapped.
    if (const Json* error = objectMember(*body, "error")) {
      reply.code = core::withinMember<std::string>(
          "error", [&] { return core::required<std::string>(*error, "code"); });
    }
  } catch (const core::DecodingError& e) {
    throw e.within("body");
  }
  // Judged last, because the mapping needs the code read above; a damaged body therefore wins over
  // the refusal it came with.
  if (reply.status != 200) fail(refusalCase(reply.status, reply.code));
  co_return reply;
}

QCoro::Task<sync::LibraryPair> SyncWire::exportLibrary(
    std::optional<sync::LibraryPair> base) {
  QByteArray out;
  if (base.has_value()) {
    Ordered body = Ordered::object();
    body["base"] = base->toJson();
    // The writer's default options: "/" as "\/", the same value to the
    // engine.
    out = written(frame("export", std::nullopt, std::move(body)), true);
  } else {
    out = kExportFrame;
  }
  const Reply reply = co_await exchange(std::move(out));
  co_return reply.result<sync::LibraryPair>();
}

QCoro::Task<sync::LibraryPair> SyncWire::merge(
    std::optional<sync::LibraryPair> base, sync::LibraryPair remote,
    std::string ifMatch) {
  Ordered body = Ordered::object();
  // A missing base is sent as null here, while exportLibrary leaves the body out.
  body["base"] = base.has_value() ? base->toJson() : Ordered(nullptr);
  body["remote"] = remote.toJson();
  QByteArray out = written(frame("merge", std::move(ifMatch), std::move(body)));
  const Reply reply = co_await exchange(std::move(out));
  co_return reply.result<sync::LibraryPair>();
}

QCoro::Task<RejoinReview> SyncWire::review(
    sync::LibraryPair remote, SideChoices choices,
    std::optional<RejoinSide> prefer,
    std::optional<std::vector<std::string>> detail) {
  Ordered body = Ordered::object();
  body["remote"] = remote.toJson();
  if (!choices.empty()) body["choices"] = sidesJson(choices);
  if (prefer.has_value()) body["prefer"] = prefer->toJson();
  if (detail.has_value()) body["detail"] = *detail;
  QByteArray out = written(frame("review", std::nullopt, std::move(body)));
  const Reply reply = co_await exchange(std::move(out));
  co_return reply.result<RejoinReview>();
}

QCoro::Task<Joined> SyncWire::join(sync::LibraryPair remote,
                                   std::optional<SideChoices> choices,
                                   std::optional<RejoinSide> prefer,
                                   std::string token, std::string ifMatch) {
  Ordered body = Ordered::object();
  body["remote"] = remote.toJson();
  // A given empty map goes out as {}, unlike in review, which drops it; only nullopt omits the
  // member.
  if (choices.has_value()) body["choices"] = sidesJson(*choices);
  if (prefer.has_value()) body["prefer"] = prefer->toJson();
  body["token"] = std::move(token);
  QByteArray out = written(frame("join", std::move(ifMatch), std::move(body)));
  const Reply reply = co_await exchange(std::move(out));
  co_return Joined{.pair = reply.result<sync::LibraryPair>(),
                   .rejoin = reply.rejoin};
}

QCoro::Task<sync::LibraryPair> SyncWire::restore(std::string rejoin,
                                                 std::string ifMatch) {
  Ordered body = Ordered::object();
  body["rejoin"] = std::move(rejoin);
  QByteArray out =
      written(frame("restore", std::move(ifMatch), std::move(body)));
  const Reply reply = co_await exchange(std::move(out));
  co_return reply.result<sync::LibraryPair>();
}

QCoro::Task<std::optional<RejoinRecovery>> SyncWire::recovery() {
  QByteArray out = kRecoveryFrame;
  const Reply reply = co_await exchange(std::move(out));
  // Tested before result(), which would throw invalid for a reply without data.
  if (!reply.data.has_value()) co_return std::nullopt;
  co_return reply.result<RejoinRecovery>();
}

}  // namespace orvanta::synclink

/*
 * Turns one sync call into an HTTP-style reply made of a status code and a JSON body. syncFrame
 * picks a handler by call.Sync; the handler checks the precondition and the body, builds a store
 * request, hands it to the application layer and maps the resulting status text to a reply. Merge
 * and export end in syncReply, while the review, join, restore and recovery operations report
 * their failures through rejoinError. Bodies are decoded strictly, so an unknown member fails the
 * whole call. Nothing is kept here between calls: a join has to send the review's token back
 * itself.
 */
#include "main/sync_frames.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "application/sync.h"
#include "json/json.h"
#include "json/text.h"
#include "jsonout/writer.h"
#include "store/rejoin_review.h"

namespace zorvil::main {
namespace {

// This text and the next four are used by both syncReply and rejoinError, so a status that both
// mappings know reads the same whichever operation met it.
constexpr std::string_view kStaleMessage =
    "The local library changed. Read it again.";
constexpr std::string_view kInvalidPairMessage =
    "A sync pair failed validation or its revision does not match.";
constexpr std::string_view kStoreInvalidMessage =
    "The local library needs repair before syncing.";
constexpr std::string_view kDetachedMessage =
    "A previous sync was undone. Restore the synced library before "
    "publishing.";
constexpr std::string_view kUnavailableMessage =
    "Could not safely access both library files.";
constexpr std::string_view kNoRevision =
    "Supply the local revision in if_match.";

using detailsWriter = std::function<void(jsonout::Writer&)>;

// {"error":{"code":..,"details":{..},"message":..,"request_id":"stdio"}}
Reply errorReply(int status, std::string_view code, std::string_view message,
                 const detailsWriter& details = nullptr) {
  jsonout::Writer w;
  w.BeginObject();
  w.Key("error");
  w.BeginObject();
  w.KeyStr("code", code);
  w.Key("details");
  w.BeginObject();
  // The callback runs inside the already open details object, so it may write only key and value
  // pairs. Without one, details is still present as {}.
  if (details) details(w);
  w.EndObject();
  w.KeyStr("message", message);
  w.KeyStr("request_id", "stdio");
  w.EndObject();
  w.EndObject();
  return Reply{status, "", w.Take()};
}

Reply validationFailed(std::string_view message) {
  return errorReply(422, "validation_failed", message);
}

// {"data":<pair>,"meta":{"changed":..,["rejoin":..,]"store_revision":..}}
Reply pairReply(const store::SyncPair& pair, bool changed,
                const std::string* rejoin) {
  jsonout::Writer w;
  w.BeginObject();
  w.Key("data");
  store::WriteSyncPair(w, pair);
  w.Key("meta");
  w.BeginObject();
  w.KeyBool("changed", changed);
  // A null pointer leaves the key out, as syncReply wants; an empty string would still be written
  // as "rejoin":"".
  if (rejoin != nullptr) w.KeyStr("rejoin", *rejoin);
  w.KeyStr("store_revision", pair.Revision);
  w.EndObject();
  w.EndObject();
  return Reply{200, "", w.Take()};
}

// {"data":..}, the value written by `data`.
Reply dataReply(const std::function<void(jsonout::Writer&)>& data) {
  jsonout::Writer w;
  w.BeginObject();
  w.Key("data");
  // The key is already out, so the callback has to write exactly one JSON value, if only a null.
  data(w);
  w.EndObject();
  return Reply{200, "", w.Take()};
}

// The local revision of "merge", "join" and "restore": a non-empty string.
std::optional<std::string> localRevision(
    const std::optional<std::string_view>& raw) {
  // The input is raw JSON, so "r1" with its quotes yields r1. Absent, null, a number and "" all
  // come back as nullopt, and the callers answer each of them with 428.
  if (!raw) return std::nullopt;
  const std::string_view v = json::TrimJSONSpace(*raw);
  if (v.empty() || v.front() != '"') return std::nullopt;
  absl::StatusOr<std::string> s = json::DecodeString(v);
  if (!s.ok() || s->empty()) return std::nullopt;
  return *std::move(s);
}

// Matches the bare JSON token; the quoted string "null" is ordinary text and does not count.
bool isNull(std::string_view raw) { return json::TrimJSONSpace(raw) == "null"; }

// A string member; null leaves the target as it was.
bool takeText(std::string_view raw, std::string& out) {
  // Success without a write means a caller cannot tell null from a member that was never sent.
  // Where null must be refused, the caller checks for the opening quote first.
  if (isNull(raw)) return true;
  const std::string_view v = json::TrimJSONSpace(raw);
  if (v.empty() || v.front() != '"') return false;
  absl::StatusOr<std::string> s = json::DecodeString(v);
  if (!s.ok()) return false;
  out = *std::move(s);
  return true;
}

// ---- Bodies ----

// {base, remote}: the raw values, null included.
struct mergeBody {
  // Optional raw text keeps two cases apart: {"base":null} stores the text null, while a body
  // without base leaves this unset.
  std::optional<std::string> Base;
  std::optional<std::string> Remote;
};

// With remote false, a "remote" member counts as unknown and fails the body, which is how export
// refuses it. A body that is just null decodes to an empty struct, so callers still have to check
// the members they need.
std::optional<mergeBody> decodeMergeBody(std::string_view raw, bool remote) {
  mergeBody out;
  const bool ok = internal::strictObject(
      raw, [&](std::string_view key, std::string_view value) {
        if (key == "base") {
          out.Base = std::string(value);
        } else if (remote && key == "remote") {
          out.Remote = std::string(value);
        } else {
          return false;
        }
        return true;
      });
  if (!ok) return std::nullopt;
  return out;
}

// One shape serves review, join and restore; which members each operation accepts is decided in
// rejoinFrame, not while decoding.
struct rejoinBody {
  std::optional<std::string> Remote;  // raw; null counts as given
  std::map<std::string, std::string> Choices;
  // Tells "choices":{} , which sets it, from a null or absent member, which does not. The map is
  // empty in all three cases.
  bool HasChoices = false;
  std::string Prefer;
  std::string Token;
  std::vector<std::string> Detail;
  bool HasDetail = false;
  std::string Rejoin;
};

std::optional<rejoinBody> decodeRejoinBody(std::string_view raw) {
  rejoinBody out;
  const bool ok = internal::strictObject(raw, [&](std::string_view key,
                                                  std::string_view value) {
    if (key == "remote") {
      out.Remote = std::string(value);
      return true;
    }
    if (key == "prefer") return takeText(value, out.Prefer);
    if (key == "token") return takeText(value, out.Token);
    if (key == "rejoin") return takeText(value, out.Rejoin);
    if (key == "choices") {
      // Cleared before filling, so handling this key again replaces the earlier choices instead of
      // adding to them, and a null withdraws them.
      out.Choices.clear();
      out.HasChoices = false;
      if (isNull(value)) return true;
      out.HasChoices = true;
      return internal::strictObject(
          value, [&](std::string_view id, std::string_view side) {
            const std::string_view v = json::TrimJSONSpace(side);
            // takeText would accept null and leave an empty side under this id, so a side must be
            // a string here.
            if (v.empty() || v.front() != '"') return false;
            return takeText(v, out.Choices[std::string(id)]);
          });
    }
    if (key == "detail") {
      out.Detail.clear();
      out.HasDetail = false;
      if (isNull(value)) return true;
      out.HasDetail = true;
      // The element callback returns nothing and cannot stop the walk. A bad element is noted here
      // instead, and the partly filled list is dropped when the body fails.
      bool strings = true;
      const bool array = json::ForEachElement(value, [&](std::string_view e) {
        std::string id;
        if (e.empty() || e.front() != '"' || !takeText(e, id)) {
          strings = false;
        }
        out.Detail.push_back(std::move(id));
      });
      return array && strings;
    }
    return false;
  });
  if (!ok) return std::nullopt;
  return out;
}

// ---- Status mappings ----

Reply syncReply(const store::SyncResult& result) {
  const std::string_view s = store::StatusText(result.Status);
  if (s == "ok" || s == "no_change") {
    // Both statuses are a 200 with the pair; meta.changed is true for ok and false for no_change.
    return pairReply(result.Pair, s == "ok", nullptr);
  }
  if (s == "stale") return errorReply(412, "stale_revision", kStaleMessage);
  if (s == "invalid") return validationFailed(kInvalidPairMessage);
  if (s == "conflict") {
    return errorReply(409, "sync_conflict",
                      "The libraries contain conflicting changes. Review "
                      "both before syncing.");
  }
  if (s == "store_invalid") {
    return errorReply(503, "store_invalid", kStoreInvalidMessage);
  }
  if (s == "sync_detached") {
    return errorReply(409, "sync_detached", kDetachedMessage);
  }
  if (s == "too_deep") {
    // As an import refuses it: the limit and the deepest task, named.
    const store::SyncDepth& deep = result.Deepest;
    return errorReply(
        409, "too_deep",
        absl::StrFormat("Task %s would be nested %d tasks deep and this "
                        "library allows %d (max_depth). Raise the limit or "
                        "flatten the shared library; nothing was merged.",
                        deep.ID, deep.Depth, deep.MaxDepth),
        [&deep](jsonout::Writer& w) {
          w.KeyStr("reason", "too_deep");
          w.KeyStr("id", deep.ID);
          w.KeyInt("depth", deep.Depth);
          w.KeyInt("max_depth", deep.MaxDepth);
        });
  }
  if (s == "archive_missing") {
    return errorReply(
        409, "archive_missing",
        "An archive is missing. Recover the missing file before syncing.");
  }
  // Any status text not matched above ends here as a 503, so a newly added status needs its own
  // branch to be told apart.
  return errorReply(503, "unavailable", kUnavailableMessage);
}

Reply mergeFrame(const Engine& engine, const SyncCall& call) {
  // The revision is checked before the body is looked at, so a merge lacking both gets 428 and not
  // 422.
  const std::optional<std::string> local = localRevision(call.IfMatch);
  if (!local) return errorReply(428, "missing_precondition", kNoRevision);
  const std::optional<mergeBody> body =
      call.Body ? decodeMergeBody(*call.Body, true) : std::nullopt;
  // An explicit null passes this test for either member. For base it means a first link; for
  // remote, decodePair then finds no members and the call fails as an incomplete pair.
  if (!body || !body->Base || !body->Remote) {
    return validationFailed(
        "Supply base and remote. Use an explicit null base on first link.");
  }
  store::SyncMerge merge;
  merge.ExpectedRevision = *local;
  std::optional<store::SyncPair> remote = internal::decodePair(*body->Remote);
  if (!remote) return validationFailed("The remote pair is incomplete.");
  merge.Remote = *std::move(remote);
  // On a null base merge.Base stays unset, which tells the store layer that there is no common
  // ancestor to compare with.
  if (!isNull(*body->Base)) {
    merge.Base = internal::decodePair(*body->Base);
    if (!merge.Base) return validationFailed("The base pair is incomplete.");
  }
  return syncReply(application::SyncLibrary(*engine.App, merge));
}

Reply exportFrame(const Engine& engine, const SyncCall& call) {
  if (call.IfMatch) {
    return errorReply(400, "malformed_request",
                      "Export takes no precondition.");
  }
  // Stays empty when there is no body or when base is null, so both make the same plain export
  // call. A real base pair fills it and sets ExportOnly.
  std::optional<store::SyncMerge> request;
  if (call.Body) {
    const std::optional<mergeBody> body = decodeMergeBody(*call.Body, false);
    if (!body || !body->Base) {
      return validationFailed("Supply the last shared library as base.");
    }
    if (!isNull(*body->Base)) {
      std::optional<store::SyncPair> base = internal::decodePair(*body->Base);
      if (!base) return validationFailed("The base pair is incomplete.");
      request.emplace();
      request->ExportOnly = true;
      request->Base = std::move(base);
    }
  }
  return syncReply(application::SyncLibrary(*engine.App, request));
}

}  // namespace

namespace internal {

bool strictObject(std::string_view raw, memberTarget target) {
  const std::string_view v = json::TrimJSONSpace(raw);
  // Null passes as an object without members and target is never called, so required members must
  // be checked by the caller afterwards.
  if (v == "null") return true;
  if (v.empty() || v.front() != '{') return false;
  absl::StatusOr<std::vector<json::Field>> fields = json::Fields(v);
  if (!fields.ok()) return false;
  for (const json::Field& f : *fields) {
    // Stops at the first refused member. Targets filled before it keep their values, so a caller
    // has to discard its result on false.
    if (!target(f.Key, f.Value)) return false;
  }
  return true;
}

std::optional<store::SyncPair> decodePair(std::string_view raw) {
  store::SyncPair pair;
  // pair.Archive is unset both for null and for a missing member, so presence is tracked apart.
  // {"live":"L","revision":"r1"} is refused, while the same object with "archive":null is
  // accepted.
  bool archive = false;
  const bool ok =
      strictObject(raw, [&](std::string_view key, std::string_view value) {
        if (key == "live") return takeText(value, pair.Live);
        if (key == "revision") return takeText(value, pair.Revision);
        if (key == "archive") {
          archive = true;
          if (isNull(value)) {
            pair.Archive.reset();
            return true;
          }
          std::string text;
          const std::string_view v = json::TrimJSONSpace(value);
          if (v.empty() || v.front() != '"' || !takeText(v, text)) {
            return false;
          }
          pair.Archive = std::move(text);
          return true;
        }
        return false;
      });
  // A null live or revision is let through by takeText but leaves the string empty, so it is
  // caught here together with a missing one.
  if (!ok || !archive || pair.Live.empty() || pair.Revision.empty()) {
    return std::nullopt;
  }
  return pair;
}

// Expects a failure status: "ok" has no branch and would come out as 503, so callers handle
// success first. The review is read only for the unsettled and blocked replies.
Reply rejoinError(std::string_view status, const store::RejoinReview& review) {
  if (status == "stale") {
    return errorReply(412, "stale_revision", kStaleMessage);
  }
  if (status == "invalid") return validationFailed(kInvalidPairMessage);
  if (status == "invalid_choice") {
    return validationFailed(
        "A choice names a task that does not differ, or a side other than "
        "library or device.");
  }
  if (status == "review_stale") {
    return errorReply(
        409, "review_stale",
        "The choices or the library changed since the review. Review again.");
  }
  if (status == "rejoin_unsettled") {
    // Shares the code sync_conflict with the plain merge conflict in syncReply. A client can tell
    // them apart by details, which holds "differs" here and is empty there.
    return errorReply(409, "sync_conflict",
                      "Choose a version for every task that differs.",
                      [&](jsonout::Writer& w) {
                        w.Key("differs");
                        store::WriteDiffers(w, review.Differs);
                      });
  }
  if (status == "rejoin_blocked") {
    return errorReply(409, "rejoin_blocked",
                      "These choices cannot form a valid library.",
                      [&](jsonout::Writer& w) {
                        w.Key("blocked");
                        store::WriteIssues(w, review.Blocked);
                        w.Key("problems");
                        store::WriteIssues(w, review.Plan.Problems);
                      });
  }
  if (status == "rejoin_missing") {
    return errorReply(404, "rejoin_missing",
                      "There is no matching reconnect to undo.");
  }
  if (status == "store_invalid") {
    return errorReply(503, "store_invalid", kStoreInvalidMessage);
  }
  if (status == "sync_detached") {
    return errorReply(409, "sync_detached", kDetachedMessage);
  }
  return errorReply(503, "unavailable", kUnavailableMessage);
}

// Shared by join and restore. The record goes out as meta.rejoin, the same name under which a
// restore body takes its record id.
Reply rejoinPairResponse(const store::RejoinResult& result) {
  if (result.Status == "ok" || result.Status == "no_change") {
    return pairReply(result.Pair, result.Status == "ok", &result.Record);
  }
  return rejoinError(result.Status, result.Review);
}

}  // namespace internal

Reply syncFrame(const Engine& engine, const SyncCall& call) {
  // A call is either a sync operation or an HTTP request; one filled-in HTTP field is enough to
  // refuse it before any handler runs.
  if (!call.Method.empty() || !call.Path.empty() || !call.IfNoneMatch.empty()) {
    return errorReply(400, "malformed_request",
                      "Sync cannot be combined with an HTTP request.");
  }
  if (call.Sync == "merge") return mergeFrame(engine, call);
  if (call.Sync == "export") return exportFrame(engine, call);
  if (call.Sync == "review" || call.Sync == "join" || call.Sync == "restore" ||
      call.Sync == "recovery") {
    return rejoinFrame(engine, call);
  }
  return errorReply(400, "malformed_request", "Unknown sync operation.");
}

// Expects call.Sync to be one of the four names syncFrame passes on, since the last branch takes
// whatever is not a review as a join.
Reply rejoinFrame(const Engine& engine, const SyncCall& call) {
  rejoinBody body;
  if (call.Body) {
    // Unlike in mergeFrame, the body comes before the precondition: a join with a malformed body
    // and no revision gets 422, not 428. Without a body the defaults stay, and each operation's
    // own checks decide.
    std::optional<rejoinBody> decoded = decodeRejoinBody(*call.Body);
    if (!decoded) return validationFailed("The request body is malformed.");
    body = *std::move(decoded);
  }
  const std::string_view name = call.Sync;
  std::string local;
  if (name == "join" || name == "restore") {
    std::optional<std::string> revision = localRevision(call.IfMatch);
    if (!revision) {
      return errorReply(428, "missing_precondition", kNoRevision);
    }
    local = *std::move(revision);
  } else if (call.IfMatch) {
    return errorReply(400, "malformed_request",
                      "This operation takes no precondition.");
  }

  if (name == "restore") {
    // Remote counts as given even when null, so {"rejoin":"r1","remote":null} is refused. Null
    // choices or detail, and an empty prefer or token, pass as if absent.
    if (body.Rejoin.empty() || body.Remote || body.HasChoices ||
        !body.Prefer.empty() || !body.Token.empty() || body.HasDetail) {
      return validationFailed("Supply only the recovery record id as rejoin.");
    }
    return internal::rejoinPairResponse(
        application::RejoinRestore(*engine.App, body.Rejoin, local));
  }
  if (name == "recovery") {
    // Tests for presence, not content, so even {} is refused.
    if (call.Body) return validationFailed("Recovery takes no body.");
    auto [record, status] = application::RejoinRecord(*engine.App);
    if (status == "ok") {
      // The init capture gives the lambda a real variable to hold, as record is a structured
      // binding, which C++17 lambdas cannot capture by name.
      return dataReply(
          [&record = record](jsonout::Writer& w) { record.WriteJSON(w); });
    }
    // Having no record is a normal answer to this query, so it becomes 200 with "data":null.
    // rejoinError would turn the same status into a 404, which suits restore.
    if (status == "rejoin_missing") {
      return dataReply([](jsonout::Writer& w) { w.Null(); });
    }
    return internal::rejoinError(status, store::RejoinReview{});
  }

  // "review" and "join".
  if (!body.Remote || !body.Rejoin.empty()) {
    return validationFailed("Supply the library pair as remote.");
  }
  std::optional<store::SyncPair> remote = internal::decodePair(*body.Remote);
  if (!remote) return validationFailed("The remote pair is incomplete.");
  store::RejoinRequest request;
  request.Remote = *std::move(remote);
  request.Choices = std::move(body.Choices);
  request.Prefer = std::move(body.Prefer);
  if (name == "review") {
    if (!body.Token.empty()) {
      return validationFailed("A review takes no token.");
    }
    // Passed on for a review only; a join refuses the member below.
    request.Detail = std::move(body.Detail);
    store::RejoinResult result =
        application::RejoinReview(*engine.App, request);
    if (result.Status == "ok") {
      return dataReply([&](jsonout::Writer& w) { result.Review.WriteJSON(w); });
    }
    return internal::rejoinError(result.Status, result.Review);
  }
  // An empty detail list is refused as well, because HasDetail is set for [] too.
  if (body.Token.empty() || body.HasDetail) {
    return validationFailed("Supply the token from the review.");
  }
  // Filled by the precondition check above, which a join cannot pass without a revision. The
  // choices and prefer are sent again with the token, and a mismatch with the review comes back as
  // review_stale.
  request.ExpectedRevision = std::move(local);
  request.Token = std::move(body.Token);
  return internal::rejoinPairResponse(
      application::RejoinJoin(*engine.App, request));
}

}  // namespace zorvil::main

/*
 * Turns a failed library read into an HTTP error, going by the read's error first and its status
 * text second. Unavailable reads that come with a message pass through one function, which decides
 * whether the client sees that text. The reader choices form a chain of fallbacks: WriteReady,
 * Ready, Check, Read.
 */
#include "api/read_failure.h"

#include <string>
#include <string_view>

#include "check/check.h"
#include "store/lock.h"

namespace zorvil::api::internal {
namespace {

constexpr std::string_view kLockTimeout = "lock timeout after ";

// The size must exceed the prefix, so a message that ends right after "lock timeout after " does
// not count and gets the general text.
bool lockTimeout(std::string_view message) {
  return message.size() > kLockTimeout.size() &&
         message.substr(0, kLockTimeout.size()) == kLockTimeout;
}

}  // namespace

httpError storeUnavailable(std::string_view message) {
  httpError e =
      errorOf("unavailable", lockTimeout(message) ? std::string(message) : "");
  if (std::string_view reason = store::UnavailableReason(message);
      !reason.empty()) {
    e.Details = pairDetails({{"reason", std::string(reason)}});
  }
  return e;
}

httpError readFailure(const CheckedRead& read, const absl::Status& error) {
  if (!error.ok()) return storeUnavailable(store::UnavailableMessage(error));
  if (read.Status == store::StatusText(store::ReadStatus::kStoreInvalid)) {
    return errorOf("store_invalid");
  }
  if (read.Status == store::StatusText(store::ReadStatus::kUnsupportedSchema)) {
    httpError e = errorOf("unsupported_schema_version");
    e.Details = pairDetails({{"supported_version", check::kVersion}});
    return e;
  }
  // front() needs at least one error; an unavailable read without any falls through to the plain
  // answer below.
  if (read.Status == store::StatusText(store::ReadStatus::kUnavailable) &&
      !read.Errors.empty()) {
    return storeUnavailable(read.Errors.front().Message);
  }
  return errorOf("unavailable");
}

const Reader& checker(const Server& server) {
  return server.options().Check ? server.options().Check
                                : server.options().Read;
}

const Reader& outcomeReader(const Server& server) {
  return server.options().Ready ? server.options().Ready : checker(server);
}

const Reader& writeReadiness(const Server& server) {
  return server.options().WriteReady ? server.options().WriteReady
                                     : outcomeReader(server);
}

}  // namespace zorvil::api::internal

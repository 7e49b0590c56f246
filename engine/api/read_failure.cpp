#include "api/read_failure.h"

#include <string>
#include <string_view>

#include "check/check.h"
#include "store/lock.h"

namespace zorvil::api::internal {
namespace {

constexpr std::string_view kLockTimeout = "lock timeout after ";

bool lockTimeout(std::string_view message) {
  return message.substr(0, kLockTimeout.size()) == kLockTimeout;
}

}  // namespace

httpError readFailure(const CheckedRead& read, const absl::Status& error) {
  if (!error.ok()) {
    std::string message = store::UnavailableMessage(error);
    if (!lockTimeout(message)) message.clear();
    return errorOf("unavailable", std::move(message));
  }
  if (read.Status == store::StatusText(store::ReadStatus::kStoreInvalid)) {
    return errorOf("store_invalid");
  }
  if (read.Status == store::StatusText(store::ReadStatus::kUnsupportedSchema)) {
    httpError e = errorOf("unsupported_schema_version");
    e.Details = pairDetails({{"supported_version", check::kVersion}});
    return e;
  }
  if (read.Status == store::StatusText(store::ReadStatus::kUnavailable) &&
      !read.Errors.empty() &&
      read.Errors.front().Message.size() > kLockTimeout.size() &&
      lockTimeout(read.Errors.front().Message)) {
    return errorOf("unavailable", read.Errors.front().Message);
  }
  return errorOf("unavailable");
}

const Reader& checker(const Server& server) {
  return server.options().Check ? server.options().Check
                                : server.options().Read;
}

}  // namespace zorvil::api::internal

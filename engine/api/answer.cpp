/*
 * Settles what a handler's result sends: an error first, then a written body, then the writer's
 * own. Default headers go in before the handler's, so that the handler can replace them, and type
 * and length come last because they follow from the final body. A body that has already gone out
 * in part takes a separate, shorter path.
 */
#include "api/answer.h"

#include <utility>

namespace zorvil::api::internal {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A replaced header keeps its position and takes the new spelling of the name.
void set(std::vector<Header>& headers, std::string name, std::string value) {
  for (Header& h : headers) {
    if (sameName(h.Name, name)) {
      h = {std::move(name), std::move(value)};
      return;
    }
  }
  headers.push_back({std::move(name), std::move(value)});
}

void remove(std::vector<Header>& headers, std::string_view name) {
  std::erase_if(headers,
                [&](const Header& h) { return sameName(h.Name, name); });
}

}  // namespace

routeResult fail(failure error) {
  routeResult r;
  r.Error = std::move(error);
  return r;
}

Response buildResponse(routeResult result, std::string_view request_id) {
  // Must come before the spilled check, which looks only at Error. An error set by the handler is
  // kept over the writer's.
  if (!result.Error && result.Body && !result.Body->Err().ok()) {
    result.Error = failure(result.Body->Err());
  }
  if (result.Body && result.Body->Spilled()) {
    // What went out cannot be taken back: no error envelope follows it.
    Response r;
    r.Pieces = true;
    if (result.Error) {
      // Only the status is taken from the error; the rest of the writer's text is dropped.
      r.Status = errorResponse(*result.Error, request_id).Status;
    } else {
      r.Status = result.Status;
      r.Body = result.Body->Take();
    }
    return r;
  }
  int status = result.Status;
  headerMap extra = std::move(result.Headers);
  std::optional<std::string> body;
  if (result.Error) {
    errorAnswer a = errorResponse(*result.Error, request_id);
    status = a.Status;
    extra = std::move(a.Headers);
    body = std::move(a.Body);
  } else if (result.Written) {
    body = std::move(*result.Written);
  } else if (result.Body) {
    body = result.Body->Take();
  }

  Response r;
  r.Status = status;
  r.Headers.push_back({"X-Request-Id", std::string(request_id)});
  r.Headers.push_back({"Cache-Control", "no-store"});
  // A handler's cache-control, for example, replaces the no-store pushed above instead of adding a
  // second line.
  for (auto& [name, value] : extra) {
    set(r.Headers, CanonicalHeaderName(name), std::move(value));
  }
  if (body) {
    set(r.Headers, "Content-Type", "application/json");
    set(r.Headers, "Content-Length", std::to_string(body->size()));
    r.Body = std::move(body);
  } else {
    remove(r.Headers, "Content-Type");
    // A length on a 304 would describe the body that a 200 would have sent, so 0 would be a false
    // statement.
    if (status == 304) {
      remove(r.Headers, "Content-Length");
    } else {
      set(r.Headers, "Content-Length", "0");
    }
  }
  return r;
}

}  // namespace zorvil::api::internal

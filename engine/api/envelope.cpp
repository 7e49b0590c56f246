/*
 * Writes the JSON shell around an answer's data or an error, and builds the callbacks that fill an
 * error's details. fieldDetails and pairDetails write nothing when called: each returns a function
 * that owns its list and runs later, once writeError has opened the details object.
 */
#include "api/envelope.h"

#include <utility>

namespace zorvil::api::internal {

void writeSuccess(jsonout::Writer& w,
                  absl::FunctionRef<void(jsonout::Writer&)> data,
                  std::string_view store_revision) {
  w.BeginObject();
  w.Key("data");
  data(w);
  w.Key("meta");
  w.BeginObject();
  w.KeyStrOrNull("store_revision", store_revision);
  w.EndObject();
  w.EndObject();
}

void writeError(jsonout::Writer& w, std::string_view code,
                std::string_view message, std::string_view request_id,
                const detailWriter& details) {
  w.BeginObject();
  w.Key("error");
  w.BeginObject();
  w.KeyStr("code", code);
  w.KeyStr("message", message);
  w.Key("details");
  w.BeginObject();
  // Calling an empty std::function would throw; without a writer the details stay {}.
  if (details) details(w);
  w.EndObject();
  w.KeyStr("request_id", request_id);
  w.EndObject();
  w.EndObject();
}

detailWriter fieldDetails(std::vector<fieldError> errors) {
  return [errors = std::move(errors)](jsonout::Writer& w) {
    w.Key("fields");
    w.BeginObject();
    // Entries are not merged, so a field listed twice would give a duplicate key; callers gather
    // the reasons per field first.
    for (const fieldError& e : errors) {
      w.Key(e.Field);
      w.Strings(e.Reasons);
    }
    w.EndObject();
  };
}

detailWriter pairDetails(std::vector<detailPair> pairs) {
  return [pairs = std::move(pairs)](jsonout::Writer& w) {
    for (const detailPair& p : pairs) {
      w.Key(p.Key);
      std::visit(
          [&w](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
              w.Str(v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              w.Int(v);
            } else if constexpr (std::is_same_v<T, bool>) {
              w.Bool(v);
            } else if constexpr (std::is_same_v<T, detailWriter>) {
              w.BeginObject();
              if (v) v(w);
              w.EndObject();
            } else if constexpr (std::is_same_v<T, valueWriter>) {
              // The key is already out and must get a value, so an unset writer yields null.
              if (v.Write) {
                v.Write(w);
              } else {
                w.Null();
              }
            } else {
              w.Null();
            }
          },
          p.Value);
    }
  };
}

}  // namespace zorvil::api::internal

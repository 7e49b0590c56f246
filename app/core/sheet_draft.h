#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/defaults.h"
#include "core/json.h"

namespace orvanta::core {

// A sheet's unsaved values, kept with the values the editing started from
// and the edited item's revision at that moment. Value is comparable, read
// by JsonDecoder<Value> and written by its toJson() (a text as itself).
template <typename Value>
struct SheetDraft {
  Value value;
  Value base;
  std::optional<std::string> revision;

  friend bool operator==(const SheetDraft&, const SheetDraft&) = default;

  // {"value", "base", "revision"}; "revision" left out when there is none.
  [[nodiscard]] nlohmann::ordered_json toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["value"] = encode(value);
    out["base"] = encode(base);
    if (revision) out["revision"] = *revision;
    return out;
  }

  // Needs an object with "value" and "base"; a missing or null "revision"
  // is none. Throws DecodingError.
  [[nodiscard]] static SheetDraft fromJson(const nlohmann::json& json) {
    return {required<Value>(json, "value"), required<Value>(json, "base"),
            optional<std::string>(json, "revision")};
  }

 private:
  static nlohmann::ordered_json encode(const Value& v) {
    if constexpr (requires { v.toJson(); }) {
      return v.toJson();
    } else {
      return nlohmann::ordered_json(v);
    }
  }
};

// The stored draft in `bytes`; none when they are not one (another format, a
// value type that changed). Never throws.
template <typename Value>
[[nodiscard]] std::optional<SheetDraft<Value>> readSheetDraft(
    const QByteArray& bytes) {
  const nlohmann::json json =
      nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr,
                            /*allow_exceptions=*/false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return SheetDraft<Value>::fromJson(json);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// Stores `draft` under `key`, or removes the key when its value equals its
// base (the revision is not compared) or it cannot be written.
template <typename Value>
void saveSheetDraft(const QString& key, Defaults& defaults,
                    const SheetDraft<Value>& draft) {
  if (draft.value == draft.base) {
    defaults.remove(key);
    return;
  }
  std::string bytes;
  try {
    bytes = writeJson(draft.toJson());
  } catch (const Error&) {
    defaults.remove(key);
    return;
  }
  defaults.setBytes(key, QByteArray::fromStdString(bytes));
}

}  // namespace orvanta::core

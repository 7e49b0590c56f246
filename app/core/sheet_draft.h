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

  // The draft of an item nobody has edited yet: `current` as both values.
  [[nodiscard]] static SheetDraft fresh(const Value& current,
                                        std::optional<std::string> revision) {
    return {current, current, std::move(revision)};
  }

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

// What an open sheet keeps of its draft: the draft itself, whether it was
// taken over from the defaults (`restored`) and whether the item changed
// since it was started (`stale`: the sheet shows SheetDraftNotice). The
// flags are never stored.
template <typename Value>
struct SheetDraftState {
  SheetDraft<Value> draft;
  bool restored = false;
  bool stale = false;

  friend bool operator==(const SheetDraftState&,
                         const SheetDraftState&) = default;
};

// The load when a sheet comes on screen: the draft stored under `key` when
// its value differs from `current` (stale unless its base is `current` and
// its revision is `revision`), leaving the store as it is; else a fresh
// draft, and the key (nothing usable, or nothing new) removed. Anything but
// bytes under the key, such as a text, is no draft.
template <typename Value>
[[nodiscard]] SheetDraftState<Value> loadDelegateDraft(
    const QString& key, const Value& current,
    const std::optional<std::string>& revision, Defaults& defaults) {
  if (const std::optional<QByteArray> bytes = defaults.bytesValue(key)) {
    if (auto stored = readSheetDraft<Value>(*bytes);
        stored && !(stored->value == current)) {
      const bool same = stored->base == current && stored->revision == revision;
      return {std::move(*stored), true, !same};
    }
  }
  defaults.remove(key);
  return {SheetDraft<Value>::fresh(current, revision), false, false};
}

// "Keep My Draft": the typed values rebased on the item as it is now; the
// notice goes, the draft stays restored. The sheet saves the result.
template <typename Value>
void keepSheetDraft(SheetDraftState<Value>& state, const Value& current,
                    std::optional<std::string> revision) {
  state.draft.base = current;
  state.draft.revision = std::move(revision);
  state.stale = false;
}

// "Use Current": a fresh draft of the item as it is now, both flags off.
// The sheet's save of the result removes the stored draft.
template <typename Value>
void discardSheetDraft(SheetDraftState<Value>& state, const Value& current,
                       std::optional<std::string> revision) {
  state = {SheetDraft<Value>::fresh(current, std::move(revision)), false,
           false};
}

}  // namespace orvanta::core

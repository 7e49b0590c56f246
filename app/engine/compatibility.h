#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/defaults.h"
#include "core/json.h"
#include "engine/location.h"
#include "engine/pair_transport.h"

namespace orvanta::engine {

// Saved values that older engines sharing a library cannot read, and the
// version arithmetic that goes with them. No instances.
class ZorvilCompatibility {
 public:
  ZorvilCompatibility() = delete;

  // A value that needs a later engine.
  struct NewerValue {
    QString version;  // the engine version needed, such as "1.22.0"
    QString what;     // the start of a sentence naming the value

    friend bool operator==(const NewerValue&, const NewerValue&) = default;
  };

  // The engine's meta document as far as the compatibility checks read it.
  struct Meta {
    std::optional<QString> readsSince;

    [[nodiscard]] static Meta fromJson(const nlohmann::json& v) {
      return {core::optional<QString>(v, "reads_since")};
    }
  };

  // The engine's explanation of a repeat rule, as far as it is read here.
  struct Answer {
    std::optional<QString> canonical;

    [[nodiscard]] static Answer fromJson(const nlohmann::json& v) {
      return {core::optional<QString>(v, "canonical")};
    }
  };

  // The whole numbers of a version text: an optional leading "v" dropped,
  // pieces between dots (empty ones dropped), each the number of its
  // leading digits or 0.
  [[nodiscard]] static std::vector<std::int64_t> versionParts(
      const QString& version);
  // Whichever of the two is the later version; `a` when they are equal.
  [[nodiscard]] static QString laterVersion(const QString& a, const QString& b);
  // The version as shown and used in keys: "1.22.0" is "1.22".
  [[nodiscard]] static QString shortVersion(const QString& version);
  // The later engine that saving `value` under `field` needs, if any.
  [[nodiscard]] static std::optional<NewerValue> newerValueOf(
      const QString& field, const QString& value);
};

// The newer-value alert of the task editor.
inline constexpr char kNewerValueTitle[] = "Update Zorvil before saving";
[[nodiscard]] QString newerValueMessage(
    const ZorvilCompatibility::NewerValue& value);

// A button of an alert, in the order shown.
struct AlertAction {
  QString title;
  bool cancelRole = false;
  std::function<void()> action;  // none: the button only closes the alert
};

// "Cancel" and "Save"; "Save" runs `acceptedSave`, which saves again with
// the warning accepted.
[[nodiscard]] std::vector<AlertAction> newerValueActions(
    std::function<void()> acceptedSave);

// The alert is shown while the editor holds a pending value; closing it
// clears the value, and asking to show it does nothing.
[[nodiscard]] inline bool newerValuePresented(
    const std::optional<ZorvilCompatibility::NewerValue>& pending) {
  return pending.has_value();
}
inline void dismissNewerValue(
    std::optional<ZorvilCompatibility::NewerValue>& pending, bool presented) {
  if (!presented) pending.reset();
}

// The once-only flag that the user accepted saving values that need
// `version` (short form) in this library.
[[nodiscard]] QString warnedNewerValuesKey(const QString& libraryNamespace,
                                           const QString& version);

// The oldest engine version that reads the library, from the engine's meta
// document. Never fails: any failure gives none.
[[nodiscard]] QCoro::Task<std::optional<QString>> loadReadsSince(
    PairTransport& transport);

// The newer value the user still has to be told about before `body` (an
// edit body about to be sent) is saved, or none. Asks the engine for the
// canonical form of its repeat rule; never fails. Nothing is asked for a
// library in the app's own folder. `transport`, `location` and `defaults`
// must outlive the task.
[[nodiscard]] QCoro::Task<std::optional<ZorvilCompatibility::NewerValue>>
newerValueWarning(PairTransport& transport, const LibraryLocation& location,
                  const core::Defaults& defaults, nlohmann::ordered_json body,
                  std::optional<QString> readsSince);

// `path`, "?" and the query of `input`, `anchor` when given, and "count=3"
// for "/recurrence/explain". Values are percent-encoded byte by byte, "+"
// included, so the engine reads them back exactly as typed.
[[nodiscard]] QString queryPath(const QString& path, const QString& input,
                                const std::optional<QString>& anchor = {});

// GET of `path` (under "/api/v1", query included), the reply's data read as
// T. Throws the exchange's failure, the reply's BackendError or the decoding
// error.
template <typename T>
[[nodiscard]] QCoro::Task<T> getDecoded(PairTransport& transport,
                                        QString path) {
  const Packet packet =
      co_await transport.sendRequest(std::move(path), QStringLiteral("GET"));
  co_return core::decodeJson<T>(packet.data);
}

// The notice over editors that link tasks: shared libraries must confirm,
// once per engine version, that every engine on them is recent enough.
class CompatibilityGate {
 public:
  static constexpr char kTitle[] = "Update Zorvil before linking tasks";
  static constexpr char kCancel[] = "Cancel";
  static constexpr char kConfirm[] = "I’ve Updated Zorvil";

  // `defaults` must outlive the gate.
  CompatibilityGate(const LibraryLocation& location, core::Defaults& defaults)
      : isLocal_(location.isLocal),
        namespace_(location.libraryNamespace),
        defaults_(defaults) {}

  // The flag key for the current `readsSince` ("1.20" while it is unknown).
  [[nodiscard]] QString supportsRelationshipsKey(
      const std::optional<QString>& readsSince) const;
  // Whether the wrapped editor can be used.
  [[nodiscard]] bool enabled(const std::optional<QString>& readsSince) const;
  // Whether the alert is to be shown when the notice appears.
  [[nodiscard]] bool prompt(const std::optional<QString>& readsSince) const;
  // "I’ve Updated Zorvil": stores the flag and opens the gate.
  void accept(const std::optional<QString>& readsSince);
  [[nodiscard]] bool accepted() const { return accepted_; }

  [[nodiscard]] static QString message(
      const std::optional<QString>& readsSince);

 private:
  [[nodiscard]] bool confirmed(const std::optional<QString>& readsSince) const;

  bool isLocal_;
  QString namespace_;
  core::Defaults& defaults_;
  bool accepted_ = false;
};

}  // namespace orvanta::engine

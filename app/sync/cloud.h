#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>
#include <chrono>
#include <optional>
#include <string>

#include "absl/time/time.h"
#include "core/clock.h"
#include "sync/pair_key.h"

// The store of a link's one sealed blob, and its client of the sync
// service. Conditions are entity-tag texts (entityTag). Failures are
// LinkFailure, but for a body that breaks off while it downloads, which is
// core::Error with Qt's text.
namespace orvanta::sync {

class CipherStore {
 public:
  virtual ~CipherStore() = default;

  // The blob, or none when the service reports it unchanged from
  // `ifNoneMatch`.
  [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> fetch(
      PairKey key, std::optional<std::string> ifNoneMatch) = 0;
  [[nodiscard]] virtual QCoro::Task<> put(
      QByteArray blob, PairKey key, std::optional<std::string> ifMatch,
      std::optional<std::string> ifNoneMatch) = 0;
  // The service's "delete".
  [[nodiscard]] virtual QCoro::Task<> remove(
      PairKey key, std::optional<std::string> ifMatch) = 0;
};

// The path of the library blob under the service's base address.
inline constexpr char kLibraryPath[] = "/sync/v1/library";

// The sync service's client: one request per call, each over a network
// manager of its own (no cookies, cache or stored credentials, redirects
// never followed), at most 45 seconds on `clock` for the whole exchange;
// every blob and tag it accepts matches the blob's SHA-256. An endpoint
// that is not https is refused (network, nothing sent) unless its host is
// 127.0.0.1, ::1 or localhost, so that the token and blob never travel in
// the clear. Call and resume on the main thread; calls share nothing.
// `clock` must outlive every call.
class OrvantaCloud final : public CipherStore {
 public:
  OrvantaCloud(core::Clock& clock, QUrl endpoint);

  [[nodiscard]] const QUrl& endpoint() const { return endpoint_; }

  [[nodiscard]] QCoro::Task<std::optional<QByteArray>> fetch(
      PairKey key, std::optional<std::string> ifNoneMatch) override;
  [[nodiscard]] QCoro::Task<> put(
      QByteArray blob, PairKey key, std::optional<std::string> ifMatch,
      std::optional<std::string> ifNoneMatch) override;
  [[nodiscard]] QCoro::Task<> remove(
      PairKey key, std::optional<std::string> ifMatch) override;

  // The whole exchange, and the longest wait for further data (which the
  // whole exchange's limit always ends first).
  static constexpr absl::Duration kTimeLimit = absl::Seconds(45);
  static constexpr std::chrono::seconds kDataWait{60};

 private:
  // The one request routine: the blob of a 200 to a GET, else none.
  [[nodiscard]] QCoro::Task<std::optional<QByteArray>> send(
      QByteArray method, PairKey key, QByteArray body,
      std::optional<std::string> ifMatch,
      std::optional<std::string> ifNoneMatch);

  core::Clock& clock_;
  QUrl endpoint_;
};

// Whether requests may go to `endpoint`: https, or http to the loopback
// host.
[[nodiscard]] bool isSafeEndpoint(const QUrl& endpoint);

}  // namespace orvanta::sync

#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "sync/link_keys.h"
#include "sync/pair_key.h"

namespace orvanta::platform {

// The keyring item's service, fixed whatever the running program is called.
inline constexpr char kSyncKeyService[] = "org.orvanta.Orvanta.Sync.v1";

// Pairing keys in the desktop's Secret Service through QtKeychain: one item
// per library (service kSyncKeyService, key = the library id, value = the
// key's 32 raw bytes), never a file. Without authentication UI (the
// background agent) an item that lies only in a locked collection is
// keychain at once, where a read would wait on an unlock prompt. No Secret
// Service on the session bus is keychain too. Call and resume on the main
// thread.
class DeviceKeys final : public sync::LinkKeys {
 public:
  DeviceKeys(QString account, bool allowAuthenticationUI);

  [[nodiscard]] const QString& account() const { return account_; }
  [[nodiscard]] bool allowAuthenticationUI() const {
    return allowAuthenticationUI_;
  }

  [[nodiscard]] QCoro::Task<std::optional<sync::PairKey>> load() override;
  // Reads first: QtKeychain would overwrite an existing item.
  [[nodiscard]] QCoro::Task<> save(sync::PairKey key) override;
  [[nodiscard]] QCoro::Task<> remove() override;

 private:
  // The stored bytes, or none.
  [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read() const;

  QString account_;
  bool allowAuthenticationUI_;
};

}  // namespace orvanta::platform

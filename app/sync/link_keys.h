#pragma once

#include <QCoroTask>
#include <optional>

#include "sync/pair_key.h"

namespace orvanta::sync {

// Custody of one linked library's pairing key: never in a file, one keyring
// item per library. Failures are LinkFailure: keychain for every keyring
// problem, invalidCode for a stored value that is no key. Call and resume
// on the main thread.
class LinkKeys {
 public:
  virtual ~LinkKeys() = default;

  // The stored key, or none when no key is stored.
  [[nodiscard]] virtual QCoro::Task<std::optional<PairKey>> load() = 0;
  // Stores `key`; a key stored already is keychain, and stays.
  [[nodiscard]] virtual QCoro::Task<> save(PairKey key) = 0;
  // Removes the stored key; no key is no failure. (The custody's "delete".)
  [[nodiscard]] virtual QCoro::Task<> remove() = 0;
};

}  // namespace orvanta::sync

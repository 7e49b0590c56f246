#pragma once

// An in-memory LinkKeys for tests of the sync link: it holds one raw value,
// can fail every call or act locked (reads fail, as a keyring would without
// being allowed to ask). Header-only, as FakeTransport is.
#include <QByteArray>
#include <optional>

#include "sync/link_failure.h"
#include "sync/link_keys.h"
#include "sync/pair_key.h"

namespace orvanta::testing {

class MemoryKeys final : public sync::LinkKeys {
 public:
  // The raw value stored, or none; tests may set any bytes.
  std::optional<QByteArray> stored;
  bool failing = false;  // every call fails keychain
  bool locked = false;   // load and save fail keychain; remove works
  int loads = 0;
  int saves = 0;
  int removes = 0;

  QCoro::Task<std::optional<sync::PairKey>> load() override {
    ++loads;
    refuseIf(failing || locked);
    if (!stored.has_value()) co_return std::nullopt;
    co_return sync::PairKey::fromMaster(*stored);
  }

  QCoro::Task<> save(sync::PairKey key) override {
    ++saves;
    refuseIf(failing || locked || stored.has_value());
    stored = key.master();
    co_return;
  }

  QCoro::Task<> remove() override {
    ++removes;
    refuseIf(failing);
    stored.reset();
    co_return;
  }

 private:
  static void refuseIf(bool refused) {
    if (refused) throw sync::LinkFailure(sync::LinkFailure::Case::keychain);
  }
};

}  // namespace orvanta::testing

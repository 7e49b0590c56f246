#pragma once

#ifndef Q_MOC_RUN  // moc does not read concepts
#include <concepts>
#include <utility>

namespace orvanta::core {

// The body of an observed property's setter: stores `value` and emits
// `changed` on `owner` when it differs from the stored one. Values without
// equality (snapshots, sheets, confirmations) are stored and emitted always.
// Answers whether it emitted.
template <typename Owner, typename T, typename U>
bool setObserved(Owner* owner, void (Owner::*changed)(), T& stored, U&& value) {
  if constexpr (std::equality_comparable_with<const T&, const U&>) {
    if (stored == value) return false;
  }
  stored = std::forward<U>(value);
  (owner->*changed)();
  return true;
}

}  // namespace orvanta::core
#endif  // Q_MOC_RUN

#pragma once

#include <QString>
#include <cstddef>
#include <utility>

#include "core/errors.h"

namespace orvanta::sync {

// A refusal of the sync link. Its description is the case's message; `code`
// is the stable text that programs read.
class LinkFailure : public core::Error {
 public:
  // In this order: the case index is part of what callers see.
  enum class Case {
    interrupted,
    missingFiles,
    invalid,
    invalidCode,
    missing,
    conflict,
    limit,
    busy,
    keychain,
    network,
    auth,
    unavailable,
    concurrent,
    notConnected,
    alreadyConnected,
    reviewStale,
    rejoinBlocked,
    undoUnavailable,
  };
  static constexpr std::size_t kCaseCount = 18;

  explicit LinkFailure(Case failure);

  [[nodiscard]] Case failureCase() const { return case_; }
  [[nodiscard]] QString code() const;

  friend bool operator==(const LinkFailure& a, const LinkFailure& b) {
    return a.case_ == b.case_;
  }
  template <typename H>
  friend H AbslHashValue(H h, const LinkFailure& failure) {
    return H::combine(std::move(h), failure.case_);
  }

 private:
  Case case_;
};

}  // namespace orvanta::sync

#pragma once

#include <QString>

#include "core/errors.h"

namespace orvanta::sync {

// A refusal of the sync link. Its description is the case's message; `code`
// is the stable text that programs read.
class LinkFailure : public core::Error {
 public:
  enum class Case { missingFiles };

  explicit LinkFailure(Case failure);

  [[nodiscard]] Case failureCase() const { return case_; }
  [[nodiscard]] QString code() const;

  friend bool operator==(const LinkFailure& a, const LinkFailure& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace orvanta::sync

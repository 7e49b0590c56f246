#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/errors.h"

namespace orvanta::imports {

// A refusal of a source or of the options: the engine's, or one the app
// makes itself before it asks (a file too large or not text). Its
// description is its message.
class ImportRefusal : public core::Error {
 public:
  ImportRefusal(std::string reason, QString message,
                std::optional<std::int64_t> line = std::nullopt,
                int status = 0);

  // The refusal's code, such as "too_large" or "malformed_source".
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] const QString& message() const { return message_; }
  // The line of the text it points at.
  [[nodiscard]] const std::optional<std::int64_t>& line() const {
    return line_;
  }
  // The reply's status, or the one the app gives its own refusals.
  [[nodiscard]] int status() const { return status_; }
  void setLine(std::optional<std::int64_t> line) { line_ = line; }
  void setStatus(int status) { status_ = status; }

  [[nodiscard]] QString description() const override { return message_; }

  friend bool operator==(const ImportRefusal& a, const ImportRefusal& b) {
    return a.reason_ == b.reason_ && a.message_ == b.message_ &&
           a.line_ == b.line_ && a.status_ == b.status_;
  }

 private:
  std::string reason_;
  QString message_;
  std::optional<std::int64_t> line_;
  int status_;
};

// The error of a preview or an apply that did not succeed, in one of four
// cases that the import session treats apart.
class ImportFailure : public core::Error {
 public:
  struct Failed {
    QString message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // The library, the text or the options changed since the preview.
  struct Stale {
    friend bool operator==(const Stale&, const Stale&) = default;
  };
  // The engine is reading too many imports at once.
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };
  using Case = std::variant<ImportRefusal, Failed, Stale, Busy>;

  explicit ImportFailure(Case value);
  [[nodiscard]] static ImportFailure refused(ImportRefusal refusal);
  [[nodiscard]] static ImportFailure failed(QString message);
  [[nodiscard]] static ImportFailure stale();
  [[nodiscard]] static ImportFailure busy();

  [[nodiscard]] const Case& value() const { return value_; }
  // The refusal of a `refused` failure; nullptr for the other cases.
  [[nodiscard]] const ImportRefusal* refusal() const {
    return std::get_if<ImportRefusal>(&value_);
  }
  [[nodiscard]] bool isStale() const {
    return std::holds_alternative<Stale>(value_);
  }
  [[nodiscard]] bool isBusy() const {
    return std::holds_alternative<Busy>(value_);
  }

  friend bool operator==(const ImportFailure& a, const ImportFailure& b) {
    return a.value_ == b.value_;
  }

 private:
  Case value_;
};

}  // namespace orvanta::imports

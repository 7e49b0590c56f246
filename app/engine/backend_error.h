#pragma once

#include <QByteArray>
#include <QString>

#include "core/errors.h"

namespace orvanta::engine {

// A failure involving the library that the user is to read: its message, and
// the status of the engine reply it came from (0 when the app found it).
class BackendError : public core::Error {
 public:
  BackendError(QString message, int status);

  [[nodiscard]] const QString& message() const { return message_; }
  [[nodiscard]] int status() const { return status_; }
  void setMessage(QString message);
  void setStatus(int status) { status_ = status; }

  [[nodiscard]] QString description() const override { return message_; }
  [[nodiscard]] const char* what() const noexcept override {
    return utf8_.constData();
  }

  friend bool operator==(const BackendError& a, const BackendError& b) {
    return a.message_ == b.message_ && a.status_ == b.status_;
  }

 private:
  QString message_;
  QByteArray utf8_;
  int status_;
};

}  // namespace orvanta::engine

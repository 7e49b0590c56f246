/*
 * Keeps the message and its UTF-8 copy in step, so what() can hand out a pointer without
 * converting.
 */
#include "engine/backend_error.h"

#include <utility>

namespace orvanta::engine {

BackendError::BackendError(QString message, int status)
    : Error(message),
      message_(std::move(message)),
      utf8_(message_.toUtf8()),
      status_(status) {}

void BackendError::setMessage(QString message) {
  message_ = std::move(message);
  utf8_ = message_.toUtf8();
}

}  // namespace orvanta::engine

/*
 * Builds the text of each error as it is constructed and turns any exception into a text to show.
 * within() lengthens a DecodingError's path outward by making a new error, and so a new text, for
 * each enclosing level. describe() rethrows what it is given to find its type.
 */
#include "core/errors.h"

#include <system_error>
#include <utility>

namespace orvanta::core {
namespace {

QString decodingDescription(const std::string& path,
                            DecodingError::Problem problem,
                            const std::string& expected) {
  const QString subject =
      path.empty() ? QStringLiteral("the value")
                   : QStringLiteral("“%1”").arg(QString::fromStdString(path));
  QString fault;
  switch (problem) {
    case DecodingError::Problem::kMissing:
      fault = QStringLiteral("is missing");
      break;
    case DecodingError::Problem::kNull:
      fault = QStringLiteral("is null");
      break;
    case DecodingError::Problem::kWrongKind:
      fault = QStringLiteral("is not %1").arg(QString::fromStdString(expected));
      break;
    case DecodingError::Problem::kInvalidValue:
      fault = QStringLiteral("has a value that is not valid");
      break;
  }
  // Both texts go in through one arg() call, which does not search inserted text again, so a "%2"
  // within the path stays as it is.
  return QStringLiteral("The data couldn’t be read because %1 %2.")
      .arg(subject, fault);
}

}  // namespace

// description_ is declared before utf8_, so it is ready for the conversion here. The bytes are
// kept as a member so that the pointer from what() stays valid while the error lives.
Error::Error(QString description)
    : description_(std::move(description)), utf8_(description_.toUtf8()) {}

// The base is built first, so `call` is still whole when the text is made and is moved only
// afterwards.
PlatformError::PlatformError(std::string call, int code)
    : Error(QStringLiteral("%1 failed: %2")
                .arg(QString::fromStdString(call),
                     QString::fromStdString(
                         std::error_code(code, std::generic_category())
                             .message()))),
      call_(std::move(call)),
      code_(code) {}

DecodingError::DecodingError(std::string path, Problem problem,
                             std::string expected)
    : Error(decodingDescription(path, problem, expected)),
      path_(std::move(path)),
      problem_(problem),
      expected_(std::move(expected)) {}

DecodingError DecodingError::within(const std::string& member) const {
  std::string path = member;
  if (!path_.empty()) {
    // An index joins without a dot: "tasks" around "[3].revision" gives "tasks[3].revision", while
    // "[3]" around "revision" gives "[3].revision".
    if (path_.front() != '[') path += '.';
    path += path_;
  }
  return DecodingError(std::move(path), problem_, expected_);
}

Cancelled::Cancelled()
    : Error(QStringLiteral("The operation was cancelled.")) {}

QString describe(std::exception_ptr error) {
  if (!error) return {};
  // Error derives from std::exception, so its handler has to come first, or description() would
  // not be reached.
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("An unknown error occurred.");
}

}  // namespace orvanta::core

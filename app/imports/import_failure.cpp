/*
 * Builds the errors an import can end in. An ImportFailure holds one case of a variant, and its
 * static functions wrap a refusal, a message or an empty marker into that case. The constructor
 * derives the base error's text from the case, so the text and the case agree from the start.
 */
#include "imports/import_failure.h"

#include <utility>

namespace orvanta::imports {
namespace {

QString describeCase(const ImportFailure::Case& value) {
  // One overload for each case: std::visit doesn't compile if a case of the variant has none that
  // accepts it.
  struct {
    QString operator()(const ImportRefusal& r) const { return r.message(); }
    QString operator()(const ImportFailure::Failed& f) const {
      return f.message;
    }
    QString operator()(const ImportFailure::Stale&) const {
      return QStringLiteral("Your library changed since this preview.");
    }
    QString operator()(const ImportFailure::Busy&) const {
      return QStringLiteral(
          "Another import is being read. Try again in a moment.");
    }
  } describe;
  return std::visit(describe, value);
}

}  // namespace

// The base class is initialised first and gets the message before the member moves it away.
ImportRefusal::ImportRefusal(std::string reason, QString message,
                             std::optional<std::int64_t> line, int status)
    : core::Error(message),
      reason_(std::move(reason)),
      message_(std::move(message)),
      line_(line),
      status_(status) {}

// Safe to move from `value` afterwards, because the base and its text are complete before `value_`
// is initialised.
ImportFailure::ImportFailure(Case value)
    : core::Error(describeCase(value)), value_(std::move(value)) {}

ImportFailure ImportFailure::refused(ImportRefusal refusal) {
  return ImportFailure(Case(std::move(refusal)));
}
ImportFailure ImportFailure::failed(QString message) {
  return ImportFailure(Case(Failed{std::move(message)}));
}
ImportFailure ImportFailure::stale() { return ImportFailure(Case(Stale{})); }
ImportFailure ImportFailure::busy() { return ImportFailure(Case(Busy{})); }

}  // namespace orvanta::imports

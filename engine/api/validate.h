// The checks of a task body, member by member, before anything reaches the
// store, and the turning of an update body into the store changes of one
// changeset. Each check stops at the first fault and answers it as one 422
// with the field and reason.
#ifndef ZORVIL_API_VALIDATE_H_
#define ZORVIL_API_VALIDATE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/errors.h"
#include "api/request.h"
#include "api/server.h"
#include "application/application.h"
#include "checklist/checklist.h"
#include "links/links.h"
#include "store/patch.h"
#include "store/snapshot.h"
#include "taskquery/queries.h"
#include "temporal/temporal.h"

namespace zorvil::api::internal {

// A formal link's text to the URL it stands for and its default label.
using linkExpander = std::function<std::optional<application::ExpandedLink>(
    std::string_view text)>;
// The application's expansion, with its configured shorthands.
[[nodiscard]] linkExpander expandLink(const Server& server);

// 422 validation_failed with one field and one reason.
[[nodiscard]] httpError invalidField(std::string field, std::string reason);

[[nodiscard]] std::optional<httpError> validateCreateBody(
    const jsonObject& body, const linkExpander& expand);
[[nodiscard]] std::optional<httpError> validatePatchBody(
    const jsonObject& body, const linkExpander& expand,
    const store::Item& task);
[[nodiscard]] std::optional<httpError> validateCommonBody(
    const jsonObject& body, bool creating, const linkExpander& expand);
[[nodiscard]] std::optional<httpError> validatePlacement(
    const jsonObject& body);

// The links of a raw member value, or the reason it is refused.
[[nodiscard]] std::variant<std::vector<links::FormalLink>, std::string>
formalLinks(std::string_view raw, const linkExpander& expand);
// The checklist of a raw member value, or the parser's first error.
[[nodiscard]] std::variant<std::vector<checklist::Item>, std::string>
checklistInput(std::string_view raw);

// None for null, else the member's text.
[[nodiscard]] store::PatchValue textOrNone(const jsonObject& body,
                                           std::string_view name);
// `parent_id` (null: the enclosing section) or `placement`.
[[nodiscard]] store::PatchValue locationValue(const jsonObject& body,
                                              std::string_view name);
// A text, or a list of lines joined by line feeds.
[[nodiscard]] std::string normalizeBody(const jsonObject& body,
                                        std::string_view name);

// The changes of a checked update body: plain members in body order, the
// deltas, then the dates.
[[nodiscard]] checked<std::vector<store::Change>> patchChanges(
    const Server& server, const jsonObject& body, const store::Item& task);
// Clearing changes that all clear become one date_clear of the dates the
// task has.
[[nodiscard]] std::vector<store::Change> dateClearOf(
    std::vector<store::Change> date_changes, const store::Item& task);

// ---- dates, times, repeat rules and lead times ----

[[nodiscard]] std::optional<httpError> validateISODate(const jsonObject& body,
                                                       std::string_view name);
[[nodiscard]] std::optional<httpError> validateTimeInput(const jsonObject& body,
                                                         std::string_view name);
// 0 or 1 from the raw text "0" or "1"; none for anything else.
[[nodiscard]] std::optional<int> foldValue(const jsonObject& time);
// The value of the date with the body's time object for it (X_time).
[[nodiscard]] checked<temporal::Value> temporalInput(
    const jsonObject& body, std::string_view name, const temporal::Date& date,
    const temporal::Context& context);
// The new value of the date for an update; none clears it.
[[nodiscard]] checked<std::optional<temporal::Value>> temporalPatchValue(
    const jsonObject& body, std::string_view name, const store::Item& task,
    const temporal::Context& context);
// The canonical rule or lead; "" clears (only when clearing is allowed).
[[nodiscard]] checked<std::string> normalizeRecurrence(const jsonObject& body,
                                                       bool clearing);
[[nodiscard]] checked<std::string> normalizeLead(const jsonObject& body,
                                                 bool clearing);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_VALIDATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "check/check.h"
#include "check/internal.h"
#include "lead/lead.h"
#include "recur/rule.h"

namespace zorvil::check {
namespace {

constexpr size_t kMaxNewerBytes = 128;

bool newerValueByte(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
      (c >= 'a' && c <= 'z')) {
    return true;
  }
  switch (c) {
    case '.':
    case '+':
    case '-':
    case ':':
    case ',':
    case ';':
    case '/':
    case '_':
    case '@':
    case '=':
    case '*':
    case '~':
    case '!':
      return true;
    default:
      return false;
  }
}

// A string a newer version could have written: short, of the bytes its
// values are made of.
bool newerShape(std::optional<std::string_view> text) {
  if (!text || text->empty() || text->size() > kMaxNewerBytes) return false;
  for (char c : *text) {
    if (!newerValueByte(c)) return false;
  }
  return true;
}

}  // namespace

bool NewerValue(std::string_view field, std::string_view raw) {
  if (field != "recur" && field != "lead") return false;
  std::string scratch;
  std::optional<std::string_view> text = internal::stringView(raw, scratch);
  if (!newerShape(text)) return false;
  if (field == "lead") return !lead::Span(*text);
  return !recur::Cookie(*text);
}

std::vector<std::string> RecordNewerFields(
    const std::vector<json::Field>& fields) {
  std::vector<std::string> names;
  for (std::string_view name : {"recur", "lead"}) {
    internal::Raw raw = internal::rawField(fields, name);
    if (internal::truthy(raw) && NewerValue(name, *raw)) {
      names.emplace_back(name);
    }
  }
  return names;
}

std::string NewerValueRefusal(std::string_view field, std::string_view raw,
                              std::string_view title, std::string_view action) {
  return absl::StrFormat(
      "%s %s on %s %s; upgrade Zorvil to %s (nothing was "
      "written)",
      field, internal::quoteValue(raw), internal::quoteString(title),
      "was written by a newer Zorvil", action);
}

std::optional<Entry> NewerValueProblem(
    const std::vector<record::Record>& before,
    const std::vector<record::Record>& after) {
  absl::flat_hash_map<std::string, const record::Record*> guarded;
  for (const record::Record& r : before) {
    std::optional<std::string> id =
        internal::stringValue(internal::rawField(r.Fields, "id"));
    if (!id || id->empty() || RecordNewerFields(r.Fields).empty()) continue;
    guarded.insert_or_assign(*std::move(id), &r);
  }
  if (guarded.empty()) return std::nullopt;
  for (const record::Record& r : after) {
    auto it = guarded.find(internal::stringField(r.Fields, "id"));
    if (it == guarded.end()) continue;
    const record::Record& b = *it->second;
    std::vector<std::string> names = RecordNewerFields(b.Fields);
    std::string title = internal::stringField(b.Fields, "title");
    auto stored = [&](std::string_view name) {
      return *internal::rawField(b.Fields, name);
    };
    bool completes = internal::stringField(r.Fields, "state") == "DONE" &&
                     internal::stringField(b.Fields, "state") != "DONE";
    if (names.front() == "recur" && completes) {
      return Entry{r.Line, NewerValueRefusal("recur", stored("recur"), title,
                                             "complete it")};
    }
    for (const std::string& name : names) {
      const std::optional<std::string> now =
          internal::decodeString(internal::rawField(r.Fields, name));
      if (!now ||
          *now != internal::decodeString(internal::rawField(b.Fields, name))
                      .value_or("")) {
        return Entry{r.Line,
                     NewerValueRefusal(name, stored(name), title, "change it")};
      }
    }
  }
  return std::nullopt;
}

namespace internal {

bool newerText(std::optional<std::string_view> text, bool known) {
  return newerShape(text) && !known;
}

std::string newerValueWarning(std::string_view field, std::string_view raw) {
  return absl::StrFormat(
      "%s %s was written by a newer Zorvil: kept as written, %s; upgrade "
      "Zorvil to use it",
      field, quoteValue(raw),
      field == "lead" ? "this task is not hidden before its date here"
                      : "this task does not repeat here");
}

}  // namespace internal
}  // namespace zorvil::check

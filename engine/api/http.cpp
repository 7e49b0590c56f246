/*
 * Scans headers in order, matching names without regard to ASCII case, and hands out an in-memory
 * body in pieces. Lookups return views into the strings in Headers, valid only while those stay
 * unchanged.
 */
#include "api/http.h"

#include "absl/strings/ascii.h"

namespace zorvil::api {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (absl::ascii_tolower(static_cast<unsigned char>(a[i])) !=
        absl::ascii_tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

absl::StatusOr<std::string> TextBody::Read(size_t max) {
  const std::string_view part = rest_.substr(0, max);
  // Advances by what was taken, not by max: with 5 bytes left and max 8, both are 5. At the end,
  // reads give "", not an error.
  rest_.remove_prefix(part.size());
  return std::string(part);
}

std::string_view Request::Get(std::string_view name) const {
  for (const Header& h : Headers) {
    if (sameName(h.Name, name)) return h.Value;
  }
  // A header present with an empty value looks the same; Values tells them apart.
  return {};
}

std::vector<std::string_view> Request::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Header& h : Headers) {
    if (sameName(h.Name, name)) out.push_back(h.Value);
  }
  return out;
}

std::string_view Response::Get(std::string_view name) const {
  for (const Header& h : Headers) {
    if (sameName(h.Name, name)) return h.Value;
  }
  return {};
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? absl::ascii_toupper(static_cast<unsigned char>(c))
              : absl::ascii_tolower(static_cast<unsigned char>(c));
    // Only a hyphen starts a new word: "x_api-KEY" becomes "X_api-Key".
    upper = c == '-';
  }
  return out;
}

}  // namespace zorvil::api

#pragma once

#include <optional>
#include <string>
#include <string_view>

// The application's "orvanta" links, read from their text rather than by a
// URL class, which would lower-case the scheme and host that must match
// exactly. Pure; any thread.
namespace orvanta::workspace {

struct Link {
  enum class Kind { kCapture, kTask };
  Kind kind = Kind::kCapture;
  // For kTask: the last component of the path, percent escapes undone;
  // may be empty (a link without a path) or "/" (a path of slashes).
  std::string taskId;

  friend bool operator==(const Link&, const Link&) = default;
};

// The link `text` asks for, or none: the scheme must be exactly "orvanta",
// an authority must follow ("//"), and its host (user and port left out)
// exactly "capture" or "task". Query and fragment are ignored. Text with
// spaces or control characters is no link.
[[nodiscard]] std::optional<Link> parseLink(std::string_view text);

}  // namespace orvanta::workspace

/*
 * Walks an argument vector from left to right, sorts it into typed values and leftovers, and holds
 * the usage text. ParseFlags takes one flag per round, hands switch values to parseBool and port
 * values to parseInt, and stops at the first argument that is not a flag. A bad flag or a request
 * for help returns at once, with the values of earlier flags still set. Values are checked for
 * form and not for meaning, so port -1 and bind "localhost" both parse.
 */
#include "main/flags.h"

#include <limits>
#include <optional>
#include <string_view>

namespace zorvil::main {
namespace {

// The match is by exact spelling, so "yes", "tRUE" and an empty value give nullopt, which
// ParseFlags reports as a parse error.
std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" ||
      v == "True") {
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" ||
      v == "False") {
    return false;
  }
  return std::nullopt;
}

// An optional sign and decimal digits; the reason when it is not one, or
// does not fit.
std::optional<std::string> parseInt(std::string_view v, int64_t& out) {
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return "parse error";
  uint64_t magnitude = 0;
  // A negative number reaches one further: 9223372036854775808 fits with a minus sign and is out
  // of range without it.
  const uint64_t limit = negative
                             ? uint64_t{1} << 63
                             : uint64_t{std::numeric_limits<int64_t>::max()};
  bool overflow = false;
  for (char c : v) {
    if (c < '0' || c > '9') return "parse error";
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests whether magnitude * 10 + digit would pass the limit before computing it. With a
    // positive limit and magnitude 922337203685477580, digit 7 still fits, while for 8 the right
    // side drops to 922337203685477579 and the number overflows.
    if (magnitude > (limit - digit) / 10) {
      // The scan goes on, so a stray character further along still makes it a parse error and not
      // a range error.
      overflow = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  if (overflow) return "value out of range";
  // Negating while unsigned avoids signed overflow at the minimum: 0 - 2^63 is 2^63 again, which
  // becomes INT64_MIN. On either error out keeps its old value.
  out = negative ? static_cast<int64_t>(0 - magnitude)
                 : static_cast<int64_t>(magnitude);
  return std::nullopt;
}

}  // namespace

ParsedFlags ParseFlags(const std::vector<std::string>& args) {
  ParsedFlags p;
  const auto fail = [&](std::string error) {
    p.Result = ParsedFlags::Outcome::kError;
    p.Error = std::move(error);
    return p;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string_view s = args[i];
    // A lone "-" or an empty argument ends the flags too; i still points at it, so it stays among
    // the positionals.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + std::string(s));
    }
    // From here on i names the argument after the flag, which the missing-value check and the
    // fetch below rely on.
    ++i;
    std::optional<std::string_view> value;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      // The value is cut out before name is shortened, as both view the same text. The first "="
      // splits, so --bind=a=b gives "a=b".
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Messages name the flag as it was written.
    const std::string flag =
        std::string(s.substr(0, dashes)) + std::string(name);
    bool* sw = name == "paths-json" ? &p.Values.PathsJSON
               : name == "stdio"    ? &p.Values.Stdio
               : name == "version"  ? &p.Values.Version
                                    : nullptr;
    if (sw != nullptr) {
      if (!value) {
        *sw = true;
        continue;
      }
      const std::optional<bool> b = parseBool(*value);
      if (!b) {
        return fail("invalid boolean value \"" + std::string(*value) +
                    "\" for " + flag + ": parse error");
      }
      *sw = *b;
      continue;
    }
    if (name != "bind" && name != "port") {
      if (name == "h" || name == "help") {
        p.Result = ParsedFlags::Outcome::kHelp;
        return p;
      }
      return fail("flag provided but not defined: " + flag);
    }
    if (!value) {
      if (i == args.size()) return fail("flag needs an argument: " + flag);
      // The next argument is taken whatever it looks like: --bind --stdio sets Bind to "--stdio"
      // and leaves the switch off.
      value = args[i++];
    }
    if (name == "bind") {
      p.Values.Bind = std::string(*value);
    } else if (const std::optional<std::string> bad =
                   parseInt(*value, p.Values.Port)) {
      return fail("invalid value \"" + std::string(*value) + "\" for flag " +
                  flag + ": " + *bad);
    }
  }
  p.Values.Positional.assign(args.begin() + static_cast<ptrdiff_t>(i),
                             args.end());
  return p;
}

std::string Usage() {
  return "Usage: zorvil-api [--port PORT] [--stdio | --paths-json]\n"
         "  --bind string\n"
         "    \tBind address (127.0.0.1 only) (default \"127.0.0.1\")\n"
         "  --port int\n"
         "    \tLoopback port (default 4747)\n"
         "  --paths-json\n"
         "    \tPrint resolved library locations without opening the store, "
         "then exit\n"
         "  --stdio\n"
         "    \tServe JSON lines on stdin/stdout without opening a socket\n"
         "  --version\n"
         "    \tPrint version and exit\n";
}

}  // namespace zorvil::main

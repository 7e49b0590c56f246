/*
 * Builds the line that names a program, its version and its revision; String fills Line with this
 * build's own values, the revision coming from the ZORVIL_REVISION macro.
 */
#include "buildinfo/buildinfo.h"

#include "stamp.h"

namespace zorvil::buildinfo {

std::string_view Version() { return "dev"; }

std::string_view Revision() { return ZORVIL_REVISION; }

std::string Line(std::string_view name, std::string_view version,
                 std::string_view revision) {
  std::string out = std::string(name) + " " + std::string(version);
  if (!revision.empty() && revision != "unknown") {
    out += " (" + std::string(revision) + ")";
  }
  return out;
}

std::string String(std::string_view name) {
  return Line(name, Version(), Revision());
}

}  // namespace zorvil::buildinfo

// What the program says it is: the version and the source revision it was
// built from.
#ifndef ZORVIL_BUILDINFO_BUILDINFO_H_
#define ZORVIL_BUILDINFO_BUILDINFO_H_

#include <string>
#include <string_view>

namespace zorvil::buildinfo {

// "dev" for a build from a source checkout.
std::string_view Version();
// The short source revision stamped at build time; "" when none was.
std::string_view Revision();

// "<name> <version> (<revision>)", or "<name> <version>" when the revision
// is empty or "unknown".
std::string Line(std::string_view name, std::string_view version,
                 std::string_view revision);
// The line of this build.
std::string String(std::string_view name);

}  // namespace zorvil::buildinfo

#endif  // ZORVIL_BUILDINFO_BUILDINFO_H_

#include "core/time_zone.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::core {
namespace {

TEST(LoadTimeZone, KnownNamesOnlyAndNeverAPath) {
  const auto berlin = loadTimeZone("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  EXPECT_EQ(berlin->name(), "Europe/Berlin");
  EXPECT_TRUE(loadTimeZone("UTC").has_value());

  const std::string withNul("Europe/Berlin\0x", 15);
  for (const std::string_view name :
       {std::string_view(""), std::string_view("/etc/localtime"),
        std::string_view("../zoneinfo/UTC"), std::string_view("Mars/Olympus"),
        std::string_view(withNul), std::string_view("Europe//Berlin"),
        std::string_view("Europe/./Berlin"), std::string_view("Europe/"),
        std::string_view("file:/etc/localtime"),
        std::string_view("\\etc\\localtime")}) {
    EXPECT_FALSE(loadTimeZone(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace orvanta::core

/*
 * Pins two rules of the places: the combined list keeps its order, and a route finds a place only
 * on an exact match. The lists are compared by id alone; names are checked for the routes in the
 * lookup table.
 */
#include "workspace/places.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace orvanta::workspace {
namespace {

QStringList idsOf(const std::vector<Destination>& places) {
  QStringList ids;
  for (const Destination& place : places) ids << place.id;
  return ids;
}

TEST(Places, AllIsPrimaryThenProjectsThenSecondary) {
  EXPECT_EQ(
      idsOf(Destination::all()),
      (QStringList{"inbox", "today", "upcoming", "next", "anytime", "someday",
                   "projects", "agenda", "quadrants", "waiting", "delegated",
                   "repeat", "outline", "logbook", "archive"}));
  // mid(0, 6) takes indices 0 to 5, index 6 is "projects", and mid(7) below takes the rest, so the
  // three slices cover the combined list with no overlap.
  EXPECT_EQ(idsOf(Destination::primary()), idsOf(Destination::all()).mid(0, 6));
  EXPECT_EQ(idsOf(Destination::projects()), QStringList{"projects"});
  EXPECT_EQ(idsOf(Destination::secondary()), idsOf(Destination::all()).mid(7));
}

TEST(Places, LookupByRouteIsExact) {
  // The misses are near ones: "quadrant" and "delegate" are cut short, "Inbox" differs in case and
  // "inbox " has a trailing space.
  const struct {
    const char* route;
    const char* name;  // nullptr: no place
  } cases[] = {
      {"inbox", "Inbox"},         {"next", "Next Actions"},
      {"projects", "Projects"},   {"repeat", "Routines"},
      {"quadrants", "Quadrants"}, {"delegated", "Delegated"},
      {"archive", "Archive"},     {"quadrant", nullptr},
      {"delegate", nullptr},      {"Inbox", nullptr},
      {"inbox ", nullptr},        {"", nullptr},
      {"smart:x", nullptr},       {"folder:x", nullptr},
  };
  for (const auto& c : cases) {
    const auto found = Destination::forRoute(QString::fromUtf8(c.route));
    if (c.name == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.route;
    } else {
      // ASSERT leaves the test here when nothing was found, so the dereference below does not meet
      // an empty optional.
      ASSERT_TRUE(found.has_value()) << c.route;
      EXPECT_EQ(found->name, QString::fromUtf8(c.name)) << c.route;
    }
  }
}

}  // namespace
}  // namespace orvanta::workspace

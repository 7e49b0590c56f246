/*
 * Checks the lookup of steps by id and the wording of weather labels, with remembered city names
 * set in an in-memory defaults object.
 */
#include "engine/task_flow.h"

#include <gtest/gtest.h>

#include "core/defaults.h"

namespace orvanta::engine {
namespace {

TEST(TaskFlow, StepFindsTheFirstWithItsId) {
  TaskFlow flow;
  // Two steps share the id "a", so the title tells which of them the lookup returned.
  flow.steps = {{"a", "First", {}, {}, {}},
                {"b", "B", {}, {}, {}},
                {"a", "Second", {}, {}, {}}};
  ASSERT_NE(flow.step("a"), nullptr);
  EXPECT_EQ(flow.step("a")->title, "First");
  EXPECT_EQ(flow.step("zz"), nullptr);
  // With no steps, even an empty id finds nothing.
  EXPECT_EQ(TaskFlow{}.step(""), nullptr);
}

TEST(FlowWeather, LabelsNameTheConditionAndTheRememberedCity) {
  core::MemoryDefaults defaults;
  defaults.setText("Orvanta.flow.city.ns1.3143244", "Oslo");
  // The same city has another name under a second scope, which shows that names are kept apart by
  // scope.
  defaults.setText("Orvanta.flow.city.ns2.3143244", "Christiania");
  const struct {
    const char* condition;
    const char* city;
    const char* scope;
    const char* label;
  } cases[] = {
      {"frost", "3143244", "ns1", "Freezing day in Oslo"},
      {"frost", "3143244", "ns2", "Freezing day in Christiania"},
      {"clear", "3143244", "ns3", "Clear day in GeoNames #3143244"},
      {"dry", "42", "ns1", "Dry day in GeoNames #42"},
      {"rain", "42", "ns1", "Rainy day in GeoNames #42"},
      {"snow", "42", "ns1", "Snowy day in GeoNames #42"},
      {"hail", "42", "ns1", "hail in GeoNames #42"},
      {"Frost", "42", "ns1", "Frost in GeoNames #42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((FlowWeather{c.city, c.condition}.label(c.scope, defaults)),
              c.label);
  }
  EXPECT_EQ(FlowWeather::cityName("3143244", "ns1", defaults), "Oslo");
  // "ns" is only the beginning of a scope with a name, and must not match it.
  EXPECT_EQ(FlowWeather::cityName("3143244", "ns", defaults),
            "GeoNames #3143244");
}

}  // namespace
}  // namespace orvanta::engine

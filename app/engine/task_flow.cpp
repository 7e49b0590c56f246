/*
 * Reads and writes a follow-up flow as JSON, finds its steps by id and words its weather
 * conditions for display. The JSON members all hand over to one pair of core field templates, so
 * no key is spelled out here. A label is put together from a fixed table of conditions and a city
 * name looked up in the defaults under a scope.
 */
#include "engine/task_flow.h"

#include <QString>

#include "core/defaults.h"
#include "core/json.h"
#include "engine/fields.h"

namespace orvanta::engine {

FlowWeather FlowWeather::fromJson(const nlohmann::json& value) {
  return core::decodeFields<FlowWeather>(value);
}

nlohmann::ordered_json FlowWeather::toJson() const {
  return core::encodeFields(*this);
}

TaskFlow::Link TaskFlow::Link::fromJson(const nlohmann::json& value) {
  return core::decodeFields<TaskFlow::Link>(value);
}

nlohmann::ordered_json TaskFlow::Link::toJson() const {
  return core::encodeFields(*this);
}

TaskFlow::Step TaskFlow::Step::fromJson(const nlohmann::json& value) {
  return core::decodeFields<TaskFlow::Step>(value);
}

nlohmann::ordered_json TaskFlow::Step::toJson() const {
  return core::encodeFields(*this);
}

TaskFlow TaskFlow::fromJson(const nlohmann::json& value) {
  return core::decodeFields<TaskFlow>(value);
}

nlohmann::ordered_json TaskFlow::toJson() const {
  return core::encodeFields(*this);
}

namespace {

// Passes the length along because a view need not end in a null byte.
QString qtText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string FlowWeather::cityName(std::string_view city, std::string_view scope,
                                  const core::Defaults& defaults) {
  const QString key = QStringLiteral("Orvanta.flow.city.") + qtText(scope) +
                      QLatin1Char('.') + qtText(city);
  if (const std::optional<QString> name = defaults.textValue(key)) {
    return name->toStdString();
  }
  // A city with no remembered name still gets a readable label, such as "GeoNames #42".
  return "GeoNames #" + std::string(city);
}

std::string FlowWeather::label(std::string_view scope,
                               const core::Defaults& defaults) const {
  static constexpr struct {
    std::string_view condition;
    std::string_view text;
  } kTexts[] = {{"clear", "Clear day"},
                {"dry", "Dry day"},
                {"rain", "Rainy day"},
                {"snow", "Snowy day"},
                {"frost", "Freezing day"}};
  // Starting from the raw word keeps an unlisted condition: "hail" stays "hail". The match is
  // exact, so "Frost" is unlisted too.
  std::string text = condition;
  for (const auto& known : kTexts) {
    if (known.condition == condition) text = known.text;
  }
  return text + " in " + cityName(city, scope, defaults);
}

const TaskFlow::Step* TaskFlow::step(std::string_view id) const {
  for (const Step& candidate : steps) {
    // The pointer leads into `steps`, so it holds only until that vector is changed.
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

}  // namespace orvanta::engine

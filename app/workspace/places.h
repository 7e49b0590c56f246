#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace orvanta::workspace {

// The named colours of the places; the UI maps each to its palette.
// `secondary` is the secondary label colour.
enum class Tint {
  blue,
  orange,
  red,
  teal,
  indigo,
  purple,
  pink,
  green,
  brown,
  secondary
};

// One of the fixed lists of the library window. Its id is the route that
// the workspace holds while the list is shown.
struct Destination {
  QString id;
  QString name;  // the title shown in the sidebar, menus and list header
  QString icon;  // a symbol name
  Tint tint;

  // The six places that lead the sidebar and the Go menu, in order.
  [[nodiscard]] static const std::vector<Destination>& primary();
  // The Projects place alone.
  [[nodiscard]] static const std::vector<Destination>& projects();
  // The eight places of the sidebar's review section, in order.
  [[nodiscard]] static const std::vector<Destination>& secondary();
  // Primary, Projects, then secondary: all fifteen.
  [[nodiscard]] static const std::vector<Destination>& all();

  // The first place of all() whose id is exactly `route`; none for routes
  // that name no place, such as those of smart lists and sections.
  [[nodiscard]] static std::optional<Destination> forRoute(
      const QString& route);

  // A place is known by its id.
  friend bool operator==(const Destination& a, const Destination& b) {
    return a.id == b.id;
  }
};

}  // namespace orvanta::workspace

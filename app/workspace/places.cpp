/*
 * Builds the fixed tables of places and looks a route up in them. Each accessor makes its table on
 * its first call and hands out a reference to that same table afterwards. all() copies the three
 * partial lists into one, and forRoute() scans that copy, so a place added to a partial list can
 * be found by route with no further change here.
 */
#include "workspace/places.h"

namespace orvanta::workspace {
namespace {

Destination place(const char* id, const char* name, const char* icon,
                  Tint tint) {
  return Destination{QString::fromUtf8(id), QString::fromUtf8(name),
                     QString::fromUtf8(icon), tint};
}

}  // namespace

const std::vector<Destination>& Destination::primary() {
  // Allocated once and not deleted, so no destructor runs at exit and a reference stays usable
  // even from other static objects. The language makes the first initialization thread-safe.
  static const auto* places = new std::vector<Destination>{
      place("inbox", "Inbox", "tray.fill", Tint::blue),
      place("today", "Today", "sun.max.fill", Tint::orange),
      place("upcoming", "Upcoming", "calendar", Tint::red),
      place("next", "Next Actions", "arrow.forward.circle.fill", Tint::teal),
      place("anytime", "Anytime", "square.stack.3d.up.fill", Tint::indigo),
      place("someday", "Someday", "moon.stars.fill", Tint::purple),
  };
  return *places;
}

const std::vector<Destination>& Destination::projects() {
  static const auto* places = new std::vector<Destination>{
      place("projects", "Projects", "folder.fill", Tint::blue),
  };
  return *places;
}

const std::vector<Destination>& Destination::secondary() {
  static const auto* places = new std::vector<Destination>{
      place("agenda", "Agenda", "calendar.day.timeline.left", Tint::pink),
      place("quadrants", "Quadrants", "square.grid.2x2.fill", Tint::indigo),
      place("waiting", "Waiting", "hourglass", Tint::orange),
      place("delegated", "Delegated", "person.2.fill", Tint::teal),
      place("repeat", "Routines", "repeat", Tint::blue),
      place("outline", "Outline", "list.bullet.indent", Tint::secondary),
      place("logbook", "Logbook", "book.closed.fill", Tint::green),
      place("archive", "Archive", "archivebox.fill", Tint::brown),
  };
  return *places;
}

const std::vector<Destination>& Destination::all() {
  static const auto* places = [] {
    // Calling the accessors here builds any partial list not made yet, so it does not matter which
    // accessor a program calls first.
    auto* all = new std::vector<Destination>(primary());
    all->insert(all->end(), projects().begin(), projects().end());
    all->insert(all->end(), secondary().begin(), secondary().end());
    return all;
  }();
  return *places;
}

std::optional<Destination> Destination::forRoute(const QString& route) {
  for (const Destination& place : all()) {
    // QString equality is case-sensitive and trims nothing. The result is a copy of the table
    // entry.
    if (place.id == route) return place;
  }
  return std::nullopt;
}

}  // namespace orvanta::workspace

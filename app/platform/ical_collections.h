#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/time/time.h"

// libical's component, for the readers of other kinds of component.
struct icalcomponent_impl;

// The iCalendar files of one folder, read only: each .ics file in it and
// each sub-folder holding .ics files is one collection. Reading never fails:
// a file that cannot be read or parsed is left out. Blocks on the file
// system; any thread, one thread at a time per value.
namespace orvanta::platform {

enum class ICalFolderState {
  kMissing,     // nothing there
  kListed,      // a folder whose entries could be listed
  kUnreadable,  // something there that cannot be listed as a folder
};

struct ICalCollection {
  std::string id;  // its path below the folder ("work.ics", "family")
  std::string
      title;  // X-WR-CALNAME, else the file (without .ics) or folder name
  std::optional<std::string>
      color;  // COLOR or X-APPLE-CALENDAR-COLOR as written
};

// One occurrence of a VEVENT in a window.
struct ICalOccurrence {
  std::string collection;
  std::string uid;  // empty when the event has none
  std::optional<std::string> summary;
  std::optional<std::string> location;  // as written
  bool cancelled = false;               // STATUS:CANCELLED
  bool allDay = false;                  // DATE values
  absl::Time start;
  absl::Time end;  // never before start
};

class ICalCollections {
 public:
  // Expansion of one recurring event stops after this many occurrences.
  static constexpr int kMaxOccurrences = 10'000;
  // Larger files are left out.
  static constexpr std::size_t kMaxFileBytes = 64 << 20;

  // The state of `folder`, without reading any file.
  [[nodiscard]] static ICalFolderState stateOf(const QString& folder);

  // What watchPaths() of a read of `folder` would hold, from listing the
  // folders alone.
  [[nodiscard]] static QStringList watchPathsOf(const QString& folder);

  // Lists the collections of `folder` and parses their files; with `only`,
  // parses just the files of the collections whose ids it holds (the others
  // are listed with their names only).
  [[nodiscard]] static ICalCollections read(
      const QString& folder,
      const std::optional<std::set<std::string>>& only = std::nullopt);

  ICalCollections(ICalCollections&&) noexcept;
  ICalCollections& operator=(ICalCollections&&) noexcept;
  ~ICalCollections();

  [[nodiscard]] ICalFolderState state() const;
  // In file-name order.
  [[nodiscard]] const std::vector<ICalCollection>& collections() const;
  // The paths whose changes may change what read() answers: the folder, its
  // sub-folders and its own .ics files, else the nearest folder above it
  // that exists.
  [[nodiscard]] const QStringList& watchPaths() const;

  // The occurrences of the parsed collections' events that the range from
  // `start` to `end` touches, each collection's in file order; recurrence
  // rules, RDATE, EXDATE and RECURRENCE-ID overrides applied. TZIDs are read
  // through the file's VTIMEZONE, else the system's zone database; DATE and
  // floating values, and TZIDs neither knows, are in `floating`.
  [[nodiscard]] std::vector<ICalOccurrence> occurrences(
      absl::Time start, absl::Time end, const absl::TimeZone& floating) const;

  // Calls `visit` with the position in collections() and the component of
  // each VTODO of the parsed collections, in file order. The components
  // live as long as this value; `visit` only reads them.
  void forEachTodo(
      const std::function<void(std::size_t, icalcomponent_impl*)>& visit) const;

 private:
  struct Data;
  explicit ICalCollections(std::unique_ptr<Data> data);
  std::unique_ptr<Data> data_;
};

}  // namespace orvanta::platform

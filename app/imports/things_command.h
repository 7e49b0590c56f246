#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace orvanta::imports::things {

// The command line's `things`: reads a Things 3 database and answers the
// import document it gives, or with --summary a one-line report of what
// the database holds. Changes nothing and starts no engine.
class ThingsCommand {
 public:
  // `arguments` are the words after "things"; `environment` names the home
  // folder. Blocks for the read and the conversion (any thread). Throws
  // engine::BackendError with status 0 for a usage problem, a database that
  // cannot be found or a ThingsReadError (with the reader's message); other
  // errors pass on unchanged.
  [[nodiscard]] static QByteArray run(
      const QStringList& arguments, const QProcessEnvironment& environment,
      absl::Time now = absl::Now(),
      const absl::TimeZone& zone = absl::LocalTimeZone());
};

// The most items one import takes, as the report shows it.
inline constexpr int kThingsItemLimit = 10000;

}  // namespace orvanta::imports::things

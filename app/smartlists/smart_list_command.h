#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QStringList>
#include <string>
#include <vector>

#include "engine/location.h"
#include "engine/pair_transport.h"
#include "smartlists/smart_list.h"

namespace orvanta::smartlists {

// The `smart-lists` command: list, show, preview, add, edit and remove the
// library's smart lists. No instances. Main thread.
class SmartListCommand {
 public:
  SmartListCommand() = delete;

  // Runs the words after "smart-lists" and answers one JSON line (keys
  // sorted, "/" as it is) without its newline. Every refusal is an
  // engine::BackendError(message, 0) and leaves the file as it was; the
  // store's and the snapshot read's failures pass on. Only show, preview,
  // add and edit read the library, after their own checks.
  [[nodiscard]] static QCoro::Task<QByteArray> run(
      QStringList arguments, const engine::LibraryLocation& location,
      engine::PairTransport& backend);

  // `start` with the option and value pairs of `options` applied, then
  // normalised. `--name` only when `allowName`.
  [[nodiscard]] static SmartList parseOptions(const QStringList& options,
                                              SmartList start, bool allowName);

  // The twelve lines of "smart-lists --help".
  [[nodiscard]] static const std::vector<std::string>& usage();
};

}  // namespace orvanta::smartlists

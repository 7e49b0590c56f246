#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QStringList>
#include <functional>

#include "cli/gui_services.h"
#include "core/errors.h"
#include "engine/backend_error.h"
#include "engine/location.h"
#include "engine/pair_transport.h"

namespace orvanta::cli {

// One command-line command: given the arguments after its name, the library
// location and the engine connection, it answers the bytes of one JSON
// document or throws.
using Command = std::function<QCoro::Task<QByteArray>(
    QStringList arguments, const engine::LibraryLocation& location,
    engine::PairTransport& backend)>;

// Thrown by a command that has done the program's work itself (api): the
// program prints nothing and exits with `status`.
class ExitStatus : public core::Error {
 public:
  explicit ExitStatus(int status);
  [[nodiscard]] int status() const { return status_; }

 private:
  int status_;
};

// The commands the dispatcher starts, one member per command name.
struct CommandTable {
  Command view;
  Command capture;
  Command get;
  Command projects;
  Command migrate;
  Command postcard;
  Command attachments;
  Command api;
  Command settings;
  Command reminders;
  Command sync;
  Command weather;
  Command smartLists;
  Command things;
  Command tools;
  Command tool;
  Command mcpConfig;
};

// The commands of the program, drawing and decoding images through `gui`.
[[nodiscard]] CommandTable commandTable(const GuiServices& gui);

// The failure of a part that is not built yet: "The <name> command is not
// available yet." (status 0).
[[nodiscard]] engine::BackendError notAvailableError(const QString& name);

// A command that is not built yet: it throws notAvailableError(name).
[[nodiscard]] Command notAvailable(QString name);

}  // namespace orvanta::cli

#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include "system/background_agent.h"

namespace orvanta::platform {

// The agents' unit names: each is a <name>.timer starting <name>.service.
inline constexpr char kRemindersAgent[] = "org.orvanta.Orvanta.Reminders";
inline constexpr char kSyncAgent[] = "org.orvanta.Orvanta.Sync";
inline constexpr char kWeatherAgent[] = "org.orvanta.Orvanta.Weather";

// One background agent as a pair of systemd user units installed beside the
// program: <prefix>/share/orvanta/systemd/<name>.{service,timer} for a
// program in <prefix>/bin. Holds nothing else; every answer is read afresh
// from the files and `systemctl --user`. Call and resume on one thread
// (the main thread, or the command's); systemctl runs as a child process
// that is awaited, never waited on.
class SystemdUserAgent final : public system::BackgroundAgentService {
 public:
  // For the running program and /bin/systemctl.
  explicit SystemdUserAgent(QString name);
  // For the program at `executable`, asking the systemctl at `systemctl`.
  SystemdUserAgent(QString name, QString executable, QString systemctl);

  [[nodiscard]] const QString& name() const { return name_; }
  // Where the unit pair is looked for; "" when the program does not lie in
  // a folder named bin.
  [[nodiscard]] QString unitFolder() const;

  // Unavailable unless both units are readable, the service's ExecStart is
  // this program and the program is executable; then what `systemctl
  // --user is-enabled <name>.timer` prints: enabled, disabled (also for a
  // unit that is only linked or that systemd does not know), anything else
  // unavailable.
  [[nodiscard]] QCoro::Task<system::BackgroundAgentStatus> status() override;
  // `link` both units, then `enable --now` the timer. Throws core::Error
  // with systemctl's message.
  [[nodiscard]] QCoro::Task<> registerAgent() override;
  // `disable --now` the timer. Throws as registerAgent does.
  [[nodiscard]] QCoro::Task<> unregisterAgent() override;

 private:
  [[nodiscard]] QString timer() const;

  QString name_;
  QString executable_;
  QString systemctl_;
};

// "--user" and `words`, as systemctl's arguments. Built outside coroutines:
// GCC 12 cannot keep a braced list of strings in a coroutine frame.
template <typename... Words>
[[nodiscard]] QStringList userCommand(const Words&... words) {
  QStringList arguments{QStringLiteral("--user")};
  (arguments.append(QString(words)), ...);
  return arguments;
}

// Runs the systemctl at `program` with `arguments` (given whole, "--user"
// included) as an awaited child, within 30 s. Throws core::Error with its
// standard error when it fails, "Orvanta could not run <program>." when it
// does not start. Resume on the calling thread.
[[nodiscard]] QCoro::Task<> runSystemctl(QString program,
                                         QStringList arguments);

// The program a unit's ExecStart= runs (quotes, leading flags and "%%"
// undone), or "" when the text names none or uses other specifiers.
[[nodiscard]] QString execStartProgram(const QByteArray& unitFile);

}  // namespace orvanta::platform

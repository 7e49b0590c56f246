#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

#include "cli/gui_services.h"
#include "engine/backend.h"

namespace orvanta::main {

// How the program runs, chosen once from its first argument.
enum class Mode { window, commandLine, agentServer };

// The mode of the program arguments (the program path removed): "--cli" or
// "--mcp" as the first of them, compared exactly; anything else is the
// window app.
[[nodiscard]] Mode modeOf(const QStringList& arguments);

// What the command-line and agent modes read and write: the process's own,
// or a test's.
struct ProgramContext {
  QProcessEnvironment environment;
  QString engine;  // the engine program
  std::function<void(const QByteArray&)> writeOutput;
  std::function<void(const QByteArray&)> writeError;
  // What the commands draw and decode images with.
  cli::GuiServices gui;
  // The agent server's request lines and replies.
  int agentInput = 0;
  int agentOutput = 1;

  // The process environment, the engine beside the executable, standard
  // output and standard error, the process's Gui services, standard input
  // and output for the agent server.
  [[nodiscard]] static ProgramContext ofProcess();
};

// Runs the command-line or agent mode that `arguments` choose (their first
// element is "--cli" or "--mcp") and answers the exit status. The output,
// or the error line, is written before the engine is stopped and has ended.
[[nodiscard]] QCoro::Task<int> startProgram(QStringList arguments,
                                            ProgramContext context);

// The line that reports `error`: {"error": its description}, with "code" for
// a sync failure, compact and followed by a newline.
[[nodiscard]] QByteArray errorLine(std::exception_ptr error);

// Lets the engine of `backend` go and waits until it has ended.
[[nodiscard]] QCoro::Task<> stopEngine(engine::ZorvilBackend& backend);

// The window app's first step, once its application object exists: when the
// program runs as the installed app, the reminders' hand-off of clicked
// notifications starts taking them from the notification store.
void installNotificationDelegate();

}  // namespace orvanta::main

#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace orvanta::testing {

// Scripts the fake engine program and reads what it recorded. The script and
// the records live in `folder`; the program finds them through the
// environment that environment() gives.
class FakeZorvilApi {
 public:
  // How a step ends the program.
  enum class Exit { none, beforeAnswer, midReply, afterAnswer };

  // The answer to one request line; no reply means an echo
  // {"status":200,"body":{"data":{"line":<n>,"request":"<line>"}}}.
  struct Step {
    std::optional<QByteArray> reply{};  // without its newline
    int pieces = 1;
    Exit exit = Exit::none;
    int exitStatus = 0;
  };

  struct Start {
    qint64 pid = 0;
    QStringList argv;
    std::map<QString, QString> environment;
  };

  explicit FakeZorvilApi(QString folder);

  // The fake engine program.
  [[nodiscard]] static QString executable();

  // What `--paths-json` prints and its exit status.
  void answerPaths(QByteArray output, int exitStatus = 0);
  // The answers to the request lines, in order over every start.
  void addStep(Step step);
  // Writes the script; call after the last change.
  void write() const;

  // `base` with the variable that names the script.
  [[nodiscard]] QProcessEnvironment environment(
      QProcessEnvironment base = QProcessEnvironment()) const;

  [[nodiscard]] std::vector<Start> starts() const;
  // The request lines read, without their newlines.
  [[nodiscard]] QList<QByteArray> lines() const;

  // Waits until the process `pid` has exited (it may not be reaped yet).
  [[nodiscard]] static bool waitUntilExited(
      qint64 pid, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  [[nodiscard]] QString scriptPath() const;

  QString folder_;
  std::optional<std::pair<QByteArray, int>> paths_;
  std::vector<Step> steps_;
};

}  // namespace orvanta::testing

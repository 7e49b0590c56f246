#pragma once

#include <QLocalServer>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

namespace orvanta::main {

// One window app per user: the first start listens on a local socket that
// only its user may use; a later start hands its arguments to it and ends.
// Main thread only.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The socket: "orvanta-<uid>" in the user's runtime folder
  // (XDG_RUNTIME_DIR in `environment`, when it is an absolute path), else
  // under that name in the temporary folder.
  [[nodiscard]] static QString socketName(
      const QProcessEnvironment& environment);

  // Hands `arguments` to the running instance when there is one (none then:
  // this process ends), else listens and answers the instance. A socket
  // that nothing answers on is taken over. When listening fails too, this
  // process goes on alone (the instance answered does not listen).
  [[nodiscard]] static std::unique_ptr<SingleInstance> claim(
      const QStringList& arguments,
      const QProcessEnvironment& environment =
          QProcessEnvironment::systemEnvironment());

  [[nodiscard]] bool listening() const { return server_.isListening(); }

 signals:
  // A later start's arguments (its program path left out).
  void handedOver(const QStringList& arguments);

 private:
  SingleInstance() = default;
  void accept();

  QLocalServer server_;
};

}  // namespace orvanta::main

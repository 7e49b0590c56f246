#pragma once

// An X server of the test's own: Xvfb on the first free display, which it
// names itself (-displayfd). Header-only. Main thread only.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvanta::testing {

class Xvfb {
 public:
  // `screen` as Xvfb's -screen 0 takes it; empty for its default.
  explicit Xvfb(const QString& screen = {}) {
    QStringList arguments = {"-displayfd", "1", "-nolisten", "tcp"};
    if (!screen.isEmpty())
      arguments << "-screen"
                << "0" << screen;
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments(arguments);
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start();
    if (!server_.waitForStarted()) return;
    // The server writes its display number once it accepts clients.
    QByteArray number;
    while (!number.endsWith('\n')) {
      if (!server_.waitForReadyRead(20000)) return;
      number += server_.readAllStandardOutput();
    }
    display_ = ":" + number.trimmed();
  }
  ~Xvfb() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N"; empty when the server is missing or did not start.
  [[nodiscard]] const QByteArray& display() const { return display_; }

 private:
  QProcess server_;
  QByteArray display_;
};

}  // namespace orvanta::testing

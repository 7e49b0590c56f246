/*
 * Gathers scripted answers in memory until write() saves them as one JSON file in the folder.
 * environment() passes that file's path to a program about to be started, so write() has to come
 * before the start. What the program did is read back from two files beside the script, named by
 * its path plus ".starts" and ".lines"; starts() and lines() read them anew at each call and keep
 * nothing.
 */
#include "testing/fake_zorvil_api.h"

#include <QFile>
#include <QThread>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvanta::testing {
namespace {

using Json = nlohmann::json;

// write() leaves the key out for none, so the empty names never reach the script.
const char* exitName(FakeZorvilApi::Exit exit) {
  switch (exit) {
    case FakeZorvilApi::Exit::none:
      return "";
    case FakeZorvilApi::Exit::beforeAnswer:
      return "before_answer";
    case FakeZorvilApi::Exit::midReply:
      return "mid_reply";
    case FakeZorvilApi::Exit::afterAnswer:
      return "after_answer";
  }
  return "";
}

// A file that cannot be opened reads as empty: starts() and lines() then report nothing, and
// waitUntilExited() takes the process as gone.
QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

FakeZorvilApi::FakeZorvilApi(QString folder) : folder_(std::move(folder)) {}

QString FakeZorvilApi::executable() {
  return QStringLiteral(ORVANTA_FAKE_ZORVIL_API);
}

void FakeZorvilApi::answerPaths(QByteArray output, int exitStatus) {
  paths_.emplace(std::move(output), exitStatus);
}

void FakeZorvilApi::addStep(Step step) { steps_.push_back(std::move(step)); }

void FakeZorvilApi::write() const {
  Json script = {{"steps", Json::array()}};
  if (paths_) {
    script["paths_json"] = {{"output", paths_->first.toStdString()},
                            {"exit", paths_->second}};
  }
  for (const Step& step : steps_) {
    Json s = {{"pieces", step.pieces}, {"exit_status", step.exitStatus}};
    if (step.reply) s["reply"] = step.reply->toStdString();
    if (step.exit != Exit::none) s["exit"] = exitName(step.exit);
    script["steps"].push_back(std::move(s));
  }
  QFile file(scriptPath());
  // dump() throws on bytes that are not UTF-8; as it runs before open(), an earlier script then
  // stays as it was.
  const std::string text = script.dump();
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size())) {
    throw std::runtime_error("cannot write the fake engine's script");
  }
}

QProcessEnvironment FakeZorvilApi::environment(QProcessEnvironment base) const {
  base.insert(QStringLiteral("FAKE_ZORVIL_SCRIPT"), scriptPath());
  return base;
}

std::vector<FakeZorvilApi::Start> FakeZorvilApi::starts() const {
  std::vector<Start> out;
  for (const QByteArray& line :
       readAll(scriptPath() + QStringLiteral(".starts")).split('\n')) {
    if (line.isEmpty()) continue;
    const Json record = Json::parse(line.toStdString());
    Start start;
    start.pid = record["pid"].get<qint64>();
    for (const Json& arg : record["argv"]) {
      start.argv.push_back(QString::fromStdString(arg.get<std::string>()));
    }
    for (const auto& [name, value] : record["env"].items()) {
      start.environment[QString::fromStdString(name)] =
          QString::fromStdString(value.get<std::string>());
    }
    out.push_back(std::move(start));
  }
  return out;
}

QList<QByteArray> FakeZorvilApi::lines() const {
  // split() gives at least one piece, so a missing file ends as an empty list. Empty lines in
  // between stay, unlike in starts(): "a\n\nb\n" gives "a", "" and "b".
  QList<QByteArray> out =
      readAll(scriptPath() + QStringLiteral(".lines")).split('\n');
  out.removeLast();  // after the last newline
  return out;
}

bool FakeZorvilApi::waitUntilExited(qint64 pid,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
  while (std::chrono::steady_clock::now() < deadline) {
    const QByteArray text = readAll(stat);
    // The state follows the command name in parentheses; Z is a zombie.
    const qsizetype paren = text.lastIndexOf(')');
    // The name may hold a ')' itself, so the last one counts: in "412 (fake) Z 1" it is at 9 and
    // the state at 11.
    if (text.isEmpty() || (paren >= 0 && text.mid(paren + 2, 1) == "Z")) {
      return true;
    }
    QThread::msleep(5);
  }
  return false;
}

QString FakeZorvilApi::scriptPath() const {
  return folder_ + QStringLiteral("/fake-zorvil-api.json");
}

}  // namespace orvanta::testing

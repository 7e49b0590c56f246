/*
 * Writes and reads the one-line JSON form in which arguments pass between processes.
 */
#include "main/hand_over.h"

#include <nlohmann/json.hpp>

namespace orvanta::main {

QByteArray handOverMessage(const QStringList& arguments) {
  nlohmann::json list = nlohmann::json::array();
  for (const QString& argument : arguments) {
    list.push_back(argument.toStdString());
  }
  // Compact dump escapes line breaks inside arguments, so the final newline is the only one;
  // invalid UTF-8 is replaced instead of throwing.
  return QByteArray::fromStdString(list.dump(
             -1, ' ', false, nlohmann::json::error_handler_t::replace)) +
         '\n';
}

std::optional<QStringList> readHandOver(const QByteArray& line) {
  if (line.size() > kLongestHandOver) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which the array test below
  // rejects.
  const nlohmann::json list =
      nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
  if (!list.is_array()) return std::nullopt;
  QStringList arguments;
  for (const nlohmann::json& argument : list) {
    // One non-text element rejects the whole line, while `[]` gives an empty list.
    if (!argument.is_string()) return std::nullopt;
    arguments << QString::fromStdString(argument.get<std::string>());
  }
  return arguments;
}

}  // namespace orvanta::main

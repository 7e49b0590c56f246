#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

// What a later start of the window app writes to the running one. Any
// thread.
namespace orvanta::main {

// A hand-over is a few arguments; a longer line is not one.
inline constexpr qsizetype kLongestHandOver = 1 << 20;

// The line: the arguments as a JSON array of texts, then a newline.
[[nodiscard]] QByteArray handOverMessage(const QStringList& arguments);
// The arguments of such a line; none for anything else.
[[nodiscard]] std::optional<QStringList> readHandOver(const QByteArray& line);

}  // namespace orvanta::main

#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

#include "cli/gui_services.h"

// The Qt Gui half of the command line.
namespace orvanta::main {

// The command line's services in this process: images decoded by
// decodeImage, the postcard drawn by the views' postcardPng (on the main
// thread of an offscreen QGuiApplication).
[[nodiscard]] cli::GuiServices processGuiServices();

// The image in `bytes` through QImageReader: its format and a thumbnail of
// at most 320 pixels a side, orientation applied; none when it does not
// decode. Any thread.
[[nodiscard]] std::optional<cli::DecodedImage> decodeImage(
    const QByteArray& bytes);

// Whether the program `arguments` (the program path removed) run a command
// that draws, which needs a QGuiApplication: "--cli postcard".
[[nodiscard]] bool drawsImages(const QStringList& arguments);

}  // namespace orvanta::main

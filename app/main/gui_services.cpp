/*
 * Bridges the command line's service types and the views' image code by copying fields between
 * their structs.
 */
#include "main/gui_services.h"

#include "images/day_postcard.h"
#include "ui/images/image_decoder.h"
#include "ui/images/postcard_artwork.h"

namespace orvanta::main {

cli::GuiServices processGuiServices() {
  return cli::GuiServices{
      .postcardPng =
          [](const cli::Postcard& card) {
            return ui::images::postcardPng(
                images::DayPostcard{card.date, card.completed});
          },
      .decodeImage = decodeImage};
}

std::optional<cli::DecodedImage> decodeImage(const QByteArray& bytes) {
  const auto decoded = ui::images::decodeImage(bytes);
  // A failed decode stays an empty optional, so callers must test before reading the format or
  // thumbnail.
  if (!decoded) return std::nullopt;
  return cli::DecodedImage{.format = decoded->format,
                           .thumbnail = decoded->thumbnail};
}

bool drawsImages(const QStringList& arguments) {
  // The size test must come first: with `--cli` alone, reading arguments[1] would run past the
  // list.
  return arguments.size() >= 2 && arguments[0] == QLatin1String("--cli") &&
         arguments[1] == QLatin1String("postcard");
}

}  // namespace orvanta::main

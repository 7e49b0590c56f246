#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the command line needs drawn or decoded through Qt Gui, which this
// package does not link: the program's main fills it in before it
// dispatches a command.
namespace orvanta::cli {

// The postcard of one day: its day key and the tasks completed that day.
struct Postcard {
  std::string date;
  std::int64_t completed = 0;

  friend bool operator==(const Postcard&, const Postcard&) = default;
};

// An image as the decoder read it.
struct DecodedImage {
  QString format;   // the reader's name of it: "png", "jpeg", ...
  QSize thumbnail;  // its decoded thumbnail's size, at most 320 a side
};

struct GuiServices {
  // The PNG bytes of `card`. Main thread only: it draws. Throws core::Error.
  std::function<QByteArray(const Postcard& card)> postcardPng;
  // The image in `bytes`, decoded at once into a thumbnail; none when the
  // decoder cannot open it as an image. Any thread; never throws.
  std::function<std::optional<DecodedImage>(const QByteArray& bytes)>
      decodeImage;
};

}  // namespace orvanta::cli

#pragma once

#include <QFont>

// The text styles of the editor's fields, scaled by the text zoom `z`.
// Main thread only (the platform's fonts).
namespace orvanta::ui::editor {

// A point below the body text.
[[nodiscard]] QFont calloutFont(double z);
// Two points below the body text.
[[nodiscard]] QFont captionFont(double z);
// The body text in semibold.
[[nodiscard]] QFont headlineFont(double z);

}  // namespace orvanta::ui::editor

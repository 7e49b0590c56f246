#pragma once

#include <QString>

namespace orvanta::core {

// A user-visible text with its shortcut glyphs written for this platform:
// "⌘" Ctrl, "⌥" Alt, "⇧" Shift, "⌃" Meta. A glyph followed directly by a
// key (or another glyph) gains "+", so "(⇧⌘M)" reads "(Shift+Ctrl+M)"; one
// followed by a space, a "-", a closing bracket or the end keeps what
// follows ("⌘ N" → "Ctrl N", "⌘-click" → "Ctrl-click"). Any thread.
[[nodiscard]] QString keyText(const QString& text);

}  // namespace orvanta::core

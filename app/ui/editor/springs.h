#pragma once

#include <QtGlobal>

// Springs for the editor's motions, as easing shares. Pure; any thread.
namespace orvanta::ui::editor {

// The share of its way that a critically damped spring of `response`
// seconds has covered at `progress` (0 to 1) of a motion `seconds` long,
// scaled so that the motion ends exactly on its target.
[[nodiscard]] qreal criticalSpringShare(qreal progress, qreal response,
                                        qreal seconds);

}  // namespace orvanta::ui::editor

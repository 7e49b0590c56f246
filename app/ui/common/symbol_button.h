#pragma once

#include <QString>
#include <QToolButton>

// A flat tool button that shows one symbol of the catalogue. Main thread.
namespace orvanta::ui::common {

// A raised-on-hover tool button on `parent` showing `symbol` in the
// parent's text colour; `label` is its accessible name and its tool tip.
[[nodiscard]] QToolButton* symbolToolButton(const QString& symbol,
                                            const QString& label,
                                            QWidget* parent);

}  // namespace orvanta::ui::common

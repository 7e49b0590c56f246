#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include "synclink/pairing_setup.h"
#include "synclink/sync_controller.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

// The pieces the pairing sheet's screens share: text styles scaled by the
// sheet's zoom, wrapping labels, grouped sections and the status lines.
// Main thread only.
namespace orvanta::ui::sync {

enum class TextStyle { body, title2, headline, subheadline, callout, caption };

// `style` at zoom `z`; bold on request.
[[nodiscard]] QFont styledFont(TextStyle style, double z, bool bold = false);

// A label that wraps to its width and keeps the height its lines need.
QLabel* wrappingLabel(const QString& text, QWidget* parent,
                      TextStyle style = TextStyle::body, double z = 1);
// Draws `widget`'s text in the secondary tone, or in red.
void makeSecondary(QWidget* widget);
void makeRed(QWidget* widget);

// A button that Return in a text field never presses.
QPushButton* plainButton(const QString& text, QWidget* parent);
// The same, drawn as the screen's main action.
QPushButton* prominentButton(const QString& text, QWidget* parent);

// A grouped section: an optional header above a framed box and an optional
// footer below it. Items go into `box`.
struct Section {
  QWidget* widget = nullptr;
  QBoxLayout* box = nullptr;
};
[[nodiscard]] Section addSection(QBoxLayout& form, double z,
                                 const QString& header = {},
                                 const QString& footer = {});

// Keeps `form` disabled while `controller` works.
void disableWhileWorking(QWidget& form,
                         const synclink::SyncController& controller);

// "Connecting…" while the controller works, then its error and the
// model's notice in red, each only while there is one.
class StatusLinesView final : public QWidget {
  Q_OBJECT

 public:
  StatusLinesView(const synclink::SyncController& controller,
                  const synclink::PairingSetup& setup, QWidget* parent);

 private:
  void refresh();

  const synclink::SyncController& controller_;
  const synclink::PairingSetup& setup_;
  QWidget* connecting_;
  QLabel* error_;
  QLabel* notice_;
};

}  // namespace orvanta::ui::sync

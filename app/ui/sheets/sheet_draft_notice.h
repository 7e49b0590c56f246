#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// What the sheets that keep drafts (core::SheetDraftState) show about a
// restored draft. Main thread only.
namespace orvanta::ui::sheets {

// Shown while a restored draft is stale: "Unsaved draft from an earlier
// version", the sheet's `detail` of what changed, then "Use Current"
// (runs `discard`) and "Keep My Draft" (runs `keep`). Fonts follow the text
// zoom of the sheet it is in at construction.
class SheetDraftNotice : public QWidget {
  Q_OBJECT

 public:
  SheetDraftNotice(QString detail, std::function<void()> keep,
                   std::function<void()> discard, QWidget* parent = nullptr);

  void setDetail(const QString& detail);
  [[nodiscard]] QString detail() const;
  [[nodiscard]] QPushButton& useCurrentButton() const { return *useCurrent_; }
  [[nodiscard]] QPushButton& keepButton() const { return *keep_; }

 private:
  QLabel* detail_;
  QPushButton* useCurrent_;
  QPushButton* keep_;
};

// The caption "Draft restored" (callout, secondary), shown where the notice
// would be while a restored draft is not stale.
[[nodiscard]] QLabel* draftRestoredCaption(QWidget* parent);

}  // namespace orvanta::ui::sheets
